// SPDX-License-Identifier: GPL-3.0-or-later
#include "ctl/CCtlLogger.h"

#include "ctl/CCtlJson.h"
#include "ctl/CCtlLimitCommand.h"
#include "ctl/CCtlRuleText.h"
#include "ctl/CCtlSignalWatch.h"
#include "ctl/CtlExitStatus.h"
#include "session/AppReadings.h"
#include "session/CAppDisplaySession.h"
#include "session/CAppHeartbeatWatchdog.h"
#include "session/CAppReadingClock.h"
#include "usbhid/CUsbHidDeviceInfo.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QProcessEnvironment>

#include <algorithm>
#include <cstdlib>

// Runs a log from start to end: finds a display, stores its readings and events in the database
// and, when a rule is set, meters the level against it, prints lines and starts the limit command.
// Open comes first, then Run, which blocks in an event loop. The session's signals bring readings
// to the recorder; one timer commits them and feeds finished seconds to the rule meter, another
// looks for a display while none is connected. A stop signal or a failure in the loop goes through
// End, which keeps status and reason for Run to clean up and return.
CCtlLogger::CCtlLogger(const ctl_log_settings_t& settings, Finder finder, QTextStream& out,
                       QTextStream& err)
    : settings(settings), finder(std::move(finder)), out(out), err(err),
      zone(CLogTimeZone::System()), filterCode(LOG_FILTER_UNKNOWN)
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

// Sets up the recorder and, with a rule, the meter and the line writer, then blocks until End
// quits the loop. The order of the teardown matters: readings are delivered, the session stops,
// the last period is written, the end is committed, and the command and the writer finish last.
int CCtlLogger::Run()
{
    const qint64 nowMs = CAppReadingClock::NowMs();
    // Both clocks are read together here, which ties the reading clock to UTC; OnEvent later
    // converts arrival times through this pair.
    timeBase = std::make_unique<CLogTimeBase>(nowMs, QDateTime::currentMSecsSinceEpoch());
    recorder = std::make_unique<CLogRecorder>(database, *timeBase, settings.hasRule);
    if (!Prune()) {
        return Ended();
    }
    if (settings.hasRule) {
        ruleMeter = std::make_unique<CLogRuleMeter>(settings.rule, settings.offsetDb, zone, false);
        // The meter takes in the stored seconds before any live ones, so a run started in the
        // middle of a period does not begin that period empty.
        if (!CatchUp()) {
            return Ended();
        }
        lines = std::make_unique<CCtlLineWriter>(
            out, settings.outputCapacityBytes, [this](qint64 count) { return DropNotice(count); });
        if (!settings.onLimit.isEmpty()) {
            limitCommand = std::make_unique<CCtlLimitCommand>(settings.onLimit, err);
        }
    }
    // What a report of the log holds to unless told otherwise.
    recorder->AddEvent(nowMs, LOG_EVENT_RUN_START,
                       QJsonObject{{QStringLiteral("version"), settings.version},
                                   {QStringLiteral("rule"),
                                    settings.hasRule ? QJsonValue(CLogRules::ToJson(settings.rule))
                                                     : QJsonValue(QJsonValue::Null)},
                                   {QStringLiteral("offsetDb"), settings.offsetDb}});
    // Committed at once, so a log that cannot be written ends the run before a display is looked
    // for.
    if (!Commit()) {
        return Ended();
    }
    Note(QStringLiteral("logging to %1; Ctrl-C ends").arg(database.Path()));
    {
        // Only while the run lasts, as the monitor's.
        CCtlSignalWatch signalWatch;
        connect(&signalWatch, &CCtlSignalWatch::sig_Caught, this, &CCtlLogger::Stop);
        tickTimer.start(COMMIT_INTERVAL_MS);
        connectTimer.start(CONNECT_INTERVAL_MS);
        // The first attempt is made now rather than one timer interval later.
        Connect();
        // Connect may already have called End. Quitting a loop that does not run yet has no
        // effect, so exec would then block in spite of it.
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
        // Its reader stops before its connections go: a connection undone while the reader
        // calls through it is a race (Qt's locks see to it, but no checker can see them).
        session.reset();
        recorder->EndStretch(endMs);
    }
    // Live takes DELIVERY_MARGIN_MS off the time it is given, so adding it here lets everything up
    // to endMs count: posted readings have been delivered and the session is gone.
    if (ruleMeter) {
        // The period the run ends in, as far as it came.
        Live(endMs + DELIVERY_MARGIN_MS);
        // The periods that Finish closes are written directly and not through Live, so the period
        // cut short by the end of the run starts no limit command.
        ruleMeter->Finish();
        for (const log_period_t& period : ruleMeter->TakeClosedPeriods()) {
            WritePeriod(period);
        }
    }
    // This status also stands for a log that could not be written, in which case another commit is
    // not attempted.
    if (status != CTL_EXIT_OUTPUT_FAILED) {
        recorder->AddEvent(endMs, LOG_EVENT_RUN_END,
                           QJsonObject{{QStringLiteral("reason"),
                                        why.isEmpty() ? QStringLiteral("stopped") : why}});
        Commit();
    }
    lostSession.reset();
    if (limitCommand) {
        limitCommand->Finish();
    }
    // Blocks until the queued lines are out or a write has failed. An output failure found this
    // late becomes the exit status unless an earlier failure has set one.
    if (lines && !lines->Finish() && status == CTL_EXIT_OK) {
        status = CTL_EXIT_OUTPUT_FAILED;
        why = QStringLiteral("cannot write to standard output: %1").arg(lines->ErrorText());
    }
    return Ended();
}

