// SPDX-License-Identifier: GPL-3.0-or-later
#include "session/CAppLeqMeter.h"

#include <QStringList>

#include <algorithm>
#include <cmath>

// Turns stamped level readings into an energetic mean per period and for the whole run.
// AddReading, AdvanceTo and Finish move time forward through Account, which lets the last
// reading's level stand up to the new time, adds its energy to the open period and closes periods
// whose end is reached. ClosePeriod stores the period's result and merges it into a running total,
// so Total has only the open period left to add. Nothing is counted before the first reading, and
// once Finish has ended a started run, later times and readings are ignored.
CAppLeqMeter::CAppLeqMeter(qint64 periodMs) : periodMs(periodMs) {}

void CAppLeqMeter::AddReading(qint64 timeMs, double levelDb, const QString& weighting)
{
    if (finished) {
        return;
    }
    // AdvanceTo moves accountedMs too, so a reading stamped 900 that comes after AdvanceTo(1000)
    // is dropped. An equal stamp is accepted: the new level replaces the last one from there on.
    if (started && timeMs < accountedMs) {
        // Stamped before time already counted: it cannot have stood anywhere.
        return;
    }
    if (!started) {
        started = true;
        accountedMs = timeMs;
        period.startMs = timeMs;
        closedTotal.startMs = timeMs;
    } else {
        // The interval counts with the limit learned before it.
        Account(timeMs);
        // Needs the previous lastReadingMs, as Account above needs the previous level, so both run
        // before the three assignments below.
        NoteInterval(timeMs - lastReadingMs);
    }
    lastReadingMs = timeMs;
    lastLevelDb = levelDb;
    lastWeighting = weighting;
    ++period.readings;
}

void CAppLeqMeter::AdvanceTo(qint64 timeMs)
{
    if (started && !finished) {
        Account(timeMs);
    }
}

void CAppLeqMeter::Finish(qint64 timeMs)
{
    if (!started || finished) {
        return;
    }
    Account(timeMs);
    finished = true;
    // Account may just have closed a period exactly at timeMs. The new one is then empty and
    // yields no partial result, unless a reading arrived right on the boundary.
    if (periodMs > 0 && (accountedMs > period.startMs || period.readings > 0)) {
        ClosePeriod(accountedMs, true);
    }
}

void CAppLeqMeter::Account(qint64 timeMs)
{
    // Each pass ends at a period's end or at timeMs. With periods of 1000 from 0, time counted to
    // 800, a last reading at 700 and a stand limit of 1000, Account(2300) stops at 1000, 2000 and
    // 2300 and covers 200, 700 and 0 ms.
    while (timeMs > accountedMs) {
        qint64 until = timeMs;
        const qint64 periodEnd = period.startMs + periodMs;
        if (periodMs > 0 && periodEnd <= until) {
            until = periodEnd;
        }
        const qint64 stoodUntil = std::min(until, lastReadingMs + standLimitMs);
        if (stoodUntil > accountedMs) {
            const qint64 stood = stoodUntil - accountedMs;
            // Must come before coveredMs grows: a coveredMs of 0 tells AddEnergy that the span has
            // no reference level yet.
            AddEnergy(period, lastLevelDb, static_cast<double>(stood));
            period.coveredMs += stood;
            period.weightings.insert(lastWeighting);
        }
        accountedMs = until;
        if (periodMs > 0 && accountedMs == periodEnd) {
            ClosePeriod(periodEnd, false);
        }
    }
}

void CAppLeqMeter::NoteInterval(qint64 intervalMs)
{
    intervals[static_cast<size_t>(nextInterval)] = intervalMs;
    nextInterval = (nextInterval + 1) % PACE_SAMPLES;
    intervalCount = std::min(intervalCount + 1, PACE_SAMPLES);
    const int samples = intervalCount;
    std::array<qint64, PACE_SAMPLES> sorted = intervals;
    // The ring fills from slot 0, so the first samples entries are the valid ones even before it
    // is full. An even count takes the upper middle: 100, 200, 300, 400 give 300 and a limit of
    // 1200 ms.
    std::nth_element(sorted.begin(), sorted.begin() + samples / 2, sorted.begin() + samples);
    standLimitMs = std::max(STAND_LIMIT_FLOOR_MS,
                            STAND_LIMIT_INTERVALS * sorted[static_cast<size_t>(samples / 2)]);
}

void CAppLeqMeter::AddEnergy(span_t& span, double levelDb, double ms)
{
    // A louder level becomes the reference and the old sum is scaled down to it. After 1000 ms at
    // 80 dB, 1000 ms at 90 dB make 1000 * 0.1 + 1000 = 1100; over 2000 ms that is 0.55, or 87.4
    // dB.
    if (span.coveredMs == 0 || levelDb > span.referenceDb) {
        span.scaledEnergyMs *= std::pow(10.0, (span.referenceDb - levelDb) / 10.0);
        span.referenceDb = levelDb;
    }
    span.scaledEnergyMs += std::pow(10.0, (levelDb - span.referenceDb) / 10.0) * ms;
}

void CAppLeqMeter::Merge(span_t& into, const span_t& from)
{
    if (from.coveredMs > 0) {
        if (into.coveredMs == 0 || from.referenceDb > into.referenceDb) {
            into.scaledEnergyMs *= std::pow(10.0, (into.referenceDb - from.referenceDb) / 10.0);
            into.referenceDb = from.referenceDb;
        }
        into.scaledEnergyMs +=
            from.scaledEnergyMs * std::pow(10.0, (from.referenceDb - into.referenceDb) / 10.0);
        into.coveredMs += from.coveredMs;
    }
    into.readings += from.readings;
    into.weightings.insert(from.weightings.begin(), from.weightings.end());
}

void CAppLeqMeter::ClosePeriod(qint64 endMs, bool partial)
{
    if (period.readings == 0) {
        // What the last reading of an earlier period covered of it does not make a level.
        const qint64 startMs = period.startMs;
        period = span_t();
        period.startMs = startMs;
    }
    closed.push_back(Result(period, endMs, partial));
    Merge(closedTotal, period);
    span_t next;
    next.startMs = endMs;
    period = next;
}

std::vector<app_leq_t> CAppLeqMeter::TakeClosedPeriods()
{
    std::vector<app_leq_t> taken;
    taken.swap(closed);
    return taken;
}

app_leq_t CAppLeqMeter::Total() const
{
    span_t total = closedTotal;
    // An open period without a reading so far would lose its coverage when it closes.
    if (periodMs == 0 || period.readings > 0) {
        Merge(total, period);
    }
    return Result(total, started ? accountedMs : 0, false);
}

app_leq_t CAppLeqMeter::Result(const span_t& span, qint64 endMs, bool partial)
{
    app_leq_t result;
    result.startMs = span.startMs;
    result.endMs = endMs;
    result.coveredMs = span.coveredMs;
    result.gapMs = std::max<qint64>(0, endMs - span.startMs - span.coveredMs);
    result.readings = span.readings;
    result.partial = partial;
    if (span.coveredMs > 0) {
        result.leqDb = span.referenceDb +
                       10.0 * std::log10(span.scaledEnergyMs / static_cast<double>(span.coveredMs));
    }
    QStringList letters;
    // The set is sorted and free of duplicates, so a change from C to A also reads "A+C".
    for (const QString& letter : span.weightings) {
        letters << letter;
    }
    result.weighting = letters.join(QLatin1Char('+'));
    return result;
}
