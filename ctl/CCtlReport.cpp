// SPDX-License-Identifier: GPL-3.0-or-later
#include "ctl/CCtlReport.h"

#include "ctl/CCtlJson.h"
#include "ctl/CCtlRuleText.h"
#include "ctl/CCtlTextTable.h"

#include <QLocale>

namespace {

// A CSV field, quoted when it holds what would split it.
QString CsvField(const QString& field)
{
    if (!field.contains(QLatin1Char(',')) && !field.contains(QLatin1Char('"')) &&
        !field.contains(QLatin1Char('\n'))) {
        return field;
    }
    // Inner quotes are doubled before the outer pair goes on: say "hi" becomes "say ""hi""". The
    // copy is needed because replace() changes the string it is called on, and field is const.
    return QLatin1Char('"') + QString(field).replace(QLatin1Char('"'), QStringLiteral("\"\"")) +
           QLatin1Char('"');
}

// Fields are quoted one by one before the join, so a comma inside a gap's reason cannot shift the
// columns after it. An empty field still keeps its place.
QString CsvRow(const QStringList& fields)
{
    QStringList quoted;
    for (const QString& field : fields) {
        quoted << CsvField(field);
    }
    return quoted.join(QLatin1Char(',')) + QLatin1Char('\n');
}

// QString::number writes a decimal point in any locale; a decimal comma would make CsvField quote
// the level.
QString Level(double levelDb)
{
    return QString::number(levelDb, 'f', 2);
}

QString Seconds(qint64 ms)
{
    return QString::number(static_cast<double>(ms) / 1000.0, 'f', 3);
}

// Time under filters other than the rule's, by weighting: "0:05:00 on C".
QString OtherFilters(const log_evening_t& evening)
{
    QStringList parts;
    for (int weighting = 0; weighting < LOG_WEIGHTINGS; ++weighting) {
        const qint64 ms = evening.coveredMs[static_cast<size_t>(weighting)];
        // Weightings the rule counts are left out, and so are those without time. With 300000 ms
        // on C under a rule that counts A, the part is "0:05:00 on C weighting".
        if (ms > 0 && !CLogRules::Counts(evening.rule, weighting)) {
            parts << QStringLiteral("%1 on %2")
                         .arg(CCtlRuleText::Span(ms), weighting == LOG_WEIGHTING_UNKNOWN
                                                          ? QStringLiteral("a filter not known")
                                                          : CLogRules::WeightingText(weighting) +
                                                                QStringLiteral(" weighting"));
        }
    }
    return parts.join(QStringLiteral(", "));
}

// The same choice of weightings as OtherFilters, summed for Json, which writes a number even when
// it is 0: under a rule for A, 300000 ms on C and 60000 ms on an unknown filter give 360000.
qint64 OtherFilterMs(const log_evening_t& evening)
{
    qint64 total = 0;
    for (int weighting = 0; weighting < LOG_WEIGHTINGS; ++weighting) {
        if (!CLogRules::Counts(evening.rule, weighting)) {
            total += evening.coveredMs[static_cast<size_t>(weighting)];
        }
    }
    return total;
}

} // namespace

QString CCtlReport::Clock(const ctl_report_t& report, qint64 utcS)
{
    return report.zone.ClockText(utcS);
}

// For output that programs read: the offset in the text keeps apart the two passes of an hour when
// the clocks go back, which Clock cannot.
QString CCtlReport::Iso(const ctl_report_t& report, qint64 utcS)
{
    return report.zone.IsoText(utcS);
}

// The date is that of startS, while the times are fromS and toS, so an evening from 18:00 to 00:30
// keeps the date it began on. left(5) cuts the seconds: 18:30:00 becomes 18:30. The offset is the
// one in force at fromS.
QString CCtlReport::EveningLine(const ctl_report_t& report, const log_evening_t& evening)
{
    const QLocale english(QLocale::English, QLocale::UnitedKingdom);
    return QStringLiteral("Evening of %1, %2 to %3 (%4, %5)")
        .arg(english.toString(report.zone.Local(evening.startS).date(),
                              QStringLiteral("dddd d MMMM yyyy")),
             Clock(report, evening.fromS).left(5), Clock(report, evening.toS).left(5),
             report.zone.Name(), report.zone.OffsetText(evening.fromS));
}

