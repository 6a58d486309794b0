// SPDX-License-Identifier: GPL-3.0-or-later
#include "ctl/CCtlProgram.h"

#include "ctl/CCtlJson.h"
#include "ctl/CCtlLineWriter.h"
#include "ctl/CCtlLogger.h"
#include "ctl/CCtlMonitor.h"
#include "ctl/CCtlProfile.h"
#include "ctl/CCtlReport.h"
#ifdef LX40_CTL_SIMULATION
#include "ctl/CCtlSimulation.h"
#endif
#include "ctl/CCtlSystem.h"
#include "ctl/CCtlTextTable.h"
#include "ctl/CtlExitStatus.h"
#include "log/CLogRules.h"
#ifdef LX40_CTL_SIMULATION
#include "platform/CScopedDeviceHost.h"
#endif
#include "protocol/CParameter.h"
#include "session/AppReadings.h"
#include "session/CAppOpenFailures.h"
#include "session/CAppSettingsTable.h"
#include "usbhid/CUsbHidDeviceInfo.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSaveFile>

#include <limits>
#include <set>

namespace {

// A file name equal to this stands for standard input in ReadProfileBytes and for standard output
// in Save and Report. A file really called "-" can be reached only by another spelling, such as
// "./-".
const QString STDIO_NAME = QStringLiteral("-");

// Shared by the whole process, not held per program object. It starts without drawing functions,
// and Report refuses --pdf and --png until SetPageDrawer has supplied them.
ctl_page_drawer_t pageDrawer;

// A whole number as the user writes it: decimal with an optional sign, or hexadecimal with 0x.
// One too large for 64 bits is still a number (out of any range): it is taken as the largest
// or smallest there is.
bool ParseValue(const QString& text, qint64& value)
{
    // Group 1 is the sign, group 2 the decimal digits and group 3 the hexadecimal digits. The sign
    // belongs to the decimal branch alone, so "-0x10" does not match, and neither does text with
    // spaces around the number.
    static const QRegularExpression pattern(
        QStringLiteral("^(?:([+-]?)(\\d+)|0[xX]([0-9A-Fa-f]+))$"));
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch()) {
        return false;
    }
    const bool negative = match.captured(1) == QLatin1String("-");
    bool ok = false;
    // An empty group 3 means the decimal branch matched. The digits are converted without their
    // sign, so "-5" gives 5 here and is negated below, while "0x1F" gives 31.
    value = match.captured(3).isEmpty() ? match.captured(2).toLongLong(&ok, 10)
                                        : match.captured(3).toLongLong(&ok, 16);
    // After a match the conversion can fail only through overflow. "9223372036854775808" becomes
    // the largest value. With a minus sign in front it becomes the smallest, which is the exact
    // answer in that one case.
    if (!ok) {
        value = negative ? std::numeric_limits<qint64>::min() : std::numeric_limits<qint64>::max();
    } else if (negative) {
        value = -value;
    }
    return true;
}

// Where a profile came from, as far as it says: "profile of S, taken T".
QString Origin(const ctl_profile_t& profile)
{
    QStringList parts;
    if (!profile.serial.isEmpty()) {
        parts << QStringLiteral("profile of %1").arg(profile.serial);
    }
    if (!profile.taken.isEmpty()) {
        parts << (parts.isEmpty() ? QStringLiteral("profile taken %1") : QStringLiteral("taken %1"))
                     .arg(profile.taken);
    }
    return parts.join(QStringLiteral(", "));
}

// Whether a profile entry is one of names: by its name in any letter case, or by the index of
// an entry without a name.
bool Named(const QStringList& names, const ctl_profile_entry_t& entry)
{
    for (const QString& name : names) {
        if (entry.name.isEmpty() ? name == QString::number(entry.index)
                                 : entry.name.compare(name, Qt::CaseInsensitive) == 0) {
            return true;
        }
    }
    return false;
}

// The name a parameter goes by in output: its own, or its index when the display gave none.
QString Label(const CParameterList& table, int index)
{
    const QString name = table.At(index)->name;
    return name.isEmpty() ? QString::number(index) : name;
}

// What became of one change, as a word for the report and as a sentence for an error.
struct outcome_text_t
{
    QString word;
    QString problem; // empty when the display holds the value
};

// Turns the result of one write into both texts. WriteChanges takes an empty problem to mean
// success and stops writing at a non-empty one, so a new status needs its own case here, with a
// problem text unless the display is known to hold the value.
outcome_text_t Outcome(const app_write_result_t& result, const ctl_change_t& change)
{
    const QString readBack = QString::number(result.readValue);
    switch (result.status) {
    case APP_WRITE_VERIFIED:
        return {QStringLiteral("written"), QString()};
    case APP_WRITE_NOT_WRITTEN:
        return {
            QStringLiteral("not-written"),
            result.readBack
                ? QStringLiteral("%1 was refused; the display holds %2").arg(change.name, readBack)
                : QStringLiteral("%1 was not sent: the display is gone").arg(change.name)};
    case APP_WRITE_UNCONFIRMED:
        return {
            QStringLiteral("unknown"),
            QStringLiteral("%1 was sent but neither acknowledged nor readable: the display may or "
                           "may not hold %2")
                .arg(change.name)
                .arg(change.to)};
    case APP_WRITE_MISMATCH:
        return {QStringLiteral("read-back-differs"),
                QStringLiteral("%1 was acknowledged, but the display reads back %2 instead of %3")
                    .arg(change.name, readBack)
                    .arg(change.to)};
    case APP_WRITE_UNVERIFIED:
        return {QStringLiteral("not-read-back"),
                QStringLiteral("%1 was acknowledged, but could not be read back").arg(change.name)};
    }
    return {QString(), QString()};
}

} // namespace

// Both streams are kept by reference, so they must outlive the program object. Results go to the
// first and messages to the second, which keeps a script's input free of remarks.
CCtlProgram::CCtlProgram(QTextStream& out, QTextStream& err) : out(out), err(err) {}

// The one table behind parsing, help and dispatch. The two numbers in a row are the least and the
// most arguments, with -1 for the open-ended forms. Save and Apply read their first argument
// without a check, so their minimum of 1 must stay.
const std::vector<ctl_command_t>& CCtlProgram::Commands()
{
    // Static because parsed options keep a pointer to the chosen row. The rows must stay where
    // they are for as long as an options record may be used.
    static const std::vector<ctl_command_t> commands = {
        {"list",
         "",
         0,
         0,
         "every LX-40 found: index, device path, serial, firmware",
         {"json"},
         &CCtlProgram::List},
        {"info",
         "",
         0,
         0,
         "identity and the whole parameter table",
         {"device", "json"},
         &CCtlProgram::Info},
        {"get",
         "NAME...",
         1,
         -1,
         "values of parameters, by the display's name or by index",
         {"device", "json"},
         &CCtlProgram::Get},
        {"set",
         "NAME=VALUE...",
         1,
         -1,
         "check every value, then write them in order and read each back",
         {"device", "json"},
         &CCtlProgram::Set},
        {"save",
         "FILE",
         1,
         1,
         "write the display's settings to a profile (JSON; - = stdout)",
         {"device", "json"},
         &CCtlProgram::Save},
        {"apply",
         "FILE",
         1,
         1,
         "write what differs from a profile (- = stdin) and read it back",
         {"device", "json", "dry-run", "skip-unknown", "force", "include-calibration", "only",
          "exclude"},
         &CCtlProgram::Apply},
        {"lamp-test",
         "",
         0,
         0,
         "start the display's lamp test",
         {"device", "json"},
         &CCtlProgram::LampTest},
        {"monitor",
         "",
         0,
         0,
         "one line per level reading, until Ctrl-C",
         {"device", "json", "csv", "leq", "duration"},
         &CCtlProgram::Monitor},
        {"log",
         "",
         0,
         0,
         "keep every reading in the noise log, through unplug and replug, until stopped; with a "
         "rule, every period's level and verdict, and the allowance left",
         {"device", "json", "db", "keep", "keep-readings", "rule", "period", "rolling", "limit",
          "tiers", "weighting", "offset", "on-limit"},
         &CCtlProgram::Log},
        {"report",
         "",
         0,
         0,
         "the periods of the last evening logged (or of --from and --to) and the loudest second, "
         "as text, CSV or JSON, and drawn as a page per evening in PDF or PNG",
         {"json", "csv", "db", "from", "to", "rule", "period", "rolling", "limit", "tiers",
          "weighting", "offset", "pdf", "png"},
         &CCtlProgram::Report,
         false},
        {"rules",
         "",
         0,
         0,
         "the rules a log can be held to, with what each means",
         {"json"},
         &CCtlProgram::Rules,
         false},
    };
    return commands;
}

// The arguments are parsed twice: here to choose the host that device access goes through, and
// again in Run, which reports an error in them. That is why a failed parse is not announced here
// and simply leads to no host being installed.
int CCtlProgram::Main(const QStringList& arguments, QTextStream& out, QTextStream& err,
                      const HostFactory& realHost)
{
    CCtlSystem::IgnoreFileSizeSignal();
    ctl_options_t parsed;
    QString error;
    const bool valid = CCtlOptions::Parse(arguments, Commands(), parsed, error);
#ifdef LX40_CTL_SIMULATION
    // Each installs its host for the run and puts the one before back at the end.
    std::unique_ptr<CCtlSimulation> simulation;
    std::unique_ptr<CScopedDeviceHost> devices;
    // A simulation takes precedence over the real host. The real one is made only for a command
    // that uses displays, so help, version, report and rules run without it. The factory may be
    // empty, in which case the host already in place remains.
    if (valid && parsed.simulate > 0) {
        simulation = std::make_unique<CCtlSimulation>(parsed.simulate);
    } else if (valid && !parsed.help && !parsed.version && realHost && parsed.command != nullptr &&
               parsed.command->usesDisplays) {
        devices = std::make_unique<CScopedDeviceHost>(realHost());
    }
#else
    // The operating system reaches the displays: there is no host to choose.
    Q_UNUSED(valid);
    Q_UNUSED(realHost);
#endif
    // Its sessions read from the host: they end first.
    CCtlProgram program(out, err);
    return program.Run(arguments);
}

