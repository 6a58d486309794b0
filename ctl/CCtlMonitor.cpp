// SPDX-License-Identifier: GPL-3.0-or-later
#include "ctl/CCtlMonitor.h"

#include "ctl/CCtlJson.h"
#include "ctl/CCtlSignalWatch.h"
#include "ctl/CtlExitStatus.h"
#include "session/AppReadings.h"
#include "session/CAppDisplaySession.h"
#include "session/CAppHeartbeatWatchdog.h"
#include "session/CAppSettingsTable.h"

#include <QCoreApplication>

// Prints the level readings of a display session as they arrive and, when a period length is set,
// the equivalent level of the periods and of the whole run. OpenCsv comes before Run, because it
// settles whether a header or a line break has to be written first. Run then sits in an event
// loop: OnEvent passes levels to OnLevel, which feeds the meter and hands lines to the writers
// through Emit, while Tick closes periods when no reading does. Stop, OnLost, the duration timer
// and failed writes all meet in End, which keeps the first cause; Run then closes the meter,
// finishes the writers and reports on err.
const QString CCtlMonitor::CSV_HEADER =
    QStringLiteral("time,kind,level_db,weighting,alarm,period_start,covered_s,readings,gap_s");

namespace {

// Cuts to tenths rather than rounding, and lets the hours grow past 24: 3725460 ms gives 37254
// tenths, 3725 seconds and so "1:02:05.4".
QString Span(qint64 ms)
{
    const qint64 tenths = ms / 100;
    const qint64 seconds = tenths / 10;
    return QStringLiteral("%1:%2:%3.%4")
        .arg(seconds / 3600)
        .arg(seconds / 60 % 60, 2, 10, QLatin1Char('0'))
        .arg(seconds % 60, 2, 10, QLatin1Char('0'))
        .arg(tenths % 10);
}

// Numbers of one field always in one form, with a decimal point: 50.0, not 50.
QString Fixed(double value, int decimals)
{
    return QString::number(value, 'f', decimals);
}

QString Seconds(qint64 ms, int decimals)
{
    return Fixed(static_cast<double>(ms) / 1000.0, decimals);
}

// The unit of a level measured under these weighting letters: as the window's filter label
// shows one filter ("dB" for B), and "dB(A+C)" when the filter changed within a span.
QString Unit(const QString& letters)
{
    if (letters == QLatin1String("B")) {
        return CAppSettingsTable::FilterUnitText(APP_FILTER_CODE_B);
    }
    return QStringLiteral("dB(%1)").arg(letters.isEmpty() ? QStringLiteral("?") : letters);
}

QByteArray Line(const QString& text)
{
    return text.toUtf8() + '\n';
}

} // namespace

CCtlMonitor::CCtlMonitor(CAppDisplaySession& session, const ctl_monitor_settings_t& settings,
                         QTextStream& out, QTextStream& err)
    : session(session), settings(settings), csvToStdout(settings.csvPath == QLatin1String("-")),
      out(out), err(err), meter(settings.leqMs), filterCode(settings.filterCode)
{
    connect(&tickTimer, &QTimer::timeout, this, &CCtlMonitor::Tick);
    connect(&durationTimer, &QTimer::timeout, this, &CCtlMonitor::ArmDuration);
    // ArmDuration starts the timer again itself when time remains, so it must not repeat on its
    // own.
    durationTimer.setSingleShot(true);
}

CCtlMonitor::~CCtlMonitor() = default;

