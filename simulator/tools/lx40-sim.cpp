// SPDX-License-Identifier: GPL-3.0-or-later
// lx40-sim: a simulated LX-40 on the running kernel. The firmware model becomes a real HID
// device through /dev/uhid, so any program (lx40-config among them) finds it as /dev/hidrawN,
// until the simulator is stopped with Ctrl-C or SIGTERM. It can unplug and replug the device on
// a schedule, on SIGUSR1/SIGUSR2 or on commands read from stdin, and shows the firmware's
// misbehaviour switches.
#include "simulator/CSimUhidTransport.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/signalfd.h>
#include <unistd.h>

namespace {

// Runs the firmware model as a command-line program and ties its plug state to signals, stdin and
// timers. main blocks the signals, reads the options, opens the log and the transport, starts the
// firmware and hands over to CSimulatorRun::Run. That loop waits in poll with a timeout taken from
// the next deadline and does its plugging and unplugging on the main thread, so its own state
// needs no lock. Transport events take another path, through the observer into CLog, which locks
// for itself. An unplug made by the firmware is found by comparing wasPlugged with the transport's
// state.
constexpr int EXIT_USAGE = 2;
// Returned when the transport cannot open its device, so a script can tell this from a bad option
// (2) and from other failures (1).
constexpr int EXIT_NO_UHID = 3;
// How long a started device may take to show up as a hidraw node before it is reported.
constexpr int NODE_REPORT_TIMEOUT_MS = 2000;
// Wait between lookups of a new node; four times this, 200 ms, is the longest wait while plugged
// in.
constexpr int NODE_POLL_MS = 50;

using Clock = std::chrono::steady_clock;

// Filled by ParseOptions and only read afterwards. CSimulatorRun keeps a reference to it, so it
// has to live as long as the run does.
struct sim_options_t
{
    std::string device = CSimUhidTransport::DEFAULT_DEVICE;
    std::string logPath;
    bool logInput = false;
    // The option accepts 0 to 86400000, so -1 can only mean that it was left out; 0 asks for an
    // unplug right after the plug-in.
    long unplugAfterMs = -1; // after every plug-in; -1 = never
    long replugAfterMs = -1; // after every unplug; -1 = never
    bool quiet = false;
    sim_display_config_t config;
};

// Serialises log lines from the transport's threads; every line is flushed, so a reader of the
// file sees it at once.
class CLog
{
public:
    ~CLog()
    {
        // stdout belongs to the process and is left open.
        if (file && file != stdout) {
            std::fclose(file);
        }
    }
    bool Open(const std::string& path)
    {
        // Must run before other threads can call Line, which reads file without taking the lock.
        // On failure errno still holds fopen's reason, which main prints.
        file = path == "-" ? stdout : std::fopen(path.c_str(), "w");
        return file != nullptr;
    }
    void Line(const char* what, const CSimFirmware::Report& report = CSimFirmware::Report())
    {
        // With no log opened, each call ends here, so callers need not check whether logging is
        // on.
        if (!file) {
            return;
        }
        std::lock_guard<std::mutex> lock(mutex);
        // Taken under the lock, so times never run backwards from one line to the next. A report
        // 00 05 02 00 received 1.5 s after the start is written as "1500 out 00 05 02 00"; an
        // event without a report has just the time and the name.
        const long long ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
        std::fprintf(file, "%lld %s", ms, what);
        for (std::uint8_t byte : report) {
            std::fprintf(file, " %02x", byte);
        }
        std::fputc('\n', file);
        std::fflush(file);
    }

private:
    std::mutex mutex;
    std::FILE* file = nullptr;
    // A steady clock, so setting the system time does not shift the times in the log.
    const Clock::time_point start = Clock::now();
};

// Leaves value untouched when the text is no number or lies outside the limits, both of which are
// themselves accepted.
bool ParseNumber(const QString& text, long minimum, long maximum, long& value)
{
    bool ok = false;
    // Base 0 also takes a leading 0 as octal: "0x1F" gives 31 and "010" gives 8.
    const long parsed = text.toLong(&ok, 0); // 0x.. for hexadecimal
    if (!ok || parsed < minimum || parsed > maximum) {
        return false;
    }
    value = parsed;
    return true;
}

// Reads the command line; false (with a message printed) on a bad one.
bool ParseOptions(const QCoreApplication& app, sim_options_t& o)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        "A simulated LX-40 sound level display on the running kernel, made through /dev/uhid.\n"
        "Runs until Ctrl-C or SIGTERM. SIGUSR1 unplugs the display, SIGUSR2 plugs it in again;\n"
        "the same as the commands 'unplug', 'replug' and 'quit' on stdin ('status' shows it).");
    parser.addHelpOption();
    parser.addVersionOption();
    struct option_t
    {
        const char* name;
        const char* value; // null: a switch
        const char* help;
    };
    // The names here have to match the strings given to isSet, value and number below; the parser
    // does not find an option under a name it was not given.
    const option_t list[] = {
        {"device", "path", "The uhid device (default /dev/uhid)."},
        {"log", "file", "Log plug events and every output report received, in hex ('-': stdout)."},
        {"log-input", nullptr, "Log every input report sent as well."},
        {"quiet", nullptr, "Print nothing but errors."},
        {"unplug-after", "ms", "Unplug this long after every plug-in."},
        {"replug-after", "ms", "Plug in again this long after every unplug."},
        {"serial", "text", "Serial number (HID_UNIQ)."},
        {"sw-version", "n", "Software version byte of the identity record (23 shows as 2.3)."},
        {"table-size", "n", "Entries in the parameter table (0 ... 256; default 12)."},
        {"input-length", "n", "Input report length with the report ID byte (default 65)."},
        {"output-length", "n", "Output report length with the report ID byte (default 65)."},
        {"enforce-ranges", nullptr, "Refuse set requests outside a parameter's range."},
        {"filter-with-level", nullptr, "Report the filter ahead of every level event."},
        {"no-heartbeat", nullptr, "Send no heartbeat events."},
        {"fault-command", "code", "Reply faults below apply only to this command code."},
        {"fault-argument", "byte", "... and only to this argument byte."},
        {"no-reply", nullptr, "Leave requests unanswered."},
        {"reply-delay", "ms", "Answer requests this much later."},
        {"wrong-status", "byte", "Answer with this status instead of the real one."},
        {"wrong-echo", nullptr, "Answer with another command code."},
        {"unplug-on-request", nullptr, "Unplug instead of answering a request."},
        {"identity", "fault", "Misshaped identity reply: refused, short or long."},
        {"descriptor", "fault",
         "Misshaped parameter descriptors: short, no-name, no-terminator or oversize."},
        {"descriptor-index", "n", "... only for this parameter index."},
        {"block-length-delta", "n", "Block replies carry this many bytes more (or fewer)."},
        {"flood", "n", "Send n extra event reports on every clock step."},
    };
    for (const option_t& entry : list) {
        // Naming a value makes the parser demand one after the option; without it the option is a
        // plain switch.
        parser.addOption(entry.value ? QCommandLineOption(entry.name, entry.help, entry.value)
                                     : QCommandLineOption(entry.name, entry.help));
    }
    parser.process(app); // exits on --help and on unknown options

    // An option that was not given counts as success and leaves value alone. Callers therefore
    // load the default into value first and can store it afterwards without asking whether the
    // option was set.
    auto number = [&parser](const char* name, long minimum, long maximum, long& value) {
        if (!parser.isSet(name)) {
            return true;
        }
        if (ParseNumber(parser.value(name), minimum, maximum, value)) {
            return true;
        }
        std::fprintf(stderr, "lx40-sim: --%s wants a number from %ld to %ld\n", name, minimum,
                     maximum);
        return false;
    };
    sim_display_config_t& c = o.config;
    sim_faults_t& f = c.faults;
    // Scratch for the numbers whose fields are not long; it is reloaded before each use, or one
    // option's number would become the next one's default.
    long value = 0;
    // Once this is false, "ok && number(...)" skips further number checks, so at most one number
    // error is printed. The fault names below are still checked. Fields may be part filled by
    // then, which does no harm as main exits on false.
    bool ok = true;
    if (parser.isSet("device")) {
        o.device = parser.value("device").toStdString();
    }
    if (parser.isSet("log")) {
        o.logPath = parser.value("log").toStdString();
    }
    o.logInput = parser.isSet("log-input");
    o.quiet = parser.isSet("quiet");
    ok = ok && number("unplug-after", 0, 86400000, o.unplugAfterMs);
    ok = ok && number("replug-after", 0, 86400000, o.replugAfterMs);
    if (parser.isSet("serial")) {
        c.serialNumber = parser.value("serial").toStdU16String();
    }
    // The default byte 23 stands unless the option replaces it.
    value = c.identity[SIM_IDENTITY_SW_VERSION];
    ok = ok && number("sw-version", 0, 255, value);
    c.identity[SIM_IDENTITY_SW_VERSION] = static_cast<std::uint8_t>(value);
    // The table is rebuilt even without the option, with the default count of 12; 0 gives an empty
    // table.
    value = static_cast<long>(c.parameters.size());
    ok = ok && number("table-size", 0, SIM_MAX_PARAMETER_COUNT, value);
    c.parameters = SimDefaultParameters(static_cast<std::size_t>(value));
    // The lengths count the report ID byte; uhid carries at most 4096 data bytes.
    value = c.inputReportLength;
    // The lower limit of 4 keeps room for the report ID, command, argument and length bytes.
    ok = ok && number("input-length", SIM_HEADER_BYTES, 4097, value);
    c.inputReportLength = static_cast<std::uint16_t>(value);
    value = c.outputReportLength;
    ok = ok && number("output-length", SIM_HEADER_BYTES, 4096, value);
    c.outputReportLength = static_cast<std::uint16_t>(value);
    c.enforceRanges = parser.isSet("enforce-ranges");
    c.filterWithLevel = parser.isSet("filter-with-level");
    f.noHeartbeat = parser.isSet("no-heartbeat");
    // SIM_ANY is -1, outside the accepted 0 to 255, so matching everything is asked for by leaving
    // the option out.
    value = SIM_ANY;
    ok = ok && number("fault-command", 0, 255, value);
    f.faultCommand = static_cast<int>(value);
    value = SIM_ANY;
    ok = ok && number("fault-argument", 0, 255, value);
    f.faultArgument = static_cast<int>(value);
    f.noReply = parser.isSet("no-reply");
    value = 0;
    ok = ok && number("reply-delay", 0, 600000, value);
    f.replyDelayMs = static_cast<std::uint32_t>(value);
    // The switch is kept apart from the value because 0 is a status that can be asked for.
    if (parser.isSet("wrong-status")) {
        f.wrongStatus = true;
        value = 0;
        ok = ok && number("wrong-status", 0, 255, value);
        f.wrongStatusValue = static_cast<std::uint8_t>(value);
    }
    f.wrongEcho = parser.isSet("wrong-echo");
    f.unplugOnRequest = parser.isSet("unplug-on-request");
    if (parser.isSet("identity")) {
        const QString name = parser.value("identity");
        if (name == "refused") {
            f.identityFault = SIM_IDENTITY_REFUSED;
        } else if (name == "short") {
            f.identityFault = SIM_IDENTITY_SHORT;
        } else if (name == "long") {
            f.identityFault = SIM_IDENTITY_LONG;
        } else {
            std::fprintf(stderr, "lx40-sim: --identity wants refused, short or long\n");
            // Parsing goes on, so a bad descriptor name is reported in the same run.
            ok = false;
        }
    }
    if (parser.isSet("descriptor")) {
        const QString name = parser.value("descriptor");
        if (name == "short") {
            f.descriptorFault = SIM_DESCRIPTOR_SHORT;
        } else if (name == "no-name") {
            f.descriptorFault = SIM_DESCRIPTOR_NO_NAME;
        } else if (name == "no-terminator") {
            f.descriptorFault = SIM_DESCRIPTOR_NO_TERMINATOR;
        } else if (name == "oversize") {
            f.descriptorFault = SIM_DESCRIPTOR_OVERSIZE;
        } else {
            std::fprintf(
                stderr, "lx40-sim: --descriptor wants short, no-name, no-terminator or oversize\n");
            ok = false;
        }
    }
    value = SIM_ANY;
    ok = ok && number("descriptor-index", 0, 255, value);
    f.descriptorFaultIndex = static_cast<int>(value);
    // 0 leaves block replies at the requested length; -3 makes them three data bytes shorter.
    value = 0;
    ok = ok && number("block-length-delta", -64, 64, value);
    f.blockLengthDelta = static_cast<int>(value);
    value = 0;
    ok = ok && number("flood", 0, 1000, value);
    f.floodReportsPerTick = static_cast<std::uint32_t>(value);
    return ok;
}

