// SPDX-License-Identifier: GPL-3.0-or-later
#include "ctl/CCtlOptions.h"

#include "log/CLogRules.h"
#include "session/CAppSettingsTable.h"

#include <QProcess>
#include <QRegularExpression>

#include <cmath>

#ifndef LX40_VERSION
// Turns the command line into one filled ctl_options_t or a message for the user. Options() has a
// row per option whose take function checks the value and stores it. Parse walks the arguments,
// finds each row, settles whether a value belongs to it and calls take; only then does it look up
// the command and check that the options given belong to it. The Take helpers share the checks of
// durations, names and levels between rows. HelpText lays out the same rows, after the caller's
// commands, in two columns.
#define LX40_VERSION "unknown"
#endif

namespace {

// The help's columns: names up to here, their help after it, lines no wider than the last.
constexpr int HELP_INDENT = 23;
constexpr int HELP_WIDTH = 79;

// Options that every command takes, whatever its row lists.
bool IsGlobal(const QString& longName)
{
    // These names pass the ownership check at the end of Parse although no command lists them. In
    // a build without the simulate row, Parse refuses --simulate earlier, as unknown.
    return longName == QLatin1String("help") || longName == QLatin1String("version") ||
           longName == QLatin1String("simulate");
}

// An optional value ("[=N]") may also be the next argument, when that is a number.
bool ValueIsOptional(const ctl_option_t& option)
{
    // The bracket is more than help text: Parse and HelpText both decide by it, so a row whose
    // value may be left out must write it as "[=...]".
    return option.valueName != nullptr && option.valueName[0] == '[';
}

bool TakeDuration(const QString& option, const QString& value, qint64& ms, QString& error)
{
    // ParseDuration refuses zero too, so no duration option can store the 0 that stands for "not
    // given" in ctl_options_t.
    if (!CCtlOptions::ParseDuration(value, ms)) {
        error = QStringLiteral("--%1 takes a duration such as 900, 90s, 15m, 1h or 14d, not \"%2\"")
                    .arg(option, value);
        return false;
    }
    return true;
}

// "A,B , C" -> A, B, C; no name may be empty.
bool TakeNames(const QString& option, const QString& value, QStringList& names, QString& error)
{
    // Splitting an empty text gives one empty name, so "", "A," and "A,,B" are all refused. Names
    // are appended, so "--only A --only B,C" leaves A, B and C. Names ahead of a bad one are
    // already in the list when this fails.
    for (const QString& name : value.split(QLatin1Char(','))) {
        if (name.trimmed().isEmpty()) {
            error = QStringLiteral("--%1 takes names separated by commas, not \"%2\"")
                        .arg(option, value);
            return false;
        }
        names << name.trimmed();
    }
    return true;
}

// A level in dB: "99", "99.5", "-2.5", "+3".
bool TakeLevel(const QString& option, const QString& value, double bound, double& level,
               QString& error)
{
    static const QRegularExpression pattern(QStringLiteral("^[+-]?\\d{1,4}(\\.\\d+)?$"));
    if (!pattern.match(value).hasMatch() || std::fabs(value.toDouble()) > bound) {
        error = QStringLiteral("--%1 takes a level in dB from %2 to %3, such as 99 or 2.5, not "
                               "\"%4\"")
                    .arg(option)
                    .arg(-bound)
                    .arg(bound)
                    .arg(value);
        return false;
    }
    level = value.toDouble();
    return true;
}

// A rule's durations are whole seconds.
bool TakeSeconds(const QString& option, const QString& value, qint64& ms, QString& error)
{
    if (!TakeDuration(option, value, ms, error)) {
        return false;
    }
    // "2000ms" passes as 2 s, but "1500ms" leaves a remainder of 500 and is refused. As zero never
    // gets this far, the smallest result is 1000.
    if (ms % 1000 != 0) {
        error = QStringLiteral("--%1 takes whole seconds, not \"%2\"").arg(option, value);
        return false;
    }
    return true;
}

// Words of text in lines that fit beside the indent.
QString Wrapped(const QString& text)
{
    QString result;
    QString line;
    for (const QString& word : text.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        // The 1 is the space before the word. With an indent of 23 and a width of 79, a line holds
        // up to 56 characters; a longer single word is not broken but gets a line to itself.
        if (!line.isEmpty() && HELP_INDENT + line.size() + 1 + word.size() > HELP_WIDTH) {
            result += line + QLatin1Char('\n') + QString(HELP_INDENT, QLatin1Char(' '));
            line.clear();
        }
        line += (line.isEmpty() ? QString() : QStringLiteral(" ")) + word;
    }
    // The last line is still pending when the loop ends. The newline is added even for an empty
    // text, so every entry ends its line.
    return result + line + QLatin1Char('\n');
}

QString HelpEntry(const QString& names, const QString& help)
{
    // At least two spaces must separate the columns, so names of up to 21 characters share a line
    // with their help. "  -d, --device SEL" has 18 and is padded to 23; "
    // --include-calibration" has 27 and stands alone, its help starting on the next line.
    if (names.size() > HELP_INDENT - 2) {
        return names + QLatin1Char('\n') + QString(HELP_INDENT, QLatin1Char(' ')) + Wrapped(help);
    }
    return names.leftJustified(HELP_INDENT, QLatin1Char(' ')) + Wrapped(help);
}

} // namespace