// Returns true when there is no file to open, and false, with the message already on err, when the
// run must not start. It leaves its results in csvNeedsHeader, csvLead and csvStream for Run.
bool CCtlMonitor::OpenCsv()
{
    if (settings.csvPath.isEmpty() || csvToStdout) {
        csvNeedsHeader = csvToStdout;
        return true;
    }
    csvFile.setFileName(settings.csvPath);
    // A log is appended to, never cut: an existing one must be a log of the same columns.
    if (csvFile.open(QIODevice::ReadOnly)) {
        const QByteArray firstLine = csvFile.readLine().trimmed();
        // A file holding just a blank line counts as empty and gets the header; a blank line with
        // more after it fails the comparison below and is refused.
        csvNeedsHeader = firstLine.isEmpty() && csvFile.atEnd();
        if (!csvNeedsHeader && firstLine != CSV_HEADER.toUtf8()) {
            err << "lx40ctl: " << settings.csvPath
                << " holds something other than lx40ctl's level log (its first line is not \""
                << CSV_HEADER << "\"); give a new file\n";
            err.flush();
            return false;
        }
        // A last line without its line break would swallow the next row, so Run writes the missing
        // break first.
        if (csvFile.size() > 0 && csvFile.seek(csvFile.size() - 1) &&
            csvFile.read(1) != QByteArray("\n")) {
            csvLead = "\n";
        }
        csvFile.close();
    } else {
        csvNeedsHeader = true;
    }
    if (!csvFile.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)) {
        err << "lx40ctl: cannot write " << settings.csvPath << ": " << csvFile.errorString()
            << '\n';
        err.flush();
        return false;
    }
    // The device is what tells Run to make a writer for the file; without a path, or with "-", it
    // stays null.
    csvStream.setDevice(&csvFile);
    return true;
}

// Blocks until the run has ended and its output is finished, and returns the exit status. The
// writers are made before the signals are connected, as the slots use them without a check.
int CCtlMonitor::Run()
{
    const CCtlLineWriter::DropNotice notice = [this](qint64 count) { return DropNotice(count); };
    lines = std::make_unique<CCtlLineWriter>(out, settings.outputCapacityBytes, notice);
    if (csvStream.device() != nullptr) {
        csvLines =
            std::make_unique<CCtlLineWriter>(csvStream, settings.outputCapacityBytes,
                                             [this](qint64 count) { return CsvDropNotice(count); });
    }
    // With "-" the header goes through the same writer as the rows, which keeps it ahead of them.
    // The pointer is null when no CSV was asked for.
    CCtlLineWriter* csvOut = csvToStdout ? lines.get() : csvLines.get();
    if (csvOut != nullptr && csvNeedsHeader) {
        csvOut->Write(Line(CSV_HEADER));
    } else if (csvOut != nullptr && !csvLead.isEmpty()) {
        csvOut->Write(csvLead);
    }

    // Anchored anew here, so that the duration, and the total of a run without readings, count
    // from the start of the run and not from construction.
    clock = CAppReadingClock();
    connect(&session, &CAppDisplaySession::sig_Event, this, &CCtlMonitor::OnEvent);
    connect(&session, &CAppDisplaySession::sig_Lost, this, &CCtlMonitor::OnLost);
    session.WatchHeartbeat();
    session.WatchPresence(PRESENCE_CHECK_INTERVAL_MS);
    {
        // Only while the run lasts: once it ends, a second Ctrl-C ends the program at once,
        // even while output that nobody reads still waits.
        CCtlSignalWatch signalWatch;
        connect(&signalWatch, &CCtlSignalWatch::sig_Caught, this, &CCtlMonitor::Stop);
        tickTimer.start(TICK_INTERVAL_MS);
        if (settings.durationMs > 0) {
            deadlineMs = clock.AnchorMs() + settings.durationMs;
            ArmDuration();
        }
        // A loss from before the connection above raises no signal here, so it has to be asked
        // for.
        if (session.IsLost()) {
            OnLost();
        }
        // Quitting a loop that does not run yet has no effect. If the loss check or ArmDuration
        // has already ended the run, exec would wait on regardless.
        if (!endRequested) {
            loop.exec();
        }
        tickTimer.stop();
        durationTimer.stop();
        endMs = CAppReadingClock::NowMs();
        // Events that arrived before the end may still wait for delivery; later ones are not
        // this run's (OnEvent). The session is not told to stop listening here: undoing its
        // connection while the reader calls through it is a race; it ends, its reader first,
        // before this monitor does (CCtlProgram::Monitor).
        ended = true;
        QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    }

    // Comes after the waiting events are delivered, so that the last readings still count, and
    // before the periods and the total are written.
    meter.Finish(endMs);
    if (settings.leqMs > 0) {
        WritePeriods();
        app_leq_t total = meter.Total();
        // A run of 10 s without a reading gets a gap of 10000 ms, from the anchor to the end.
        if (!meter.HasReadings()) {
            // The whole run was one gap.
            total.startMs = clock.AnchorMs();
            total.endMs = endMs;
            total.gapMs = endMs - total.startMs;
        }
        WriteLeq(total, QStringLiteral("leq-total"));
    }
    // Everything written, or the writing failed.
    const bool csvWritten = !csvLines || csvLines->Finish();
    // Both writers are finished in statements of their own; joined with && a failure of the first
    // would skip the second.
    const bool linesWritten = lines->Finish();
    // A failed write does not replace an earlier cause. When both outputs failed, standard output
    // is the one named.
    if (status == CTL_EXIT_OK && !(csvWritten && linesWritten)) {
        status = CTL_EXIT_OUTPUT_FAILED;
        why = !linesWritten
                  ? QStringLiteral("cannot write to standard output: %1").arg(lines->ErrorText())
                  : QStringLiteral("cannot write %1: %2")
                        .arg(settings.csvPath, csvLines->ErrorText());
    }
    if (!why.isEmpty()) {
        err << "lx40ctl: " << why << '\n';
    }
    err << "lx40ctl: " << readings << " readings";
    // Counts lines, not readings: one reading dropped from both standard output and the file adds
    // two.
    const qint64 dropped = lines->DroppedLines() + (csvLines ? csvLines->DroppedLines() : 0);
    if (dropped > 0) {
        err << "; " << dropped << " lines not written";
    }
    err << '\n';
    err.flush();
    return status;
}