// Parses into the member options, which the command handlers read instead of taking parameters.
// Help is tested before version, and both before the check for a missing command, so neither needs
// a command beside it.
int CCtlProgram::Run(const QStringList& arguments)
{
    QString error;
    if (!CCtlOptions::Parse(arguments, Commands(), options, error)) {
        err << "lx40ctl: " << error << "\nTry 'lx40ctl --help' for more.\n";
        err.flush();
        return CTL_EXIT_USAGE;
    }
    if (options.help) {
        out << CCtlOptions::HelpText(Commands());
        return Finish(CTL_EXIT_OK);
    }
    if (options.version) {
        out << CCtlOptions::VersionText();
        return Finish(CTL_EXIT_OK);
    }
    return Execute(options);
}

// Entry for options that are already parsed. Run passes the member itself, which makes the
// assignment a harmless self-assignment, while another caller's options replace those of an
// earlier run.
int CCtlProgram::Execute(const ctl_options_t& given)
{
    options = given;
    if (options.command == nullptr) {
        return Finish(Fail(CTL_EXIT_USAGE, QStringLiteral("no command given")));
    }
    // The handler is a pointer to a member function from the command table. Its status passes
    // through Finish, so buffered output is flushed and checked before a status is returned.
    return Finish((this->*options.command->handler)());
}

// Every handler's status passes through here. The stream buffers its text, so a full disk or
// closed pipe may show only at this flush, after the handler has already reported success.
int CCtlProgram::Finish(int status)
{
    out.flush();
    if (out.status() != QTextStream::Ok) {
        // A script must not take a result it never received for a success.
        err << "lx40ctl: cannot write to standard output: "
            << (out.device() != nullptr ? out.device()->errorString() : QString()) << '\n';
        // An earlier failure keeps its own status, since it says more about what went wrong than
        // the lost output does. Only a success is turned into an output failure.
        if (status == CTL_EXIT_OK) {
            status = CTL_EXIT_OUTPUT_FAILED;
        }
    }
    err.flush();
    return status;
}

// Prints one message and hands the status back, so that a handler can report and return in one
// statement. The flush makes the message appear even if the program goes on waiting for something
// afterwards.
int CCtlProgram::Fail(int status, const QString& message)
{
    err << "lx40ctl: " << message << '\n';
    err.flush();
    return status;
}

// Expects an array or an object. Any other kind of value would be converted to an object and come
// out as an empty one.
void CCtlProgram::PrintJson(const QJsonValue& value)
{
    const QJsonDocument document =
        value.isArray() ? QJsonDocument(value.toArray()) : QJsonDocument(value.toObject());
    WriteBytes(document.toJson(QJsonDocument::Indented));
}

// Sends bytes straight to the device under the text stream, without passing them through the
// stream's text encoding. It shares the stream's status, which is how a failure here reaches
// Finish.
void CCtlProgram::WriteBytes(const QByteArray& bytes)
{
    // Text still in the stream's buffer has to go out first, or the bytes written directly to the
    // device would overtake it.
    out.flush();
    QIODevice* device = out.device();
    // A stream over a string has no device, so the bytes are decoded and added as text.
    if (device == nullptr) {
        out << QString::fromUtf8(bytes);
    } else if (out.status() == QTextStream::Ok &&
               !CCtlLineWriter::WriteWhole(*device, bytes.constData(), bytes.size())) {
        // The stream knows nothing of a write made past it. Setting its status makes later calls
        // skip the device and makes Finish report the lost output.
        out.setStatus(QTextStream::WriteFailed);
    }
}

// ---- finding the display ----

ctl_display_row_t CCtlProgram::Survey(CAppDisplaySession& session, int index)
{
    ctl_display_row_t row;
    row.index = index;
    row.path = session.DevicePath();
    row.usbSerial = session.DeviceInfo().serialNumber;
    // Asking a display that another lx40ctl holds could take the answer to one of its requests.
    if (!session.Claim()) {
        row.inUse = true;
        return row;
    }
    // The order matters: the session must be started before it can be asked, and an identity it
    // already has spares a request. Any failure leaves the row marked as not answered.
    row.answered = session.Start() && (session.HasIdentity() || session.ReadIdentity());
    if (row.answered) {
        row.serial = session.Identity().GetSerialText();
        row.firmware = CSystemInfo::VersionText(session.Identity().GetSwVersion());
    }
    return row;
}

// Used for the list on standard output and for the choice of displays on standard error. The
// FIRMWARE column also carries the state of a display that could not be asked, and the USB serial
// or "-" then stands in for the identity's serial.
void CCtlProgram::PrintRows(QTextStream& stream, const std::vector<ctl_display_row_t>& rows)
{
    std::vector<QStringList> table = {{QStringLiteral("INDEX"), QStringLiteral("PATH"),
                                       QStringLiteral("SERIAL"), QStringLiteral("FIRMWARE")}};
    for (const ctl_display_row_t& row : rows) {
        QString serial = row.serial;
        QString firmware = row.firmware;
        if (row.inUse) {
            serial = row.usbSerial.isEmpty() ? QStringLiteral("-") : row.usbSerial;
            firmware = QStringLiteral("in use by another lx40ctl");
        } else if (!row.answered) {
            serial = row.usbSerial.isEmpty() ? QStringLiteral("-") : row.usbSerial;
            firmware = QStringLiteral("no answer");
        }
        table.push_back({QString::number(row.index), row.path, serial, firmware});
    }
    stream << CCtlTextTable::Format(table);
}

// Finds the display that --device means: first as an index, then by path or USB serial, and last
// by asking each one for its identity. The cheap tests come first so that other displays are not
// disturbed when the name already fits one. Gives -1 when nothing matches.
int CCtlProgram::Match(std::vector<std::unique_ptr<CAppDisplaySession>>& sessions)
{
    const QString& wanted = options.device;
    const int count = static_cast<int>(sessions.size());
    // At most three digits count as an index, which also keeps the conversion from overflowing.
    // "1234" is therefore compared as a serial.
    static const QRegularExpression digits(QStringLiteral("^\\d{1,3}$"));
    if (digits.match(wanted).hasMatch()) {
        const int index = wanted.toInt();
        // A short number is an index and nothing else. With two displays, "1" is the second one
        // and "2" fails, without a search for a serial "2".
        return index < count ? index : -1;
    }
    for (int i = 0; i < count; ++i) {
        if (Names(sessions[i]->DevicePath(), sessions[i]->DeviceInfo().serialNumber)) {
            return i;
        }
    }
    // The serial in the identity record is known only by asking each display.
    for (int i = 0; i < count; ++i) {
        const ctl_display_row_t row = Survey(*sessions[i], i);
        if (row.answered && row.serial == wanted) {
            return i;
        }
    }
    return -1;
}

// Shared by Match and by the search through displays that could not be opened, so that both
// understand --device alike. It needs no answer from the display, only what the system tells about
// it.
bool CCtlProgram::Names(const QString& path, const QString& usbSerial) const
{
    const QString& wanted = options.device;
    // A Linux path is the node and the kernel's name for the device ("/dev/hidraw0#0003:
    // 3E71:0011.0001"); the node alone is what people know it by.
    const bool node =
        wanted.startsWith(QLatin1Char('/')) && path.startsWith(wanted + QLatin1Char('#'));
    // A display without a USB serial must not match by it, hence the test for an empty one.
    return path == wanted || node || (!usbSerial.isEmpty() && usbSerial == wanted);
}

void CCtlProgram::ReportUnopened(const std::vector<hid_open_failure_t>& unopened)
{
    for (const hid_open_failure_t& failure : unopened) {
        err << "lx40ctl: " << CAppOpenFailures::Describe(failure) << '\n';
    }
    err.flush();
}

// Gives the reason for each display that failed to open before the final message. That message
// depends on the list: an empty one means none was found, a filled one that none of those found
// could be opened.
int CCtlProgram::FailNoDisplay(const std::vector<hid_open_failure_t>& unopened)
{
    ReportUnopened(unopened);
    return Fail(CTL_EXIT_NO_DISPLAY, unopened.empty()
                                         ? QStringLiteral("no LX-40 found")
                                         : QStringLiteral("no LX-40 found that can be opened"));
}