const std::vector<ctl_option_t>& CCtlOptions::Options()
{
    // Built on the first call and constant afterwards, so pointers to its rows, as FindOption
    // returns them, stay valid. The lambdas capture nothing, which lets them convert to the plain
    // function pointer in ctl_option_t; all they change goes through o.
    static const std::vector<ctl_option_t> options = {
        {"device", 'd', "SEL",
         "the display by index (as list shows it), serial or device path (/dev/hidrawN is "
         "enough); needed when several are present",
         [](ctl_options_t& o, const QString& value, bool, QString&) {
             // Any text is accepted at this point. An empty one, from "--device=", is the same as
             // not giving the option.
             o.device = value;
             return true;
         }},
        {"json", 0, nullptr, "print data as JSON (monitor: one JSON object a line)",
         [](ctl_options_t& o, const QString&, bool, QString&) { return o.json = true; }},
        {"dry-run", 0, nullptr, "show what would be written, write nothing",
         [](ctl_options_t& o, const QString&, bool, QString&) { return o.dryRun = true; }},
        {"skip-unknown", 0, nullptr, "leave out profile entries the display has no parameter for",
         [](ctl_options_t& o, const QString&, bool, QString&) { return o.skipUnknown = true; }},
        {"force", 0, nullptr,
         "apply a profile of other firmware, or whose types differ from the display's",
         [](ctl_options_t& o, const QString&, bool, QString&) { return o.force = true; }},
        {"include-calibration", 0, nullptr,
         "also copy the microphone correction onto a unit other than the one the profile was "
         "saved from",
         [](ctl_options_t& o, const QString&, bool, QString&) {
             // The assignment yields true, which is also take's sign of success.
             return o.includeCalibration = true;
         }},
        {"only", 0, "NAME,...", "apply only these parameters of the profile",
         [](ctl_options_t& o, const QString& value, bool, QString& error) {
             return TakeNames(QStringLiteral("only"), value, o.only, error);
         }},
        {"exclude", 0, "NAME,...", "leave these parameters of the profile out",
         [](ctl_options_t& o, const QString& value, bool, QString& error) {
             return TakeNames(QStringLiteral("exclude"), value, o.exclude, error);
         }},
        {"csv", 0, "FILE",
         "monitor: also write the readings to FILE as CSV, appended (- = standard output instead "
         "of the lines); report: the table as CSV in FILE (- = standard output)",
         [](ctl_options_t& o, const QString& value, bool, QString& error) {
             // "--csv=" arrives here with an empty value. Storing it would read as "no file", and
             // the option would be ignored without a word.
             if (value.isEmpty()) {
                 error = QStringLiteral("--csv needs a file name (- for standard output)");
                 return false;
             }
             o.csvPath = value;
             return true;
         }},
        {"leq", 0, "DURATION",
         "add the Leq over every period of DURATION (at least 1 s) and over the whole run "
         "(DURATION: 900, 90s, 15m, 1h)",
         [](ctl_options_t& o, const QString& value, bool, QString& error) {
             if (!TakeDuration(QStringLiteral("leq"), value, o.leqMs, error)) {
                 return false;
             }
             // TakeDuration allows milliseconds, so "999ms" gets this far and is refused, while
             // "1500ms" is a valid period.
             if (o.leqMs < MIN_LEQ_PERIOD_MS) {
                 error =
                     QStringLiteral("--leq takes a period of at least 1 s, not \"%1\"").arg(value);
                 return false;
             }
             return true;
         }},
        {"duration", 0, "DURATION", "stop after DURATION",
         [](ctl_options_t& o, const QString& value, bool, QString& error) {
             return TakeDuration(QStringLiteral("duration"), value, o.durationMs, error);
         }},
        {"db", 0, "FILE",
#ifdef _WIN32
         "the noise log (SQLite; default %LOCALAPPDATA%\\lx40ctl\\levels.db)",
#else
         "the noise log (SQLite; default $XDG_DATA_HOME/lx40ctl/levels.db)",
#endif
         [](ctl_options_t& o, const QString& value, bool, QString& error) {
             // An empty path means the default log, so "--db=" has to be refused or it would
             // quietly select that one.
             if (value.isEmpty()) {
                 error = QStringLiteral("--db needs a file name");
                 return false;
             }
             o.dbPath = value;
             return true;
         }},
        {"keep", 0, "DURATION", "remove records older than DURATION (default: keep everything)",
         [](ctl_options_t& o, const QString& value, bool, QString& error) {
             return TakeDuration(QStringLiteral("keep"), value, o.keepMs, error);
         }},
        {"keep-readings", 0, "DURATION",
         "keep each raw reading this long (default 14d); every second's level is kept as long "
         "as the rest",
         [](ctl_options_t& o, const QString& value, bool, QString& error) {
             return TakeDuration(QStringLiteral("keep-readings"), value, o.keepReadingsMs, error);
         }},
        {"rule", 0, "NAME",
         "the rule to hold the level to: a preset ('lx40ctl rules' lists them), changed by the "
         "rule options given with it",
         [](ctl_options_t& o, const QString& value, bool, QString&) {
             o.ruleName = value;
             return true;
         }},
        {"period", 0, "DURATION",
         "a rule's period: blocks of the clock of DURATION (from 1 s to 24 h), or the window of "
         "--rolling",
         [](ctl_options_t& o, const QString& value, bool, QString& error) {
             return TakeSeconds(QStringLiteral("period"), value, o.periodMs, error);
         }},
        {"rolling", 0, "[=STEP]",
         "a rule's period is a rolling window, evaluated every STEP (default 1 s)",
         [](ctl_options_t& o, const QString& value, bool hasValue, QString& error) {
             o.rolling = true;
             // The default is stored first for a bare --rolling; TakeSeconds replaces it when a
             // step is given.
             o.rollingStepMs = 1000;
             return !hasValue ||
                    TakeSeconds(QStringLiteral("rolling"), value, o.rollingStepMs, error);
         }},
        {"limit", 0, "DB", "a rule's limit: the highest level a period may have",
         [](ctl_options_t& o, const QString& value, bool, QString& error) {
             // The flag is needed beside the number because 0 dB is a level one can ask for, so
             // limitDb alone can't show whether a limit was given.
             o.hasLimit = true;
             return TakeLevel(QStringLiteral("limit"), value, 1000.0, o.limitDb, error);
         }},
        {"tiers", 0, "DB,...", "a rule's warning tiers below its limit, lowest first",
         [](ctl_options_t& o, const QString& value, bool, QString& error) {
             o.hasTiers = true;
             // A repeated --tiers replaces the earlier list instead of adding to it, unlike --only
             // and --exclude. The levels are kept in the order written.
             o.tiers.clear();
             for (const QString& level : value.split(QLatin1Char(','))) {
                 double tier = 0.0;
                 if (!TakeLevel(QStringLiteral("tiers"), level.trimmed(), 1000.0, tier, error)) {
                     return false;
                 }
                 o.tiers.push_back(tier);
             }
             return true;
         }},
        {"weighting", 0, "A|C|B|any",
         "the weighting a rule is measured in (default A): readings under another filter count "
         "towards no level of it",
         [](ctl_options_t& o, const QString& value, bool, QString& error) {
             o.hasWeighting = true;
             if (value.compare(QLatin1String("any"), Qt::CaseInsensitive) == 0) {
                 o.weighting = LOG_RULE_ANY_WEIGHTING;
                 return true;
             }
             // The loop counts from B's code to C's, so it finds A only as long as A's code lies
             // between them. Letters match in either case, as "any" does.
             for (int code = LOG_WEIGHTING_B; code <= LOG_WEIGHTING_C; ++code) {
                 if (value.compare(CAppSettingsTable::WeightingLetter(code), Qt::CaseInsensitive) ==
                     0) {
                     o.weighting = code;
                     return true;
                 }
             }
             error = QStringLiteral("--weighting takes A, C, B or any, not \"%1\"").arg(value);
             return false;
         }},
        {"offset", 0, "DB",
         "the correction from the measuring point to the loudest audience place, added to every "
         "level and stated in every output",
         [](ctl_options_t& o, const QString& value, bool, QString& error) {
             o.hasOffset = true;
             return TakeLevel(QStringLiteral("offset"), value, CLogRules::MAX_OFFSET_DB, o.offsetDb,
                              error);
         }},
        {"on-limit", 0, "COMMAND",
         "run COMMAND (no shell; what happened in its environment) when a period goes over the "
         "limit or its allowance is used up",
         [](ctl_options_t& o, const QString& value, bool, QString& error) {
             // A text of nothing but spaces splits into no words and is refused as well. The split
             // serves only as a test: the command is stored as it was written.
             if (QProcess::splitCommand(value).isEmpty()) {
                 error = QStringLiteral("--on-limit needs a command");
                 return false;
             }
             o.onLimit = value;
             return true;
         }},
        {"from", 0, "TIME",
         "report from TIME: a date (its evening, from noon) or a time (2026-12-16 18:30)",
         [](ctl_options_t& o, const QString& value, bool, QString&) {
             // Kept as text and never refused here, so a wrong time does not make Parse fail.
             o.from = value;
             return true;
         }},
        {"to", 0, "TIME", "report up to TIME: a date (up to the end of its evening) or a time",
         [](ctl_options_t& o, const QString& value, bool, QString&) {
             o.to = value;
             return true;
         }},
        {"pdf", 0, "FILE", "also draw the report in FILE, a page per evening",
         [](ctl_options_t& o, const QString& value, bool, QString& error) {
             o.pdfPath = value;
             // The message is set before the value is tested, so error may hold text after a
             // success. Callers must go by the returned bool, not by whether error is empty.
             error = QStringLiteral("--pdf needs a file name");
             return !value.isEmpty();
         }},
        {"png", 0, "FILE",
         "also draw the report in FILE, a picture of the page (one file per evening, named by "
         "its date, when there are several)",
         [](ctl_options_t& o, const QString& value, bool, QString& error) {
             o.pngPath = value;
             error = QStringLiteral("--png needs a file name");
             return !value.isEmpty();
         }},
#ifdef LX40_CTL_SIMULATION
        {"simulate", 0, "[=N]",
         "talk to N simulated displays (default 1) inside the program instead of real ones",
         [](ctl_options_t& o, const QString& value, bool hasValue, QString& error) {
             // ok starts as true because a bare --simulate never calls toInt. For "--simulate=abc"
             // toInt clears it.
             bool ok = true;
             o.simulate = hasValue ? value.toInt(&ok) : 1;
             if (!ok || o.simulate < 1 || o.simulate > MAX_SIMULATED_DISPLAYS) {
                 error = QStringLiteral("--simulate takes a number of displays from 1 to %1")
                             .arg(MAX_SIMULATED_DISPLAYS);
                 return false;
             }
             return true;
         }},
#endif
        {"help", 'h', nullptr, "show this help",
         [](ctl_options_t& o, const QString&, bool, QString&) { return o.help = true; }},
        {"version", 'V', nullptr, "show the version",
         [](ctl_options_t& o, const QString&, bool, QString&) { return o.version = true; }},
    };
    return options;
}

