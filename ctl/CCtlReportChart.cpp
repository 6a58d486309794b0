// SPDX-License-Identifier: GPL-3.0-or-later
#include "ctl/CCtlReportChart.h"

#include "ctl/CCtlRuleText.h"

#include <QBuffer>
#include <QFontMetricsF>
#include <QImage>
#include <QLocale>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPainterPath>
#include <QPdfWriter>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <map>

namespace {

// Positions are in page units, y growing downwards, and Paint uses them for PDF and PNG alike; Pdf
// and Png each map them to their own pixels. Png takes 254 units to the inch, so a unit is a tenth
// of a millimetre and the plot, from 360 to 1230, is 87 mm high.
constexpr double MARGIN = 120.0;
constexpr double PLOT_TOP = 360.0;
constexpr double PLOT_BOTTOM = 1230.0;
constexpr double PLOT_LEFT = 250.0;
constexpr double PLOT_RIGHT = CCtlReportChart::PAGE_WIDTH - MARGIN;
// The strip between PLOT_BOTTOM and TABLE_TOP holds the time labels and the legend. The table and
// the notes share the 620 units from here to FOOTER_TOP, so moving either constant changes how
// many rows fit in a block.
constexpr double TABLE_TOP = 1400.0;
constexpr double FOOTER_TOP = 2020.0;
constexpr double ROW_HEIGHT = 33.0;
// The 1 s levels are drawn as the range of each column this wide.
constexpr double COLUMN_WIDTH = 2.0;

// The legend takes its samples from these same constants, so a colour changed here stays explained
// on the page.
const QColor INK(0x22, 0x22, 0x22);
const QColor GREY(0x88, 0x88, 0x88);
const QColor GRID(0xe2, 0xe2, 0xe2);
const QColor SECONDS(0x6f, 0x95, 0xc9);
const QColor ROLLING(0x13, 0x9c, 0x8a);
const QColor WITHIN(0x1f, 0x3a, 0x93);
const QColor TIER(0xd3, 0x8b, 0x0e);
const QColor OVER(0xc0, 0x39, 0x2b);
const QColor GAP(0xd9, 0xd9, 0xd9);
const QColor OTHER_FILTER(0xf3, 0xe3, 0xb8);

QFont Font(double size, bool bold = false)
{
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setStyleHint(QFont::SansSerif);
    // No ligatures: the text of a PDF page is then the text as written, for any reader that
    // searches or copies it.
    font.setStyleStrategy(QFont::PreferNoShaping);
    // A size in pixels is in the painter's units, so text scales with the page and QFontMetricsF
    // measures in the same units as the coordinates. A size in points would depend on the
    // resolution of the device.
    font.setPixelSize(static_cast<int>(size));
    font.setBold(bold);
    return font;
}

QColor VerdictColour(log_verdict_t verdict)
{
    switch (verdict) {
    case LOG_VERDICT_OVER:
        return OVER;
    case LOG_VERDICT_TIER:
        return TIER;
    default:
        return WITHIN;
    }
}

// Where a second and a level lie on the plot.
struct axes_t
{
    QRectF area;
    qint64 fromS = 0;
    qint64 toS = 1;
    double lowDb = 40.0;
    double highDb = 110.0;

