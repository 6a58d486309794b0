/*
 * Averages timestamped levels by energy. Whenever time moves on, Account charges the stretch since
 * accountedMs to the level last taken in, for the current period and the whole run alike; only
 * then does a new level replace it. Stretches are cut at period ends, and finished periods wait in
 * a list until TakeClosedPeriods hands them over. Nothing counts before the first reading or after
 * Finish.
 */
#include "ctl/CCtlLeqMeter.h"

#include <QStringList>

#include <cmath>

CCtlLeqMeter::CCtlLeqMeter(qint64 periodMs) : periodMs(periodMs) {}

void CCtlLeqMeter::AddReading(qint64 timeMs, double levelDb, const QString& weighting)
{
    if (finished) {
        return;
    }
    if (started && timeMs < accountedMs) {
        // Stamped before time already counted: it cannot have stood anywhere.
        return;
    }
    if (!started) {
        started = true;
        accountedMs = timeMs;
        period.startMs = timeMs;
        total.startMs = timeMs;
    } else {
        Account(timeMs);
    }
    lastLevelDb = levelDb;
    lastWeighting = weighting;
    ++period.readings;
    ++total.readings;
}

void CCtlLeqMeter::AdvanceTo(qint64 timeMs)
{
    if (started && !finished) {
        Account(timeMs);
    }
}

void CCtlLeqMeter::Finish(qint64 timeMs)
{
    if (!started || finished) {
        return;
    }
    Account(timeMs);
    finished = true;
    // The readings test keeps a reading that came just at the period's start and stood for no
    // time. A run ending on a boundary adds no empty period.
    if (periodMs > 0 && (accountedMs > period.startMs || period.readings > 0)) {
        ClosePeriod(accountedMs, true);
    }
}

void CCtlLeqMeter::Account(qint64 timeMs)
{
    while (timeMs > accountedMs) {
        qint64 until = timeMs;
        const qint64 periodEnd = period.startMs + periodMs;
        if (periodMs > 0 && periodEnd <= until) {
            until = periodEnd;
        }
        const qint64 stood = until - accountedMs;
        for (span_t* span : {&period, &total}) {
            // Must run before coveredMs grows: AddEnergy takes 0 there as the sign of the first
            // slice.
            AddEnergy(*span, lastLevelDb, stood);
            span->coveredMs += stood;
            span->weightings.insert(lastWeighting);
        }
        accountedMs = until;
        if (periodMs > 0 && accountedMs == periodEnd) {
            ClosePeriod(periodEnd, false);
        }
    }
}

void CCtlLeqMeter::AddEnergy(span_t& span, double levelDb, qint64 ms)
{
    // A louder level shrinks the old sum, tenfold from 60 to 70 dB, so no term's factor exceeds 1.
    // The first slice sets the reference even below 0 dB.
    if (span.coveredMs == 0 || levelDb > span.referenceDb) {
        span.scaledEnergyMs *= std::pow(10.0, (span.referenceDb - levelDb) / 10.0);
        span.referenceDb = levelDb;
    }
    span.scaledEnergyMs +=
        std::pow(10.0, (levelDb - span.referenceDb) / 10.0) * static_cast<double>(ms);
}

void CCtlLeqMeter::ClosePeriod(qint64 endMs, bool partial)
{
    closed.push_back(Result(period, endMs, partial));
    span_t next;
    next.startMs = endMs;
    period = next;
}

std::vector<ctl_leq_t> CCtlLeqMeter::TakeClosedPeriods()
{
    std::vector<ctl_leq_t> taken;
    taken.swap(closed);
    return taken;
}

ctl_leq_t CCtlLeqMeter::Total() const
{
    return Result(total, started ? accountedMs : 0, false);
}

ctl_leq_t CCtlLeqMeter::Result(const span_t& span, qint64 endMs, bool partial)
{
    ctl_leq_t result;
    result.startMs = span.startMs;
    result.endMs = endMs;
    result.coveredMs = span.coveredMs;
    result.readings = span.readings;
    result.partial = partial;
    if (span.coveredMs > 0) {
        // 1 s at 60 dB, then 1 s at 70 dB: reference 70, sum 100 + 1000, mean 0.55, result 67.4
        // dB.
        result.leqDb = span.referenceDb +
                       10.0 * std::log10(span.scaledEnergyMs / static_cast<double>(span.coveredMs));
    }
    QStringList letters;
    for (const QString& letter : span.weightings) {
        letters << letter;
    }
    result.weighting = letters.join(QLatin1Char('+'));
    return result;
}