// May arrive more than once or after a stop, which End allows for. Reasons other than a missing
// heartbeat are reported as unplugging.
void CCtlMonitor::OnLost()
{
    End(CTL_EXIT_DEVICE_ERROR, session.LostReason() == APP_LOST_NO_HEARTBEAT
                                   ? QStringLiteral("the display was lost: no heartbeat for %1 s")
                                         .arg(CAppHeartbeatWatchdog::CHECK_INTERVAL_MS / 1000)
                                   : QStringLiteral("the display was unplugged"));
}

// The end that was asked for, by a caught signal or by the duration running out, hence no message.
void CCtlMonitor::Stop()
{
    End(CTL_EXIT_OK, QString());
}

void CCtlMonitor::End(int endStatus, const QString& endWhy)
{
    // The first cause is the one reported.
    if (!endRequested) {
        endRequested = true;
        status = endStatus;
        why = endWhy;
    }
    loop.quit();
}

// A QTimer takes an int of milliseconds, and 30 days (2592000000 ms) do not fit. Long waits are
// therefore cut into shots of at most LONGEST_TIMER_MS, and the timer comes back here after each.
// What remains is measured from the fixed deadline, so late or early shots do not add up.
void CCtlMonitor::ArmDuration()
{
    const qint64 remaining = deadlineMs - CAppReadingClock::NowMs();
    if (remaining <= 0) {
        Stop();
        return;
    }
    durationTimer.start(static_cast<int>(qMin(remaining, LONGEST_TIMER_MS)));
}

void CCtlMonitor::Tick()
{
    if (settings.leqMs > 0) {
        // Lets a period close though no reading follows it. The margin leaves time for readings
        // already stamped but still waiting for delivery, which belong to the period before.
        meter.AdvanceTo(CAppReadingClock::NowMs() - DELIVERY_MARGIN_MS);
        WritePeriods();
    }
    // Emit does not look at the result of a write, so this is where a failure during the run is
    // noticed and ends it.
    if (lines->Failed()) {
        End(CTL_EXIT_OUTPUT_FAILED,
            QStringLiteral("cannot write to standard output: %1").arg(lines->ErrorText()));
    } else if (csvLines && csvLines->Failed()) {
        End(CTL_EXIT_OUTPUT_FAILED,
            QStringLiteral("cannot write %1: %2").arg(settings.csvPath, csvLines->ErrorText()));
    }
}

