/*
 * Turns the command line into a ctl_options_t. Parse first walks all arguments, setting options
 * and collecting the rest, then takes the first collected one as the command and checks argument
 * count and options against it. That order lets options stand before or after the command.
 * LongName reduces each spelling to one name, which the later steps compare. The first problem
 * ends parsing with false and a message in error; help and version only set flags, and their texts
 * are built separately.
 */
#include "ctl/CCtlOptions.h"

#include <QRegularExpression>

#include <map>

#ifndef LX40_VERSION
// Stands in when the build defines no version. A definition has to be a quoted string, because
// VersionText puts it into QStringLiteral.
#define LX40_VERSION "unknown"
#endif

namespace {

// The argument limits do not count the command name itself.
struct command_info_t
{
    ctl_command_t command;
    int minArguments;
    int maxArguments; // -1: any number
};

const std::map<QString, command_info_t>& Commands()
{
    // Built at the first call and kept until the program ends, so iterators into it stay valid for
    // callers.
    static const std::map<QString, command_info_t> commands = {
        {QStringLiteral("list"), {CTL_COMMAND_LIST, 0, 0}},
        {QStringLiteral("info"), {CTL_COMMAND_INFO, 0, 0}},
        {QStringLiteral("get"), {CTL_COMMAND_GET, 1, -1}},
        {QStringLiteral("set"), {CTL_COMMAND_SET, 1, -1}},
        {QStringLiteral("save"), {CTL_COMMAND_SAVE, 1, 1}},
        {QStringLiteral("apply"), {CTL_COMMAND_APPLY, 1, 1}},
        {QStringLiteral("lamp-test"), {CTL_COMMAND_LAMP_TEST, 0, 0}},
        {QStringLiteral("monitor"), {CTL_COMMAND_MONITOR, 0, 0}},
    };
    return commands;
}

// Options that take a value, with the long name they are known by.
bool TakesValue(const QString& name)
{
    // "simulate" is not listed because its value is optional and is read only after an equals
    // sign: in "--simulate 3" the 3 becomes a positional argument.
    return name == QLatin1String("device") || name == QLatin1String("csv") ||
           name == QLatin1String("leq") || name == QLatin1String("duration");
}

// The long name of an option as written ("-d" is "device"); empty when unknown.
QString LongName(const QString& written)
{
    // Arguments are looked up whole, so short options cannot be bundled or carry their value:
    // "-hV" and "-d1" are both unknown.
    static const std::map<QString, QString> names = {
        {QStringLiteral("-d"), QStringLiteral("device")},
        {QStringLiteral("-h"), QStringLiteral("help")},
        {QStringLiteral("-V"), QStringLiteral("version")},
        {QStringLiteral("--device"), QStringLiteral("device")},
        {QStringLiteral("--help"), QStringLiteral("help")},
        {QStringLiteral("--version"), QStringLiteral("version")},
        {QStringLiteral("--json"), QStringLiteral("json")},
        {QStringLiteral("--dry-run"), QStringLiteral("dry-run")},
        {QStringLiteral("--skip-unknown"), QStringLiteral("skip-unknown")},
        {QStringLiteral("--csv"), QStringLiteral("csv")},
        {QStringLiteral("--leq"), QStringLiteral("leq")},
        {QStringLiteral("--duration"), QStringLiteral("duration")},
        {QStringLiteral("--simulate"), QStringLiteral("simulate")},
    };
    const auto it = names.find(written);
    return it == names.end() ? QString() : it->second;
}

} // namespace

bool CCtlOptions::ParseDuration(const QString& text, qint64& ms)
{
    // Nine digits at most keep the product below within a qint64: 999999999h is about 3.6e15 ms.
    // Signs, fractions and spaces do not match.
    static const QRegularExpression pattern(QStringLiteral("^(\\d{1,9})(ms|s|m|h)?$"));
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch()) {
        return false;
    }
    const qint64 amount = match.captured(1).toLongLong();
    const QString unit = match.captured(2);
    // A bare number means seconds, as does the s suffix, which therefore has no branch: 900, 900s
    // and 15m all give 900000 ms.
    qint64 factor = 1000;
    if (unit == QLatin1String("ms")) {
        factor = 1;
    } else if (unit == QLatin1String("m")) {
        factor = 60 * 1000;
    } else if (unit == QLatin1String("h")) {
        factor = 60 * 60 * 1000;
    }
    ms = amount * factor;
    // Zero fits the pattern but is refused here, since the monitor reads 0 as switched off. ms has
    // been overwritten even then.
    return ms > 0;
}

