// SPDX-License-Identifier: GPL-3.0-or-later
// The rules a venue's level is held to, as data: each is the equivalent level (Leq) over a
// period, in blocks of the clock or rolling (re-evaluated every step), with a limit, warning
// tiers below it and the weighting it is measured in. The presets come from public descriptions
// of national rules; a user checks them against the rule that binds them and overrides any part.
// They are not legal advice.
#pragma once

#include "log/LogRecords.h"

#include <QJsonObject>
#include <QString>

#include <vector>

// A rule for any weighting: every reading counts, whatever its filter.
constexpr int LOG_RULE_ANY_WEIGHTING = -1;

struct log_tier_t
{
    double levelDb = 0.0; // reached at this level and above
    QString meaning;      // what is to be done then; may be empty
};

struct log_rule_t
{
    QString name;   // of a preset; empty for a rule given on the command line
    QString source; // where the preset comes from, for people
    qint64 periodS = 15 * 60;
    bool rolling = false; // else in blocks of the clock
    qint64 stepS = 1;     // how often a rolling level is evaluated
    bool hasLimit = false;
    double limitDb = 0.0;
    std::vector<log_tier_t> tiers; // lowest first
    int weighting = LOG_WEIGHTING_A;
};

class CLogRules
{
public:
    // The longest period and the widest offset a rule takes.
    static constexpr qint64 MAX_PERIOD_S = 24 * 60 * 60;
    static constexpr double MAX_OFFSET_DB = 40.0;
    // A rolling rule's allowance looks this far ahead (or over its whole window, when shorter).
    static constexpr qint64 ROLLING_ALLOWANCE_HORIZON_S = 5 * 60;

    static const std::vector<log_rule_t>& Presets();
    // By name, in any letter case; null when there is none.
    static const log_rule_t* Find(const QString& name);
    // The rule a report holds to when none is given and none was logged: the level of every
    // quarter hour of the clock, A-weighted, with no limit.
    static log_rule_t Unnamed();

    // Whether a level under this weighting counts towards the rule.
    static bool Counts(const log_rule_t& rule, int weighting)
    {
        return rule.weighting == LOG_RULE_ANY_WEIGHTING || weighting == rule.weighting;
    }
    // The level of tier (an index into rule.tiers), 0 for none (-1).
    static double TierLevel(const log_rule_t& rule, int tier)
    {
        return tier >= 0 ? rule.tiers[static_cast<size_t>(tier)].levelDb : 0.0;
    }

    // Empty when the rule can be evaluated, else what is wrong with it.
    static QString Check(const log_rule_t& rule);
    // "LAeq over each 30 min of the clock, at most 99.0 dB(A); 85.0 dB(A): the audience is told"
    static QString Describe(const log_rule_t& rule);
    // The rule's name for people: the preset's name, or "given" for one of the command line.
    static QString Label(const log_rule_t& rule);
    // "LAeq", "LCeq", "Leq"
    static QString LevelName(int weighting);
    // "dB(A)", "dB(C)", "dB"
    static QString Unit(int weighting);
    // "A", "C", "B", "any"
    static QString WeightingText(int weighting);
    // "30 min", "1 h", "90 s"
    static QString PeriodText(qint64 seconds);
    // A level as it is shown and judged: to a tenth of a dB.
    static double Shown(double levelDb);

    static QJsonObject ToJson(const log_rule_t& rule);
    static bool FromJson(const QJsonObject& object, log_rule_t& rule);
};
