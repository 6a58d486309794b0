// SPDX-License-Identifier: GPL-3.0-or-later
#include "log/CLogReport.h"

#include "log/CLogDatabase.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

// Answers from the log database which evenings hold records, which rule and offset an earlier run
// used, and how one evening comes out under a given rule. Build finds the first and last second,
// replays the stored seconds through a CLogRuleMeter and then passes the evening to Gaps and
// Displays, which rely on the fields filled by then. A false return means that a database call
// failed, and ErrorText hands on the database's own message.
CLogReport::CLogReport(CLogDatabase& database, const CLogTimeZone& zone)
    : database(database), zone(zone)
{}

const QString& CLogReport::ErrorText() const
{
    return database.ErrorText();
}

// Each search starts at the end of the evening just found, so an evening is listed once and those
// without records are passed over. Starts are appended to whatever the list already holds, and
// those found before a failure stay in it.
bool CLogReport::Evenings(qint64 fromS, qint64 toS, std::vector<qint64>& starts)
{
    qint64 second = 0;
    bool found = false;
    if (!database.FirstSecond(fromS, second, found)) {
        return false;
    }
    while (found && second < toS) {
        const qint64 start = zone.EveningStart(second);
        starts.push_back(start);
        if (!database.FirstSecond(zone.EveningEnd(start), second, found)) {
            return false;
        }
    }
    return true;
}

bool CLogReport::LoggedRule(qint64 beforeMs, log_rule_t& rule, double& offsetDb, bool& found)
{
    found = false;
    qint64 before = beforeMs;
    log_event_t event;
    bool any = true;
    // Walks back run by run: one whose rule does not parse or whose offset is out of range moves
    // the bound to its own time, and the search goes on before it. A rejected run may already have
    // overwritten offsetDb, so the results count only when found is true.
    while (!found) {
        if (!database.LastEventBefore(QString::fromLatin1(LOG_EVENT_RUN_START), before, event,
                                      any)) {
            return false;
        }
        if (!any) {
            return true;
        }
        const QJsonObject detail = QJsonDocument::fromJson(event.detail.toUtf8()).object();
        found = detail.value(QStringLiteral("rule")).isObject() &&
                CLogRules::FromJson(detail.value(QStringLiteral("rule")).toObject(), rule);
        // A detail without an offset reads as 0.0, which passes the check below as no correction.
        offsetDb = detail.value(QStringLiteral("offsetDb")).toDouble();
        // An offset no logger takes is no more a record than a broken rule.
        found = found && std::isfinite(offsetDb) && std::fabs(offsetDb) <= CLogRules::MAX_OFFSET_DB;
        before = event.utcMs;
    }
    return true;
}