    // Not clamped: a time outside fromS to toS lands outside the plot, so callers cut their times
    // first where that matters. toS must be greater than fromS, which Axes sees to.
    double X(qint64 utcS) const
    {
        return area.left() +
               area.width() * static_cast<double>(utcS - fromS) / static_cast<double>(toS - fromS);
    }
    double Y(double levelDb) const
    {
        // A level beyond the scale is drawn on the plot's edge instead of across the header or the
        // table.
        const double clamped = std::clamp(levelDb, lowDb, highDb);
        return area.bottom() - area.height() * (clamped - lowDb) / (highDb - lowDb);
    }
};

// Chooses the scale so that the counted seconds, the limit and the tiers all fit. The result is
// shared by the drawing steps, which keeps shading, grid, curves and limits in line with each
// other.
axes_t Axes(const log_evening_t& evening)
{
    axes_t axes;
    axes.area = QRectF(PLOT_LEFT, PLOT_TOP, PLOT_RIGHT - PLOT_LEFT, PLOT_BOTTOM - PLOT_TOP);
    axes.fromS = evening.fromS;
    // At least one second wide, as X divides by this span.
    axes.toS = std::max(evening.toS, evening.fromS + 1);
    double low = 1e9;
    double high = -1e9;
    const auto take = [&](double level) {
        low = std::min(low, level);
        high = std::max(high, level);
    };
    for (const log_second_t& second : evening.seconds) {
        if (CLogRules::Counts(evening.rule, second.weighting)) {
            // The seconds are held without the offset, so it is added here and again in Levels.
            // Period and rolling levels, the limit and the tiers are used as they stand.
            take(second.leqDb + evening.offsetDb);
        }
    }
    if (evening.rule.hasLimit) {
        take(evening.rule.limitDb);
    }
    for (const log_tier_t& tier : evening.rule.tiers) {
        take(tier.levelDb);
    }
    // Still crossed when no second counts and the rule has neither limit nor tiers. The stand-by
    // range then widens below to 30 to 120 dB.
    if (low > high) {
        low = 40.0;
        high = 110.0;
    }
    // At least 5 dB of air on both sides, then out to whole tens: levels from 62.4 to 95 give a
    // scale of 50 to 100. Grid relies on the whole tens for its labels.
    axes.lowDb = std::floor((low - 5.0) / 10.0) * 10.0;
    axes.highDb = std::ceil((high + 5.0) / 10.0) * 10.0;
    // Small changes would look dramatic on a short scale. Levels from 88 to 93 give 80 to 100,
    // which is under 30 dB, so the lower end goes down to 70.
    if (axes.highDb - axes.lowDb < 30.0) {
        axes.lowDb = axes.highDb - 30.0;
    }
    return axes;
}

// Text that fits a width, ended with "..." when it does not.
QString Fit(QPainter& painter, const QString& text, double width)
{
    return QFontMetricsF(painter.font()).elidedText(text, Qt::ElideRight, width);
}

// Lines that fit a width, words kept whole; the height they take.
double Wrapped(QPainter& painter, const QString& text, double x, double y, double width)
{
    const QRectF bounds(x, y, width, 1000.0);
    QRectF used;
    // drawText puts the rectangle the text really took into used. The height of 1000 is just room
    // to wrap in; the caller adds the returned height to place what follows.
    painter.drawText(bounds, Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, text, &used);
    return used.height();
}

void Header(QPainter& painter, const ctl_report_t& report, const log_evening_t& evening)
{
    const QLocale english(QLocale::English, QLocale::UnitedKingdom);
    painter.setPen(INK);
    painter.setFont(Font(52, true));
    painter.drawText(QPointF(MARGIN, 160),
                     QStringLiteral("Sound level, evening of %1")
                         .arg(english.toString(report.zone.Local(evening.startS).date(),
                                               QStringLiteral("dddd d MMMM yyyy"))));
    painter.setFont(Font(30));
    const double width = CCtlReportChart::PAGE_WIDTH - 2 * MARGIN;
    // The three texts are stacked by the height each one took, since a long list of displays or a
    // long rule may wrap to more lines.
    double y = 185.0;
    const QString what =
        QStringLiteral("%1  \u00b7  weighting %2  \u00b7  %3 to %4, time zone %5 (%6)")
            .arg(CCtlReport::DisplayLine(evening), CLogRules::WeightingText(evening.rule.weighting),
                 CCtlReport::Clock(report, evening.fromS).left(5),
                 CCtlReport::Clock(report, evening.toS).left(5), report.zone.Name(),
                 report.zone.OffsetText(evening.fromS));
    y += Wrapped(painter, what, MARGIN, y, width);
    y += Wrapped(painter, CCtlReport::RuleLine(evening), MARGIN, y, width);
    Wrapped(painter, CCtlReport::OffsetLine(evening), MARGIN, y, width);
}

// Spans of seconds, each merged with the next when they touch.
std::vector<std::pair<qint64, qint64>> Spans(const std::vector<qint64>& seconds)
{
    std::vector<std::pair<qint64, qint64>> spans;
    for (qint64 second : seconds) {
        // The seconds must come in ascending order; repeats are allowed. 10, 11, 11, 15 give the
        // spans 10 to 12 and 15 to 16, with the end not included. Drawing merged spans avoids
        // faint seams between antialiased neighbours.
        if (!spans.empty() && spans.back().second >= second) {
            spans.back().second = std::max(spans.back().second, second + 1);
        } else {
            spans.push_back({second, second + 1});
        }
    }
    return spans;
}

void Shading(QPainter& painter, const axes_t& axes, const log_evening_t& evening)
{
    // No outline, as a pen would widen the short spans beyond the time they stand for.
    painter.setPen(Qt::NoPen);
    std::vector<qint64> other;
    std::vector<qint64> counted;
    for (const log_second_t& second : evening.seconds) {
        (CLogRules::Counts(evening.rule, second.weighting) ? counted : other)
            .push_back(second.second);
    }
    // A second on another filter that also had readings of the rule's is not shaded.
    std::vector<qint64> onlyOther;
    // set_difference needs both lists in ascending order, which they take from evening.seconds.
    std::set_difference(other.begin(), other.end(), counted.begin(), counted.end(),
                        std::back_inserter(onlyOther));
    painter.setBrush(OTHER_FILTER);
    for (const auto& span : Spans(onlyOther)) {
        painter.drawRect(QRectF(QPointF(axes.X(span.first), axes.area.top()),
                                QPointF(axes.X(span.second), axes.area.bottom())));
    }
    painter.setBrush(QBrush(GAP, Qt::SolidPattern));
    for (const log_gap_t& gap : evening.gaps) {
        painter.drawRect(QRectF(QPointF(axes.X(gap.startS), axes.area.top()),
                                QPointF(axes.X(gap.endS), axes.area.bottom())));
    }
    // Before the first reading and after the last: not logged.
    painter.drawRect(QRectF(QPointF(axes.area.left(), axes.area.top()),
                            QPointF(axes.X(evening.firstS), axes.area.bottom())));
    // A second lasts until the next one begins, so the logged part ends at lastS + 1.
    painter.drawRect(QRectF(QPointF(axes.X(evening.lastS + 1), axes.area.top()),
                            QPointF(axes.area.right(), axes.area.bottom())));
}

void Grid(QPainter& painter, const ctl_report_t& report, const axes_t& axes, int weighting)
{
    painter.setFont(Font(26));
    const QFontMetricsF metrics(painter.font());
    // Lines every 5 dB, labels every 10. The scale starts on a whole ten and 5.0 adds up exactly
    // in a double, so the comparison of fmod with 0.0 holds; the 0.01 makes sure the top line is
    // drawn.
    for (double level = axes.lowDb; level <= axes.highDb + 0.01; level += 5.0) {
        const double y = axes.Y(level);
        const bool labelled = std::fmod(level, 10.0) == 0.0;
        painter.setPen(QPen(labelled ? GRID.darker(115) : GRID, 1.5));
        painter.drawLine(QPointF(axes.area.left(), y), QPointF(axes.area.right(), y));
        if (labelled) {
            painter.setPen(INK);
            const QString text = QString::number(level, 'f', 0);
            painter.drawText(QPointF(axes.area.left() - 20 - metrics.horizontalAdvance(text),
                                     y + metrics.ascent() / 2 - 2),
                             text);
        }
    }
    // The unit is written upwards beside the scale. The origin moves to the middle of the plot's
    // height before the turn, so half the text's width centres it; restore() undoes both for the
    // ticks that follow.
    painter.save();
    painter.translate(MARGIN + 20, (axes.area.top() + axes.area.bottom()) / 2);
    painter.rotate(-90);
    const QString unit = CLogRules::Unit(weighting);
    painter.drawText(QPointF(-metrics.horizontalAdvance(unit) / 2, 0), unit);
    painter.restore();

    // Times of day: a step that gives a label every few centimetres.
    const qint64 spanS = axes.toS - axes.fromS;
    // An evening from 18:00 to 00:30 spans 23400 s, which falls under 8 hours and gets a label
    // each 1800 s: 14 labels, both ends included.
    const qint64 stepS = spanS <= 3 * 3600    ? 900
                         : spanS <= 8 * 3600  ? 1800
                         : spanS <= 16 * 3600 ? 3600
                                              : 7200;
    // Ticks follow the zone's own period bounds rather than adding stepS to fromS, so they sit on
    // the clock's round times. The first bound may lie before the plot and is passed over.
    for (qint64 tick = report.zone.PeriodStart(axes.fromS, stepS); tick <= axes.toS;
         tick = report.zone.PeriodEnd(tick, stepS)) {
        if (tick < axes.fromS) {
            continue;
        }
        const double x = axes.X(tick);
        painter.setPen(QPen(GRID, 1.5));
        painter.drawLine(QPointF(x, axes.area.top()), QPointF(x, axes.area.bottom()));
        painter.setPen(INK);
        painter.drawLine(QPointF(x, axes.area.bottom()), QPointF(x, axes.area.bottom() + 12));
        const QString label = CCtlReport::Clock(report, tick).left(5);
        painter.drawText(QPointF(x - metrics.horizontalAdvance(label) / 2,
                                 axes.area.bottom() + 14 + metrics.ascent()),
                         label);
    }
}

void Levels(QPainter& painter, const axes_t& axes, const log_evening_t& evening)
{
    // Each column's lowest and highest second, joined column to column: a line of every second
    // that stays as light as one of a few hundred points.
    struct column_t
    {
        double low;
        double high;
        qint64 lastS;
    };
    std::map<int, column_t> columns;
    std::vector<std::pair<int, qint64>> order; // column and the first second in it
    for (const log_second_t& second : evening.seconds) {
        if (!CLogRules::Counts(evening.rule, second.weighting)) {
            continue;
        }
        const double level = second.leqDb + evening.offsetDb;
        // A second 101.3 units from the left edge falls in column 50, whose middle is drawn at
        // 101.
        const int column =
            static_cast<int>((axes.X(second.second) - axes.area.left()) / COLUMN_WIDTH);
        auto found = columns.find(column);
        if (found == columns.end()) {
            columns[column] = {level, level, second.second};
            order.push_back({column, second.second});
        } else {
            found->second.low = std::min(found->second.low, level);
            found->second.high = std::max(found->second.high, level);
            // Kept so that the next column can tell whether readings are missing between the two.
            found->second.lastS = second.second;
        }
    }
    QPainterPath path;
    qint64 previousS = std::numeric_limits<qint64>::min();
    for (const auto& [column, firstS] : order) {
        const column_t& range = columns[column];
        const double x = axes.area.left() + (column + 0.5) * COLUMN_WIDTH;
        // A gap breaks the line.
        if (firstS > previousS + 2) {
            // One missing second is bridged; from two on, the line starts anew. The lowest qint64
            // as the first previousS makes the first column start a line too.
            path.moveTo(x, axes.Y(range.high));
        } else {
            path.lineTo(x, axes.Y(range.high));
        }
        // Going to the high and then the low of a column draws its range as an upright stroke, so
        // a single loud second stays visible however many share the column.
        path.lineTo(x, axes.Y(range.low));
        previousS = range.lastS;
    }
    painter.setPen(QPen(SECONDS, 1.2));
    // Shading leaves its grey brush set, and drawPath would fill the curve with it.
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(path);

    if (!evening.rolling.empty()) {
        QPainterPath rolling;
        qint64 previousEnd = std::numeric_limits<qint64>::min();
        int lastColumn = -1;
        for (const log_rolling_t& level : evening.rolling) {
            const int column =
                static_cast<int>((axes.X(level.endS) - axes.area.left()) / COLUMN_WIDTH);
            const QPointF point(axes.X(level.endS), axes.Y(level.levelDb));
            // Rolling levels come stepS apart, so a larger distance means that some are missing
            // and the curve is broken there.
            if (level.endS > previousEnd + evening.rule.stepS) {
                // Of the points in one column the first is drawn and the rest are skipped, unless
                // a break starts a new line. previousEnd moves on for skipped points as well;
                // otherwise they would look like a gap.
                rolling.moveTo(point);
            } else if (column != lastColumn) {
                rolling.lineTo(point);
            }
            previousEnd = level.endS;
            lastColumn = column;
        }
        painter.setPen(QPen(ROLLING, 4.5));
        painter.drawPath(rolling);
    }

    // The periods' levels as steps, coloured by their verdict.
    for (const log_period_t& period : evening.periods) {
        if (!period.hasLevel) {
            continue;
        }
        const double y = axes.Y(period.levelDb);
        painter.setPen(QPen(VerdictColour(period.verdict), 7.0, Qt::SolidLine, Qt::FlatCap));
        // A period may end after the evening does, and X would then draw past the frame. The flat
        // caps end the step exactly on its times, so neighbours of different colours do not
        // overlap.
        painter.drawLine(QPointF(axes.X(period.startS), y),
                         QPointF(axes.X(std::min(period.endS, axes.toS)), y));
    }
}

void Limits(QPainter& painter, const axes_t& axes, const log_rule_t& rule)
{
    painter.setFont(Font(26));
    const QFontMetricsF metrics(painter.font());
    const QString unit = CLogRules::Unit(rule.weighting);
    // Called for the tiers first and for the limit last, so where the two lie close together the
    // limit is on top. A label gets at most half the width of the plot, and a tier's meaning is
    // cut before it runs further.
    const auto line = [&](double level, const QColor& colour, Qt::PenStyle style,
                          const QString& label) {
        const double y = axes.Y(level);
        painter.setPen(QPen(colour, 4.0, style, Qt::FlatCap));
        painter.drawLine(QPointF(axes.area.left(), y), QPointF(axes.area.right(), y));
        const QString text = Fit(painter, label, axes.area.width() / 2);
        // On a white ground: the seconds' levels may lie behind the label.
        const QPointF at(axes.area.left() + 12, y - 10);
        painter.fillRect(QRectF(at.x() - 4, at.y() - metrics.ascent(),
                                metrics.horizontalAdvance(text) + 8, metrics.height()),
                         QColor(255, 255, 255, 210));
        painter.setPen(colour.darker(130));
        painter.drawText(at, text);
    };
    for (const log_tier_t& tier : rule.tiers) {
        line(tier.levelDb, TIER, Qt::DashLine,
             QStringLiteral("%1 %2%3").arg(
                 QString::number(tier.levelDb, 'f', 1), unit,
                 tier.meaning.isEmpty() ? QString() : QStringLiteral(": ") + tier.meaning));
    }
    if (rule.hasLimit) {
        line(rule.limitDb, OVER, Qt::SolidLine,
             QStringLiteral("limit %1 %2").arg(QString::number(rule.limitDb, 'f', 1), unit));
    }
}

void Legend(QPainter& painter, const log_evening_t& evening, double y)
{
    const log_rule_t& rule = evening.rule;
    const QString level = CLogRules::LevelName(rule.weighting);
    struct item_t
    {
        QColor colour;
        double width;
        bool box;
        QString text;
    };
    std::vector<item_t> items = {{SECONDS, 2.5, false, QStringLiteral("level of each second")}};
    // A rolling rule has two curves to explain, the rolling level and its highest value in each
    // period; other rules have one step line for each period.
    if (rule.rolling) {
        items.push_back(
            {ROLLING, 5, false,
             QStringLiteral("rolling %1 over %2").arg(level, CLogRules::PeriodText(rule.periodS))});
        items.push_back({WITHIN, 7, false,
                         QStringLiteral("highest rolling %1 in each %2 of the clock")
                             .arg(level, CLogRules::PeriodText(rule.periodS))});
    } else {
        items.push_back({WITHIN, 7, false,
                         QStringLiteral("%1 of each %2 of the clock (amber: a tier, red: over)")
                             .arg(level, CLogRules::PeriodText(rule.periodS))});
    }
    items.push_back({GAP, 0, true, QStringLiteral("no readings")});
    items.push_back({OTHER_FILTER, 0, true, QStringLiteral("display on another filter")});
    painter.setFont(Font(26));
    const QFontMetricsF metrics(painter.font());
    // Items are set side by side: 50 units of sample, 15 of space, the text, then 60 before the
    // next. y is the baseline of the text, and samples are placed relative to it.
    double x = PLOT_LEFT;
    for (const item_t& item : items) {
        if (item.box) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(item.colour);
            painter.drawRect(QRectF(x, y - 20, 50, 24));
        } else {
            painter.setPen(QPen(item.colour, item.width, Qt::SolidLine, Qt::FlatCap));
            painter.drawLine(QPointF(x, y - 8), QPointF(x + 50, y - 8));
        }
        painter.setPen(INK);
        painter.drawText(QPointF(x + 65, y), item.text);
        x += 65 + metrics.horizontalAdvance(item.text) + 60;
    }
}