int CCtlLogger::Ended()
{
    if (!why.isEmpty()) {
        Note(why);
    }
    return status;
}

// The empty reason makes Ended print nothing and the end event say "stopped".
void CCtlLogger::Stop()
{
    End(CTL_EXIT_OK, QString());
}

// May be called repeatedly and before the loop runs. It merely records the outcome and quits the
// loop; sessions, timers and output are wound up in Run.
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

// Makes one attempt to find and open a display. The timer calls it again until one is found, and
// OnLost starts that timer anew.
void CCtlLogger::Connect()
{
    // The lost session is destroyed here and not in OnLost, which runs on that session's own
    // signal.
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
        // A missing display or a device error may pass, so the timer tries again; any other result
        // ends the run with the finder's status.
        if (result != CTL_EXIT_NO_DISPLAY && result != CTL_EXIT_DEVICE_ERROR) {
            End(result, problem);
        } else if (problem != lastProblem) {
            // Written only when the text differs from the last attempt's, or the same line would
            // come at every interval.
            Note(problem + QStringLiteral("; waiting for it"));
        }
        lastProblem = problem;
        return;
    }
    // Must be set before queued events are delivered, since OnEvent takes only those sent by the
    // current session.
    session = std::move(found);
    // The filter in force as the finder reports it; it labels readings until the first
    // EV_MIC_FILTER event changes it.
    filterCode = code;
    // Not cleared when the display is lost, so a limit command started afterwards still gets the
    // serial of the last display.
    serial = session->HasIdentity() ? session->Identity().GetSerialText() : QString();
    lastProblem.clear();
    connectTimer.stop();
    session->WatchHeartbeat();
    session->WatchPresence(PRESENCE_CHECK_INTERVAL_MS);
    QJsonObject detail{{QStringLiteral("path"), session->DevicePath()},
                       {QStringLiteral("usbSerial"), session->DeviceInfo().serialNumber}};
    QString who = session->DevicePath();
    if (session->HasIdentity()) {
        detail.insert(QStringLiteral("serial"), serial);
        detail.insert(QStringLiteral("firmware"),
                      CSystemInfo::VersionText(session->Identity().GetSwVersion()));
        who = serial + QStringLiteral(" at ") + who;
    }
    recorder->AddEvent(CAppReadingClock::NowMs(), LOG_EVENT_CONNECTED, detail);
    // The finder can succeed and still have something to say, which is passed on without ending
    // the attempt.
    if (!problem.isEmpty()) {
        Note(problem);
    }
    Note(QStringLiteral("logging %1").arg(who));
}