// These names are the second word of each log line, so changing one changes the log format.
// Without a default case a compiler can warn about an enumerator that is missing here; a value
// outside the enumeration gives "?".
const char* EventName(sim_uhid_event_t event)
{
    switch (event) {
    case SIM_UHID_PLUGGED:
        return "plugged";
    case SIM_UHID_UNPLUGGED:
        return "unplugged";
    case SIM_UHID_STARTED:
        return "started";
    case SIM_UHID_STOPPED:
        return "stopped";
    case SIM_UHID_OPENED:
        return "opened";
    case SIM_UHID_CLOSED:
        return "closed";
    case SIM_UHID_OUTPUT:
        return "out";
    case SIM_UHID_INPUT:
        return "in";
    case SIM_UHID_INPUT_DROPPED:
        return "in-dropped";
    case SIM_UHID_FEATURE_REFUSED:
        return "refused";
    }
    return "?";
}

// The main loop's state: what is plugged, what is due next.
class CSimulatorRun
{
public:
    CSimulatorRun(const sim_options_t& options, CSimUhidTransport& transport)
        : options(options), transport(transport)
    {}

    // Runs until a stop signal or 'quit'; the exit status.
    int Run(int signalFd)
    {
        // Only a failure of this first plug-in ends the program; a later one prints its message
        // and the loop goes on, waiting for the next command or signal.
        if (!Plug()) {
            return 1;
        }
        bool stdinOpen = true;
        for (;;) {
            // Comes before TimeoutMs, so the timeout already reflects whether the node was found.
            ReportNode();
            pollfd fds[2] = {{signalFd, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
            // Once stdin has ended it is left out of the set, since a descriptor at end of file is
            // ready at once each time and the loop would spin.
            const int ready = poll(fds, stdinOpen ? 2 : 1, TimeoutMs());
            // An interrupted poll is no error: both descriptor checks need ready above 0, so the
            // pass goes straight to the deadlines.
            if (ready < 0 && errno != EINTR) {
                std::perror("lx40-sim: poll");
                return 1;
            }
            if (ready > 0 && (fds[0].revents & POLLIN)) {
                signalfd_siginfo info;
                // Takes one signal per pass. If another is pending, the descriptor stays readable
                // and the next poll returns at once.
                if (read(signalFd, &info, sizeof(info)) == sizeof(info)) {
                    if (info.ssi_signo == SIGUSR1) {
                        Unplug();
                    } else if (info.ssi_signo == SIGUSR2) {
                        Plug();
                    } else {
                        // What remains of the blocked set is SIGINT, SIGTERM and SIGHUP, each a
                        // normal stop with status 0.
                        return 0;
                    }
                }
            }
            // A closed pipe may report POLLHUP without POLLIN; Command then reads the end of input
            // and clears stdinOpen.
            if (ready > 0 && stdinOpen && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
                if (!Command(stdinOpen)) {
                    return 0;
                }
            }
            const Clock::time_point now = Clock::now();
            if (unplugDue && now >= *unplugDue) {
                Unplug();
            }
            if (replugDue && now >= *replugDue) {
                Plug();
            }
            // The firmware's unplugOnRequest switch unplugs without us.
            if (wasPlugged && !transport.IsPlugged()) {
                Unplugged();
            }
        }
    }

private:
    bool Plug()
    {
        std::string error;
        // Cleared even if the plug-in then fails. A deadline left in the past would make the poll
        // timeout 0 and retry without pause, so a failed timed plug-in is not repeated by itself.
        replugDue.reset();
        // Plugging in twice counts as success and leaves a running unplug deadline as it is.
        if (transport.IsPlugged()) {
            return true;
        }
        if (!transport.Plug(error)) {
            std::fprintf(stderr, "lx40-sim: cannot plug in the display: %s\n", error.c_str());
            return false;
        }
        wasPlugged = true;
        // Each plug-in looks for its node afresh, with the 2000 ms limit counted from plugTime.
        nodeReported = false;
        plugTime = Clock::now();
        if (options.unplugAfterMs >= 0) {
            unplugDue = plugTime + std::chrono::milliseconds(options.unplugAfterMs);
        }
        Say("plugged in");
        return true;
    }

    void Unplug()
    {
        unplugDue.reset();
        // When the transport reports false, wasPlugged is left alone, so the check at the end of
        // the loop can still pick up an unplug that happened elsewhere.
        if (transport.Unplug()) {
            Unplugged();
        }
    }

    // Common end of an unplug asked for here and one made by the firmware. Clearing wasPlugged
    // first keeps the loop from handling the same unplug twice.
    void Unplugged()
    {
        wasPlugged = false;
        // Needed for an unplug by the firmware, which does not pass through Unplug; the old
        // deadline would otherwise carry over to the next plug-in.
        unplugDue.reset();
        Say("unplugged");
        if (options.replugAfterMs >= 0) {
            replugDue = Clock::now() + std::chrono::milliseconds(options.replugAfterMs);
        }
    }

    // Reads what stdin has and runs its complete lines; false to stop.
    bool Command(bool& stdinOpen)
    {
        char chunk[256];
        const ssize_t got = read(STDIN_FILENO, chunk, sizeof(chunk));
        if (got <= 0) {
            stdinOpen = false; // end of input: keep running until a signal
            return true;
        }
        // A read may end in the middle of a line, so text is collected across calls: "unpl"
        // followed by "ug\n" runs as one unplug.
        pendingInput.append(chunk, static_cast<std::size_t>(got));
        std::size_t end;
        while ((end = pendingInput.find('\n')) != std::string::npos) {
            const std::string line = pendingInput.substr(0, end);
            // Removed before the command runs, so what follows the newline is next in turn. Lines
            // after a quit in the same chunk are not run.
            pendingInput.erase(0, end + 1);
            if (line == "unplug") {
                Unplug();
            } else if (line == "replug" || line == "plug") {
                Plug();
            } else if (line == "quit" || line == "exit") {
                return false;
            } else if (line == "status") {
                Status();
            } else if (!line.empty()) {
                std::fprintf(stderr, "lx40-sim: commands: unplug, replug, status, quit\n");
            }
        }
        // Only an unfinished line is left here. Dropping it above 256 characters bounds the memory
        // used by input without newlines; whatever follows is then read as the start of a new
        // line.
        if (pendingInput.size() > sizeof(chunk)) {
            pendingInput.clear(); // no command is that long
        }
        return true;
    }

    // Answers even with --quiet, and on stderr, so it does not mix with a log written to stdout.
    // The plug state comes from the transport and not from wasPlugged, which may lag behind an
    // unplug by the firmware.
    void Status()
    {
        const sim_uhid_counters_t c = transport.Counters();
        const std::string node = transport.FindHidrawNode();
        std::fprintf(stderr,
                     "lx40-sim: %s%s%s; %zu output reports received, %zu input reports sent, "
                     "%zu lost while unplugged\n",
                     transport.IsPlugged() ? "plugged in" : "unplugged", node.empty() ? "" : " as ",
                     node.c_str(), c.outputReports, c.inputReports, c.droppedInputReports);
    }

    // Tells once per plug-in which hidraw node the kernel made.
    void ReportNode()
    {
        if (nodeReported || !wasPlugged) {
            return;
        }
        // The node may appear only some time after the plug-in, so each pass looks again until it
        // is found or the limit has passed. Both ends set nodeReported, which also stops the 50 ms
        // polling.
        const std::string node = transport.FindHidrawNode();
        if (!node.empty()) {
            Say(("plugged in as " + node).c_str());
            nodeReported = true;
        } else if (Clock::now() - plugTime > std::chrono::milliseconds(NODE_REPORT_TIMEOUT_MS)) {
            nodeReported = true; // no hidraw driver bound: nothing to tell
        }
    }

    int TimeoutMs() const
    {
        // poll takes -1 as no limit: unplugged and with no deadline set, the loop sleeps until a
        // signal or input arrives.
        int timeout = -1;
        const Clock::time_point now = Clock::now();
        for (const std::optional<Clock::time_point>& due : {unplugDue, replugDue}) {
            if (due) {
                // The cast drops the fraction, so 1 ms is added to keep poll from waking just
                // before the deadline and looping: 120.7 ms left gives 121. A deadline 5 ms past
                // gives -4, which becomes a timeout of 0.
                const long long left =
                    std::chrono::duration_cast<std::chrono::milliseconds>(*due - now).count() + 1;
                const int ms = left < 0 ? 0 : static_cast<int>(left);
                timeout = timeout < 0 ? ms : std::min(timeout, ms);
            }
        }
        if (!nodeReported && wasPlugged) {
            // Only ever shortens the wait: with 121 ms to the deadline and the node still unknown,
            // poll waits 50 ms.
            timeout = timeout < 0 ? NODE_POLL_MS : std::min(timeout, NODE_POLL_MS);
        }
        if (wasPlugged) {
            // Notices an unplug that the firmware's switch made.
            timeout = timeout < 0 ? NODE_POLL_MS * 4 : std::min(timeout, NODE_POLL_MS * 4);
        }
        return timeout;
    }

    void Say(const char* what) const
    {
        if (!options.quiet) {
            std::fprintf(stderr, "lx40-sim: %s\n", what);
        }
    }

    // Both are references, so main declares the options and the transport ahead of the run.
    const sim_options_t& options;
    CSimUhidTransport& transport;
    bool wasPlugged = false;
    bool nodeReported = false;
    Clock::time_point plugTime;
    // An empty deadline means nothing is due; Unplugged clears this one and may set the other, and
    // Plug does the reverse.
    std::optional<Clock::time_point> unplugDue;
    std::optional<Clock::time_point> replugDue;
    std::string pendingInput;
};

} // namespace

int main(int argc, char* argv[])
{
    // Blocked before any thread starts, so every thread inherits the mask and the blocked
    // arrive only through the signalfd.
    sigset_t blocked;
    sigemptyset(&blocked);
    for (int number : {SIGINT, SIGTERM, SIGHUP, SIGUSR1, SIGUSR2}) {
        sigaddset(&blocked, number);
    }
    // Without the block, SIGUSR1 and SIGUSR2 would end the process by default, and a stop signal
    // would skip the orderly unplug at the end.
    sigprocmask(SIG_BLOCK, &blocked, nullptr);
    const int signalFd = signalfd(-1, &blocked, SFD_CLOEXEC);
    if (signalFd < 0) {
        std::perror("lx40-sim: signalfd");
        return 1;
    }

    QCoreApplication app(argc, argv);
    // Name and version are set before the options are parsed because --version prints them and
    // exits from within the parser.
    QCoreApplication::setApplicationName("lx40-sim");
    QCoreApplication::setApplicationVersion(LX40_VERSION);
    sim_options_t options;
    if (!ParseOptions(app, options)) {
        return EXIT_USAGE;
    }
    // Declared ahead of the transport, so it is destroyed after it. This matters on the early
    // return below, where the observer that refers to the log is still set.
    CLog log;
    // An empty path leaves the log closed, and Line then writes nothing.
    if (!options.logPath.empty() && !log.Open(options.logPath)) {
        std::fprintf(stderr, "lx40-sim: cannot write the log %s: %s\n", options.logPath.c_str(),
                     std::strerror(errno));
        return 1;
    }

    CSimUhidTransport transport(options.config);
    const bool logInput = options.logInput;
    // Can be called on the transport's threads, so it touches only the log, which locks, and a
    // copy of the logInput flag.
    transport.SetObserver([&log, logInput](sim_uhid_event_t event, const CSimFirmware::Report& r) {
        if (event == SIM_UHID_INPUT && !logInput) {
            return;
        }
        // Only output, input and dropped input events are logged with their bytes; the others get
        // an empty report. Dropped reports are logged even without --log-input.
        log.Line(EventName(event), event == SIM_UHID_OUTPUT || event == SIM_UHID_INPUT ||
                                           event == SIM_UHID_INPUT_DROPPED
                                       ? r
                                       : CSimFirmware::Report());
    });
    std::string error;
    // Opened before the firmware starts, so a failure leaves nothing running that would have to be
    // stopped.
    if (!transport.Open(options.device, error)) {
        std::fprintf(stderr, "lx40-sim: %s\n", error.c_str());
        return EXIT_NO_UHID;
    }
    transport.Firmware().Start();
    CSimulatorRun run(options, transport);
    const int status = run.Run(signalFd);

    transport.Firmware().Stop();
    // The observer stays in place during the unplug, so events raised by it still reach the log,
    // and is removed only afterwards.
    transport.Unplug();
    transport.SetObserver(nullptr);
    // Read after the firmware has been stopped and the display unplugged, so the totals include
    // what was counted during shutdown.
    const sim_uhid_counters_t c = transport.Counters();
    if (!options.quiet) {
        std::fprintf(stderr,
                     "lx40-sim: stopped; %zu output reports received, %zu input reports sent, "
                     "%zu lost while unplugged\n",
                     c.outputReports, c.inputReports, c.droppedInputReports);
    }
    close(signalFd);
    return status;
}