QString CCtlReport::DisplayLine(const log_evening_t& evening)
{
    QStringList displays;
    for (const log_display_t& display : evening.displays) {
        // Without a serial, the path is what is left to tell the display by, and no firmware is
        // mentioned.
        displays << (display.serial.isEmpty()
                         ? QStringLiteral("at %1, which did not say who it is").arg(display.path)
                         : QStringLiteral("%1, firmware %2").arg(display.serial, display.firmware));
    }
    if (displays.isEmpty()) {
        return QStringLiteral("Display not recorded");
    }
    return (displays.size() == 1 ? QStringLiteral("Display ") : QStringLiteral("Displays ")) +
           displays.join(QStringLiteral("; "));
}

QString CCtlReport::RuleLine(const log_evening_t& evening)
{
    const QString name = evening.rule.name.isEmpty() ? QStringLiteral("Rule")
                                                     : QStringLiteral("Rule ") + evening.rule.name;
    return name + (evening.ruleLogged ? QStringLiteral(", as logged: ") : QStringLiteral(": ")) +
           CCtlRuleText::Rule(evening.rule);
}

// Rows and Notes print levelDb and loudestDb as they stand, with the offset already in them; it
// must not be added there a second time.
QString CCtlReport::OffsetLine(const log_evening_t& evening)
{
    return QStringLiteral("Offset %1, added to every level: the correction from the measuring "
                          "point to the loudest audience place%2")
        .arg(CCtlRuleText::Offset(evening.offsetDb),
             evening.offsetLogged ? QStringLiteral(", as logged") : QString());
}

// The first note is written even when there is no loudest second, so the list has one to three
// entries. The page's table reserves its room from that number.
QStringList CCtlReport::Notes(const ctl_report_t& report, const log_evening_t& evening)
{
    QStringList notes;
    const int weighting = evening.rule.weighting;
    notes << (evening.hasLoudest
                  ? QStringLiteral("Loudest second: %1 at %2")
                        .arg(CCtlRuleText::Level(true, evening.loudestDb, weighting),
                             Clock(report, evening.loudestS))
                  : QStringLiteral("Loudest second: none in %1").arg(CLogRules::Unit(weighting)));
    QStringList gaps;
    for (const log_gap_t& gap : evening.gaps) {
        // Start and end are in seconds and Span takes milliseconds, hence the factor 1000. The
        // bracket stays open until a reason, if there is one, has been added.
        QString text = QStringLiteral("%1-%2 (%3")
                           .arg(Clock(report, gap.startS), Clock(report, gap.endS),
                                CCtlRuleText::Span((gap.endS - gap.startS) * 1000));
        if (!gap.reason.isEmpty()) {
            text += QStringLiteral(", the display was lost: ") + gap.reason;
        }
        gaps << text + QLatin1Char(')');
    }
    if (!gaps.isEmpty()) {
        notes << QStringLiteral("Without readings: ") + gaps.join(QStringLiteral("; "));
    }
    const QString other = OtherFilters(evening);
    if (!other.isEmpty()) {
        notes << QStringLiteral("On another filter, counted towards no level of the rule: ") +
                     other;
    }
    return notes;
}

// Must give as many cells as Rows puts in a row, in the same order: six for a rolling rule, five
// otherwise. VERDICT stays last, as the page's table gives the last column the space that is left.
QStringList CCtlReport::Heading(const log_rule_t& rule)
{
    const QString level = CLogRules::LevelName(rule.weighting);
    if (rule.rolling) {
        return {QStringLiteral("START"),
                QStringLiteral("END"),
                QStringLiteral("HIGHEST ") + level.toUpper(),
                QStringLiteral("AT"),
                QStringLiteral("COVERED"),
                QStringLiteral("VERDICT")};
    }
    return {QStringLiteral("START"), QStringLiteral("END"), level.toUpper(),
            QStringLiteral("COVERED"), QStringLiteral("VERDICT")};
}

// One row for each period, in the order of evening.periods and with none skipped: the page's table
// finds the period of a row by the row's position.
std::vector<QStringList> CCtlReport::Rows(const ctl_report_t& report, const log_evening_t& evening)
{
    std::vector<QStringList> rows;
    const log_rule_t& rule = evening.rule;
    for (const log_period_t& period : evening.periods) {
        QStringList row = {Clock(report, period.startS), Clock(report, period.endS),
                           CCtlRuleText::Level(period.hasLevel, period.levelDb, rule.weighting)};
        // A rolling rule has the extra AT cell. It is filled with -- when there is no level, since
        // leaving it out would move the coverage under the wrong heading.
        if (rule.rolling) {
            row << (period.hasLevel ? Clock(report, period.levelEndS) : QStringLiteral("--"));
        }
        row << CCtlRuleText::Coverage(period.coveredMs, period.windowS);
        // The last cell gathers up to three remarks. A period with no verdict text, five minutes
        // on another filter and not complete reads "0:05:00 on another filter; partial".
        QStringList verdict;
        const QString said = CCtlRuleText::Verdict(rule, period.verdict, period.tier);
        if (!said.isEmpty()) {
            verdict << said;
        }
        if (period.otherMs > 0) {
            verdict
                << QStringLiteral("%1 on another filter").arg(CCtlRuleText::Span(period.otherMs));
        }
        if (!period.complete) {
            verdict << QStringLiteral("partial");
        }
        row << verdict.join(QStringLiteral("; "));
        rows.push_back(row);
    }
    return rows;
}