// Finds, chooses, claims and starts one display, then reads its identity. With listenOnly a
// display claimed elsewhere is still accepted, but is asked nothing. When problem is given,
// messages go there and not to standard error. The chosen session is already set when a later step
// fails, so callers must go by the status and not by the pointer.
int CCtlProgram::OpenDisplay(bool listenOnly, std::unique_ptr<CAppDisplaySession>& chosen,
                             const std::function<void(CAppDisplaySession&)>& beforeStart,
                             QString* problem)
{
    // Said on standard error, or handed to the caller that asked for it.
    const auto report = [&](int status, const QString& message) {
        if (problem != nullptr) {
            *problem = message;
            return status;
        }
        return Fail(status, message);
    };
    // Why displays that are there could not be opened, with the rest.
    const auto noDisplay = [&](const std::vector<hid_open_failure_t>& failures) {
        if (problem == nullptr) {
            return FailNoDisplay(failures);
        }
        QStringList reasons;
        for (const hid_open_failure_t& failure : failures) {
            reasons << CAppOpenFailures::Describe(failure);
        }
        // The summary comes last, after the reasons, as it does on standard error. With one
        // failure the text reads "reason; no LX-40 found that can be opened".
        reasons << (failures.empty() ? QStringLiteral("no LX-40 found")
                                     : QStringLiteral("no LX-40 found that can be opened"));
        *problem = reasons.join(QStringLiteral("; "));
        return CTL_EXIT_NO_DISPLAY;
    };
    std::vector<hid_open_failure_t> unopened;
    // Displays that are present but cannot be opened come back in the second list. They matter
    // only when nothing usable is found or when --device names one of them.
    std::vector<std::unique_ptr<CAppDisplaySession>> sessions =
        CAppDisplaySession::FindAll(&unopened);
    if (sessions.empty()) {
        return noDisplay(unopened);
    }
    int pick = 0;
    // Without --device a single display is taken as it is. With two or more the choice is left to
    // the user, since settings could otherwise be written to the wrong unit.
    if (options.device.isEmpty()) {
        if (sessions.size() > 1) {
            if (problem != nullptr) {
                return report(CTL_EXIT_USAGE,
                              QStringLiteral("%1 LX-40 found; choose one with --device INDEX, "
                                             "SERIAL or PATH ('lx40ctl list' shows them)")
                                  .arg(sessions.size()));
            }
            err << "lx40ctl: " << sessions.size()
                << " LX-40 found; choose one with --device INDEX, SERIAL or PATH:\n";
            // On standard error the question comes with the rows to choose from, which means
            // asking every display. The branch for a caller with its own problem text, above,
            // returns before that and points to the list command.
            std::vector<ctl_display_row_t> rows;
            for (size_t i = 0; i < sessions.size(); ++i) {
                rows.push_back(Survey(*sessions[i], static_cast<int>(i)));
            }
            PrintRows(err, rows);
            err.flush();
            return CTL_EXIT_USAGE;
        }
    } else {
        pick = Match(sessions);
        if (pick < 0) {
            // The one it names may be there without being usable: say why.
            std::vector<hid_open_failure_t> named;
            // Only failures that --device names are reported here. The others would distract from
            // the display the user asked for.
            for (const hid_open_failure_t& failure : unopened) {
                if (Names(failure.devicePath, failure.info.serialNumber)) {
                    named.push_back(failure);
                }
            }
            if (!named.empty()) {
                return noDisplay(named);
            }
            return report(CTL_EXIT_NO_DISPLAY,
                          QStringLiteral("no LX-40 matches --device %1 ('lx40ctl list' shows them)")
                              .arg(options.device));
        }
    }
    // The session moves out of the list before the list is cleared, so that clearing it ends the
    // others and leaves the chosen one alone.
    chosen = std::move(sessions[static_cast<size_t>(pick)]);
    // The others' channels close now.
    sessions.clear();

    const QString path = chosen->DevicePath();
    const bool claimed = chosen->Claim();
    // Without the claim, requests could collide with those of the program that holds it. Commands
    // that must ask or write stop here, while listening may go on.
    if (!claimed && !listenOnly) {
        return report(CTL_EXIT_BUSY,
                      QStringLiteral("the display at %1 is in use by another lx40ctl").arg(path));
    }
    if (listenOnly) {
        // Every event from the first on is stamped as it arrives.
        chosen->Listen();
    }
    // Runs after the session is chosen and before it starts. Whatever the caller connects here is
    // in place before the first event, so no reading arrives unheard.
    if (beforeStart) {
        beforeStart(*chosen);
    }
    if (!chosen->Start()) {
        return report(CTL_EXIT_DEVICE_ERROR,
                      QStringLiteral("cannot read from the display at %1").arg(path));
    }
    // Reading the identity would be a request, so a display held elsewhere is left unasked. The
    // status is still success, which means problem may hold a note although nothing failed, and
    // the session may have no identity.
    if (!claimed) {
        const QString note = QStringLiteral("the display at %1 is in use by another lx40ctl; "
                                            "listening without asking it anything")
                                 .arg(path);
        if (problem != nullptr) {
            *problem = note;
        } else {
            err << "lx40ctl: " << note << '\n';
            err.flush();
        }
        return CTL_EXIT_OK;
    }
    if (!chosen->HasIdentity() && !chosen->ReadIdentity()) {
        return report(CTL_EXIT_DEVICE_ERROR,
                      QStringLiteral("the display at %1 does not answer").arg(path));
    }
    return CTL_EXIT_OK;
}

// Reads which filter the microphone uses, so that readings can be labelled from the start.
// Whatever stands in the way, be it no claim, no answer, no such entry or another name at that
// index, gives the unknown code and not an error, since listening works without it.
int CCtlProgram::ReadFilterCode(CAppDisplaySession& session)
{
    // One request, while no other lx40ctl may ask the display anything.
    bool found = false;
    const CParameter* entry = nullptr;
    // The tests run from left to right: without the claim no request is sent. A request can
    // succeed and still leave found false, so both are needed before the entry is used.
    if (session.HoldsClaim() && session.ReadEntry(PARAM_MIC_FILTER, found) && found) {
        entry = session.Table().At(PARAM_MIC_FILTER);
    }
    // The index alone proves nothing, because another firmware may keep a different parameter
    // there. Only when the name agrees with the known one is the value read as a filter.
    if (entry != nullptr &&
        entry->name.compare(QLatin1String(CAppSettingsTable::Find(PARAM_MIC_FILTER)->name),
                            Qt::CaseInsensitive) == 0) {
        return AppFilterCode(entry->value);
    }
    return LOG_FILTER_UNKNOWN;
}

// For commands that need every parameter: Info, Save and Apply. It opens without listenOnly, so a
// display in use is refused, and on success the session holds both its identity and its whole
// table.
int CCtlProgram::OpenDisplayWithTable(std::unique_ptr<CAppDisplaySession>& chosen)
{
    const int status = OpenDisplay(false, chosen);
    if (status != CTL_EXIT_OK) {
        return status;
    }
    if (!chosen->ReadTable()) {
        return Fail(CTL_EXIT_DEVICE_ERROR,
                    chosen->IsPresent()
                        ? QStringLiteral("could not read the parameter table of the display")
                        : QStringLiteral("the display was lost while its table was read"));
    }
    return CTL_EXIT_OK;
}

// Looks a name up in a table that has been read. An exact match wins, then a single match in any
// letter case, then an index. With "Gain" and "GAIN" in the table, "Gain" finds the first, while
// "gain" fits two and is refused. It prints nothing, because Apply treats a miss differently from
// ResolveNames.
int CCtlProgram::Resolve(const CParameterList& table, const QString& text, QString& problem) const
{
    int exact = -1;
    int folded = -1;
    int foldedCount = 0;
    for (int index = 0; index < table.Count(); ++index) {
        const QString& name = table.At(index)->name;
        // Parameters without a name can be reached by index alone. Skipping them keeps an empty
        // text from matching one.
        if (name.isEmpty()) {
            continue;
        }
        // Should the same name occur twice, the first one is kept.
        if (name == text && exact < 0) {
            exact = index;
        }
        if (name.compare(text, Qt::CaseInsensitive) == 0) {
            folded = index;
            ++foldedCount;
        }
    }
    if (exact >= 0) {
        return exact;
    }
    if (foldedCount == 1) {
        return folded;
    }
    static const QRegularExpression digits(QStringLiteral("^\\d{1,3}$"));
    // A number is taken as an index only when no parameter bears it as a name. In a table of 40
    // entries "39" is the last index and "40" is refused.
    if (foldedCount == 0 && digits.match(text).hasMatch() && text.toInt() < table.Count()) {
        return text.toInt();
    }
    problem =
        foldedCount > 1
            ? QStringLiteral("\"%1\" names several parameters; give it in their letter case")
                  .arg(text)
            : QStringLiteral("the display has no parameter \"%1\" ('lx40ctl info' lists them)")
                  .arg(text);
    return -1;
}

// Turns names into indexes with as few requests as it can, adding them in the order given, so that
// result i belongs to name i. Set relies on that pairing. Repeated names stay repeated. On success
// each index has an entry in the session's table, although the rest of the table may not have been
// read.
int CCtlProgram::ResolveNames(CAppDisplaySession& session, const QStringList& names,
                              std::vector<int>& indexes)
{
    // Once the whole table has been read, later names are looked up in it and cost no further
    // requests. A single unfamiliar name is therefore enough to end the reading of entries one at
    // a time.
    bool wholeTable = false;
    for (const QString& name : names) {
        int index = -1;
        if (!wholeTable) {
            // A display whose table is laid out otherwise names another parameter there, or
            // ends before it: its whole table then says where the name is.
            if (const app_setting_t* known = CAppSettingsTable::FindByName(name)) {
                bool found = false;
                if (!session.ReadEntry(known->index, found)) {
                    return Fail(CTL_EXIT_DEVICE_ERROR,
                                session.IsPresent()
                                    ? QStringLiteral("the display did not describe %1").arg(name)
                                    : QStringLiteral("the display was lost while it was asked"));
                }
                const CParameter* entry = session.Table().At(known->index);
                // The name the display gives at that index must agree before the shortcut counts.
                // If it differs or the entry does not exist, index stays -1 and the whole table is
                // read next.
                if (found && entry->name.compare(name, Qt::CaseInsensitive) == 0) {
                    index = known->index;
                }
            }
            if (index < 0) {
                if (!session.ReadTable()) {
                    return Fail(
                        CTL_EXIT_DEVICE_ERROR,
                        session.IsPresent()
                            ? QStringLiteral("could not read the parameter table of the display")
                            : QStringLiteral("the display was lost while its table was read"));
                }
                wholeTable = true;
            }
        }
        // Reached with -1 only after the whole table has been read, so Resolve sees every name and
        // can also detect one that fits several parameters.
        if (index < 0) {
            QString problem;
            index = Resolve(session.Table(), name, problem);
            if (index < 0) {
                return Fail(CTL_EXIT_USAGE, problem);
            }
        }
        indexes.push_back(index);
    }
    return CTL_EXIT_OK;
}