void CCtlMonitor::OnEvent(ev_event_t event, qint64 arrivalMs)
{
    // Takes effect during the final delivery in Run: an event stamped at endMs or earlier still
    // counts, a later one does not.
    if (ended && arrivalMs > endMs) {
        return;
    }
    switch (event.code) {
    case EV_MIC_FILTER:
        // Applies to the readings that follow; until such an event comes, the filter code from the
        // settings holds.
        filterCode = AppFilterCode(event.value);
        break;
    case EV_SPL_LEVEL:
        OnLevel(event.value, arrivalMs);
        break;
    default:
        break;
    }
}

void CCtlMonitor::OnLevel(std::uint16_t value, qint64 arrivalMs)
{
    // One value carries both the level in tenths and the alarm flag. The cast makes the division a
    // floating-point one, so 653 tenths become 65.3.
    const double level =
        static_cast<double>(AppLevelTenths(value)) / CAppSettingsTable::TENTHS_PER_DB;
    const bool alarm = AppLevelAlarm(value);
    const QString letter = filterCode == ctl_monitor_settings_t::UNKNOWN_FILTER
                               ? QStringLiteral("?")
                               : CAppSettingsTable::WeightingLetter(filterCode);
    ++readings;
    if (settings.leqMs > 0) {
        meter.AddReading(arrivalMs, level, letter);
        // Periods that this reading closed are written before the reading itself, which keeps the
        // output in order of time.
        WritePeriods();
    }
    QByteArray line;
    if (settings.json) {
        line =
            Line(QStringLiteral("{\"kind\":\"reading\",\"time\":%1,\"level\":%2,"
                                "\"weighting\":%3,\"alarm\":%4}")
                     .arg(CCtlJson::Text(Iso(arrivalMs)), Fixed(level, 1), CCtlJson::Text(letter),
                          alarm ? QStringLiteral("true") : QStringLiteral("false")));
    } else {
        line = Line(QStringLiteral("%1  %2 %3%4")
                        .arg(Human(arrivalMs), Fixed(level, 1), Unit(letter),
                             alarm ? QStringLiteral("  alarm") : QString()));
    }
    // The fields follow the order of CSV_HEADER; the last four belong to periods and stay empty
    // for a reading.
    Emit(line, {Iso(arrivalMs), QStringLiteral("reading"), Fixed(level, 1), letter,
                alarm ? QStringLiteral("1") : QStringLiteral("0"), QString(), QString(), QString(),
                QString()});
}

void CCtlMonitor::WritePeriods()
{
    for (const app_leq_t& leq : meter.TakeClosedPeriods()) {
        WriteLeq(leq, leq.partial ? QStringLiteral("leq-partial") : QStringLiteral("leq"));
    }
}