// Readings carry no filter of their own: each is stored with the filter code last known, so the
// order of the events decides the label. A filter change affects the readings after it and none
// before.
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
    // A loss reported by a session already replaced or moved away is ignored, so one loss gives
    // one event in the log.
    if (!session || sender() != session.get()) {
        return;
    }
    const QString reason = session->LostReason() == APP_LOST_NO_HEARTBEAT
                               ? QStringLiteral("no heartbeat for %1 s")
                                     .arg(CAppHeartbeatWatchdog::CHECK_INTERVAL_MS / 1000)
                               : QStringLiteral("unplugged");
    // What it sent before it went is in; what it sends from now on is not taken (OnEvent). It
    // is destroyed, its reader stopped first, at the next attempt to connect.
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    // Moving it leaves session null, which makes OnEvent refuse whatever the old session still
    // sends and lets Connect look for a new one.
    lostSession = std::move(session);
    const qint64 nowMs = CAppReadingClock::NowMs();
    // Ends the standing time of the last reading here, so its level is not counted through the gap
    // until the next connection.
    recorder->EndStretch(nowMs);
    recorder->AddEvent(nowMs, LOG_EVENT_LOST, QJsonObject{{QStringLiteral("reason"), reason}});
    Note(QStringLiteral("the display was lost (%1); waiting for it").arg(reason));
    // Cleared so that the next failed attempt is noted even if its text is the same as before the
    // connection.
    lastProblem.clear();
    connectTimer.start(CONNECT_INTERVAL_MS);
}

// The periodic work, in an order that matters: a clock step is recorded first, then the recorder
// advances and commits, and only then is the rule evaluated. A failed commit ends the tick, so
// nothing is printed for seconds that did not reach the log.
void CCtlLogger::Tick()
{
    const qint64 nowMs = CAppReadingClock::NowMs();
    qint64 stepMs = 0;
    if (timeBase->Check(nowMs, QDateTime::currentMSecsSinceEpoch(), stepMs)) {
        recorder->AddEvent(nowMs, LOG_EVENT_CLOCK, QJsonObject{{QStringLiteral("stepMs"), stepMs}});
        // The sign gives the direction and the absolute value the amount: a stepMs of -3500 reads
        // "back by 3.5 s".
        Note(QStringLiteral("the wall clock was set %1 by %2 s; the log goes on in the new time")
                 .arg(stepMs > 0 ? QStringLiteral("forward") : QStringLiteral("back"))
                 .arg(QString::number(std::llabs(stepMs) / 1000.0, 'f', 1)));
    }
    // Stays behind the present by the margin, as readings that have already arrived may still wait
    // in the event queue.
    recorder->AdvanceTo(nowMs - DELIVERY_MARGIN_MS);
    if (!Commit()) {
        return;
    }
    if (ruleMeter) {
        Live(nowMs);
    }
    if (nowMs - lastPruneMs >= PRUNE_INTERVAL_MS) {
        Prune();
    }
}

// Flushes the recorder and remembers the newest reading's UTC time, so that a later failure can
// tell the user how far the log is good. Failure ends the run, and callers must stop on false.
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

// Passes two UTC limits to the database, one for readings and one for everything. With
// keepReadingsMs at 86400000 the first lies one day back; a keepMs of 0 makes the second 0, the
// epoch, so nothing dated after 1970 falls before it. The interval itself is measured on the
// reading clock, which Tick compares with.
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

