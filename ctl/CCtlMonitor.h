// SPDX-License-Identifier: GPL-3.0-or-later
// lx40ctl monitor: listens to a started display session (one that listens: see
// CAppDisplaySession::Listen) and writes one line per level reading
// (time, level, weighting, alarm flag), optionally into a CSV file too, and with --leq the
// equivalent continuous level over every period and over the whole run. It sends nothing.
//
// Each reading is timed when it arrives (stamped on the channel's reader thread), and the
// output goes through writers that never hold up the meter: a reader of standard output that
// pauses delays the lines, not the readings. Ends on Stop, after its duration, on SIGINT or
// SIGTERM (cleanly: the files complete, the summary printed), when the display is lost, or
// when output cannot be written.
#pragma once

#include "ctl/CCtlLineWriter.h"
#include "log/LogRecords.h"
#include "protocol/AppProtocol.h"
#include "session/CAppLeqMeter.h"
#include "session/CAppReadingClock.h"

#include <QEventLoop>
#include <QFile>
#include <QObject>
#include <QTextStream>
#include <QTimer>

#include <memory>

class CAppDisplaySession;

struct ctl_monitor_settings_t
{
    static constexpr int UNKNOWN_FILTER = LOG_FILTER_UNKNOWN;
    static constexpr qint64 OUTPUT_CAPACITY_BYTES = 1 << 20;

    bool json = false;
    QString csvPath; // empty: no file; "-": the CSV rows on standard output, instead of lines
    qint64 leqMs = 0;
    qint64 durationMs = 0;
    int filterCode = UNKNOWN_FILTER; // as read from the display at the start
    // Of each output: what may wait while it is not taken, before lines are dropped.
    qint64 outputCapacityBytes = OUTPUT_CAPACITY_BYTES;
};

class CCtlMonitor : public QObject
{
    Q_OBJECT

public:
    // Unplugging is noticed by the channel's presence test, a hung display by its heartbeat
    // (the session's watchdog), both as the window notices them.
    static constexpr int PRESENCE_CHECK_INTERVAL_MS = 1000;
    // How often finished periods, the outputs and the end of the run are looked at.
    static constexpr int TICK_INTERVAL_MS = 250;
    // A tick counts time only up to this long ago: a reading stamped on arrival may still be
    // on its way to the meter.
    static constexpr qint64 DELIVERY_MARGIN_MS = 500;
    // Timers take an int; a longer --duration is waited for in steps of this.
    static constexpr qint64 LONGEST_TIMER_MS = 24LL * 60 * 60 * 1000;
    static const QString CSV_HEADER;

    // The session lasts until Run returns, and goes before the monitor does: its reader may
    // call into the monitor until it has stopped.
    CCtlMonitor(CAppDisplaySession& session, const ctl_monitor_settings_t& settings,
                QTextStream& out, QTextStream& err);
    ~CCtlMonitor() override;

    // Opens the CSV file to append to (a header only when it is new); false (with a message)
    // when it cannot, or when it holds another kind of log.
    bool OpenCsv();
    // Listens until the end; returns the exit status.
    int Run();

public slots:
    void Stop();

private:
    void OnEvent(ev_event_t event, qint64 arrivalMs);
    void OnLost();
    void OnLevel(std::uint16_t value, qint64 arrivalMs);
    void Tick();
    void ArmDuration();
    void WritePeriods();
    void WriteLeq(const app_leq_t& leq, const QString& kind);
    // One record in each output: the line of standard output (text or JSON) and the CSV row.
    void Emit(const QByteArray& line, const QStringList& csvFields);
    // The line that stands for lines dropped: in the format of standard output, and as a CSV
    // row (its readings column counts them).
    QByteArray DropNotice(qint64 lines) const;
    QByteArray CsvDropNotice(qint64 lines) const;
    void End(int status, const QString& why);
    QString Iso(qint64 stampMs) const;
    QString Human(qint64 stampMs) const;

    CAppDisplaySession& session;
    const ctl_monitor_settings_t settings;
    const bool csvToStdout;
    QTextStream& out;
    QTextStream& err;
    QFile csvFile;
    QTextStream csvStream;
    bool csvNeedsHeader = false;
    QByteArray csvLead; // ends a row a crash cut short, before the first new one
    std::unique_ptr<CCtlLineWriter> lines;
    std::unique_ptr<CCtlLineWriter> csvLines;
    CAppReadingClock clock;
    CAppLeqMeter meter;
    int filterCode;
    int readings = 0;
    qint64 deadlineMs = 0;
    bool endRequested = false;
    bool ended = false; // the run is over: events from now on are not its own
    qint64 endMs = 0;
    int status = 0;
    QString why;
    QEventLoop loop;
    QTimer tickTimer;
    QTimer durationTimer;
};