// ---- commands ----

int CCtlProgram::List()
{
    std::vector<hid_open_failure_t> unopened;
    std::vector<std::unique_ptr<CAppDisplaySession>> sessions =
        CAppDisplaySession::FindAll(&unopened);
    std::vector<ctl_display_row_t> rows;
    for (size_t i = 0; i < sessions.size(); ++i) {
        rows.push_back(Survey(*sessions[i], static_cast<int>(i)));
    }
    // With JSON the array is printed even when it is empty, so a script always receives a valid
    // document, while the failure goes to standard error and into the status.
    if (options.json) {
        QJsonArray list;
        for (const ctl_display_row_t& row : rows) {
            QJsonObject entry{{QStringLiteral("index"), row.index},
                              {QStringLiteral("path"), row.path},
                              {QStringLiteral("usbSerial"), row.usbSerial},
                              {QStringLiteral("inUse"), row.inUse},
                              {QStringLiteral("answered"), row.answered}};
            // The keys are left out for a display that did not answer, so a reader can tell an
            // unknown serial from an empty one.
            if (row.answered) {
                entry.insert(QStringLiteral("serial"), row.serial);
                entry.insert(QStringLiteral("firmware"), row.firmware);
            }
            list.append(entry);
        }
        PrintJson(list);
    } else if (!rows.empty()) {
        PrintRows(out, rows);
    }
    if (rows.empty()) {
        return FailNoDisplay(unopened);
    }
    // Listed beside those that can be used, so that none goes unmentioned.
    ReportUnopened(unopened);
    return CTL_EXIT_OK;
}

// Shows identity and table from one reading of the display. The JSON form adds the raw identity
// record as hexadecimal digits, two for each byte, so nothing that the decoded fields leave out is
// lost.
int CCtlProgram::Info()
{
    std::unique_ptr<CAppDisplaySession> session;
    const int status = OpenDisplayWithTable(session);
    if (status != CTL_EXIT_OK) {
        return status;
    }
    const CSystemInfo& identity = session->Identity();
    const CParameterList& table = session->Table();
    if (options.json) {
        const system_info_t& record = identity.GetRecord();
        QJsonObject id{
            {QStringLiteral("summary"), identity.GetSummaryText()},
            {QStringLiteral("valid"), identity.IsValid()},
            {QStringLiteral("serial"), identity.GetSerialText()},
            {QStringLiteral("firmware"), CSystemInfo::VersionText(identity.GetSwVersion())},
            {QStringLiteral("hardware"), CSystemInfo::VersionText(identity.GetHwVersion())},
            {QStringLiteral("features"), record.features},
            {QStringLiteral("record"),
             QString::fromLatin1(
                 QByteArray(reinterpret_cast<const char*>(&record), CSystemInfo::RECORD_SIZE)
                     .toHex())}};
        QJsonArray parameters;
        for (int index = 0; index < table.Count(); ++index) {
            const CParameter& parameter = *table.At(index);
            // The value is taken through StoredValue, as in Get, Set and Apply, so that the same
            // parameter shows the same number in every command.
            const int value = CAppSettingsTable::StoredValue(index, parameter);
            QJsonObject entry{{QStringLiteral("index"), index},
                              {QStringLiteral("name"), parameter.name},
                              {QStringLiteral("type"), parameter.type},
                              {QStringLiteral("width"), CAppSettingsTable::TypeText(parameter)},
                              {QStringLiteral("value"), value}};
            // Parameters without a known meaning get no such key in JSON. In the text table their
            // last column stays empty.
            const QString meaning = CAppSettingsTable::Describe(index, value);
            if (!meaning.isEmpty()) {
                entry.insert(QStringLiteral("meaning"), meaning);
            }
            parameters.append(entry);
        }
        PrintJson(QJsonObject{{QStringLiteral("path"), session->DevicePath()},
                              {QStringLiteral("identity"), id},
                              {QStringLiteral("parameters"), parameters}});
        return CTL_EXIT_OK;
    }
    out << "path:\t" << session->DevicePath() << '\n' << identity.GetSummaryText() << "\n\n";
    std::vector<QStringList> rows = {{QStringLiteral("INDEX"), QStringLiteral("NAME"),
                                      QStringLiteral("TYPE"), QStringLiteral("VALUE"),
                                      QStringLiteral("MEANING")}};
    for (int index = 0; index < table.Count(); ++index) {
        const CParameter& parameter = *table.At(index);
        const int value = CAppSettingsTable::StoredValue(index, parameter);
        rows.push_back({QString::number(index), parameter.name,
                        QStringLiteral("%1 (%2)")
                            .arg(parameter.type)
                            .arg(CAppSettingsTable::TypeText(parameter)),
                        QString::number(value), CAppSettingsTable::Describe(index, value)});
    }
    out << CCtlTextTable::Format(rows);
    return CTL_EXIT_OK;
}

// Values come out in the order asked for, one for each argument, also when a parameter is named
// twice. All names are resolved before the first line is printed, so a wrong name yields no
// partial output.
int CCtlProgram::Get()
{
    std::unique_ptr<CAppDisplaySession> session;
    int status = OpenDisplay(false, session);
    if (status != CTL_EXIT_OK) {
        return status;
    }
    std::vector<int> indexes;
    status = ResolveNames(*session, options.arguments, indexes);
    if (status != CTL_EXIT_OK) {
        return status;
    }
    const CParameterList& table = session->Table();
    QJsonArray values;
    for (int index : indexes) {
        const int value = CAppSettingsTable::StoredValue(index, *table.At(index));
        if (options.json) {
            values.append(QJsonObject{{QStringLiteral("index"), index},
                                      {QStringLiteral("name"), table.At(index)->name},
                                      {QStringLiteral("value"), value}});
        } else {
            out << Label(table, index) << '=' << value << '\n';
        }
    }
    if (options.json) {
        PrintJson(values);
    }
    return CTL_EXIT_OK;
}

// Works in stages so that a mistake changes nothing on the display: read all assignments, open the
// display, resolve all names, check all values, and only then write. A wrong third assignment thus
// keeps the first two from being written.
int CCtlProgram::Set()
{
    // The assignments are read before any display is asked, as far as that can be done.
    QStringList names;
    QStringList written;
    std::vector<qint64> values;
    for (const QString& assignment : options.arguments) {
        // The first "=" separates name and value. Position -1 means there is none and 0 means an
        // empty name, and both are refused. "A=B=1" gives the name A and the value "B=1", which
        // then fails as a number.
        const int equals = assignment.indexOf(QLatin1Char('='));
        qint64 value = 0;
        if (equals <= 0) {
            return Fail(CTL_EXIT_USAGE, QStringLiteral("\"%1\" is not NAME=VALUE").arg(assignment));
        }
        if (!ParseValue(assignment.mid(equals + 1), value)) {
            return Fail(CTL_EXIT_USAGE,
                        QStringLiteral("%1: \"%2\" is not a whole number")
                            .arg(assignment.left(equals), assignment.mid(equals + 1)));
        }
        names << assignment.left(equals);
        // The text as typed goes to CheckValue beside the number. A number too large for 64 bits
        // has been replaced by the limit, so only this text still shows what the user wrote.
        written << assignment.mid(equals + 1);
        values.push_back(value);
    }

    std::unique_ptr<CAppDisplaySession> session;
    int status = OpenDisplay(false, session);
    if (status != CTL_EXIT_OK) {
        return status;
    }
    std::vector<int> indexes;
    status = ResolveNames(*session, names, indexes);
    if (status != CTL_EXIT_OK) {
        return status;
    }
    // Every assignment is checked before the first one is written.
    const CParameterList& table = session->Table();
    std::vector<ctl_change_t> changes;
    for (int i = 0; i < names.size(); ++i) {
        const int index = indexes[static_cast<size_t>(i)];
        const CParameter& parameter = *table.At(index);
        // An empty text means the value is acceptable. WriteChanges later narrows the value to
        // int, so this check has to come before a change is added to the list.
        const QString problem = CAppSettingsTable::CheckValue(
            index, parameter, values[static_cast<size_t>(i)], written[i]);
        if (!problem.isEmpty()) {
            return Fail(CTL_EXIT_USAGE, Label(table, index) + QStringLiteral(": ") + problem);
        }
        changes.push_back({index, Label(table, index),
                           CAppSettingsTable::StoredValue(index, parameter),
                           values[static_cast<size_t>(i)]});
    }
    QJsonArray report;
    status = WriteChanges(*session, changes, report);
    // The report is printed after a failed write too, with "ok" false, because the changes made
    // before the failure are then the most important thing to know.
    if (options.json) {
        PrintJson(QJsonObject{{QStringLiteral("ok"), status == CTL_EXIT_OK},
                              {QStringLiteral("serial"), session->Identity().GetSerialText()},
                              {QStringLiteral("path"), session->DevicePath()},
                              {QStringLiteral("changes"), report}});
    }
    return status;
}

