// SPDX-License-Identifier: GPL-3.0-or-later
#include "log/CLogRules.h"

#include "session/CAppSettingsTable.h"

#include <QJsonArray>

#include <algorithm>
#include <cmath>

namespace {

// Holds the built-in level rules and turns any rule into text or JSON and back. Presets owns the
// table that Find searches; Check decides whether a rule can be evaluated, and FromJson accepts
// nothing that Check refuses. Describe builds its sentence from LevelName, Unit and PeriodText,
// while ToJson and FromJson share WeightingText, so both directions spell a weighting alike. Apart
// from the constant preset table, the functions here keep no state.
constexpr qint64 MINUTE_S = 60;
constexpr qint64 HOUR_S = 60 * MINUTE_S;

// Each preset gets a limit, A weighting and a 1 s step. For a preset in blocks of the clock the
// step has no effect on Check or Describe, which look at it only when rolling is set.
log_rule_t Preset(const char* name, const char* source, qint64 periodS, bool rolling,
                  double limitDb, std::vector<log_tier_t> tiers)
{
    log_rule_t rule;
    rule.name = QString::fromLatin1(name);
    rule.source = QString::fromUtf8(source);
    rule.periodS = periodS;
    rule.rolling = rolling;
    rule.stepS = 1;
    rule.hasLimit = true;
    rule.limitDb = limitDb;
    rule.tiers = std::move(tiers);
    rule.weighting = LOG_WEIGHTING_A;
    return rule;
}

} // namespace

// The table is built on the first call and lives until the program ends, so references and
// pointers into it stay valid. Entries do not pass through Check here, so a new one must keep its
// rules by hand: in "de" the tiers 85 and 95 rise and lie below the limit of 99.
const std::vector<log_rule_t>& CLogRules::Presets()
{
    // Where a description names no kind of period, the preset is rolling with a 1 s step, as
    // professional meters show it: it holds every window of the clock too, so a venue within
    // it is within any reading of the rule.
    static const std::vector<log_rule_t> presets = {
        Preset("de",
               "Germany, DIN 15905-5: each half hour of the clock at the loudest audience place; "
               "records kept as proof",
               30 * MINUTE_S, false, 99.0,
               {{85.0, QStringLiteral("the audience is to be told")},
                {95.0, QStringLiteral("hearing protection is to be offered")}}),
        Preset("ch", "Switzerland: over 60 minutes", HOUR_S, true, 100.0,
               {{96.0, QStringLiteral("the levels are to be recorded and the records kept for "
                                      "six months")}}),
        Preset("fr", "France: over 15 minutes", 15 * MINUTE_S, true, 102.0, {}),
        Preset("nl", "the Netherlands: over 15 minutes", 15 * MINUTE_S, true, 103.0, {}),
        Preset("be-60", "Belgium: over 60 minutes", HOUR_S, true, 100.0, {}),
        Preset("be-15", "Belgium: over 15 minutes", 15 * MINUTE_S, true, 102.0, {}),
    };
    return presets;
}

// The pointer leads into the table of Presets, so the caller must not delete it. No preset has an
// empty name, so searching for the name of a rule from the command line gives null.
const log_rule_t* CLogRules::Find(const QString& name)
{
    for (const log_rule_t& rule : Presets()) {
        if (rule.name.compare(name, Qt::CaseInsensitive) == 0) {
            return &rule;
        }
    }
    return nullptr;
}

log_rule_t CLogRules::Unnamed()
{
    // Only the period is set here; blocks of the clock, A weighting and the missing limit are the
    // defaults of log_rule_t, so changing those defaults changes this rule too.
    log_rule_t rule;
    rule.periodS = 15 * MINUTE_S;
    return rule;
}

