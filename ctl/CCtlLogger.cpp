#include "ctl/CCtlLogger.h"

#include "ctl/CCtlSignalWatch.h"
#include "ctl/CtlExitStatus.h"
#include "discovery/CUsbHidDeviceInfo.h"
#include "session/AppReadings.h"
#include "session/CAppDisplaySession.h"
#include "session/CAppHeartbeatWatchdog.h"
#include "session/CAppReadingClock.h"

#include <QCoreApplication>
#include <QDateTime>

#include <cstdlib>

CCtlLogger::CCtlLogger(const ctl_log_settings_t& settings, Finder finder, QTextStream& out,
                       QTextStream& err)
    : settings(settings), finder(std::move(finder)), out(out), err(err),
      filterCode(LOG_FILTER_UNKNOWN)
{
    connect(&tickTimer, &QTimer::timeout, this, &CCtlLogger::Tick);
    connect(&connectTimer, &QTimer::timeout, this, &CCtlLogger::Connect);
    // What a crash may lose is bounded by this timer: it must not drift late.
    tickTimer.setTimerType(Qt::PreciseTimer);
}

CCtlLogger::~CCtlLogger() = default;

void CCtlLogger::Note(const QString& text)
{
    err << "lx40ctl: " << text << '\n';
    err.flush();
}