// Evenings follow one another as blocks with a blank line between them; a report without evenings
// gives an empty string.
QString CCtlReport::Text(const ctl_report_t& report)
{
    QString text;
    for (const log_evening_t& evening : report.evenings) {
        if (!text.isEmpty()) {
            text += QLatin1Char('\n');
        }
        text += EveningLine(report, evening) + QLatin1Char('\n') + DisplayLine(evening) +
                QLatin1Char('\n') + RuleLine(evening) + QLatin1Char('\n') + OffsetLine(evening) +
                QStringLiteral("\n\n");
        std::vector<QStringList> table = {Heading(evening.rule)};
        for (const QStringList& row : Rows(report, evening)) {
            table.push_back(row);
        }
        text += CCtlTextTable::Format(table) + QLatin1Char('\n');
        for (const QString& note : Notes(report, evening)) {
            text += note + QLatin1Char('\n');
        }
    }
    return text;
}

// Three kinds of record share one set of columns, told apart by the first: periods, at most one
// loudest second an evening, then gaps. A report without evenings still gives the column names.
QString CCtlReport::Csv(const ctl_report_t& report)
{
    // The records below fill these columns by position, so a new column has to go in at the same
    // place in all four lists.
    QString csv = CsvRow(
        {QStringLiteral("kind"), QStringLiteral("evening"), QStringLiteral("start"),
         QStringLiteral("end"), QStringLiteral("rule"), QStringLiteral("weighting"),
         QStringLiteral("offset_db"), QStringLiteral("level_db"), QStringLiteral("level_at"),
         QStringLiteral("covered_s"), QStringLiteral("window_s"), QStringLiteral("other_filter_s"),
         QStringLiteral("verdict"), QStringLiteral("tier_db"), QStringLiteral("complete")});
    for (const log_evening_t& evening : report.evenings) {
        const log_rule_t& rule = evening.rule;
        const QString date = report.zone.Local(evening.startS).date().toString(Qt::ISODate);
        const QString label = CLogRules::Label(rule);
        const QString weighting = CLogRules::WeightingText(rule.weighting);
        const QString offset = QString::number(evening.offsetDb, 'f', 1);
        for (const log_period_t& period : evening.periods) {
            // A missing level is an empty field, not 0, which would read as a measurement.
            // level_at needs both a rolling rule and a level; a negative tier index stands for no
            // tier.
            csv += CsvRow(
                {QStringLiteral("period"), date, Iso(report, period.startS),
                 Iso(report, period.endS), label, weighting, offset,
                 period.hasLevel ? Level(period.levelDb) : QString(),
                 rule.rolling && period.hasLevel ? Iso(report, period.levelEndS) : QString(),
                 Seconds(period.coveredMs), QString::number(period.windowS),
                 Seconds(period.otherMs), CLogRuleMeter::VerdictWord(period.verdict),
                 period.tier >= 0 ? QString::number(CLogRules::TierLevel(rule, period.tier), 'f', 1)
                                  : QString(),
                 period.complete ? QStringLiteral("1") : QStringLiteral("0")});
        }
        if (evening.hasLoudest) {
            // The loudest second is written as a span of its own: it ends one second after
            // loudestS and has a window of 1.
            csv += CsvRow({QStringLiteral("loudest"), date, Iso(report, evening.loudestS),
                           Iso(report, evening.loudestS + 1), label, weighting, offset,
                           Level(evening.loudestDb), QString(), QString(), QStringLiteral("1"),
                           QString(), QString(), QString(), QString()});
        }
        for (const log_gap_t& gap : evening.gaps) {
            // A gap from 19:00:00 to 19:02:30 has 150 in window_s. Its reason goes in the verdict
            // column, which this kind does not otherwise fill.
            csv += CsvRow({QStringLiteral("gap"), date, Iso(report, gap.startS),
                           Iso(report, gap.endS), label, weighting, offset, QString(), QString(),
                           QString(), QString::number(gap.endS - gap.startS), QString(), gap.reason,
                           QString(), QString()});
        }
    }
    return csv;
}