// Feeds the meter from the log, from LeadS before the start of the current period up to now. With
// a period that began 420 s ago and a LeadS of 60, the range asked for is nowS - 480 to nowS + 1.
bool CCtlLogger::CatchUp()
{
    const qint64 nowS = QDateTime::currentSecsSinceEpoch();
    ruleMeter->Begin(nowS);
    std::vector<log_second_t> seconds;
    if (!database.ReadSeconds(zone.PeriodStart(nowS, settings.rule.periodS) - ruleMeter->LeadS(),
                              nowS + 1, seconds)) {
        End(CTL_EXIT_USAGE, database.ErrorText());
        return false;
    }
    for (const log_second_t& second : seconds) {
        ruleMeter->Add(second);
    }
    return true;
}

// Moves the rule forward: takes the recorder's new seconds, closes the periods that are complete,
// prints them, then prints the running state and starts the limit command where a limit is newly
// reached. Needs ruleMeter and lines, which Run creates together.
void CCtlLogger::Live(qint64 nowMs)
{
    for (const log_second_t& second : recorder->TakeLiveSeconds()) {
        ruleMeter->Add(second);
    }
    // The meter advances only to where the recorder is complete, so a period is not closed while a
    // reading for it may still be on its way.
    ruleMeter->AdvanceTo(recorder->CompleteBefore(nowMs - DELIVERY_MARGIN_MS));
    const log_rule_t& rule = settings.rule;
    for (const log_period_t& period : ruleMeter->TakeClosedPeriods()) {
        WritePeriod(period);
        // A rolling rule goes over the moment its level does (below), not once a block ends.
        if (!rule.rolling && period.verdict == LOG_VERDICT_OVER) {
            OnLimit("over", true, period.levelDb, period.startS, period.endS);
        }
    }
    const log_running_t running = ruleMeter->Running();
    // Several calls within the same second give one line and one check of the limits.
    if (running.valid && running.nowS != lastRunningS) {
        lastRunningS = running.nowS;
        WriteRunning(running);
        if (rule.rolling) {
            const bool over = running.verdict == LOG_VERDICT_OVER;
            // Acts on the change and not on the state: verdicts of over, over, below, over start
            // the command twice. Both events below can fall in one pass; the limit command then
            // refuses the second if the first still runs.
            if (over && !runningOver) {
                OnLimit("over", true, running.levelDb, running.startS, running.endS);
            }
            if (running.exhausted && !runningExhausted) {
                OnLimit("allowance-used-up", running.hasLevel, running.levelDb, running.startS,
                        running.endS);
            }
            runningOver = over;
            runningExhausted = running.exhausted;
        } else if (running.exhausted && exhaustedPeriodS != running.startS) {
            // For a fixed period the start time is remembered instead of a flag, so the event
            // comes once per period, even if exhausted is lost and regained within it, and again
            // in the next.
            exhaustedPeriodS = running.startS;
            OnLimit("allowance-used-up", running.hasLevel, running.levelDb, running.startS,
                    running.endS);
        }
    }
    // The write fails on the writer's own thread, so the failure is noticed here, at the next
    // pass.
    if (lines->Failed()) {
        End(CTL_EXIT_OUTPUT_FAILED,
            QStringLiteral("cannot write to standard output: %1").arg(lines->ErrorText()));
    }
}