bool CCtlOptions::Parse(const QStringList& arguments, ctl_options_t& options, QString& error)
{
    // Clears what an earlier parse left in the object, so options not given have their defaults.
    options = ctl_options_t();
    QStringList positional;
    QStringList given; // long names, for the check against the command
    bool optionsEnded = false;
    for (int i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments.at(i);
        // A lone "-" counts as an argument because save and apply use it for stdout and stdin.
        // After "--" everything does, which lets a file name begin with a dash.
        if (optionsEnded || !argument.startsWith(QLatin1Char('-')) ||
            argument == QLatin1String("-")) {
            positional << argument;
            continue;
        }
        if (argument == QLatin1String("--")) {
            optionsEnded = true;
            continue;
        }
        QString written = argument;
        QString value;
        bool hasValue = false;
        const int equals = argument.indexOf(QLatin1Char('='));
        // Only long options are split, and at the first equals sign: "--csv=a=b" gives the path
        // "a=b", while "-d=1" stays whole and is unknown. NAME=VALUE for set never gets here, as
        // it begins with no dash.
        if (argument.startsWith(QLatin1String("--")) && equals > 0) {
            written = argument.left(equals);
            value = argument.mid(equals + 1);
            hasValue = true;
        }
        const QString name = LongName(written);
        if (name.isEmpty()) {
            error = QStringLiteral("unknown option %1").arg(written);
            return false;
        }
        if (TakesValue(name) && !hasValue) {
            if (i + 1 >= arguments.size()) {
                error = QStringLiteral("%1 needs a value").arg(written);
                return false;
            }
            // Takes the next argument whatever it looks like, so "--csv --json" names a file
            // "--json". Moving i on keeps the loop from reading it again as an option.
            value = arguments.at(++i);
            hasValue = true;
        } else if (hasValue && !TakesValue(name) && name != QLatin1String("simulate")) {
            // Catches "--json=1" and the like; simulate is exempt because its value is optional.
            error = QStringLiteral("%1 takes no value").arg(written);
            return false;
        }
        // Only noted here: the command may still follow, so whether the option belongs to it is
        // checked after the loop.
        given << name;

        if (name == QLatin1String("help")) {
            options.help = true;
        } else if (name == QLatin1String("version")) {
            options.version = true;
        } else if (name == QLatin1String("device")) {
            // A repeated option overwrites the earlier value, so the last one wins.
            options.device = value;
        } else if (name == QLatin1String("json")) {
            options.json = true;
        } else if (name == QLatin1String("dry-run")) {
            options.dryRun = true;
        } else if (name == QLatin1String("skip-unknown")) {
            options.skipUnknown = true;
        } else if (name == QLatin1String("csv")) {
            options.csvPath = value;
        } else if (name == QLatin1String("leq") || name == QLatin1String("duration")) {
            qint64 ms = 0;
            if (!ParseDuration(value, ms)) {
                error =
                    QStringLiteral("%1 takes a duration such as 900, 90s, 15m or 1h, not \"%2\"")
                        .arg(written, value);
                return false;
            }
            (name == QLatin1String("leq") ? options.leqMs : options.durationMs) = ms;
        } else if (name == QLatin1String("simulate")) {
            // Starts true so that a plain --simulate, with no text to convert, passes as 1. For
            // "--simulate=x" toInt sets it to false; "--simulate=0" converts but fails the range
            // check.
            bool ok = true;
            options.simulate = hasValue ? value.toInt(&ok) : 1;
            if (!ok || options.simulate < 1 || options.simulate > MAX_SIMULATED_DISPLAYS) {
                error = QStringLiteral("--simulate takes a number of displays from 1 to %1")
                            .arg(MAX_SIMULATED_DISPLAYS);
                return false;
            }
        }
    }
    // Returns before a command is required, so "lx40ctl --help" alone is valid. The loop has
    // finished by then, so an unknown option beside it is still an error.
    if (options.help || options.version) {
        return true;
    }
    if (positional.isEmpty()) {
        error = QStringLiteral("no command given");
        return false;
    }
    // Removing the name leaves just the command's own arguments: "set A=1 B=2" leaves two, checked
    // against a minimum of 1 and no maximum.
    options.commandName = positional.takeFirst();
    const auto command = Commands().find(options.commandName);
    if (command == Commands().end()) {
        error = QStringLiteral("unknown command \"%1\"").arg(options.commandName);
        return false;
    }
    options.command = command->second.command;
    options.arguments = positional;
    const int count = positional.size();
    if (count < command->second.minArguments ||
        (command->second.maxArguments >= 0 && count > command->second.maxArguments)) {
        error = QStringLiteral("wrong number of arguments for %1").arg(options.commandName);
        return false;
    }

    // Options that belong to one command only.
    const std::map<QString, ctl_command_t> owners = {
        {QStringLiteral("dry-run"), CTL_COMMAND_APPLY},
        {QStringLiteral("skip-unknown"), CTL_COMMAND_APPLY},
        {QStringLiteral("csv"), CTL_COMMAND_MONITOR},
        {QStringLiteral("leq"), CTL_COMMAND_MONITOR},
        {QStringLiteral("duration"), CTL_COMMAND_MONITOR},
    };
    // Options without an owner, such as json or simulate, pass with any command. "list --csv x"
    // stops here with "--csv is not an option of list".
    for (const QString& name : given) {
        const auto owner = owners.find(name);
        if (owner != owners.end() && owner->second != options.command) {
            error = QStringLiteral("--%1 is not an option of %2").arg(name, options.commandName);
            return false;
        }
    }
    // Needs its own test, since the map can tie an option to one command but cannot exclude it
    // from one.
    if (options.command == CTL_COMMAND_LIST && !options.device.isEmpty()) {
        error = QStringLiteral("list shows every display; --device does not apply");
        return false;
    }
    return true;
}