// Writes the changes in order and stops at the first that is not confirmed. The rest are still
// reported, as not written, so the report has one entry for each change. The caller must have
// checked all values beforehand.
int CCtlProgram::WriteChanges(CAppDisplaySession& session, const std::vector<ctl_change_t>& changes,
                              QJsonArray& report)
{
    int status = CTL_EXIT_OK;
    QStringList written;
    QStringList notWritten;
    QString unknown;
    for (const ctl_change_t& change : changes) {
        QJsonObject entry{{QStringLiteral("index"), change.index},
                          {QStringLiteral("name"), change.name},
                          {QStringLiteral("from"), change.from},
                          {QStringLiteral("to"), change.to}};
        // The word for a change that is never tried because an earlier one failed. An actual
        // attempt replaces it below.
        QString word = QStringLiteral("not-written");
        if (status == CTL_EXIT_OK) {
            const app_write_result_t result =
                session.WriteAndVerify(change.index, static_cast<int>(change.to));
            const outcome_text_t outcome = Outcome(result, change);
            word = outcome.word;
            if (result.readBack) {
                // After a read-back the session's table holds what the display answered, so the
                // value comes from there and not from the change.
                entry.insert(QStringLiteral("readBack"),
                             CAppSettingsTable::StoredValue(change.index,
                                                            *session.Table().At(change.index)));
            }
            if (!outcome.problem.isEmpty()) {
                // A value that reads back differently has a status of its own, since the display
                // did accept the write. Every other problem counts as a device error.
                status = result.status == APP_WRITE_MISMATCH ? CTL_EXIT_VERIFY_FAILED
                                                             : CTL_EXIT_DEVICE_ERROR;
                err << "lx40ctl: " << outcome.problem << '\n';
            }
            // Whether a value the display acknowledged but reads back otherwise, or one it may
            // or may not hold, counts as written is for the reader to judge from the words.
            if (result.status == APP_WRITE_VERIFIED) {
                written << change.name;
            } else if (result.status == APP_WRITE_NOT_WRITTEN) {
                notWritten << change.name;
            } else {
                // One name is enough: an uncertain result also ends the writing, so there cannot
                // be a second.
                unknown = change.name;
            }
        } else {
            notWritten << change.name;
        }
        // The word must go into the report before the text output below, which replaces its
        // hyphens by spaces in place. JSON keeps "not-written", while the text line says "not
        // written".
        entry.insert(QStringLiteral("outcome"), word);
        report.append(entry);
        if (!options.json) {
            out << change.name << ": " << change.from << " -> " << change.to << "  "
                << word.replace(QLatin1Char('-'), QLatin1Char(' ')) << '\n';
            // Each line goes out as soon as its write is done, so the user sees progress, and what
            // is already on the display is known even if the program ends early.
            out.flush();
        }
    }
    // After a failure the names are sorted into written, uncertain and not written. With changes
    // A, B, C and B unconfirmed, this says A is written, B uncertain and C not written.
    if (status != CTL_EXIT_OK) {
        err << "lx40ctl: written and read back: "
            << (written.isEmpty() ? QStringLiteral("none") : written.join(QStringLiteral(", ")));
        if (!unknown.isEmpty()) {
            err << "; uncertain: " << unknown;
        }
        err << "; not written: "
            << (notWritten.isEmpty() ? QStringLiteral("none")
                                     : notWritten.join(QStringLiteral(", ")))
            << '\n';
        err.flush();
    }
    return status;
}

// Used for profiles, CSV files and drawn pages. From opening to renaming, every failure leaves the
// old file in place, and the message says whether there is one.
int CCtlProgram::ReplaceFileContents(const QString& file, const QByteArray& bytes)
{
    // All or nothing: a file cut short would be worse than none. QSaveFile writes a new file
    // beside the old one and renames it over the old one only once it is complete.
    QSaveFile saved(file);
    if (!saved.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        const QFileInfo existing(file);
        // A file that could itself be written makes the refusal puzzling. The obstacle is then
        // usually the directory, where the new file has to be created, so the message explains
        // that.
        if (existing.isFile() && existing.isWritable()) {
            return Fail(CTL_EXIT_USAGE,
                        QStringLiteral("cannot write %1: its directory %2 must be writable, since "
                                       "the file is replaced whole by a new one written beside "
                                       "it (%3)")
                            .arg(file, QDir::toNativeSeparators(existing.absolutePath()),
                                 saved.errorString()));
        }
        return Fail(CTL_EXIT_USAGE,
                    QStringLiteral("cannot write %1: %2").arg(file, saved.errorString()));
    }
    // Unbuffered, so that each write reports its own failure with the system's reason.
    QString reason;
    if (!CCtlLineWriter::WriteWhole(saved, bytes.constData(), bytes.size())) {
        reason = saved.errorString();
    } else {
        // The contents are sent to storage before the rename. Otherwise a power loss soon after
        // could leave the new name on a file whose data never arrived.
        CCtlSystem::SyncToStorage(saved, reason);
    }
    // The rename happens only if no reason for a failure has been noted, so an incomplete file
    // never takes the old one's place. From here on an empty reason means success.
    if (reason.isEmpty() && !saved.commit()) {
        reason = saved.errorString();
    }
    if (!reason.isEmpty()) {
        saved.cancelWriting();
        return Fail(CTL_EXIT_OUTPUT_FAILED,
                    QStringLiteral("cannot write %1: %2; %3")
                        .arg(file, reason,
                             QFileInfo::exists(file) ? QStringLiteral("it keeps its old contents")
                                                     : QStringLiteral("nothing was saved")));
    }
    return CTL_EXIT_OK;
}

// Empty bytes are how a drawing function reports failure. They have to be caught here, since
// writing them would replace a good file by an empty one.
int CCtlProgram::ReplacePages(const QString& file, const QByteArray& pages)
{
    // A drawing that failed leaves the file as it was.
    if (pages.isEmpty()) {
        return Fail(CTL_EXIT_OUTPUT_FAILED,
                    QStringLiteral("cannot draw the pages of %1; it is left as it was").arg(file));
    }
    return ReplaceFileContents(file, pages);
}

// The file name is checked before the display is opened, while the file itself is not touched
// until the whole table has been read and the profile built. A display lost halfway therefore
// leaves an older profile intact.
int CCtlProgram::Save()
{
    const QString& file = options.arguments.first();
    if (file.isEmpty()) {
        return Fail(CTL_EXIT_USAGE, QStringLiteral("no file name given (- writes the profile to "
                                                   "standard output)"));
    }
    std::unique_ptr<CAppDisplaySession> session;
    const int status = OpenDisplayWithTable(session);
    if (status != CTL_EXIT_OK) {
        return status;
    }
    const QByteArray profile = CCtlProfile::Build(*session, QDateTime::currentDateTime());
    // With "-" the profile is the whole output. No summary follows, in JSON or as text, because it
    // would end up in the same stream and spoil the profile.
    if (file == STDIO_NAME) {
        WriteBytes(profile);
        return CTL_EXIT_OK;
    }
    const int written = ReplaceFileContents(file, profile);
    if (written != CTL_EXIT_OK) {
        return written;
    }
    const QString serial = session->Identity().GetSerialText();
    if (options.json) {
        PrintJson(QJsonObject{{QStringLiteral("file"), file},
                              {QStringLiteral("serial"), serial},
                              {QStringLiteral("parameterCount"), session->Table().Count()}});
    } else {
        out << "saved " << session->Table().Count() << " parameters of " << serial << " to " << file
            << '\n';
    }
    return CTL_EXIT_OK;
}

// Reads a whole profile into memory, within a limit. Every failure counts as wrong usage, since no
// display has been touched yet. Messages name the source as "standard input" where the argument
// was "-".
int CCtlProgram::ReadProfileBytes(const QString& file, QByteArray& bytes)
{
    if (file.isEmpty()) {
        return Fail(CTL_EXIT_USAGE,
                    QStringLiteral("no profile file given (- reads it from standard input)"));
    }
    const bool standardInput = file == STDIO_NAME;
    const QString name = standardInput ? QStringLiteral("standard input") : file;
    QFile input(file);
    if (!standardInput && QFileInfo(file).isDir()) {
        return Fail(CTL_EXIT_USAGE, QStringLiteral("%1 is a directory, not a profile").arg(file));
    }
    if (!(standardInput ? input.open(stdin, QIODevice::ReadOnly)
                        : input.open(QIODevice::ReadOnly))) {
        return Fail(CTL_EXIT_USAGE,
                    QStringLiteral("cannot read %1: %2").arg(name, input.errorString()));
    }
    // One byte more than a profile may have tells a larger input from one of exactly that size,
    // without reading what never ends (/dev/zero) or is too large to hold.
    bytes.clear();
    // A pipe may deliver its data in pieces, so reading goes on until an empty piece or until one
    // byte beyond the limit. If 1000 bytes are already held, the next read asks for at most the
    // limit minus 999.
    while (bytes.size() <= MAX_PROFILE_BYTES) {
        const QByteArray chunk = input.read(MAX_PROFILE_BYTES + 1 - bytes.size());
        if (chunk.isEmpty()) {
            break;
        }
        bytes += chunk;
    }
    // An empty piece means either the end or a failure. Only the error state tells them apart, and
    // without this test a profile cut short could be passed on as complete.
    if (input.error() != QFileDevice::NoError) {
        return Fail(CTL_EXIT_USAGE,
                    QStringLiteral("cannot read %1: %2").arg(name, input.errorString()));
    }
    if (bytes.size() > MAX_PROFILE_BYTES) {
        return Fail(CTL_EXIT_USAGE, QStringLiteral("%1 is larger than %2 KiB: not a profile")
                                        .arg(name)
                                        .arg(MAX_PROFILE_BYTES / 1024));
    }
    return CTL_EXIT_OK;
}