const ctl_option_t* CCtlOptions::FindOption(const QString& longName)
{
    for (const ctl_option_t& option : Options()) {
        // The name is compared whole and in its exact case, without the leading dashes;
        // abbreviations are not found.
        if (longName == QLatin1String(option.longName)) {
            return &option;
        }
    }
    return nullptr;
}

bool CCtlOptions::ParseDuration(const QString& text, qint64& ms)
{
    // Signs, spaces and fractions do not match, so "1.5h" is refused. Nine digits at most also
    // keep the product below in range: 999999999d is about 8.6e16 ms, far under the qint64 limit
    // of about 9.2e18.
    static const QRegularExpression pattern(QStringLiteral("^(\\d{1,9})(ms|s|m|h|d)?$"));
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch()) {
        return false;
    }
    const qint64 amount = match.captured(1).toLongLong();
    const QString unit = match.captured(2);
    // Stays at 1000 for "s" and for a bare number: "900" becomes 900000 ms, just as "15m" does.
    qint64 factor = 1000;
    if (unit == QLatin1String("ms")) {
        factor = 1;
    } else if (unit == QLatin1String("m")) {
        factor = 60 * 1000;
    } else if (unit == QLatin1String("h")) {
        factor = 60 * 60 * 1000;
    } else if (unit == QLatin1String("d")) {
        factor = 24LL * 60 * 60 * 1000;
    }
    ms = amount * factor;
    // "0" and "0s" match the pattern but fail here, with ms already set to 0. A text that does not
    // match leaves ms as it was.
    return ms > 0;
}