void Table(QPainter& painter, const ctl_report_t& report, const log_evening_t& evening)
{
    const QStringList heading = CCtlReport::Heading(evening.rule);
    const std::vector<QStringList> rows = CCtlReport::Rows(report, evening);
    const QStringList notes = CCtlReport::Notes(report, evening);
    // The notes stand above the footer and the table gets what is left. With one note bottom is
    // 1950.5, which leaves room for 16 lines: the heading and 15 periods. Each further note takes
    // one line from the table.
    const double bottom = FOOTER_TOP - 20 - ROW_HEIGHT * (notes.size() + 0.5);
    const int perBlock = std::max(1, static_cast<int>((bottom - TABLE_TOP) / ROW_HEIGHT) - 1);
    // Rounded up: 40 periods at 15 a block make 3 blocks side by side, filled one after the other.
    // With no periods there is still one block, showing the heading.
    const int blocks =
        std::max(1, static_cast<int>((rows.size() + perBlock - 1) / static_cast<size_t>(perBlock)));
    const double blockWidth =
        (static_cast<double>(CCtlReportChart::PAGE_WIDTH) - 2 * MARGIN) / blocks;
    // Three or more blocks are narrow, so the font shrinks and the rows move closer by the same
    // ratio. perBlock stays as it was, so the rows still end above the notes.
    const double fontSize = blocks > 2 ? 22 : 26;
    const double rowHeight = ROW_HEIGHT * fontSize / 26;
    // Each column as wide as its widest cell, the verdict the rest of its block.
    painter.setFont(Font(fontSize, true));
    // Measured in bold, the wider face, so the heading and the bold rows of periods over the limit
    // fit as well as the plain ones.
    const QFontMetricsF metrics(painter.font());
    std::vector<double> widths(static_cast<size_t>(heading.size()), 0.0);
    for (int column = 0; column + 1 < heading.size(); ++column) {
        double width = metrics.horizontalAdvance(heading[column]);
        for (const QStringList& cells : rows) {
            width = std::max(width, metrics.horizontalAdvance(cells[column]));
        }
        widths[static_cast<size_t>(column)] = width + 30;
    }
    for (int block = 0; block < blocks; ++block) {
        const double left = MARGIN + block * blockWidth;
        double y = TABLE_TOP;
        const auto row = [&](const QStringList& cells, bool bold) {
            painter.setFont(Font(fontSize, bold));
            double x = left;
            for (int column = 0; column < cells.size(); ++column) {
                // The last cell runs to 30 units before the next block, and Fit shortens a verdict
                // that is longer. The same widths in each block keep the columns alike.
                const double width = column + 1 < cells.size() ? widths[static_cast<size_t>(column)]
                                                               : left + blockWidth - 30 - x;
                painter.drawText(QPointF(x, y), Fit(painter, cells[column], width - 10));
                x += width;
            }
            y += rowHeight;
        };
        painter.setPen(INK);
        row(heading, true);
        for (int i = block * perBlock; i < std::min<int>((block + 1) * perBlock, rows.size());
             ++i) {
            // Row i belongs to period i because Rows keeps the order and skips none.
            const log_period_t& period = evening.periods[static_cast<size_t>(i)];
            painter.setPen(period.verdict == LOG_VERDICT_OVER ? OVER : INK);
            row(rows[static_cast<size_t>(i)], period.verdict == LOG_VERDICT_OVER);
        }
    }
    // The last row may have left the pen red.
    painter.setPen(INK);
    painter.setFont(Font(26));
    double y = bottom + ROW_HEIGHT;
    for (const QString& note : notes) {
        painter.drawText(
            QPointF(MARGIN, y),
            Fit(painter, note, static_cast<double>(CCtlReportChart::PAGE_WIDTH) - 2 * MARGIN));
        y += ROW_HEIGHT;
    }
}

