// SPDX-License-Identifier: GPL-3.0-or-later
// lx40ctl report: the evenings of a noise log (CLogReport), written as a table of periods for
// people, as CSV or as one JSON document, and drawn as a page per evening (CCtlReportChart).
// Every output states the display, the rule, the weighting, the offset and the time zone.
#pragma once

#include "log/CLogReport.h"
#include "log/CLogTimeZone.h"

#include <QDateTime>
#include <QString>

#include <vector>

struct ctl_report_t
{
    QString logPath;
    CLogTimeZone zone{QTimeZone::utc()};
    QString version;  // of the program that made it
    QDateTime madeAt; // when
    std::vector<log_evening_t> evenings;
};

class CCtlReport
{
public:
    static QString Text(const ctl_report_t& report);
    static QString Csv(const ctl_report_t& report);
    static QString Json(const ctl_report_t& report);
    // A rule as a JSON object, as report and rules write it.
    static QString RuleJson(const log_rule_t& rule);

    // What the report says above each evening, for the text and the pages alike.
    // "Evening of Wednesday 16 December 2026, 18:00 to 00:30 (Europe/Berlin, UTC+01:00)"
    static QString EveningLine(const ctl_report_t& report, const log_evening_t& evening);
    // "Display 0017-04-00042, firmware 2.3"
    static QString DisplayLine(const log_evening_t& evening);
    // "Rule de, as logged: Germany, ...: LAeq over each 30 min of the clock, ..."
    static QString RuleLine(const log_evening_t& evening);
    // "Offset +2.0 dB, added to every level: ..."
    static QString OffsetLine(const log_evening_t& evening);
    // The loudest second, the gaps and the time on another filter, one line each.
    static QStringList Notes(const ctl_report_t& report, const log_evening_t& evening);
    // The table's heading and its rows, one a period.
    static QStringList Heading(const log_rule_t& rule);
    static std::vector<QStringList> Rows(const ctl_report_t& report, const log_evening_t& evening);

    // "18:30:00"; "2026-12-16T18:30:00+01:00"
    static QString Clock(const ctl_report_t& report, qint64 utcS);
    static QString Iso(const ctl_report_t& report, qint64 utcS);
};