bool CCtlOptions::Parse(const QStringList& arguments, const std::vector<ctl_command_t>& commands,
                        ctl_options_t& options, QString& error)
{
    // Clears what an earlier call left. After a false return the options may be partly filled and
    // are not to be used.
    options = ctl_options_t();
    static const QRegularExpression number(QStringLiteral("^\\d+$"));
    QStringList positional;
    QStringList given; // long names, for the check against the command
    bool optionsEnded = false;
    for (int i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments.at(i);
        // Positional arguments may stand before, between and after options. A lone "-" counts as
        // one, and after "--" everything does, even "--json".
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
        // Only long options are split, and at the first "=", so "--on-limit=a=b" has the value
        // "a=b". "-d=x" stays whole, matches no two-character short name and is reported as
        // unknown.
        if (argument.startsWith(QLatin1String("--")) && equals > 0) {
            written = argument.left(equals);
            value = argument.mid(equals + 1);
            hasValue = true;
        }
        const ctl_option_t* option = nullptr;
        for (const ctl_option_t& candidate : Options()) {
            if (written == QStringLiteral("--") + QLatin1String(candidate.longName) ||
                (candidate.shortName != 0 && written.size() == 2 &&
                 written.at(1) == QLatin1Char(candidate.shortName))) {
                option = &candidate;
            }
        }
        if (option == nullptr) {
            error = QStringLiteral("unknown option %1").arg(written);
            return false;
        }
        // hasValue tells "--json=" from "--json": the empty value still counts as one and is
        // refused.
        if (option->valueName == nullptr && hasValue) {
            error = QStringLiteral("%1 takes no value").arg(written);
            return false;
        }
        if (option->valueName != nullptr && !hasValue) {
            // A required value takes the next argument whatever it looks like, which makes
            // "--offset -2.5" and "--csv -" work. An optional one takes it only when it is all
            // digits: "--rolling 5" uses the 5, but in "--rolling 5s" the "5s" becomes a
            // positional argument, so a step with a unit needs "=".
            const bool nextIsValue =
                i + 1 < arguments.size() &&
                (!ValueIsOptional(*option) || number.match(arguments.at(i + 1)).hasMatch());
            if (nextIsValue) {
                // Advancing i here keeps the loop from reading the value again as an argument of
                // its own.
                value = arguments.at(++i);
                hasValue = true;
            } else if (!ValueIsOptional(*option)) {
                error = QStringLiteral("%1 needs a value").arg(written);
                return false;
            }
        }
        // The long name is recorded even when the short one was written, because commands list
        // their options by long name.
        given << QLatin1String(option->longName);
        if (!option->take(options, value, hasValue, error)) {
            return false;
        }
    }
    // Help and version need no command, so options.command is still null on this return; the
    // caller must handle both before using it. A wrong option anywhere in the line has already
    // failed above.
    if (options.help || options.version) {
        return true;
    }
    if (positional.isEmpty()) {
        error = QStringLiteral("no command given");
        return false;
    }
    const QString name = positional.takeFirst();
    for (const ctl_command_t& command : commands) {
        if (name == QLatin1String(command.name)) {
            // Points into the caller's vector, which must outlive the options and stay unchanged
            // while they are used.
            options.command = &command;
        }
    }
    if (options.command == nullptr) {
        error = QStringLiteral("unknown command \"%1\"").arg(name);
        return false;
    }
    const ctl_command_t& command = *options.command;
    options.arguments = positional;
    const int count = positional.size();
    // A negative maximum switches off the upper bound; the minimum holds either way.
    if (count < command.minArguments ||
        (command.maxArguments >= 0 && count > command.maxArguments)) {
        error = QStringLiteral("wrong number of arguments for %1").arg(name);
        return false;
    }
    // This has to wait until the command is known, since options may come ahead of it, as in
    // "lx40ctl --json monitor".
    for (const QString& option : given) {
        bool owned = IsGlobal(option);
        for (const char* own : command.options) {
            owned = owned || option == QLatin1String(own);
        }
        if (!owned) {
            error = QStringLiteral("--%1 is not an option of %2").arg(option, name);
            return false;
        }
    }
    // Tested after all options are in, so the clash is found whichever of the two was written
    // first.
    if (options.csvPath == QLatin1String("-") && options.json) {
        error = QStringLiteral("--csv - and --json would both write to standard output");
        return false;
    }
    return true;
}