// Writes one closed period, as a JSON object or as a line of text. It can come from Live or from
// the end of the run, where the period may be partial.
void CCtlLogger::WritePeriod(const log_period_t& period)
{
    const log_rule_t& rule = settings.rule;
    const QString label = CLogRules::Label(rule);
    if (settings.json) {
        CCtlJson line;
        // The arguments are evaluated even where null is written: TierLevel is called with a
        // negative tier and IsoText with the levelEndS of a period without a level, so both must
        // bear such values.
        line.Add("kind", QStringLiteral("period"))
            .Add("rule", label)
            .Add("from", zone.IsoText(period.startS))
            .Add("to", zone.IsoText(period.endS))
            .AddBool("rolling", rule.rolling)
            .AddNumber("leq", period.hasLevel, period.levelDb, 2)
            .AddText("levelAt", rule.rolling && period.hasLevel, zone.IsoText(period.levelEndS))
            .Add("weighting", CLogRules::WeightingText(rule.weighting))
            .AddNumber("coveredSeconds", true, period.coveredMs / 1000.0, 3)
            .AddInteger("windowSeconds", period.windowS)
            .AddNumber("otherFilterSeconds", true, period.otherMs / 1000.0, 3)
            .Add("verdict", CLogRuleMeter::VerdictWord(period.verdict))
            .AddNumber("tier", period.tier >= 0, CLogRules::TierLevel(rule, period.tier), 1)
            .AddBool("complete", period.complete)
            .AddNumber("offsetDb", true, settings.offsetDb, 1);
        lines->Write(line.Object().toUtf8() + '\n');
        return;
    }
    // A period the run ended in is written when the run ends, not when the period would have.
    const qint64 writtenS = std::min(period.endS, QDateTime::currentSecsSinceEpoch());
    QString text = QStringLiteral("%1  %2  %3-%4  ")
                       .arg(Local(writtenS * 1000), label, zone.ClockText(period.startS),
                            zone.ClockText(period.endS));
    const QString level = CLogRules::LevelName(rule.weighting) + QLatin1Char(' ') +
                          CCtlRuleText::Level(period.hasLevel, period.levelDb, rule.weighting);
    if (rule.rolling) {
        // A rolling rule has many windows ending within the period, so the line gives the highest
        // level and when it occurred; a fixed period has a single level.
        text += QStringLiteral("highest ") + level;
        if (period.hasLevel) {
            text += QStringLiteral(" at ") + zone.ClockText(period.levelEndS);
        }
    } else {
        text += level;
    }
    text += QStringLiteral("  covered ") + CCtlRuleText::Coverage(period.coveredMs, period.windowS);
    const QString verdict = CCtlRuleText::Verdict(rule, period.verdict, period.tier);
    // Without a level there is nothing to judge, and the verdict is left out.
    if (!verdict.isEmpty() && period.verdict != LOG_VERDICT_NO_LEVEL) {
        text += QStringLiteral("  ") + verdict;
    }
    if (period.otherMs > 0) {
        text += QStringLiteral("; %1 on another filter").arg(CCtlRuleText::Span(period.otherMs));
    }
    if (!period.complete) {
        text += QStringLiteral("; partial period");
    }
    text += QStringLiteral("; offset ") + CCtlRuleText::Offset(settings.offsetDb);
    lines->Write(text.toUtf8() + '\n');
}

// Writes the state of the rule at running.nowS, with the level so far and what the remaining time
// may still average. Live calls it when nowS has changed.
void CCtlLogger::WriteRunning(const log_running_t& running)
{
    const log_rule_t& rule = settings.rule;
    const QString label = CLogRules::Label(rule);
    if (settings.json) {
        CCtlJson line;
        line.Add("kind", QStringLiteral("running"))
            .Add("time", zone.IsoText(running.nowS))
            .Add("rule", label)
            .Add("from", zone.IsoText(running.startS))
            .Add("to", zone.IsoText(running.endS))
            .AddNumber("leq", running.hasLevel, running.levelDb, 2)
            .Add("weighting", CLogRules::WeightingText(rule.weighting))
            .AddNumber("coveredSeconds", true, running.coveredMs / 1000.0, 3)
            .AddNumber("otherFilterSeconds", true, running.otherMs / 1000.0, 3)
            .Add("verdict", CLogRuleMeter::VerdictWord(running.verdict))
            .AddNumber("allowance", running.hasAllowance, running.allowanceDb, 2)
            .AddInteger("allowanceSeconds", running.allowanceS)
            .AddBool("exhausted", running.exhausted)
            .AddNumber("offsetDb", true, settings.offsetDb, 1);
        lines->Write(line.Object().toUtf8() + '\n');
        return;
    }
    QString text = QStringLiteral("%1  %2  %3 %4")
                       .arg(Local(running.nowS * 1000), label, CLogRules::LevelName(rule.weighting),
                            CCtlRuleText::Level(running.hasLevel, running.levelDb, rule.weighting));
    text += rule.rolling
                ? QStringLiteral(" over the last %1").arg(CLogRules::PeriodText(rule.periodS))
                : QStringLiteral(" since %1").arg(zone.ClockText(running.startS));
    text += QStringLiteral(", covered ") + CCtlRuleText::Span(running.coveredMs);
    if (running.verdict == LOG_VERDICT_OVER || running.verdict == LOG_VERDICT_TIER) {
        text += QStringLiteral(", ") + CCtlRuleText::Verdict(rule, running.verdict, running.tier);
    }
    // Span takes milliseconds, while allowanceS is in seconds.
    const QString rest = CCtlRuleText::Span(running.allowanceS * 1000);
    if (running.hasAllowance) {
        text += rule.rolling ? QStringLiteral("; the next %1 may average %2")
                             : QStringLiteral("; the remaining %1 may average %2");
        // arg fills the placeholders of the whole text and not just of the part added last, so
        // what was put in before must contain no %1 or %2 of its own.
        text = text.arg(rest, CCtlRuleText::Level(true, running.allowanceDb, rule.weighting));
    } else if (running.exhausted) {
        text += rule.rolling
                    ? QStringLiteral("; allowance used up: over the limit in %1 even in silence")
                          .arg(rest)
                    : QStringLiteral("; allowance used up: the period ends over the limit");
    }
    if (running.otherMs > 0) {
        text += QStringLiteral("; %1 on another filter").arg(CCtlRuleText::Span(running.otherMs));
    }
    text += QStringLiteral("; offset ") + CCtlRuleText::Offset(settings.offsetDb);
    lines->Write(text.toUtf8() + '\n');
}

