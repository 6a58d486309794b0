// SPDX-License-Identifier: GPL-3.0-or-later
#include "log/CLogTimeZone.h"

#include "log/LogRecords.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

namespace {
// Finds periods, steps and evenings of the local clock for times in UTC seconds. Nearly all of it
// rests on OffsetAt, which answers from a remembered span and calls Find outside it. Const methods
// rewrite that span, so threads sharing one object need a lock.
constexpr qint64 SECONDS_PER_DAY = 24 * 60 * 60;
constexpr qint64 NOON_S = 12 * 60 * 60;
} // namespace

// An invalid zone is replaced by UTC, so the other methods have a valid one to ask.
CLogTimeZone::CLogTimeZone(const QTimeZone& zone) : zone(zone.isValid() ? zone : QTimeZone::utc())
{}

CLogTimeZone CLogTimeZone::System()
{
    return CLogTimeZone(QTimeZone::systemTimeZone());
}

QString CLogTimeZone::Name() const
{
    const QString id = QString::fromLatin1(zone.id());
    return id.isEmpty() ? QStringLiteral("UTC") : id;
}

void CLogTimeZone::Find(qint64 utcS) const
{
    const QDateTime at = QDateTime::fromSecsSinceEpoch(utcS, Qt::UTC);
    spanOffset = zone.offsetFromUtc(at);
    // From utcS itself: the change before it may lie right at it.
    spanFrom = utcS;
    // Without a later change the offset holds for good.
    spanUntil = std::numeric_limits<qint64>::max();
    if (zone.hasTransitions()) {
        const QTimeZone::OffsetData next = zone.nextTransition(at);
        if (next.atUtc.isValid()) {
            spanUntil = next.atUtc.toSecsSinceEpoch();
        }
    }
}

int CLogTimeZone::OffsetAt(qint64 utcS) const
{
    // The initial span, from 1 to 0, is empty, so the first call has to look up.
    if (utcS < spanFrom || utcS >= spanUntil) {
        Find(utcS);
    }
    return spanOffset;
}

QString CLogTimeZone::OffsetText(qint64 utcS) const
{
    const int offset = OffsetAt(utcS);
    // The sign is taken off before dividing: -12600 s is 210 minutes, shown as UTC-03:30.
    const int minutes = std::abs(offset) / 60;
    return QStringLiteral("UTC%1%2:%3")
        .arg(offset < 0 ? QLatin1Char('-') : QLatin1Char('+'))
        .arg(minutes / 60, 2, 10, QLatin1Char('0'))
        .arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

QDateTime CLogTimeZone::Local(qint64 utcS) const
{
    return QDateTime::fromSecsSinceEpoch(utcS, zone);
}

// At 18:47 local time with a period of 1800 s, 67620 s have passed since midnight; the rest of
// 1020 s is taken off, giving 18:30.
qint64 CLogTimeZone::PeriodStart(qint64 utcS, qint64 periodS) const
{
    const qint64 sinceMidnight = LogMod(utcS + OffsetAt(utcS), SECONDS_PER_DAY);
    return utcS - LogMod(sinceMidnight, periodS);
}

// Midnight cuts short a period that does not divide the day: one of 7 h begun at 21:00 ends at
// 24:00, not 04:00.
qint64 CLogTimeZone::PeriodEnd(qint64 startS, qint64 periodS) const
{
    const qint64 sinceMidnight = LogMod(startS + OffsetAt(startS), SECONDS_PER_DAY);
    const qint64 aligned = startS - LogMod(sinceMidnight, periodS) + periodS;
    const qint64 midnight = startS + SECONDS_PER_DAY - sinceMidnight;
    // The span OffsetAt(startS) found: a change of the offset begins the next period.
    return std::min({aligned, midnight, spanUntil});
}

bool CLogTimeZone::IsStep(qint64 utcS, qint64 stepS) const
{
    return stepS <= 1 || LogMod(utcS + OffsetAt(utcS), stepS) == 0;
}

// Counts back to noon: at 02:00, 2 - 12 is -10 h, which LogMod turns into 14 h, so the evening
// began at 12:00 the day before.
qint64 CLogTimeZone::EveningStart(qint64 utcS) const
{
    return utcS - LogMod(utcS + OffsetAt(utcS) - NOON_S, SECONDS_PER_DAY);
}

qint64 CLogTimeZone::EveningEnd(qint64 startS) const
{
    // A day is 23 to 25 hours long where the clock changes: three hours into the day after
    // lies past its noon whichever way it changed.
    return EveningStart(startS + SECONDS_PER_DAY + 3 * 60 * 60);
}

QString CLogTimeZone::ClockText(qint64 utcS) const
{
    return Local(utcS).toString(QStringLiteral("HH:mm:ss"));
}

QString CLogTimeZone::IsoText(qint64 utcS) const
{
    const QDateTime local = Local(utcS);
    return local.toOffsetFromUtc(local.offsetFromUtc()).toString(Qt::ISODate);
}