void CCtlMonitor::WriteLeq(const app_leq_t& leq, const QString& kind)
{
    // Without covered time there is no level to give: JSON gets null, the text "--" and the CSV an
    // empty field, so that silence is not mistaken for 0 dB.
    const bool hasLevel = leq.coveredMs > 0;
    QByteArray line;
    if (settings.json) {
        // All values go into one arg call, which fills the places in a single pass, so a percent
        // sign inside a value is not taken for a place. The level has two decimals here, but one
        // in the text and the CSV.
        line = Line(QStringLiteral("{\"kind\":%1,\"from\":%2,\"to\":%3,\"leq\":%4,"
                                   "\"weighting\":%5,\"coveredSeconds\":%6,\"gapSeconds\":%7,"
                                   "\"readings\":%8}")
                        .arg(CCtlJson::Text(kind), CCtlJson::Text(Iso(leq.startMs)),
                             CCtlJson::Text(Iso(leq.endMs)),
                             hasLevel ? Fixed(leq.leqDb, 2) : QStringLiteral("null"),
                             CCtlJson::Text(leq.weighting), Seconds(leq.coveredMs, 3),
                             Seconds(leq.gapMs, 3), QString::number(leq.readings)));
    } else {
        const QString level = hasLevel
                                  ? Fixed(leq.leqDb, 1) + QLatin1Char(' ') + Unit(leq.weighting)
                                  : QStringLiteral("--");
        QString notes = QStringLiteral("%1 readings").arg(leq.readings);
        if (leq.partial) {
            notes += QStringLiteral(", partial period");
        }
        if (leq.gapMs > 0) {
            notes += QStringLiteral(", %1 without readings").arg(Span(leq.gapMs));
        }
        if (kind == QLatin1String("leq-total")) {
            line = Line(
                QStringLiteral("Leq %1 over the whole run, %2 from %3 to %4 (%5)")
                    .arg(level, Span(leq.coveredMs), Human(leq.startMs), Human(leq.endMs), notes));
        } else {
            line = Line(
                QStringLiteral("%1  Leq %2 over %3 since %4 (%5)")
                    .arg(Human(leq.endMs), level, Span(leq.coveredMs), Human(leq.startMs), notes));
        }
    }
    // The time column holds the end of the period, its start goes into period_start, and the alarm
    // column stays empty.
    Emit(line, {Iso(leq.endMs), kind, hasLevel ? Fixed(leq.leqDb, 1) : QString(), leq.weighting,
                QString(), Iso(leq.startMs), Seconds(leq.coveredMs, 1),
                QString::number(leq.readings), Seconds(leq.gapMs, 1)});
}

void CCtlMonitor::Emit(const QByteArray& line, const QStringList& csvFields)
{
    // Joined without quoting, so no field may contain a comma or a line break.
    const QByteArray row = Line(csvFields.join(QLatin1Char(',')));
    // Rows take the place of the usual lines on standard output, even when JSON was chosen, since
    // a mix of both could not be read as a table.
    if (csvToStdout) {
        lines->Write(row);
        return;
    }
    lines->Write(line);
    if (csvLines) {
        csvLines->Write(row);
    }
}

// Keeps the nine columns and puts the number of dropped lines under readings: 12 lines give the
// time, then "dropped,,,,,,12,".
QByteArray CCtlMonitor::CsvDropNotice(qint64 count) const
{
    return Line(
        QStringLiteral("%1,dropped,,,,,,%2,").arg(Iso(CAppReadingClock::NowMs())).arg(count));
}

QByteArray CCtlMonitor::DropNotice(qint64 count) const
{
    const qint64 now = CAppReadingClock::NowMs();
    // In a CSV stream the notice has to be a row itself, or it would break the columns.
    if (csvToStdout) {
        return CsvDropNotice(count);
    }
    if (settings.json) {
        return Line(QStringLiteral("{\"kind\":\"dropped\",\"time\":%1,\"lines\":%2}")
                        .arg(CCtlJson::Text(Iso(now)))
                        .arg(count));
    }
    return Line(QStringLiteral("%1  %2 lines dropped: the output was not taken in time")
                    .arg(Human(now))
                    .arg(count));
}

QString CCtlMonitor::Iso(qint64 stampMs) const
{
    const QDateTime local = clock.WallTime(stampMs).toLocalTime();
    // A plain local time is written without its offset. Converting it to a fixed offset of the
    // same size makes the text end in, say, +02:00, so the stamp stays unambiguous when clocks
    // change.
    return local.toOffsetFromUtc(local.offsetFromUtc()).toString(Qt::ISODateWithMs);
}

// Local time without an offset, for reading by eye: the hour repeated when summer time ends looks
// the same twice, which Iso tells apart.
QString CCtlMonitor::Human(qint64 stampMs) const
{
    return clock.WallTime(stampMs).toLocalTime().toString(
        QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
}