void Footer(QPainter& painter, const ctl_report_t& report, size_t page)
{
    painter.setFont(Font(22));
    painter.setPen(GREY);
    const QString text =
        QStringLiteral("Made by lx40ctl %1 on %2 from %3  \u00b7  page %4 of %5  \u00b7  A "
                       "preset rule comes from public descriptions and is to be checked against "
                       "the rule that binds the venue; it is not legal advice.")
            .arg(report.version, report.madeAt.toString(QStringLiteral("yyyy-MM-dd HH:mm")),
                 report.logPath)
            .arg(page + 1)
            .arg(report.evenings.size());
    Wrapped(painter, text, MARGIN, FOOTER_TOP,
            static_cast<double>(CCtlReportChart::PAGE_WIDTH) - 2 * MARGIN);
}

} // namespace

void CCtlReportChart::Paint(QPainter& painter, const ctl_report_t& report, size_t page)
{
    // at() throws for a page beyond the evenings instead of reading outside the vector.
    const log_evening_t& evening = report.evenings.at(page);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    Header(painter, report, evening);
    const axes_t axes = Axes(evening);
    // The order is what lies on top: shading first, then the grid, the levels and the limits with
    // their labels, and the frame last to cover the ragged edges. Grid before Shading would be
    // hidden wherever readings are missing.
    Shading(painter, axes, evening);
    Grid(painter, report, axes, evening.rule.weighting);
    Levels(painter, axes, evening);
    Limits(painter, axes, evening.rule);
    painter.setPen(QPen(INK, 2));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(axes.area);
    Legend(painter, evening, PLOT_BOTTOM + 110);
    Table(painter, report, evening);
    Footer(painter, report, page);
}