// Returns the text for the first rule broken, in the order tested. The period comes first because
// the step is then measured against it.
QString CLogRules::Check(const log_rule_t& rule)
{
    if (rule.periodS < 1 || rule.periodS > MAX_PERIOD_S) {
        return QStringLiteral("a rule's period is from 1 s to 24 h");
    }
    // A step as long as the period is allowed: for 900 s, 900 passes and 901 does not. Blocks of
    // the clock have no step to test.
    if (rule.rolling && (rule.stepS < 1 || rule.stepS > rule.periodS)) {
        return QStringLiteral("a rolling rule's step is from 1 s to its period");
    }
    // LOG_WEIGHTING_UNKNOWN is refused here: a rule may take every weighting, but not ask for one
    // that nobody knows.
    if (rule.weighting != LOG_RULE_ANY_WEIGHTING &&
        (rule.weighting < LOG_WEIGHTING_B || rule.weighting > LOG_WEIGHTING_C)) {
        return QStringLiteral("a rule is for A, B or C weighting, or for any");
    }
    for (size_t i = 0; i < rule.tiers.size(); ++i) {
        // The test for finite numbers is needed because every comparison with NaN is false, so NaN
        // would pass the test of order. Equal levels are refused as well: 85, 85 fails, 85, 85.1
        // passes.
        if (!std::isfinite(rule.tiers[i].levelDb) ||
            (i > 0 && rule.tiers[i].levelDb <= rule.tiers[i - 1].levelDb)) {
            return QStringLiteral(
                "a rule's tiers go from the lowest up, each higher than the last");
        }
        // A tier exactly at the limit is allowed. A NaN limit slips through this comparison and is
        // caught after the loop, where rules without tiers are covered too.
        if (rule.hasLimit && rule.tiers[i].levelDb > rule.limitDb) {
            return QStringLiteral("a rule's tiers lie at or below its limit");
        }
    }
    if (rule.hasLimit && !std::isfinite(rule.limitDb)) {
        return QStringLiteral("a rule's limit is a level in dB");
    }
    return QString();
}

// Only A and C have a letter in the name; B, any and unknown all read as plain Leq.
QString CLogRules::LevelName(int weighting)
{
    switch (weighting) {
    case LOG_WEIGHTING_A:
        return QStringLiteral("LAeq");
    case LOG_WEIGHTING_C:
        return QStringLiteral("LCeq");
    default:
        return QStringLiteral("Leq");
    }
}

QString CLogRules::Unit(int weighting)
{
    // This case has to come first: an unknown weighting is passed on below as -1, which is also
    // the value of LOG_RULE_ANY_WEIGHTING, so the two could not be told apart later.
    if (weighting == LOG_RULE_ANY_WEIGHTING) {
        return QStringLiteral("dB");
    }
    return CAppSettingsTable::FilterUnitText(weighting == LOG_WEIGHTING_UNKNOWN ? -1 : weighting);
}

QString CLogRules::WeightingText(int weighting)
{
    return weighting == LOG_RULE_ANY_WEIGHTING ? QStringLiteral("any")
                                               : CAppSettingsTable::WeightingLetter(weighting);
}

// Picks the largest unit that divides the time without a rest: 7200 gives "2 h", 5400 gives "90
// min" since it is no whole number of hours, and 90 gives "90 s".
QString CLogRules::PeriodText(qint64 seconds)
{
    if (seconds % HOUR_S == 0) {
        return QStringLiteral("%1 h").arg(seconds / HOUR_S);
    }
    if (seconds % MINUTE_S == 0) {
        return QStringLiteral("%1 min").arg(seconds / MINUTE_S);
    }
    return QStringLiteral("%1 s").arg(seconds);
}

double CLogRules::Shown(double levelDb)
{
    // Judged as printed: the verdict can never disagree with the figure beside it.
    return QString::number(levelDb, 'f', 1).toDouble();
}

QString CLogRules::Label(const log_rule_t& rule)
{
    return rule.name.isEmpty() ? QStringLiteral("given") : rule.name;
}

// For "de" the text runs: LAeq over each 30 min of the clock, at most 99.0, then a part beginning
// "; from" for each tier in stored order.
QString CLogRules::Describe(const log_rule_t& rule)
{
    const QString unit = Unit(rule.weighting);
    QString text = LevelName(rule.weighting) + QLatin1Char(' ');
    if (rule.rolling) {
        text += QStringLiteral("over the last %1, rolling every %2")
                    .arg(PeriodText(rule.periodS), PeriodText(rule.stepS));
    } else {
        text += QStringLiteral("over each %1 of the clock").arg(PeriodText(rule.periodS));
    }
    if (rule.weighting == LOG_RULE_ANY_WEIGHTING) {
        text += QStringLiteral(", any weighting");
    }
    if (rule.hasLimit) {
        text += QStringLiteral(", at most %1 %2").arg(rule.limitDb, 0, 'f', 1).arg(unit);
    } else {
        text += QStringLiteral(", no limit");
    }
    for (const log_tier_t& tier : rule.tiers) {
        text += QStringLiteral("; from %1 %2").arg(tier.levelDb, 0, 'f', 1).arg(unit);
        if (!tier.meaning.isEmpty()) {
            // The meaning is joined on after the placeholders are filled, so a percent sign in it
            // is kept as it is.
            text += QStringLiteral(" ") + tier.meaning;
        }
    }
    return text;
}