// Hands the occasion to the limit command as environment variables, and does nothing when none is
// set. Numbers have one decimal and a point whatever the locale, so 99.96 is passed as 100.0.
void CCtlLogger::OnLimit(const char* event, bool hasLevel, double levelDb, qint64 startS,
                         qint64 endS)
{
    if (!limitCommand) {
        return;
    }
    const log_rule_t& rule = settings.rule;
    QProcessEnvironment occasion;
    occasion.insert(QStringLiteral("LX40_EVENT"), QString::fromLatin1(event));
    occasion.insert(QStringLiteral("LX40_RULE"), CLogRules::Label(rule));
    // The variable is set but empty when there is no level, as can happen with a used-up
    // allowance.
    occasion.insert(QStringLiteral("LX40_LEVEL_DB"),
                    hasLevel ? QString::number(levelDb, 'f', 1) : QString());
    occasion.insert(QStringLiteral("LX40_LIMIT_DB"), QString::number(rule.limitDb, 'f', 1));
    occasion.insert(QStringLiteral("LX40_WEIGHTING"), CLogRules::WeightingText(rule.weighting));
    occasion.insert(QStringLiteral("LX40_OFFSET_DB"), QString::number(settings.offsetDb, 'f', 1));
    occasion.insert(QStringLiteral("LX40_PERIOD_START"), zone.IsoText(startS));
    occasion.insert(QStringLiteral("LX40_PERIOD_END"), zone.IsoText(endS));
    occasion.insert(QStringLiteral("LX40_SERIAL"), serial);
    occasion.insert(QStringLiteral("LX40_LOG"), database.Path());
    limitCommand->Run(occasion);
}

// Called by the line writer with its mutex held, so writing to lines from here would deadlock. It
// returns a complete line with its line end, in the format of the others.
QByteArray CCtlLogger::DropNotice(qint64 count) const
{
    const qint64 nowS = QDateTime::currentSecsSinceEpoch();
    if (settings.json) {
        CCtlJson line;
        line.Add("kind", QStringLiteral("dropped"))
            .Add("time", zone.IsoText(nowS))
            .AddInteger("lines", count);
        return line.Object().toUtf8() + '\n';
    }
    return QStringLiteral("%1  %2 lines dropped: the output was not taken in time\n")
        .arg(Local(nowS * 1000))
        .arg(count)
        .toUtf8();
}