// Compares a profile with the display and writes only what differs. The file and the names in
// --only and --exclude are checked before a display is opened, and every entry is judged before
// the first write. A single problem is enough to write nothing.
int CCtlProgram::Apply()
{
    const QString& file = options.arguments.first();
    QByteArray bytes;
    int status = ReadProfileBytes(file, bytes);
    if (status != CTL_EXIT_OK) {
        return status;
    }
    ctl_profile_t profile;
    QString problem;
    if (!CCtlProfile::Parse(bytes, profile, problem)) {
        return Fail(CTL_EXIT_USAGE, QStringLiteral("%1: %2").arg(file, problem));
    }
    // Names in --only and --exclude that the profile does not hold are typing mistakes.
    for (const QStringList* names : {&options.only, &options.exclude}) {
        QStringList strangers;
        for (const QString& name : *names) {
            bool held = false;
            for (const ctl_profile_entry_t& entry : profile.entries) {
                held = held || Named({name}, entry);
            }
            if (!held) {
                strangers << name;
            }
        }
        if (!strangers.isEmpty()) {
            return Fail(CTL_EXIT_USAGE, QStringLiteral("--%1 names %2, which %3 does not hold")
                                            .arg(names == &options.only ? QStringLiteral("only")
                                                                        : QStringLiteral("exclude"),
                                                 strangers.join(QStringLiteral(", ")), file));
        }
    }

    std::unique_ptr<CAppDisplaySession> session;
    status = OpenDisplayWithTable(session);
    if (status != CTL_EXIT_OK) {
        return status;
    }
    const QString serial = session->Identity().GetSerialText();
    const QString firmware = CSystemInfo::VersionText(session->Identity().GetSwVersion());
    // Values mean what one firmware makes of them; another may read them otherwise.
    if (!profile.firmware.isEmpty() && profile.firmware != firmware && !options.force) {
        return Fail(CTL_EXIT_USAGE,
                    QStringLiteral("%1 is a profile of firmware %2, but %3 has firmware %4; "
                                   "--force applies it all the same; nothing written")
                        .arg(file, profile.firmware, serial, firmware));
    }

    // Each entry to the parameter of the same name (by index for an entry without one).
    const CParameterList& table = session->Table();
    QStringList missing;
    QStringList readOnly;
    QStringList leftOut;
    QStringList problems;
    std::set<int> targets;
    std::vector<ctl_change_t> changes;
    int unchanged = 0;
    for (const ctl_profile_entry_t& entry : profile.entries) {
        // Without --only every entry is considered. An entry named in both lists is left out,
        // since --exclude is tested regardless of --only.
        if ((!options.only.isEmpty() && !Named(options.only, entry)) ||
            Named(options.exclude, entry)) {
            continue;
        }
        int index = -1;
        QString label = entry.name;
        if (entry.name.isEmpty()) {
            label = QString::number(entry.index);
            index = entry.index < table.Count() ? entry.index : -1;
        } else {
            QString unused;
            // Resolve also accepts digits as an index, as is right for the command line. An entry
            // named "7" would get parameter 7 that way, which the name comparison below undoes.
            // The problem text is dropped because missing entries are collected and reported
            // together.
            index = Resolve(table, entry.name, unused);
            // A name is a name: digits in a profile never stand for an index.
            if (index >= 0 && table.At(index)->name.compare(entry.name, Qt::CaseInsensitive) != 0) {
                index = -1;
            }
        }
        if (index < 0) {
            missing << label;
            continue;
        }
        // Two entries can meet at one parameter through names that differ in letter case, or
        // through a name and an index. The index is recorded before the other tests, so a second
        // entry is caught even when the first needed no change.
        if (!targets.insert(index).second) {
            problems
                << QStringLiteral("%1: a second profile entry for the same parameter").arg(label);
            continue;
        }
        const CParameter& parameter = *table.At(index);
        // A differing type suggests that the value was stored under another meaning or width.
        // Entries that give no type carry -1 and skip this test.
        if (entry.type >= 0 && entry.type != parameter.type && !options.force) {
            problems << QStringLiteral("%1: type %2 in the profile, but type %3 on the display "
                                       "(--force applies it all the same)")
                            .arg(Label(table, index))
                            .arg(entry.type)
                            .arg(parameter.type);
            continue;
        }
        const int current = CAppSettingsTable::StoredValue(index, parameter);
        const app_setting_t* setting = CAppSettingsTable::Find(index);
        // Equality is tested first, so a read-only or calibration parameter that already matches
        // counts as unchanged and is not listed as left alone. The order of the branches below
        // decides under which heading a parameter appears.
        if (current == entry.value) {
            // Counted for the summary only. Equal values are not sent, so applying the same
            // profile a second time writes nothing.
            ++unchanged;
        } else if (setting != nullptr && setting->calibration && profile.serial != serial &&
                   !options.includeCalibration) {
            // A calibration of one unit's own microphone means nothing for another's.
            leftOut << Label(table, index);
        } else if (!parameter.IsWritable()) {
            readOnly << Label(table, index);
        } else {
            // Checked even though the value came from a display, since a profile can be edited by
            // hand or come from another firmware.
            const QString why = CAppSettingsTable::CheckValue(index, parameter, entry.value);
            if (!why.isEmpty()) {
                problems << Label(table, index) + QStringLiteral(": ") + why;
            } else {
                changes.push_back({index, Label(table, index), current, entry.value});
            }
        }
    }
    // Parameters the display lacks become one problem, placed first. With --skip-unknown they are
    // only listed later, under "skipped".
    if (!missing.isEmpty() && !options.skipUnknown) {
        problems.prepend(
            QStringLiteral("the display has no parameter %1 (its table has %2 entries); "
                           "--skip-unknown applies the rest")
                .arg(missing.join(QStringLiteral(", ")))
                .arg(table.Count()));
    }
    // All problems are printed together so that the user can deal with them in one go. This is the
    // last exit before the display is changed.
    if (!problems.isEmpty()) {
        for (const QString& line : problems) {
            err << "lx40ctl: " << file << ": " << line << '\n';
        }
        return Fail(CTL_EXIT_USAGE, QStringLiteral("nothing written"));
    }

    QJsonArray report;
    // A dry run passes through every check above and differs only here. Its entries have the same
    // keys as a real report up to "outcome", but no "readBack", since nothing was sent.
    if (options.dryRun) {
        for (const ctl_change_t& change : changes) {
            report.append(QJsonObject{{QStringLiteral("index"), change.index},
                                      {QStringLiteral("name"), change.name},
                                      {QStringLiteral("from"), change.from},
                                      {QStringLiteral("to"), change.to},
                                      {QStringLiteral("outcome"), QStringLiteral("would-write")}});
            if (!options.json) {
                out << change.name << ": " << change.from << " -> " << change.to
                    << "  would be written\n";
            }
        }
    } else {
        status = WriteChanges(*session, changes, report);
    }

    // WriteChanges and the dry run fill the same report, so JSON has one shape for both, with
    // "dryRun" telling them apart. After a failed write it is printed as well, with "ok" false.
    if (options.json) {
        PrintJson(QJsonObject{{QStringLiteral("ok"), status == CTL_EXIT_OK},
                              {QStringLiteral("dryRun"), options.dryRun},
                              {QStringLiteral("serial"), serial},
                              {QStringLiteral("path"), session->DevicePath()},
                              {QStringLiteral("profileSerial"), profile.serial},
                              {QStringLiteral("profileTaken"), profile.taken},
                              {QStringLiteral("profileFirmware"), profile.firmware},
                              {QStringLiteral("changes"), report},
                              {QStringLiteral("unchanged"), unchanged},
                              {QStringLiteral("skipped"), QJsonArray::fromStringList(missing)},
                              {QStringLiteral("readOnly"), QJsonArray::fromStringList(readOnly)},
                              {QStringLiteral("leftOut"), QJsonArray::fromStringList(leftOut)}});
        return status;
    }
    if (!missing.isEmpty()) {
        out << "skipped, the display has no such parameter: " << missing.join(QStringLiteral(", "))
            << '\n';
    }
    if (!readOnly.isEmpty()) {
        out << "left as they are, read-only: " << readOnly.join(QStringLiteral(", ")) << '\n';
    }
    if (!leftOut.isEmpty()) {
        out << "left out, the microphone calibration of "
            << (profile.serial.isEmpty() ? QStringLiteral("another unit") : profile.serial) << ": "
            << leftOut.join(QStringLiteral(", ")) << " (--include-calibration copies it)\n";
    }
    // The closing count is printed only on success. After a failure WriteChanges has already said
    // on standard error what was written, and the number of planned changes would be misleading.
    if (status == CTL_EXIT_OK) {
        const QString origin = Origin(profile);
        out << (options.dryRun ? "would change " : "changed ") << changes.size() << ", "
            << unchanged << " already equal, on " << serial
            << (origin.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(origin)) << '\n';
    }
    return status;
}

