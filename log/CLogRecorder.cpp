// SPDX-License-Identifier: GPL-3.0-or-later
#include "log/CLogRecorder.h"

#include "log/CLogDatabase.h"
#include "log/CLogTimeBase.h"
#include "session/AppReadings.h"
#include "session/CAppSettingsTable.h"

#include <QJsonDocument>

#include <algorithm>

// Turns stamped readings into records that wait for the database. The stamp of a reading, an
// advance or an end first goes through Follow, which ends the meter's stretch when the time base
// has a newer anchor, and is then made UTC for the meter. The seconds this completes are collected
// and wait beside the readings and events until Flush. Events are queued without touching the
// stretch.
CLogRecorder::CLogRecorder(CLogDatabase& database, const CLogTimeBase& timeBase, bool liveSeconds)
    : database(database), timeBase(timeBase), liveSeconds(liveSeconds), anchor(timeBase.Anchor())
{}

void CLogRecorder::Follow(qint64 stampMs)
{
    const int stampAnchor = timeBase.AnchorOf(stampMs);
    if (stampAnchor > anchor) {
        // The clock was set: the stretch so far ends where its own time says the setting was.
        meter.End(timeBase.PreviousEndUtc());
        anchor = stampAnchor;
        TakeCompleted();
    }
}

void CLogRecorder::AddReading(qint64 stampMs, quint16 value, int filterCode)
{
    Follow(stampMs);
    const qint64 utcMs = timeBase.ToUtc(stampMs);
    readings.push_back({utcMs, value, filterCode});
    const double levelDb =
        static_cast<double>(AppLevelTenths(value)) / CAppSettingsTable::TENTHS_PER_DB;
    // The pace learns from the steady stamp, which setting the wall clock does not shift, and
    // before the meter is fed, because StandLimitMs is asked for right after.
    pace.AddReading(stampMs, levelDb, QString());
    meter.AddReading(utcMs, levelDb, LogWeighting(filterCode), AppLevelAlarm(value),
                     pace.StandLimitMs());
    hasReadings = true;
    TakeCompleted();
}

void CLogRecorder::AddEvent(qint64 stampMs, const char* kind, const QJsonObject& detail)
{
    events.push_back({timeBase.ToUtc(stampMs), QString::fromLatin1(kind),
                      QString::fromUtf8(QJsonDocument(detail).toJson(QJsonDocument::Compact))});
}

void CLogRecorder::AdvanceTo(qint64 stampMs)
{
    Follow(stampMs);
    meter.AdvanceTo(timeBase.ToUtc(stampMs));
    TakeCompleted();
}

void CLogRecorder::EndStretch(qint64 stampMs)
{
    Follow(stampMs);
    meter.End(timeBase.ToUtc(stampMs));
    TakeCompleted();
}

void CLogRecorder::TakeCompleted()
{
    for (const log_second_t& second : meter.TakeSeconds()) {
        seconds.push_back(second);
        // Flush empties seconds, so live readers need copies of their own; these pile up until
        // TakeLiveSeconds is called.
        if (liveSeconds) {
            live.push_back(second);
        }
    }
}

bool CLogRecorder::Flush()
{
    if (readings.empty() && seconds.empty() && events.empty()) {
        return true;
    }
    // After a failed write all three lists stay whole and go on growing until a later Flush
    // succeeds.
    if (!database.Write(readings, seconds, events)) {
        return false;
    }
    readings.clear();
    seconds.clear();
    events.clear();
    return true;
}

std::vector<log_second_t> CLogRecorder::TakeLiveSeconds()
{
    std::vector<log_second_t> taken;
    taken.swap(live);
    return taken;
}

qint64 CLogRecorder::CompleteBefore(qint64 stampMs) const
{
    if (meter.IsOpen()) {
        return meter.CompleteBefore();
    }
    const qint64 utcMs = timeBase.ToUtc(stampMs);
    // With no stretch open, time alone completes seconds: at 10,700 ms the floor gives 10, so
    // second 9 is done and 10 is not. The maximum keeps the answer from falling behind the meter.
    return std::max(meter.CompleteBefore(), LogFloorDiv(utcMs, 1000));
}