QByteArray CCtlReportChart::Pdf(const ctl_report_t& report)
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    {
        QPdfWriter writer(&buffer);
        // No margins, since the drawing has its own. The layout and the resolution are set before
        // the painter begins, as the viewport below is taken from the writer's size.
        writer.setPageLayout(
            QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Landscape, QMarginsF(0, 0, 0, 0)));
        writer.setResolution(300);
        writer.setTitle(QStringLiteral("Sound level log"));
        writer.setCreator(QStringLiteral("lx40ctl ") + report.version);
        QPainter painter(&writer);
        // Empty bytes tell the caller that the drawing failed.
        if (!painter.isActive()) {
            return QByteArray();
        }
        for (size_t page = 0; page < report.evenings.size(); ++page) {
            // The writer begins with a page open, so a new one is asked for from the second
            // evening on.
            if (page > 0) {
                writer.newPage();
            }
            painter.setViewport(QRect(0, 0, writer.width(), writer.height()));
            painter.setWindow(0, 0, PAGE_WIDTH, PAGE_HEIGHT);
            Paint(painter, report, page);
        }
    }
    // The inner block has ended by now: the painter is destroyed first and then the writer, which
    // completes the PDF in the buffer. Read any earlier, the data would lack its end.
    return buffer.data();
}

QByteArray CCtlReportChart::Png(const ctl_report_t& report, size_t evening)
{
    // 254 units to the inch: at 127 dots per inch, for example, a unit would be half a pixel.
    const double pixelsPerUnit = PNG_DOTS_PER_INCH / 254.0;
    QImage image(static_cast<int>(std::lround(PAGE_WIDTH * pixelsPerUnit)),
                 static_cast<int>(std::lround(PAGE_HEIGHT * pixelsPerUnit)), QImage::Format_RGB32);
    image.setDotsPerMeterX(static_cast<int>(std::lround(PNG_DOTS_PER_INCH / 0.0254)));
    image.setDotsPerMeterY(image.dotsPerMeterX());
    // A new QImage holds undefined pixels, and Paint leaves the ground of the page untouched.
    image.fill(Qt::white);
    {
        // In a block of its own, so the painter has finished with the image before it is saved.
        QPainter painter(&image);
        painter.setViewport(image.rect());
        painter.setWindow(0, 0, PAGE_WIDTH, PAGE_HEIGHT);
        Paint(painter, report, evening);
    }
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG")) {
        return QByteArray();
    }
    return buffer.data();
}
