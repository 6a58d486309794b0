/*
 * Runs the event loop of the monitor command. Display events come in through slot_pAsyncEvent;
 * levels go on to OnLevel, which feeds the Leq meter and prints a line, while timers handle what
 * falls due when no event arrives. Stop, a missing heartbeat and a lost session meet in End, which
 * quits the loop, and Run then closes the meter, prints the totals and picks the exit status.
 * Times are milliseconds since Run started the clock and become wall time only for output. OpenCsv
 * has to come before Run, or no row reaches the file.
 */
#include "ctl/CCtlMonitor.h"

#include "ctl/CCtlSignalWatch.h"
#include "ctl/CtlExitStatus.h"
#include "session/AppReadings.h"
#include "session/CAppDisplaySession.h"
#include "session/CAppSettingsTable.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace {

constexpr double TENTHS_PER_DB = 10.0;
const QString CSV_HEADER =
    QStringLiteral("time,kind,level_db,weighting,alarm,period_start,covered_s,readings");

QString IsoTime(const QDateTime& time)
{
    // Qt prints no offset in the ISO text of a local time; converting to a fixed offset first adds
    // one, such as +02:00.
    return time.toOffsetFromUtc(time.offsetFromUtc()).toString(Qt::ISODateWithMs);
}

QString HumanTime(const QDateTime& time)
{
    return time.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
}

QString Db(double level)
{
    return QString::number(level, 'f', 1);
}

QString Unit(const QString& weighting)
{
    return QStringLiteral("dB(%1)").arg(weighting.isEmpty() ? QStringLiteral("?") : weighting);
}

QString Span(qint64 ms)
{
    // Cuts to tenths instead of rounding: 3725678 ms is 37256 tenths or 3725 whole seconds and
    // prints as 1:02:05.6.
    const qint64 tenths = ms / 100;
    const qint64 seconds = tenths / 10;
    return QStringLiteral("%1:%2:%3.%4")
        .arg(seconds / 3600)
        .arg(seconds / 60 % 60, 2, 10, QLatin1Char('0'))
        .arg(seconds % 60, 2, 10, QLatin1Char('0'))
        .arg(tenths % 10);
}

QString Seconds(qint64 ms)
{
    return QString::number(static_cast<double>(ms) / 1000.0, 'f', 1);
}

} // namespace

CCtlMonitor::CCtlMonitor(CAppDisplaySession& session, const ctl_monitor_settings_t& settings,
                         QTextStream& out, QTextStream& err)
    : session(session), settings(settings), out(out), err(err), meter(settings.leqMs)
{
    connect(&heartbeatTimer, &QTimer::timeout, this, &CCtlMonitor::CheckHeartbeat);
    connect(&leqTimer, &QTimer::timeout, this, &CCtlMonitor::CloseLeqPeriods);
    connect(&durationTimer, &QTimer::timeout, this, &CCtlMonitor::Stop);
    durationTimer.setSingleShot(true);
}

CCtlMonitor::~CCtlMonitor() = default;

bool CCtlMonitor::OpenCsv()
{
    // No path counts as success: csv stays null and WriteCsvRow does nothing.
    if (settings.csvPath.isEmpty()) {
        return true;
    }
    csvFile.setFileName(settings.csvPath);
    if (!csvFile.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) {
        err << "lx40ctl: cannot write " << settings.csvPath << ": " << csvFile.errorString()
            << '\n';
        err.flush();
        return false;
    }
    csv = std::make_unique<QTextStream>(&csvFile);
    // Passed as a single field, since the column names already stand joined by commas.
    WriteCsvRow({CSV_HEADER});
    return true;
}

