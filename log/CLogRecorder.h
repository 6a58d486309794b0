// SPDX-License-Identifier: GPL-3.0-or-later
// Records the display's readings into a noise log: every reading as it came, and the equivalent
// level of every second (CLogSecondMeter). What comes in waits in memory until Flush writes it
// in one transaction, so a crash loses only what came since the last Flush, and a second is
// written once it is complete. Stamps are on the steady clock the readings were stamped with on
// arrival; the time base makes them UTC, and when the wall clock was set one stretch of seconds
// ends where it was and the next begins on the new time. One thread.
#pragma once

#include "log/CLogSecondMeter.h"
#include "log/LogRecords.h"
#include "session/CAppLeqMeter.h"

#include <QJsonObject>

#include <vector>

class CLogDatabase;
class CLogTimeBase;

class CLogRecorder
{
public:
    // With liveSeconds, the completed seconds are also kept for TakeLiveSeconds.
    CLogRecorder(CLogDatabase& database, const CLogTimeBase& timeBase, bool liveSeconds);

    // One level event (its value as the display sent it) under a filter code
    // (LOG_FILTER_UNKNOWN when not known).
    void AddReading(qint64 stampMs, quint16 value, int filterCode);
    void AddEvent(qint64 stampMs, const char* kind, const QJsonObject& detail);
    // Every reading stamped before stampMs is in.
    void AdvanceTo(qint64 stampMs);
    // The readings stop at stampMs (the display is gone, the run ends).
    void EndStretch(qint64 stampMs);
    // Writes what waits; false with the database's ErrorText. What failed to be written is
    // kept for the next Flush.
    bool Flush();

    // The seconds completed since the last call, in time order (with liveSeconds).
    std::vector<log_second_t> TakeLiveSeconds();
    // Every second before this one is complete, time having come to stampMs (AdvanceTo): of
    // the stretch of readings while one is open, else every second up to stampMs.
    qint64 CompleteBefore(qint64 stampMs) const;
    bool HasReadings() const { return hasReadings; }

private:
    // The stretch of seconds a stamp belongs to: a new anchor of the time base ends the last.
    void Follow(qint64 stampMs);
    void TakeCompleted();

    CLogDatabase& database;
    const CLogTimeBase& timeBase;
    const bool liveSeconds;
    int anchor;
    bool hasReadings = false;
    // How long a reading stands: the display's pace, learned as the monitor learns it.
    CAppLeqMeter pace{0};
    CLogSecondMeter meter;
    std::vector<log_reading_t> readings;
    std::vector<log_second_t> seconds;
    std::vector<log_event_t> events;
    std::vector<log_second_t> live;
};
