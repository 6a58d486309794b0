// lx40ctl monitor: listens to a started display session and writes one line per level reading
// (time, level, weighting, alarm flag), optionally into a CSV file too, and with --leq the
// equivalent continuous level over every period and over the whole run. It sends nothing.
// Ends on Stop, after its duration, on SIGINT or SIGTERM (cleanly: the file complete, the
// summary printed) or when the display is lost.
#pragma once

#include "ctl/CCtlLeqMeter.h"
#include "protocol/AppProtocol.h"
#include "protocol/CAppReplyReport.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QObject>
#include <QTextStream>
#include <QTimer>

#include <memory>

class CAppDataHandler;
class CAppDisplaySession;

struct ctl_monitor_settings_t
{
    bool json = false;
    QString csvPath; // empty: no file
    qint64 leqMs = 0;
    qint64 durationMs = 0;
};

class CCtlMonitor : public QObject
{
    Q_OBJECT

public:
    // Unplugging is noticed by the channel's presence test, a hung display by its heartbeat,
    // both as the window notices them.
    static constexpr int PRESENCE_CHECK_INTERVAL_MS = 1000;
    static constexpr int HEARTBEAT_CHECK_INTERVAL_MS = 3000;
    // How often a finished Leq period is looked for while no reading arrives.
    static constexpr int LEQ_CHECK_INTERVAL_MS = 250;

    CCtlMonitor(CAppDisplaySession& session, const ctl_monitor_settings_t& settings,
                QTextStream& out, QTextStream& err);
    ~CCtlMonitor() override;

    // Creates the CSV file and writes its header; false (with a message) when it cannot.
    bool OpenCsv();
    // Listens until the end; returns the exit status.
    int Run();

public slots:
    void Stop();

private slots:
    void slot_DataAvailable(CAppDataHandler* pAppDataHandler, bool Succes);
    void slot_pAsyncEvent(CAppDataHandler* pAppDataHandler, ev_event_t Event);
    void slot_pAsyncDebug(CAppDataHandler* pAppDataHandler, CAppReplyReport Report);

private:
    qint64 NowMs() const { return clock.elapsed(); }
    QDateTime WallTime(qint64 ms) const { return startWall.addMSecs(ms); }
    void OnLevel(std::uint16_t value);
    void CheckHeartbeat();
    void CloseLeqPeriods();
    void WriteLeq(const ctl_leq_t& leq, const QString& kind);
    void WriteCsvRow(const QStringList& fields);
    void End(bool displayLost, const QString& why);

    CAppDisplaySession& session;
    const ctl_monitor_settings_t settings;
    QTextStream& out;
    QTextStream& err;
    QFile csvFile;
    std::unique_ptr<QTextStream> csv;
    QElapsedTimer clock;
    QDateTime startWall;
    CCtlLeqMeter meter;
    QString weighting = QStringLiteral("?");
    qint64 lastEventMs = 0;
    bool heartbeatSeen = false;
    int readings = 0;
    bool lost = false;
    QString lostWhy;
    QEventLoop loop;
    QTimer heartbeatTimer;
    QTimer leqTimer;
    QTimer durationTimer;
};
