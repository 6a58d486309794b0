// SPDX-License-Identifier: GPL-3.0-or-later
#include "ctl/CCtlRuleText.h"

// Turns a rule's numbers and verdicts into short text, keeping no state between calls. Levels,
// offsets and percentages are rounded to one decimal, while units and rule descriptions come from
// CLogRules.
QString CCtlRuleText::Level(bool hasLevel, double levelDb, int weighting)
{
    if (!hasLevel) {
        return QStringLiteral("--");
    }
    return QString::number(levelDb, 'f', 1) + QLatin1Char(' ') + CLogRules::Unit(weighting);
}

QString CCtlRuleText::Offset(double offsetDb)
{
    // A negative number brings its own minus sign, so only the others get a plus: 0 gives +0.0 dB.
    return (offsetDb < 0 ? QString() : QStringLiteral("+")) + QString::number(offsetDb, 'f', 1) +
           QStringLiteral(" dB");
}

QString CCtlRuleText::Span(qint64 ms)
{
    // Part seconds are cut off, not rounded: 45999 ms gives 0:45, 3723000 ms gives 1:02:03.
    const qint64 seconds = ms / 1000;
    if (seconds >= 3600) {
        return QStringLiteral("%1:%2:%3")
            .arg(seconds / 3600)
            .arg(seconds / 60 % 60, 2, 10, QLatin1Char('0'))
            .arg(seconds % 60, 2, 10, QLatin1Char('0'));
    }
    return QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

QString CCtlRuleText::Coverage(qint64 coveredMs, qint64 windowS)
{
    // The factor 1000 brings the window to milliseconds: 1681000 ms of 1800 s give 93.4 %. A
    // window of zero gives 0.0 % instead of a division by zero.
    const double percent =
        windowS > 0 ? 100.0 * static_cast<double>(coveredMs) / (1000.0 * windowS) : 0.0;
    return QString::number(percent, 'f', 1) + QStringLiteral(" %");
}

QString CCtlRuleText::Verdict(const log_rule_t& rule, log_verdict_t verdict, int tier)
{
    const QString unit = CLogRules::Unit(rule.weighting);
    switch (verdict) {
    case LOG_VERDICT_NO_LEVEL:
        return QStringLiteral("no readings");
    case LOG_VERDICT_MEASURED:
        return QString();
    case LOG_VERDICT_WITHIN:
        return QStringLiteral("within the limit");
    case LOG_VERDICT_TIER: {
        // tier counts from 0 and must lie within rule.tiers; the other verdicts ignore it.
        const log_tier_t& reached = rule.tiers[static_cast<size_t>(tier)];
        QString text =
            QStringLiteral("tier %1 %2").arg(QString::number(reached.levelDb, 'f', 1), unit);
        if (!reached.meaning.isEmpty()) {
            text += QStringLiteral(": ") + reached.meaning;
        }
        return text;
    }
    case LOG_VERDICT_OVER:
        return QStringLiteral("OVER the limit of %1 %2")
            .arg(QString::number(rule.limitDb, 'f', 1), unit);
    }
    return QString();
}

QString CCtlRuleText::Rule(const log_rule_t& rule)
{
    return rule.source.isEmpty() ? CLogRules::Describe(rule)
                                 : rule.source + QStringLiteral(": ") + CLogRules::Describe(rule);
}
