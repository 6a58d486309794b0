// SPDX-License-Identifier: GPL-3.0-or-later
#include "log/CLogSecondMeter.h"

#include <algorithm>

namespace {
// Shares out the time each reading stood among the seconds of the clock and sums its energy by
// weighting. AddReading, AdvanceTo and End all move time on through Account, which fills the open
// second and has CloseOpenSecond turn it into records. The records wait in completed until
// TakeSeconds collects them.
constexpr qint64 MS_PER_SECOND = 1000;

qint64 SecondOf(qint64 utcMs)
{
    return LogFloorDiv(utcMs, MS_PER_SECOND);
}
} // namespace

void CLogSecondMeter::AddReading(qint64 utcMs, double levelDb, int weighting, bool alarm,
                                 qint64 standLimitMs)
{
    if (countedMs != NOT_STARTED && utcMs < countedMs) {
        // Stamped before time already counted: it cannot have stood anywhere.
        return;
    }
    if (countedMs == NOT_STARTED) {
        countedMs = utcMs;
    }
    // Must run before the fields below change: the time up to utcMs still belongs to the previous
    // reading.
    Account(utcMs);
    standing = true;
    // A negative limit counts as 0, so such a reading covers no time.
    readingEndMs = utcMs + std::max<qint64>(0, standLimitMs);
    readingDb = levelDb;
    readingWeighting = weighting;
    readingAlarm = alarm;
}

void CLogSecondMeter::AdvanceTo(qint64 utcMs)
{
    if (countedMs == NOT_STARTED || utcMs <= countedMs) {
        return;
    }
    Account(utcMs);
}

void CLogSecondMeter::End(qint64 utcMs)
{
    if (countedMs == NOT_STARTED) {
        return;
    }
    // An end stamped before the counted time adds nothing and takes nothing back.
    Account(std::max(utcMs, countedMs));
    standing = false;
    CloseOpenSecond();
    // The next stretch may begin anywhere, even before this one ended (the clock set back).
    countedMs = NOT_STARTED;
}

// Works second by second. Counted to 1700, with a reading that stands until 2500, a call for 3200
// gives 300 ms to second 1 and 500 ms to second 2; the rest is a gap, and second 2 is closed.
void CLogSecondMeter::Account(qint64 utcMs)
{
    while (countedMs < utcMs) {
        const qint64 second = SecondOf(countedMs);
        if (second != openSecond) {
            CloseOpenSecond();
            openSecond = second;
        }
        const qint64 until = std::min(utcMs, (second + 1) * MS_PER_SECOND);
        if (standing) {
            const qint64 stoodUntil = std::min(until, readingEndMs);
            if (stoodUntil > countedMs) {
                const qint64 ms = stoodUntil - countedMs;
                part_t& part = open[static_cast<size_t>(readingWeighting)];
                part.energy += LogEnergy(readingDb, static_cast<double>(ms));
                part.coveredMs += ms;
                part.alarmMs += readingAlarm ? ms : 0;
            }
            if (readingEndMs <= until) {
                standing = false;
            }
        }
        // Nothing stands: the rest up to utcMs is a gap.
        countedMs = standing ? until : utcMs;
    }
    // A second counted to its end is complete.
    if (openSecond != NOT_STARTED && SecondOf(countedMs) > openSecond) {
        CloseOpenSecond();
    }
}

void CLogSecondMeter::CloseOpenSecond()
{
    if (openSecond == NOT_STARTED) {
        return;
    }
    // A second can yield one record per weighting, in order of code. Skipping parts without
    // covered time also keeps LogLevel from dividing by zero.
    for (int weighting = 0; weighting < LOG_WEIGHTINGS; ++weighting) {
        part_t& part = open[static_cast<size_t>(weighting)];
        if (part.coveredMs > 0) {
            log_second_t record;
            record.second = openSecond;
            record.weighting = weighting;
            record.coveredMs = static_cast<int>(part.coveredMs);
            record.leqDb = LogLevel(part.energy, static_cast<double>(part.coveredMs));
            record.alarmMs = static_cast<int>(part.alarmMs);
            completed.push_back(record);
        }
        part = part_t();
    }
    closedBefore = openSecond + 1;
    openSecond = NOT_STARTED;
}

std::vector<log_second_t> CLogSecondMeter::TakeSeconds()
{
    std::vector<log_second_t> taken;
    taken.swap(completed);
    return taken;
}

qint64 CLogSecondMeter::CompleteBefore() const
{
    if (countedMs == NOT_STARTED) {
        return closedBefore;
    }
    if (openSecond != NOT_STARTED) {
        return openSecond;
    }
    // No second is open, so all before the counted one are done. After a long gap counted time is
    // ahead of closedBefore, which stops at the last second opened.
    return std::max(SecondOf(countedMs), closedBefore);
}