QString CCtlOptions::VersionText()
{
    // QStringLiteral needs a string literal, so a build that defines LX40_VERSION must include the
    // quotes in it.
    return QStringLiteral("lx40ctl %1\n").arg(QStringLiteral(LX40_VERSION));
}

QString CCtlOptions::HelpText(const std::vector<ctl_command_t>& commands)
{
    QString text =
        QStringLiteral("Usage: lx40ctl [OPTION]... COMMAND [ARGUMENT]...\n"
                       "Configure LUMORA LX-40 sound level displays and log their level.\n"
                       "\n"
                       "Commands:\n");
    for (const ctl_command_t& command : commands) {
        const QString arguments = QLatin1String(command.arguments);
        text += HelpEntry(QStringLiteral("  ") + QLatin1String(command.name) +
                              (arguments.isEmpty() ? QString() : QLatin1Char(' ') + arguments),
                          QLatin1String(command.help));
    }
    text += QStringLiteral("\nOptions:\n");
    for (const ctl_option_t& option : Options()) {
        // An option of one command says which.
        QStringList owners;
        for (const ctl_command_t& command : commands) {
            for (const char* own : command.options) {
                // The two names come from different tables, so their text has to be compared;
                // equal names need not share an address.
                if (qstrcmp(own, option.longName) == 0) {
                    owners << QLatin1String(command.name);
                }
            }
        }
        // Both forms are eight characters wide, so the long names line up whether or not there is
        // a short one.
        QString names = option.shortName != 0
                            ? QStringLiteral("  -%1, --").arg(QLatin1Char(option.shortName))
                            : QStringLiteral("      --");
        names += QLatin1String(option.longName);
        if (option.valueName != nullptr) {
            // An optional value already begins with "[=" and is joined on, giving
            // "--rolling[=STEP]"; a required one follows a space, as in "--db FILE".
            names += (ValueIsOptional(option) ? QString() : QStringLiteral(" ")) +
                     QLatin1String(option.valueName);
        }
        const QString help = QLatin1String(option.help);
        // The prefix appears only when exactly one command lists the option. With several owners,
        // or none as for --help, the help line stands as written.
        text += HelpEntry(names,
                          owners.size() == 1 ? owners.first() + QStringLiteral(": ") + help : help);
    }
    text += QStringLiteral(
        "\n"
        "Values are given as the display stores them (decimal, or hex with 0x): tenths of\n"
        "dB for MIC_CORRECTION and GREEN_RED_THRESHOLD, 0 = fastest for BAR_RESPONSE_TIME,\n"
        "0 or 1 for switches, 1 = A, 0 = B, 2 = C for MIC_FILTER. The settings the window\n"
        "shows keep the window's limits.\n"
        "\n"
        "Exit status:\n"
        "  0  success\n"
        "  1  device error: a request failed, the display did not answer or was lost\n"
        "  2  usage: wrong command line, unknown parameter, bad value or profile (or one of\n"
        "     other firmware), a file that cannot be read or created, or several displays\n"
        "     and no --device\n"
        "  3  no display: none found, none that can be opened (each named on standard\n"
        "     error, with why), or none matches --device\n"
        "  4  verification failed: a value read back differs from the value written\n"
        "  5  the display is in use by another lx40ctl\n"
        "  6  output lost: standard output or a file could not be written whole (full\n"
        "     disk, file-size limit, I/O error); a file that save replaces keeps its old\n"
        "     contents\n");
    return text;
}