QString CCtlOptions::VersionText()
{
    // Ends in a line break, like the help text, so it can be printed as it stands.
    return QStringLiteral("lx40ctl %1\n").arg(QStringLiteral(LX40_VERSION));
}

QString CCtlOptions::HelpText()
{
    // Nothing ties this text to the code. A new command needs a row in Commands and a line here; a
    // new option needs LongName, a branch in Parse and a line here, plus TakesValue if it requires
    // a value and the owners map if it belongs to one command.
    return QStringLiteral(
        "Usage: lx40ctl [OPTION]... COMMAND [ARGUMENT]...\n"
        "Configure LUMORA LX-40 sound level displays and log their level.\n"
        "\n"
        "Commands:\n"
        "  list                 every LX-40 found: index, device path, serial, firmware\n"
        "  info                 identity and the whole parameter table\n"
        "  get NAME...          values of parameters, by the display's name or by index\n"
        "  set NAME=VALUE...    check every value, then write them in order and read each back\n"
        "  save FILE            write the display's settings to a profile (JSON; - = stdout)\n"
        "  apply FILE           write what differs from a profile (- = stdin) and read it back\n"
        "  lamp-test            start the display's lamp test\n"
        "  monitor              one line per level reading, until Ctrl-C\n"
        "\n"
        "Options:\n"
        "  -d, --device SEL     the display by index (as list shows it), serial or device path\n"
        "                       (/dev/hidrawN is enough); needed when several are present\n"
        "      --json           print data as JSON (monitor: one JSON object a line)\n"
        "      --dry-run        apply: show what would be written, write nothing\n"
        "      --skip-unknown   apply: leave out profile entries the display has no parameter for\n"
        "      --csv FILE       monitor: also write the readings to FILE as CSV\n"
        "      --leq DURATION   monitor: add the Leq over every period of DURATION and the whole\n"
        "                       run (DURATION: 900, 90s, 15m, 1h)\n"
        "      --duration DURATION  monitor: stop after DURATION\n"
        "      --simulate[=N]   talk to N simulated displays (default 1) instead of real ones\n"
        "  -h, --help           show this help\n"
        "  -V, --version        show the version\n"
        "\n"
        "Values are given as the display stores them (decimal, or hex with 0x): tenths of dB for\n"
        "MIC_CORRECTION and GREEN_RED_THRESHOLD, 0 = fastest for BAR_RESPONSE_TIME, 0 or 1 for\n"
        "switches, 1 = A, 0 = B, 2 = C for MIC_FILTER. The settings the window shows keep the\n"
        "window's limits.\n"
        "\n"
        "Exit status:\n"
        "  0  success\n"
        "  1  device error: a request failed, the display did not answer or was lost\n"
        "  2  usage: wrong command line, unknown parameter, bad value or profile, a file that\n"
        "     cannot be read or written, or several displays and no --device\n"
        "  3  no display: none found, or none matches --device\n"
        "  4  verification failed: a value read back differs from the value written\n"
        "  5  the display is in use by another lx40ctl\n");
}