QJsonObject CLogRules::ToJson(const log_rule_t& rule)
{
    QJsonArray tiers;
    for (const log_tier_t& tier : rule.tiers) {
        tiers.append(QJsonObject{{QStringLiteral("levelDb"), tier.levelDb},
                                 {QStringLiteral("meaning"), tier.meaning}});
    }
    QJsonObject object{{QStringLiteral("name"), rule.name},
                       {QStringLiteral("periodSeconds"), rule.periodS},
                       {QStringLiteral("rolling"), rule.rolling},
                       {QStringLiteral("stepSeconds"), rule.stepS},
                       {QStringLiteral("tiers"), tiers},
                       {QStringLiteral("weighting"), WeightingText(rule.weighting)}};
    // The key is written even without a limit, as null, so that no limit cannot be mistaken for a
    // limit of 0 dB.
    object.insert(QStringLiteral("limitDb"),
                  rule.hasLimit ? QJsonValue(rule.limitDb) : QJsonValue(QJsonValue::Null));
    if (!rule.source.isEmpty()) {
        object.insert(QStringLiteral("source"), rule.source);
    }
    return object;
}

// Reads into a local rule and assigns it only at the end, so on false the caller's rule is
// unchanged.
bool CLogRules::FromJson(const QJsonObject& object, log_rule_t& rule)
{
    log_rule_t read;
    read.name = object.value(QStringLiteral("name")).toString();
    read.source = object.value(QStringLiteral("source")).toString();
    // Held within what a whole number of seconds can be before it is one: a file is anyone's
    // to edit, and Check refuses what lies beyond a rule's bounds.
    const auto seconds = [&object](const char* key, double byDefault) {
        // Converting a double that qint64 cannot hold is undefined, hence the clamp before the
        // cast. The clamp's ends lie just outside the valid range: 1e300 becomes 86401 and -5
        // becomes -1, and Check refuses both as a period. Fractions are cut off, so 1.5 is read as
        // 1.
        const double value = object.value(QLatin1String(key)).toDouble(byDefault);
        return std::isfinite(value) ? static_cast<qint64>(std::clamp(
                                          value, -1.0, static_cast<double>(MAX_PERIOD_S) + 1.0))
                                    : qint64(-1);
    };
    // A missing period becomes 0, which Check refuses, whereas a missing step below becomes a
    // valid 1 s.
    read.periodS = seconds("periodSeconds", 0);
    read.rolling = object.value(QStringLiteral("rolling")).toBool();
    read.stepS = seconds("stepSeconds", 1);
    const QJsonValue limit = object.value(QStringLiteral("limitDb"));
    read.hasLimit = limit.isDouble();
    read.limitDb = limit.toDouble();
    // The tiers keep the order of the array. Nothing sorts them, so Check refuses a list that does
    // not rise.
    for (const QJsonValue& tier : object.value(QStringLiteral("tiers")).toArray()) {
        read.tiers.push_back({tier.toObject().value(QStringLiteral("levelDb")).toDouble(),
                              tier.toObject().value(QStringLiteral("meaning")).toString()});
    }
    const QString weighting = object.value(QStringLiteral("weighting")).toString();
    // Here the any value doubles as "not found". The loop relies on the codes for B, A and C being
    // consecutive, and the match is exact in letter case.
    read.weighting = LOG_RULE_ANY_WEIGHTING;
    for (int code = LOG_WEIGHTING_B; code <= LOG_WEIGHTING_C; ++code) {
        if (weighting == WeightingText(code)) {
            read.weighting = code;
        }
    }
    // Separates a rule that really says "any" from one whose weighting matched no code.
    if (weighting != QLatin1String("any") && read.weighting == LOG_RULE_ANY_WEIGHTING) {
        return false;
    }
    if (!Check(read).isEmpty()) {
        return false;
    }
    rule = read;
    return true;
}