QString CCtlReport::RuleJson(const log_rule_t& rule)
{
    QStringList tiers;
    for (const log_tier_t& tier : rule.tiers) {
        CCtlJson object;
        object.AddNumber("levelDb", true, tier.levelDb, 1).Add("meaning", tier.meaning);
        tiers << object.Object();
    }
    CCtlJson object;
    // limitDb goes in together with hasLimit, because its value means nothing for a rule that sets
    // no limit.
    object.Add("name", rule.name)
        .Add("source", rule.source)
        .AddInteger("periodSeconds", rule.periodS)
        .AddBool("rolling", rule.rolling)
        .AddInteger("stepSeconds", rule.stepS)
        .AddNumber("limitDb", rule.hasLimit, rule.limitDb, 1)
        .AddRaw("tiers", CCtlJson::Array(tiers))
        .Add("weighting", CLogRules::WeightingText(rule.weighting))
        .Add("description", CLogRules::Describe(rule));
    return object.Object();
}

// Built from the inside out: displays, periods and gaps become finished JSON text and go into the
// evening with AddRaw, and the evenings in turn into the document. What is passed to AddRaw must
// be JSON already; text from the log, such as paths and reasons, goes through Add or AddText.
QString CCtlReport::Json(const ctl_report_t& report)
{
    QStringList evenings;
    for (const log_evening_t& evening : report.evenings) {
        const log_rule_t& rule = evening.rule;
        QStringList displays;
        for (const log_display_t& display : evening.displays) {
            CCtlJson object;
            object.Add("serial", display.serial)
                .Add("firmware", display.firmware)
                .Add("path", display.path);
            displays << object.Object();
        }
        QStringList periods;
        for (const log_period_t& period : evening.periods) {
            CCtlJson object;
            object.Add("from", Iso(report, period.startS))
                .Add("to", Iso(report, period.endS))
                .AddNumber("leq", period.hasLevel, period.levelDb, 2)
                .AddText("levelAt", rule.rolling && period.hasLevel, Iso(report, period.levelEndS))
                .AddNumber("coveredSeconds", true, period.coveredMs / 1000.0, 3)
                .AddInteger("windowSeconds", period.windowS)
                .AddNumber("otherFilterSeconds", true, period.otherMs / 1000.0, 3)
                .Add("verdict", CLogRuleMeter::VerdictWord(period.verdict))
                .AddNumber("tier", period.tier >= 0, CLogRules::TierLevel(rule, period.tier), 1)
                .AddBool("complete", period.complete)
                .AddNumber("loudestSecond", period.hasLoudest, period.loudestDb, 2);
            periods << object.Object();
        }
        QStringList gaps;
        for (const log_gap_t& gap : evening.gaps) {
            CCtlJson object;
            object.Add("from", Iso(report, gap.startS))
                .Add("to", Iso(report, gap.endS))
                .AddText("reason", !gap.reason.isEmpty(), gap.reason);
            gaps << object.Object();
        }
        // The member is written for each evening, as null or as an object, so a reader finds the
        // same names in all of them.
        QString loudest = QStringLiteral("null");
        if (evening.hasLoudest) {
            CCtlJson object;
            object.AddNumber("leq", true, evening.loudestDb, 2)
                .Add("time", Iso(report, evening.loudestS));
            loudest = object.Object();
        }
        const QString ruleJson = RuleJson(rule);
        CCtlJson object;
        // The rule is given in two forms: as fields in rule, and in ruleText as the sentence that
        // the text report prints.
        object.Add("date", report.zone.Local(evening.startS).date().toString(Qt::ISODate))
            .Add("from", Iso(report, evening.fromS))
            .Add("to", Iso(report, evening.toS))
            .AddRaw("displays", CCtlJson::Array(displays))
            .AddRaw("rule", ruleJson)
            .Add("ruleText", CCtlRuleText::Rule(rule))
            .AddBool("ruleLogged", evening.ruleLogged)
            .AddNumber("offsetDb", true, evening.offsetDb, 1)
            .AddRaw("periods", CCtlJson::Array(periods))
            .AddRaw("loudestSecond", loudest)
            .AddRaw("gaps", CCtlJson::Array(gaps))
            .AddNumber("otherFilterSeconds", true, OtherFilterMs(evening) / 1000.0, 3);
        evenings << object.Object();
    }
    CCtlJson document;
    document.Add("log", report.logPath)
        .Add("timeZone", report.zone.Name())
        .Add("madeBy", QStringLiteral("lx40ctl ") + report.version)
        .AddRaw("evenings", CCtlJson::Array(evenings));
    return document.Object() + QLatin1Char('\n');
}