int CCtlMonitor::Run()
{
    // Starts the clock and takes the wall time as a pair before any event can arrive: NowMs counts
    // from here and WallTime adds that count to startWall, so setting the system clock during a
    // run does not disturb the order of the lines.
    clock.start();
    startWall = QDateTime::currentDateTime();
    session.ConnectReceiver(this, SLOT(slot_DataAvailable(CAppDataHandler*, bool)),
                            SLOT(slot_pAsyncEvent(CAppDataHandler*, ev_event_t)),
                            SLOT(slot_pAsyncDebug(CAppDataHandler*, CAppReplyReport)), true);
    connect(&session, &CAppDisplaySession::sig_Lost, this,
            [this] { End(true, QStringLiteral("the display was unplugged")); });
    CCtlSignalWatch signalWatch;
    connect(&signalWatch, &CCtlSignalWatch::sig_Caught, this, &CCtlMonitor::Stop);

    session.WatchPresence(PRESENCE_CHECK_INTERVAL_MS);
    heartbeatTimer.start(HEARTBEAT_CHECK_INTERVAL_MS);
    if (settings.leqMs > 0) {
        leqTimer.start(LEQ_CHECK_INTERVAL_MS);
    }
    if (settings.durationMs > 0) {
        // QTimer takes an int, so a duration beyond INT_MAX milliseconds, about 24.8 days, is cut
        // to that.
        durationTimer.start(static_cast<int>(qMin<qint64>(settings.durationMs, INT_MAX)));
    }
    // QEventLoop forgets a quit made before exec, so a loss signalled by now has to be caught
    // here.
    if (!session.IsLost()) {
        loop.exec();
    }
    heartbeatTimer.stop();
    leqTimer.stop();
    durationTimer.stop();
    // Nothing more is taken in: what the reader still delivers goes nowhere.
    session.DisconnectReceiver();

    // A lost display last spoke with its last event: its last reading stands until then, not
    // until the loss was noticed.
    const qint64 endMs = lost ? qMax(lastEventMs, qint64(0)) : NowMs();
    // Comes before the take below because it closes the periods that ended since the last timer
    // tick and the open one as partial. Without a Leq period the meter was given no reading, and
    // this does nothing.
    meter.Finish(endMs);
    if (settings.leqMs > 0) {
        for (const ctl_leq_t& leq : meter.TakeClosedPeriods()) {
            WriteLeq(leq, leq.partial ? QStringLiteral("leq-partial") : QStringLiteral("leq"));
        }
        WriteLeq(meter.Total(), QStringLiteral("leq-total"));
    }
    if (csv) {
        csv->flush();
        csvFile.close();
    }
    if (lost) {
        err << "lx40ctl: " << lostWhy << '\n';
    }
    err << "lx40ctl: " << readings << " readings" << '\n';
    err.flush();
    out.flush();
    return lost ? CTL_EXIT_DEVICE_ERROR : CTL_EXIT_OK;
}

void CCtlMonitor::Stop()
{
    End(false, QString());
}

void CCtlMonitor::End(bool displayLost, const QString& why)
{
    // The first loss fixes the reason. A Stop that follows cannot clear it, so the exit status
    // stays a device error.
    if (!lost && displayLost) {
        lost = true;
        lostWhy = why;
    }
    loop.quit();
}

// Empty, but Run names it in a SLOT string, which Qt resolves only at run time: removing it would
// still compile.
void CCtlMonitor::slot_DataAvailable(CAppDataHandler*, bool) {}

void CCtlMonitor::slot_pAsyncDebug(CAppDataHandler*, CAppReplyReport) {}

void CCtlMonitor::slot_pAsyncEvent(CAppDataHandler*, ev_event_t Event)
{
    lastEventMs = NowMs();
    switch (Event.code) {
    case EV_HEARTBEAT:
        heartbeatSeen = true;
        break;
    case EV_MIC_FILTER:
        // Holds for the levels that follow; those before the first filter event carry the initial
        // "?".
        weighting = CAppSettingsTable::WeightingLetter(Event.value & 0xFF);
        break;
    case EV_SPL_LEVEL:
        OnLevel(Event.value);
        break;
    default:
        break;
    }
}

