// SPDX-License-Identifier: GPL-3.0-or-later
// How lx40ctl writes a rule's levels and verdicts, the same in the log's live lines and in its
// reports: "98.1 dB(A)", "covered 93.4 %", "OVER the limit of 99.0 dB(A)".
#pragma once

#include "log/CLogRuleMeter.h"

#include <QString>

class CCtlRuleText
{
public:
    // "98.1 dB(A)"; "--" without a level.
    static QString Level(bool hasLevel, double levelDb, int weighting);
    // "+2.0 dB"
    static QString Offset(double offsetDb);
    // "0:45", "13:05", "1:02:03"
    static QString Span(qint64 ms);
    // "93.4 %"
    static QString Coverage(qint64 coveredMs, qint64 windowS);
    // "within the limit", "tier 95.0 dB(A): hearing protection is to be offered", "OVER the
    // limit of 99.0 dB(A)", "no readings"; empty for a rule without limit or tiers.
    static QString Verdict(const log_rule_t& rule, log_verdict_t verdict, int tier);
    // "Germany, DIN 15905-5: ...; LAeq over each 30 min of the clock, at most 99.0 dB(A); ..."
    static QString Rule(const log_rule_t& rule);
};