QString CCtlLogger::Local(qint64 utcMs) const
{
    return QDateTime::fromMSecsSinceEpoch(utcMs).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

bool CCtlLogger::Open(int& openStatus)
{
    switch (database.Open(settings.dbPath, CLogDatabase::WRITE)) {
    case LOG_OPEN_OK:
        openStatus = CTL_EXIT_OK;
        break;
    case LOG_OPEN_BUSY:
        openStatus = CTL_EXIT_BUSY;
        break;
    default:
        openStatus = CTL_EXIT_USAGE;
        break;
    }
    if (openStatus != CTL_EXIT_OK) {
        Note(database.ErrorText());
        return false;
    }
    return true;
}

int CCtlLogger::Run()
{
    const qint64 nowMs = CAppReadingClock::NowMs();
    timeBase = std::make_unique<CLogTimeBase>(nowMs, QDateTime::currentMSecsSinceEpoch());
    recorder = std::make_unique<CLogRecorder>(database, *timeBase, false);
    if (!Prune()) {
        return status;
    }
    recorder->AddEvent(nowMs, LOG_EVENT_RUN_START,
                       QJsonObject{{QStringLiteral("version"), settings.version}});
    if (!Commit()) {
        return status;
    }
    Note(QStringLiteral("logging to %1; Ctrl-C ends").arg(database.Path()));
    {
        // Only while the run lasts, as the monitor's.
        CCtlSignalWatch signalWatch;
        connect(&signalWatch, &CCtlSignalWatch::sig_Caught, this, &CCtlLogger::Stop);
        tickTimer.start(COMMIT_INTERVAL_MS);
        connectTimer.start(CONNECT_INTERVAL_MS);
        Connect();
        if (!endRequested) {
            loop.exec();
        }
        tickTimer.stop();
        connectTimer.stop();
        // Readings that arrived before the end may still wait for delivery.
        QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    }
    const qint64 endMs = CAppReadingClock::NowMs();
    if (session) {
        session->DisconnectReceiver();
        recorder->EndStretch(endMs);
    }
    if (status != CTL_EXIT_OUTPUT_FAILED) {
        recorder->AddEvent(endMs, LOG_EVENT_RUN_END,
                           QJsonObject{{QStringLiteral("reason"),
                                        why.isEmpty() ? QStringLiteral("stopped") : why}});
        Commit();
    }
    session.reset();
    lostSession.reset();
    if (!why.isEmpty()) {
        Note(why);
    }
    return status;
}

void CCtlLogger::Stop()
{
    End(CTL_EXIT_OK, QString());
}

void CCtlLogger::End(int endStatus, const QString& endWhy)
{
    // The first cause is the one reported.
    if (!endRequested) {
        endRequested = true;
        status = endStatus;
        why = endWhy;
    }
    loop.quit();
}

void CCtlLogger::Connect()
{
    lostSession.reset();
    if (session || endRequested) {
        return;
    }
    std::unique_ptr<CAppDisplaySession> found;
    QString problem;
    int code = LOG_FILTER_UNKNOWN;
    const int result = finder(
        [this](CAppDisplaySession& opened) {
            // Before its reader starts: no reading is sent before it is listened to.
            connect(&opened, &CAppDisplaySession::sig_Event, this, &CCtlLogger::OnEvent);
            connect(&opened, &CAppDisplaySession::sig_Lost, this, &CCtlLogger::OnLost);
        },
        found, code, problem);
    if (result != CTL_EXIT_OK) {
        if (result != CTL_EXIT_NO_DISPLAY && result != CTL_EXIT_DEVICE_ERROR) {
            End(result, problem);
        } else if (problem != lastProblem) {
            Note(problem + QStringLiteral("; waiting for it"));
        }
        lastProblem = problem;
        return;
    }
    session = std::move(found);
    filterCode = code;
    lastProblem.clear();
    connectTimer.stop();
    session->WatchHeartbeat();
    session->WatchPresence(PRESENCE_CHECK_INTERVAL_MS);
    QJsonObject detail{{QStringLiteral("path"), session->DevicePath()},
                       {QStringLiteral("usbSerial"), session->DeviceInfo().serialNumber}};
    QString who = session->DevicePath();
    if (session->HasIdentity()) {
        const QString serial = session->Identity().GetSerialText();
        detail.insert(QStringLiteral("serial"), serial);
        detail.insert(QStringLiteral("firmware"),
                      CSystemInfo::VersionText(session->Identity().GetSwVersion()));
        who = serial + QStringLiteral(" at ") + who;
    }
    recorder->AddEvent(CAppReadingClock::NowMs(), LOG_EVENT_CONNECTED, detail);
    if (!problem.isEmpty()) {
        Note(problem);
    }
    Note(QStringLiteral("logging %1").arg(who));
}

void CCtlLogger::OnEvent(ev_event_t event, qint64 arrivalMs)
{
    if (sender() != session.get()) {
        return; // from a session that was lost meanwhile
    }
    if (event.code == EV_MIC_FILTER) {
        filterCode = AppFilterCode(event.value);
    } else if (event.code == EV_SPL_LEVEL) {
        recorder->AddReading(arrivalMs, event.value, filterCode);
        newestReadingMs = timeBase->ToUtc(arrivalMs);
    }
}

void CCtlLogger::OnLost()
{
    if (!session || sender() != session.get()) {
        return;
    }
    const QString reason = session->LostReason() == APP_LOST_NO_HEARTBEAT
                               ? QStringLiteral("no heartbeat for %1 s")
                                     .arg(CAppHeartbeatWatchdog::CHECK_INTERVAL_MS / 1000)
                               : QStringLiteral("unplugged");
    session->DisconnectReceiver();
    // What it sent before it went is in.
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    const qint64 nowMs = CAppReadingClock::NowMs();
    recorder->EndStretch(nowMs);
    recorder->AddEvent(nowMs, LOG_EVENT_LOST, QJsonObject{{QStringLiteral("reason"), reason}});
    lostSession = std::move(session);
    Note(QStringLiteral("the display was lost (%1); waiting for it").arg(reason));
    lastProblem.clear();
    connectTimer.start(CONNECT_INTERVAL_MS);
}

void CCtlLogger::Tick()
{
    const qint64 nowMs = CAppReadingClock::NowMs();
    qint64 stepMs = 0;
    if (timeBase->Check(nowMs, QDateTime::currentMSecsSinceEpoch(), stepMs)) {
        recorder->AddEvent(nowMs, LOG_EVENT_CLOCK, QJsonObject{{QStringLiteral("stepMs"), stepMs}});
        Note(QStringLiteral("the wall clock was set %1 by %2 s; the log goes on in the new time")
                 .arg(stepMs > 0 ? QStringLiteral("forward") : QStringLiteral("back"))
                 .arg(QString::number(std::llabs(stepMs) / 1000.0, 'f', 1)));
    }
    recorder->AdvanceTo(nowMs - DELIVERY_MARGIN_MS);
    if (!Commit()) {
        return;
    }
    if (nowMs - lastPruneMs >= PRUNE_INTERVAL_MS) {
        Prune();
    }
}

bool CCtlLogger::Commit()
{
    if (recorder->Flush()) {
        committedUntilMs = newestReadingMs;
        return true;
    }
    End(CTL_EXIT_OUTPUT_FAILED,
        QStringLiteral("%1; logging stopped, the log is whole up to %2")
            .arg(database.ErrorText(),
                 committedUntilMs > 0 ? Local(committedUntilMs) : QStringLiteral("its start")));
    return false;
}

bool CCtlLogger::Prune()
{
    lastPruneMs = CAppReadingClock::NowMs();
    const qint64 nowUtcMs = QDateTime::currentMSecsSinceEpoch();
    const qint64 everything = settings.keepMs > 0 ? nowUtcMs - settings.keepMs : 0;
    if (database.Prune(nowUtcMs - settings.keepReadingsMs, everything)) {
        return true;
    }
    End(CTL_EXIT_OUTPUT_FAILED, QStringLiteral("%1; logging stopped").arg(database.ErrorText()));
    return false;
}