void CCtlMonitor::OnLevel(std::uint16_t value)
{
    // One time stamp serves the meter, the printed line and the CSV row, so the three agree.
    const qint64 now = NowMs();
    const double level = AppLevelTenths(value) / TENTHS_PER_DB;
    const bool alarm = AppLevelAlarm(value);
    ++readings;
    if (settings.leqMs > 0) {
        meter.AddReading(now, level, weighting);
        // Called before the reading is printed, so a period this reading has ended appears above
        // it. A reading exactly on the boundary counts in the new period.
        CloseLeqPeriods();
    }
    const QDateTime time = WallTime(now);
    if (settings.json) {
        const QJsonObject line{{QStringLiteral("time"), IsoTime(time)},
                               {QStringLiteral("level"), level},
                               {QStringLiteral("weighting"), weighting},
                               {QStringLiteral("alarm"), alarm}};
        out << QJsonDocument(line).toJson(QJsonDocument::Compact) << '\n';
    } else {
        out << HumanTime(time) << "  " << Db(level) << ' ' << Unit(weighting)
            << (alarm ? "  alarm" : "") << '\n';
    }
    out.flush();
    // The three period columns stay empty, which keeps the row at the header's eight fields.
    WriteCsvRow({IsoTime(time), QStringLiteral("reading"), Db(level), weighting,
                 alarm ? QStringLiteral("1") : QStringLiteral("0"), QString(), QString(),
                 QString()});
}

void CCtlMonitor::CheckHeartbeat()
{
    // Clearing the flag makes every interval need a heartbeat of its own; level events do not set
    // it. With checks 3 s apart, silence is reported between 3 and 6 s after the last heartbeat.
    if (heartbeatSeen) {
        heartbeatSeen = false;
        return;
    }
    End(true, QStringLiteral("the display was lost: no heartbeat for %1 s")
                  .arg(HEARTBEAT_CHECK_INTERVAL_MS / 1000));
}

void CCtlMonitor::CloseLeqPeriods()
{
    // Closes only periods that have run their full length, hence the plain "leq" kind below.
    // Before the first reading it closes none.
    meter.AdvanceTo(NowMs());
    for (const ctl_leq_t& leq : meter.TakeClosedPeriods()) {
        WriteLeq(leq, QStringLiteral("leq"));
    }
}

void CCtlMonitor::WriteLeq(const ctl_leq_t& leq, const QString& kind)
{
    // Without covered time leqDb is merely its default 0.0, so the level is written as null in
    // JSON, "--" in text and an empty CSV field, not as 0 dB.
    const bool hasLevel = leq.coveredMs > 0;
    const QDateTime from = WallTime(leq.startMs);
    const QDateTime to = WallTime(leq.endMs);
    if (settings.json) {
        QJsonObject line{{QStringLiteral("kind"), kind},
                         {QStringLiteral("from"), IsoTime(from)},
                         {QStringLiteral("to"), IsoTime(to)},
                         {QStringLiteral("weighting"), leq.weighting},
                         {QStringLiteral("coveredSeconds"), leq.coveredMs / 1000.0},
                         {QStringLiteral("readings"), leq.readings}};
        line.insert(QStringLiteral("leq"), hasLevel ? QJsonValue(leq.leqDb) : QJsonValue());
        out << QJsonDocument(line).toJson(QJsonDocument::Compact) << '\n';
    } else {
        const QString level = hasLevel ? Db(leq.leqDb) + QLatin1Char(' ') + Unit(leq.weighting)
                                       : QStringLiteral("--");
        if (kind == QLatin1String("leq-total")) {
            out << "Leq " << level << " over the whole run, " << Span(leq.coveredMs) << " from "
                << HumanTime(from) << " to " << HumanTime(to) << " (" << leq.readings
                << " readings)\n";
        } else {
            out << HumanTime(to) << "  Leq " << level << " over " << Span(leq.coveredMs)
                << " since " << HumanTime(from) << " (" << leq.readings << " readings"
                << (leq.partial ? ", partial period" : "") << ")\n";
        }
    }
    out.flush();
    WriteCsvRow({IsoTime(to), kind, hasLevel ? Db(leq.leqDb) : QString(), leq.weighting, QString(),
                 IsoTime(from), Seconds(leq.coveredMs), QString::number(leq.readings)});
}

void CCtlMonitor::WriteCsvRow(const QStringList& fields)
{
    // Fields are joined without quoting, so a caller must not pass one that contains a comma or a
    // line break, apart from the ready-made header.
    if (!csv) {
        return;
    }
    *csv << fields.join(QLatin1Char(',')) << '\n';
    // Every row reaches the file at once: a log that is cut off keeps what came before.
    csv->flush();
}