// Needs the claim like any other request, so it is refused while another lx40ctl holds the
// display. The answer confirms that the test was started, not how it ended.
int CCtlProgram::LampTest()
{
    std::unique_ptr<CAppDisplaySession> session;
    const int status = OpenDisplay(false, session);
    if (status != CTL_EXIT_OK) {
        return status;
    }
    // Only ever switched on, as the window does; the display ends the test itself.
    if (!session->LampTest(1)) {
        return Fail(CTL_EXIT_DEVICE_ERROR,
                    QStringLiteral("the display did not start the lamp test"));
    }
    if (options.json) {
        PrintJson(QJsonObject{{QStringLiteral("ok"), true}});
    } else {
        out << "lamp test started on " << session->Identity().GetSerialText() << '\n';
    }
    return CTL_EXIT_OK;
}

// Claims the display only long enough to learn its identity and filter, then listens. If another
// program holds the claim, monitoring still runs, but without the identity line and with an
// unknown filter until the display reports one.
int CCtlProgram::Monitor()
{
    std::unique_ptr<CAppDisplaySession> session;
    const int status = OpenDisplay(true, session);
    if (status != CTL_EXIT_OK) {
        return status;
    }
    ctl_monitor_settings_t settings;
    settings.json = options.json;
    settings.csvPath = options.csvPath;
    settings.leqMs = options.leqMs;
    settings.durationMs = options.durationMs;
    // The weighting from the first reading on, not only once the display reports a change of
    // its filter.
    settings.filterCode = ReadFilterCode(*session);
    // Listening needs no claim: another lx40ctl may configure the display meanwhile.
    session->ReleaseClaim();
    CCtlMonitor monitor(*session, settings, out, err);
    // The CSV file is opened before anything is announced, so a path that cannot be written ends
    // the command before monitoring begins.
    if (!monitor.OpenCsv()) {
        return CTL_EXIT_USAGE;
    }
    // Standard error takes this line because standard output carries the readings. The identity is
    // missing when the display is in use elsewhere, and then there is no serial to name.
    if (session->HasIdentity()) {
        err << "lx40ctl: monitoring " << session->Identity().GetSerialText() << " at "
            << session->DevicePath() << "; Ctrl-C ends\n";
        err.flush();
    }
    const int result = monitor.Run();
    // Its reader stops before the monitor it calls into goes.
    session.reset();
    return result;
}

// Collects the settings and hands the work to the logger. Rule and option errors are found before
// the database or a display is touched, since a log meant to run unattended should fail at once if
// it is to fail.
int CCtlProgram::Log()
{
    ctl_log_settings_t settings;
    settings.dbPath = options.dbPath.isEmpty() ? CLogDatabase::DefaultPath() : options.dbPath;
    settings.keepMs = options.keepMs;
    // Without the option the default in the settings record stays, so zero here means "not given".
    if (options.keepReadingsMs > 0) {
        settings.keepReadingsMs = options.keepReadingsMs;
    }
    settings.version = QStringLiteral(LX40_VERSION);
    const int ruleStatus = GivenRule(settings.rule, settings.hasRule);
    if (ruleStatus != CTL_EXIT_OK) {
        return ruleStatus;
    }
    // Without a limit there is nothing that could be reached and the command would never run. It
    // is refused now so that the user does not wait for it.
    if (!options.onLimit.isEmpty() && !(settings.hasRule && settings.rule.hasLimit)) {
        return Fail(CTL_EXIT_USAGE, QStringLiteral("--on-limit needs a rule with a limit"));
    }
    settings.offsetDb = options.offsetDb;
    settings.json = options.json;
    settings.onLimit = options.onLimit;
    // Gives the logger a way to find the display, which it can use again after a replug. The
    // function holds a pointer to this program, so it must not be called after the program has
    // ended. It passes a problem pointer so that messages reach the logger and not standard error.
    const CCtlLogger::Finder finder =
        [this](const std::function<void(CAppDisplaySession&)>& connect,
               std::unique_ptr<CAppDisplaySession>& session, int& filterCode, QString& problem) {
            const int status = OpenDisplay(true, session, connect, &problem);
            if (status != CTL_EXIT_OK) {
                // OpenDisplay may have set the session before a later step failed. Dropping it
                // closes the display, so the next attempt starts from nothing.
                session.reset();
                return status;
            }
            filterCode = ReadFilterCode(*session);
            // Listening needs no claim: another lx40ctl may configure the display meanwhile.
            session->ReleaseClaim();
            return CTL_EXIT_OK;
        };
    CCtlLogger logger(settings, finder, out, err);
    int status = CTL_EXIT_OK;
    // Open puts its reason into the status, which is returned unchanged. Run is reached only once
    // everything it needs is open.
    if (!logger.Open(status)) {
        return status;
    }
    return logger.Run();
}

// Builds the rule from --rule and the options that change it. hasRule is false when none was
// given, and rule is then left untouched, so callers must look at hasRule first. Log then keeps
// readings without a rule, and Report uses the rule each evening was logged with.
int CCtlProgram::GivenRule(log_rule_t& rule, bool& hasRule)
{
    // The offset is not among these: it corrects the levels and does not make a rule, so --offset
    // alone leaves hasRule false.
    const bool changed = options.periodMs > 0 || options.rolling || options.hasLimit ||
                         options.hasTiers || options.hasWeighting;
    hasRule = !options.ruleName.isEmpty() || changed;
    if (!hasRule) {
        return CTL_EXIT_OK;
    }
    rule = CLogRules::Unnamed();
    if (!options.ruleName.isEmpty()) {
        const log_rule_t* preset = CLogRules::Find(options.ruleName);
        if (preset == nullptr) {
            return Fail(CTL_EXIT_USAGE, QStringLiteral("there is no rule \"%1\" ('lx40ctl rules' "
                                                       "lists them)")
                                            .arg(options.ruleName));
        }
        // A copy, so that the changes below do not alter the preset. With --rule and --limit 95,
        // for example, the preset keeps its own limit, the copy gets 95, and its source says that
        // it was changed.
        rule = *preset;
        if (changed) {
            rule.source += QStringLiteral("; changed on the command line");
        }
    }
    if (options.periodMs > 0) {
        // Options hold milliseconds and rules whole seconds, so a part of a second is dropped:
        // 900000 becomes 900, and 1500 becomes 1.
        rule.periodS = options.periodMs / 1000;
    }
    if (options.rolling) {
        rule.rolling = true;
        rule.stepS = options.rollingStepMs / 1000;
    }
    if (options.hasLimit) {
        rule.hasLimit = true;
        rule.limitDb = options.limitDb;
    }
    if (options.hasTiers) {
        // Tiers from the command line replace those of the preset and are not added to them. They
        // carry no text of their own.
        rule.tiers.clear();
        for (double level : options.tiers) {
            rule.tiers.push_back({level, QString()});
        }
    }
    if (options.hasWeighting) {
        rule.weighting = options.weighting;
    }
    // The finished rule is checked as a whole, because parts that are each acceptable may not fit
    // together, such as a new period with a preset's other values.
    const QString problem = CLogRules::Check(rule);
    if (!problem.isEmpty()) {
        return Fail(CTL_EXIT_USAGE, problem);
    }
    return CTL_EXIT_OK;
}

// Needs neither a display nor a database. In JSON each rule is made by the function shared with
// the report, so both describe a rule in the same form.
int CCtlProgram::Rules()
{
    if (options.json) {
        QStringList rules;
        for (const log_rule_t& rule : CLogRules::Presets()) {
            rules << CCtlReport::RuleJson(rule);
        }
        out << CCtlJson::Array(rules) << '\n';
        return CTL_EXIT_OK;
    }
    for (const log_rule_t& rule : CLogRules::Presets()) {
        out << rule.name << "\n    " << rule.source << "\n    " << CLogRules::Describe(rule)
            << "\n";
    }
    out << "\nPresets from public descriptions of the rules: check them against the rule that "
           "binds you,\nand change any part with --period, --rolling, --limit, --tiers and "
           "--weighting after\n--rule, or give a rule of your own with them alone. They are not "
           "legal advice. A rule\nthat names no kind of period is rolling, every second: that "
           "holds every window of the\nclock too. --offset adds the correction from the "
           "measuring point to the loudest\naudience place to every level.\n";
    return CTL_EXIT_OK;
}

// Must be called before Report runs with --pdf or --png. The drawing functions come from outside,
// so this code does not itself depend on what draws the pages.
void CCtlProgram::SetPageDrawer(const ctl_page_drawer_t& drawer)
{
    pageDrawer = drawer;
}

// Tells before the run whether pages will be drawn, so that the caller can prepare for drawing
// only when it is needed. Arguments that do not parse give false, and Run then reports the error.
bool CCtlProgram::NeedsGui(const QStringList& arguments)
{
    ctl_options_t parsed;
    QString error;
    return CCtlOptions::Parse(arguments, Commands(), parsed, error) && parsed.command != nullptr &&
           parsed.command->handler == &CCtlProgram::Report &&
           (!parsed.pdfPath.isEmpty() || !parsed.pngPath.isEmpty());
}

