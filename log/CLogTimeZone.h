// SPDX-License-Identifier: GPL-3.0-or-later
// The local time the rules and the reports keep: periods of the clock (18:00-18:30) and
// evenings are local, the log is UTC. Periods of a rule start at local midnight and follow each
// other; an evening runs from local noon to the next, so that a night's event is one evening.
// A change of the zone's offset (summer time) starts a new period. The offset of one stretch
// between two changes is looked up once.
#pragma once

#include <QDateTime>
#include <QString>
#include <QTimeZone>

class CLogTimeZone
{
public:
    explicit CLogTimeZone(const QTimeZone& zone);
    // The zone of the system (TZ, else the system's setting).
    static CLogTimeZone System();

    const QTimeZone& Zone() const { return zone; }
    // "Europe/Berlin"; "UTC" for a zone without a name.
    QString Name() const;
    // Seconds east of UTC at utcS.
    int OffsetAt(qint64 utcS) const;
    // "UTC+01:00"
    QString OffsetText(qint64 utcS) const;
    QDateTime Local(qint64 utcS) const;
    // "18:30:00"; "2026-12-16T18:30:00+01:00"
    QString ClockText(qint64 utcS) const;
    QString IsoText(qint64 utcS) const;

    // The clock-aligned period of periodS that holds utcS begins here, and the one that
    // begins at startS ends at PeriodEnd (where the next begins).
    qint64 PeriodStart(qint64 utcS, qint64 periodS) const;
    qint64 PeriodEnd(qint64 startS, qint64 periodS) const;
    // Whether utcS begins a step of stepS of the local clock (every minute, every second).
    bool IsStep(qint64 utcS, qint64 stepS) const;
    // The evening that holds utcS: from the local noon at or before it to the next.
    qint64 EveningStart(qint64 utcS) const;
    qint64 EveningEnd(qint64 startS) const;

private:
    // Looks up the offset that holds at utcS, and how long it holds.
    void Find(qint64 utcS) const;

    QTimeZone zone;
    // The offset holds over [spanFrom, spanUntil).
    mutable qint64 spanFrom = 1;
    mutable qint64 spanUntil = 0;
    mutable int spanOffset = 0;
};
