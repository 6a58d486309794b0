// SPDX-License-Identifier: GPL-3.0-or-later
// The equivalent level of every second of the clock (UTC), from the display's readings: the
// energetic mean of the levels that stood within the second, each weighted by how long it stood
// there, one record per weighting that stood in it. A reading stands until the next one, but no
// longer than the stand limit it comes with (the display's pace, as the session's Leq meter
// learns it); time beyond is a gap and belongs to no record.
//
// Within a stretch of readings times only go forward: a reading stamped before the time already
// counted is left out. A stretch that ends (the display lost, the clock set, the run over) is
// closed with End; the next may begin anywhere, even in seconds the last one had (the clock set
// back), which it then has again.
#pragma once

#include "log/LogRecords.h"

#include <array>
#include <limits>
#include <vector>

class CLogSecondMeter
{
public:
    void AddReading(qint64 utcMs, double levelDb, int weighting, bool alarm, qint64 standLimitMs);
    // Time has come to utcMs: every second that ended by then is complete.
    void AdvanceTo(qint64 utcMs);
    // The stretch ends at utcMs: the last reading stands no later, and the second it ends in is
    // complete with what it had.
    void End(qint64 utcMs);
    // The seconds completed since the last call, in time order.
    std::vector<log_second_t> TakeSeconds();
    // Every second before this one is complete (of the stretch that ended, after End).
    qint64 CompleteBefore() const;
    // Whether a stretch of readings is open (begun and not ended).
    bool IsOpen() const { return countedMs != NOT_STARTED; }

private:
    struct part_t
    {
        double energy = 0.0;
        qint64 coveredMs = 0;
        qint64 alarmMs = 0;
    };

    // Counts the last reading's standing up to utcMs.
    void Account(qint64 utcMs);
    void CloseOpenSecond();

    static constexpr qint64 NOT_STARTED = std::numeric_limits<qint64>::min();
    qint64 countedMs = NOT_STARTED; // time is counted up to here
    bool standing = false;          // a reading stands (or may, within its limit)
    qint64 readingEndMs = 0;        // where its limit ends it
    double readingDb = 0.0;
    int readingWeighting = LOG_WEIGHTING_UNKNOWN;
    bool readingAlarm = false;
    qint64 openSecond = NOT_STARTED;
    qint64 closedBefore = NOT_STARTED; // every second before this one was closed
    std::array<part_t, LOG_WEIGHTINGS> open{};
    std::vector<log_second_t> completed;
};