// Turns the text of --from or --to into seconds since 1970 in UTC. The end flag decides which side
// of an evening a date stands for, so the same date in both options covers exactly that evening.
// On failure it prints the message itself and leaves utcS as it was.
int CCtlProgram::ParseTime(const CLogTimeZone& zone, const QString& text, bool end, qint64& utcS)
{
    // A date alone is the evening of that date: from its noon, or to the next.
    static const QRegularExpression dateAlone(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d$"));
    // A text shaped like a date but naming none, such as 2026-02-30, gives an invalid date and
    // goes on to be tried as a time.
    const QDate date =
        dateAlone.match(text).hasMatch() ? QDate::fromString(text, Qt::ISODate) : QDate();
    if (date.isValid()) {
        // Noon of the date in the report's zone serves as a point inside the wanted evening.
        // EveningStart and EveningEnd turn it into the borders, so a day that is longer or shorter
        // through a clock change is left to the zone.
        const qint64 noon = QDateTime(date, QTime(12, 0), zone.Zone()).toSecsSinceEpoch();
        utcS = end ? zone.EveningEnd(zone.EveningStart(noon)) : zone.EveningStart(noon);
        return CTL_EXIT_OK;
    }
    QString written = text;
    // ISO 8601 puts a "T" between date and time, while people write a space. After this both forms
    // are read alike.
    written.replace(QLatin1Char(' '), QLatin1Char('T'));
    QDateTime time = QDateTime::fromString(written, Qt::ISODate);
    // A text with an offset or "Z" is already a fixed moment and must not be moved. One without is
    // read by Qt in the computer's local time, so its date and time are placed in the report's
    // zone instead.
    if (time.isValid() && time.timeSpec() == Qt::LocalTime) {
        // Without an offset, the time of the report's zone.
        time = QDateTime(time.date(), time.time(), zone.Zone());
    }
    if (!time.isValid()) {
        return Fail(CTL_EXIT_USAGE,
                    QStringLiteral("--%1 takes a date (2026-12-16: its evening) or "
                                   "a time (2026-12-16 18:30, with an offset or "
                                   "Z, or in local time), not \"%2\"")
                        .arg(end ? QStringLiteral("to") : QStringLiteral("from"), text));
    }
    utcS = time.toSecsSinceEpoch();
    return CTL_EXIT_OK;
}

// Goes from options to evenings to output. It chooses the evenings, builds each one with its rule,
// and then writes the files and standard output asked for. The database is opened for reading
// only, and no display is needed.
int CCtlProgram::Report()
{
    const QString dbPath = options.dbPath.isEmpty() ? CLogDatabase::DefaultPath() : options.dbPath;
    CLogDatabase database;
    if (database.Open(dbPath, CLogDatabase::READ) != LOG_OPEN_OK) {
        return Fail(CTL_EXIT_USAGE, database.ErrorText());
    }
    log_rule_t givenRule;
    bool hasRule = false;
    int status = GivenRule(givenRule, hasRule);
    if (status != CTL_EXIT_OK) {
        return status;
    }
    ctl_report_t report;
    report.logPath = dbPath;
    report.zone = CLogTimeZone::System();
    report.version = QStringLiteral(LX40_VERSION);
    report.madeAt = QDateTime::currentDateTime();
    // These stand for "no limit" on either side. An eighth of the 64-bit range lies far beyond any
    // real date and still leaves room to add or subtract days without overflow.
    qint64 fromS = std::numeric_limits<qint64>::min() / 8;
    qint64 toS = std::numeric_limits<qint64>::max() / 8;
    // ParseTime has already printed its message, so only the status is returned here. If --from is
    // wrong, --to is not looked at.
    if ((!options.from.isEmpty() && ParseTime(report.zone, options.from, false, fromS) != 0) ||
        (!options.to.isEmpty() && ParseTime(report.zone, options.to, true, toS) != 0)) {
        return CTL_EXIT_USAGE;
    }
    if (fromS >= toS) {
        return Fail(CTL_EXIT_USAGE, QStringLiteral("--from must come before --to"));
    }
    CLogReport builder(database, report.zone);
    std::vector<qint64> starts;
    // With neither option the evening that holds the last logged second is taken, whenever that
    // was, and not the evening of today. An empty log leaves the list empty and is no error at
    // this point.
    if (options.from.isEmpty() && options.to.isEmpty()) {
        qint64 last = 0;
        bool found = false;
        if (!database.LastSecond(toS, last, found)) {
            return Fail(CTL_EXIT_USAGE, database.ErrorText());
        }
        if (found) {
            starts.push_back(report.zone.EveningStart(last));
        }
    } else if (!builder.Evenings(fromS, toS, starts)) {
        return Fail(CTL_EXIT_USAGE, database.ErrorText());
    }
    const qint64 nowS = QDateTime::currentSecsSinceEpoch();
    for (qint64 start : starts) {
        // Each evening under the rule and offset it was logged with, unless told otherwise.
        log_rule_t rule = hasRule ? givenRule : CLogRules::Unnamed();
        double offsetDb = options.offsetDb;
        bool logged = false;
        if (!hasRule) {
            double loggedOffset = 0.0;
            // The log is asked in milliseconds, while evenings are kept in seconds, hence the
            // factor 1000. The end of the evening is used, so a rule set during that evening can
            // be found as well.
            if (!builder.LoggedRule(report.zone.EveningEnd(start) * 1000, rule, loggedOffset,
                                    logged)) {
                return Fail(CTL_EXIT_USAGE, database.ErrorText());
            }
            if (!logged) {
                rule = CLogRules::Unnamed();
            } else if (!options.hasOffset) {
                // An offset on the command line wins over the logged one, also when the rule
                // itself comes from the log.
                offsetDb = loggedOffset;
            }
        }
        log_evening_t evening;
        if (!builder.Build(start, fromS, toS, nowS, rule, offsetDb, evening)) {
            return Fail(CTL_EXIT_USAGE, database.ErrorText());
        }
        // These tell the output where rule and offset came from. The offset counts as logged only
        // if a logged rule was found and --offset was not given.
        evening.ruleLogged = logged;
        evening.offsetLogged = logged && !options.hasOffset;
        // Evenings without a reading are dropped, so the page counts and the picture names below
        // depend only on evenings that have something to show.
        if (!evening.seconds.empty()) {
            report.evenings.push_back(std::move(evening));
        }
    }
    // A remark, not a failure: the report goes on and its status stays a success. The words about
    // the time asked are left out when no time was given and nothing was found to start from.
    if (report.evenings.empty()) {
        err << "lx40ctl: " << dbPath << " holds no readings"
            << (starts.empty() && options.from.isEmpty() && options.to.isEmpty()
                    ? QString()
                    : QStringLiteral(" in the time asked"))
            << '\n';
        err.flush();
    }

    QStringList written;
    // The pdf function is tested for both options, so a drawer must be set with both functions
    // together. This comes before the first file is written.
    if ((!options.pdfPath.isEmpty() || !options.pngPath.isEmpty()) && pageDrawer.pdf == nullptr) {
        return Fail(CTL_EXIT_USAGE, QStringLiteral("this lx40ctl draws no pages"));
    }
    if (!options.pdfPath.isEmpty() && !report.evenings.empty()) {
        status = ReplacePages(options.pdfPath, pageDrawer.pdf(report));
        if (status != CTL_EXIT_OK) {
            return status;
        }
        written << QStringLiteral("%1 (%2 %3)")
                       .arg(options.pdfPath)
                       .arg(report.evenings.size())
                       .arg(report.evenings.size() == 1 ? QStringLiteral("page")
                                                        : QStringLiteral("pages"));
    }
    for (size_t evening = 0; !options.pngPath.isEmpty() && evening < report.evenings.size();
         ++evening) {
        // One picture an evening: with several, each named by its evening.
        QString file = options.pngPath;
        // A single evening keeps the name as given. With several, "out.png" becomes
        // "out-2024-05-01.png" and so on in the same directory, and a name without a suffix gets
        // just the date. The date is the one on which the evening starts in the report's zone.
        if (report.evenings.size() > 1) {
            const QFileInfo info(file);
            const QString date =
                report.zone.Local(report.evenings[evening].startS).date().toString(Qt::ISODate);
            file = info.dir().filePath(
                info.completeBaseName() + QLatin1Char('-') + date +
                (info.suffix().isEmpty() ? QString() : QLatin1Char('.') + info.suffix()));
        }
        // A failure ends the report here, and pictures already written stay where they are.
        status = ReplacePages(file, pageDrawer.png(report, evening));
        if (status != CTL_EXIT_OK) {
            return status;
        }
        written << file;
    }
    // A CSV path of "-" means standard output and is handled below, so that it is not taken for a
    // file of that name.
    const bool csvToFile = !options.csvPath.isEmpty() && options.csvPath != STDIO_NAME;
    if (csvToFile) {
        status = ReplaceFileContents(options.csvPath, CCtlReport::Csv(report).toUtf8());
        if (status != CTL_EXIT_OK) {
            return status;
        }
        written << options.csvPath;
    }
    // Standard output carries one thing: JSON if asked for, else CSV for "-", else the text
    // report, and if files were written just their names. With --json the files are still written
    // but not listed, as that line would spoil the document.
    if (options.json) {
        WriteBytes(CCtlReport::Json(report).toUtf8());
    } else if (options.csvPath == STDIO_NAME) {
        WriteBytes(CCtlReport::Csv(report).toUtf8());
    } else if (written.isEmpty()) {
        WriteBytes(CCtlReport::Text(report).toUtf8());
    } else {
        out << "wrote " << written.join(QStringLiteral(", ")) << '\n';
    }
    return CTL_EXIT_OK;
}
