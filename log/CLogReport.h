// SPDX-License-Identifier: GPL-3.0-or-later
// What a report of the noise log shows of one evening (local noon to noon): the seconds logged,
// the rule's periods with their levels, coverage and verdicts (CLogRuleMeter, as the logger
// evaluated them), the rolling levels where the rule has them, the gaps, the displays that were
// logged and the loudest second. Made from the seconds' records alone, so that a report comes
// out the same whether the raw readings of its time are still kept or not.
#pragma once

#include "log/CLogRuleMeter.h"
#include "log/LogRecords.h"

#include <array>
#include <vector>

class CLogDatabase;

struct log_display_t
{
    QString serial; // empty when the display did not answer
    QString firmware;
    QString path;
};

struct log_gap_t
{
    qint64 startS = 0;
    qint64 endS = 0;
    QString reason; // the loss that began it, when one did
};

struct log_evening_t
{
    qint64 startS = 0; // the evening, noon to noon
    qint64 endS = 0;
    // The first and the last second logged in the time asked (lastS has a record).
    qint64 firstS = 0;
    qint64 lastS = 0;
    // What the report covers: from the start of the period of firstS to the end of the period of
    // lastS (cut where the time asked ends).
    qint64 fromS = 0;
    qint64 toS = 0;
    log_rule_t rule;
    double offsetDb = 0.0;
    bool ruleLogged = false;           // the rule is the one the log was made with
    bool offsetLogged = false;         // and so is the offset
    std::vector<log_second_t> seconds; // every record of [fromS, toS), all weightings
    std::vector<log_period_t> periods;
    std::vector<log_rolling_t> rolling;
    std::vector<log_gap_t> gaps; // at least a second long, between firstS and lastS
    std::vector<log_display_t> displays;
    bool hasLoudest = false; // the loudest second of the rule's weighting, with the offset
    double loudestDb = 0.0;
    qint64 loudestS = 0;
    std::array<qint64, LOG_WEIGHTINGS> coveredMs{}; // by weighting, over [fromS, toS)
};

class CLogReport
{
public:
    explicit CLogReport(CLogDatabase& database, const CLogTimeZone& zone);

    // The evenings that have records in [fromS, toS), by their start.
    bool Evenings(qint64 fromS, qint64 toS, std::vector<qint64>& starts);
    // The rule and offset of the log's last run before beforeMs that held one; found false when
    // none did.
    bool LoggedRule(qint64 beforeMs, log_rule_t& rule, double& offsetDb, bool& found);
    // The evening that begins at eveningStartS, within [fromS, toS) and up to nowS (a period not
    // over yet is not complete), under the rule and offset given; without seconds when nothing
    // was logged in it. False only when the log cannot be read.
    bool Build(qint64 eveningStartS, qint64 fromS, qint64 toS, qint64 nowS, const log_rule_t& rule,
               double offsetDb, log_evening_t& evening);
    const QString& ErrorText() const;

private:
    bool Displays(log_evening_t& evening, const std::vector<log_event_t>& events);
    void Gaps(log_evening_t& evening, const std::vector<log_event_t>& events);

    CLogDatabase& database;
    const CLogTimeZone zone;
};
