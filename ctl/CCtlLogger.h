// SPDX-License-Identifier: GPL-3.0-or-later
// lx40ctl log: keeps every level reading of a display in a noise log (CLogDatabase) until it is
// stopped, with the equivalent level of every second. With a rule it says, on standard output,
// every period that closed (its level, how much of it was covered, its verdict) and once a
// second the level of the period so far with the allowance left, made from the same seconds
// and with the same arithmetic (CLogRuleMeter) as a report of the log makes them, the periods
// begun before the run read back from the log; and it runs the --on-limit command when a
// period goes over the limit or its allowance is used up. It follows the display through unplug and
// replug (the gap is recorded, logging resumes when it is back), keeps the time right when the
// wall clock is set (CLogTimeBase), and prunes what is older than it is asked to keep. It sends
// nothing to the display but the requests of its start (identity, filter).
//
// What a crash loses: the readings of the last COMMIT_INTERVAL_MS, never more, since everything
// that came before is committed. A write that fails (a full disk) ends the run with status 6,
// the log whole up to the last commit.
#pragma once

#include "ctl/CCtlLineWriter.h"
#include "log/CLogDatabase.h"
#include "log/CLogRecorder.h"
#include "log/CLogRuleMeter.h"
#include "log/CLogTimeBase.h"
#include "protocol/AppProtocol.h"

#include <QEventLoop>
#include <QObject>
#include <QTextStream>
#include <QTimer>

#include <functional>
#include <memory>

class CAppDisplaySession;
class CCtlLimitCommand;

struct ctl_log_settings_t
{
    // Raw readings are kept this long (the seconds' levels as long as everything else), so that
    // months of records stay affordable.
    static constexpr qint64 DEFAULT_KEEP_READINGS_MS = 14LL * 24 * 60 * 60 * 1000;

    static constexpr qint64 OUTPUT_CAPACITY_BYTES = 1 << 20;

    QString dbPath;
    qint64 keepMs = 0; // 0: everything
    qint64 keepReadingsMs = DEFAULT_KEEP_READINGS_MS;
    QString version; // of the program, for the record of the run
    bool hasRule = false;
    log_rule_t rule;
    double offsetDb = 0.0;
    bool json = false;
    QString onLimit; // the command line of --on-limit
    // Of standard output: what may wait while it is not taken, before lines are dropped.
    qint64 outputCapacityBytes = OUTPUT_CAPACITY_BYTES;
};

class CCtlLogger : public QObject
{
    Q_OBJECT

public:
    // Opens the display --device names, or the only one, as a listening session that is
    // started (connect is called on it first, before its reader starts), with the filter code
    // read (LOG_FILTER_UNKNOWN when not). CTL_EXIT_OK, or why not: CTL_EXIT_NO_DISPLAY and
    // CTL_EXIT_DEVICE_ERROR are waited out, others end the run. problem says what it was (on
    // success, a note).
    using Finder = std::function<int(const std::function<void(CAppDisplaySession&)>& connect,
                                     std::unique_ptr<CAppDisplaySession>& session, int& filterCode,
                                     QString& problem)>;

    // What waits in memory is committed this often: all a crash can lose.
    static constexpr int COMMIT_INTERVAL_MS = 500;
    // A lost or missing display is looked for as often as the window looks for it.
    static constexpr int CONNECT_INTERVAL_MS = 2000;
    static constexpr int PRESENCE_CHECK_INTERVAL_MS = 1000;
    // Time is counted only up to this long ago: a reading stamped on arrival may still be on
    // its way to the logger.
    static constexpr qint64 DELIVERY_MARGIN_MS = 500;
    static constexpr qint64 PRUNE_INTERVAL_MS = 60LL * 60 * 1000;

    CCtlLogger(const ctl_log_settings_t& settings, Finder finder, QTextStream& out,
               QTextStream& err);
    ~CCtlLogger() override;

    // Opens the log; false (with a message) when it cannot: the exit status is then in status.
    bool Open(int& status);
    // Logs until the end; returns the exit status.
    int Run();

public slots:
    void Stop();

private:
    void Connect();
    void OnEvent(ev_event_t event, qint64 arrivalMs);
    void OnLost();
    void Tick();
    bool Prune();
    bool Commit();
    void End(int status, const QString& why);
    // Says why the run ended, if it did not end as asked; the exit status.
    int Ended();
    void Note(const QString& text);
    QString Local(qint64 utcMs) const;
    // The rule's periods begun before the run, from the log.
    bool CatchUp();
    // The seconds completed since the last tick, to the rule: its periods and its running level.
    void Live(qint64 nowMs);
    void WritePeriod(const log_period_t& period);
    void WriteRunning(const log_running_t& running);
    // Runs the --on-limit command for an event ("over", "allowance-used-up").
    void OnLimit(const char* event, bool hasLevel, double levelDb, qint64 startS, qint64 endS);
    QByteArray DropNotice(qint64 lines) const;

    const ctl_log_settings_t settings;
    const Finder finder;
    QTextStream& out;
    QTextStream& err;
    CLogDatabase database;
    std::unique_ptr<CLogTimeBase> timeBase;
    std::unique_ptr<CLogRecorder> recorder;
    std::unique_ptr<CAppDisplaySession> session;
    // A session that was lost goes at the next connection attempt, not inside its own signal.
    std::unique_ptr<CAppDisplaySession> lostSession;
    const CLogTimeZone zone;
    std::unique_ptr<CLogRuleMeter> ruleMeter;
    std::unique_ptr<CCtlLineWriter> lines;
    std::unique_ptr<CCtlLimitCommand> limitCommand;
    QString serial; // of the display logged last
    qint64 lastRunningS = 0;
    bool runningOver = false;      // rolling: the level is over the limit now
    bool runningExhausted = false; // rolling: the allowance is used up now
    qint64 exhaustedPeriodS = -1;  // in blocks: the period whose allowance was used up
    int filterCode;
    QString lastProblem;
    qint64 committedUntilMs = 0; // UTC: the newest reading committed
    qint64 newestReadingMs = 0;
    qint64 lastPruneMs = 0;
    bool endRequested = false;
    int status = 0;
    QString why;
    QEventLoop loop;
    QTimer tickTimer;
    QTimer connectTimer;
};