bool CLogReport::Build(qint64 eveningStartS, qint64 fromS, qint64 toS, qint64 nowS,
                       const log_rule_t& rule, double offsetDb, log_evening_t& evening)
{
    evening = log_evening_t();
    evening.startS = eveningStartS;
    evening.endS = zone.EveningEnd(eveningStartS);
    evening.rule = rule;
    evening.offsetDb = offsetDb;
    // The evening is cut to the time asked: of noon to noon, a request from 20:00 to 23:00 leaves
    // those three hours.
    const qint64 low = std::max(evening.startS, fromS);
    const qint64 high = std::min(evening.endS, toS);
    bool found = false;
    if (!database.FirstSecond(low, evening.firstS, found)) {
        return false;
    }
    if (!found || evening.firstS >= high) {
        return true; // nothing logged in it
    }
    if (!database.LastSecond(high, evening.lastS, found)) {
        return false;
    }

    CLogRuleMeter meter(rule, offsetDb, zone, rule.rolling);
    meter.Begin(evening.firstS);
    evening.fromS = zone.PeriodStart(evening.firstS, rule.periodS);
    evening.toS = zone.PeriodEnd(zone.PeriodStart(evening.lastS, rule.periodS), rule.periodS);
    // A period still going on, or cut by the time asked, ends where the seconds do.
    const qint64 until = std::min({evening.toS, high, nowS});
    std::vector<log_second_t> seconds;
    // A rolling window that ends just after firstS reaches LeadS() back, so the meter needs those
    // seconds too; for a rule in blocks the lead is 0.
    if (!database.ReadSeconds(evening.firstS - meter.LeadS(), until, seconds)) {
        return false;
    }
    for (const log_second_t& second : seconds) {
        meter.Add(second);
        if (second.second < low) {
            continue; // a rolling window's lead, before the time asked
        }
        evening.seconds.push_back(second);
        evening.coveredMs[static_cast<size_t>(second.weighting)] += second.coveredMs;
        // Seconds of every weighting are kept and totalled, but only those the rule counts can be
        // the loudest. Of equal levels the earliest stays.
        const bool counts = CLogRules::Counts(rule, second.weighting);
        const double level = second.leqDb + offsetDb;
        if (counts && (!evening.hasLoudest || level > evening.loudestDb)) {
            evening.hasLoudest = true;
            evening.loudestDb = level;
            evening.loudestS = second.second;
        }
    }
    // Add leaves the meter at the start of the last second, so it must be moved on for that second
    // to enter a rolling window and for the periods over by then to close. With a period lasting
    // to 22:00 and nowS at 21:25, until falls short of toS and Finish closes that period as
    // incomplete.
    meter.AdvanceTo(until);
    if (until < evening.toS) {
        meter.Finish();
    }
    evening.periods = meter.TakeClosedPeriods();
    evening.rolling = meter.TakeRollingLevels();

    std::vector<log_event_t> events;
    if (!database.ReadEvents(evening.fromS * 1000, evening.toS * 1000, events)) {
        return false;
    }
    Gaps(evening, events);
    return Displays(evening, events);
}

// Needs the seconds in time order. With records at 100 and 105, covered is 101 when 105 comes,
// which gives the gap [101, 105); the first loss event from 100,000 ms to just before 105,000 ms
// names its reason. Time after the last record makes no gap.
void CLogReport::Gaps(log_evening_t& evening, const std::vector<log_event_t>& events)
{
    qint64 covered = evening.firstS; // every second before this one has a record
    const auto gap = [&](qint64 endS) {
        log_gap_t found;
        found.startS = covered;
        found.endS = endS;
        // A loss recorded up to a second before it began it.
        for (const log_event_t& event : events) {
            if (event.kind == QLatin1String(LOG_EVENT_LOST) &&
                event.utcMs >= (covered - 1) * 1000 && event.utcMs < endS * 1000) {
                found.reason = QJsonDocument::fromJson(event.detail.toUtf8())
                                   .object()
                                   .value(QStringLiteral("reason"))
                                   .toString();
                break;
            }
        }
        evening.gaps.push_back(found);
    };
    for (const log_second_t& second : evening.seconds) {
        if (second.second > covered) {
            gap(second.second);
        }
        // A second may have several records, one for each weighting; the repeats leave covered
        // where it is.
        covered = std::max(covered, second.second + 1);
    }
}

bool CLogReport::Displays(log_evening_t& evening, const std::vector<log_event_t>& events)
{
    // The display logged when the evening began, and every one found in it.
    std::vector<log_event_t> connections;
    log_event_t before;
    bool found = false;
    const QString kind = QString::fromLatin1(LOG_EVENT_CONNECTED);
    if (!database.LastEventBefore(kind, evening.fromS * 1000, before, found)) {
        return false;
    }
    if (found) {
        connections.push_back(before);
    }
    connections.insert(connections.end(), events.begin(), events.end());
    for (const log_event_t& event : connections) {
        // The events read for the evening are of every kind, so the others are dropped here.
        if (event.kind != kind) {
            continue;
        }
        const QJsonObject detail = QJsonDocument::fromJson(event.detail.toUtf8()).object();
        log_display_t display;
        display.serial = detail.value(QStringLiteral("serial")).toString();
        display.firmware = detail.value(QStringLiteral("firmware")).toString();
        display.path = detail.value(QStringLiteral("path")).toString();
        // The path takes no part in the comparison: a display that comes back on another path is
        // listed once, with the path it had first.
        const bool known = std::any_of(
            evening.displays.begin(), evening.displays.end(), [&](const log_display_t& other) {
                return other.serial == display.serial && other.firmware == display.firmware;
            });
        if (!known) {
            evening.displays.push_back(display);
        }
    }
    return true;
}
