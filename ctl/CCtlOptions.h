// SPDX-License-Identifier: GPL-3.0-or-later
// lx40ctl's command line: the commands and options as tables (what each takes, its help line,
// and for a command the handler that runs it), and the parser, the help text and the version
// text made from them. The manual page and the bash completion are written by hand; a test
// holds them to these tables.
#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <vector>

class CCtlProgram;
struct ctl_options_t;

// One command: its name, the arguments it takes (as the help shows them, and how many), its
// help line, the options of its own, and the member of CCtlProgram that runs it.
struct ctl_command_t
{
    const char* name;
    const char* arguments;
    int minArguments;
    int maxArguments; // -1: any number
    const char* help;
    std::vector<const char*> options; // long names; the options every command takes are not listed
    int (CCtlProgram::*handler)();
    bool usesDisplays = true; // false: the device host is not even made
};

// One option: its names, the value it takes (null: none; an optional value is "[=N]"), its help
// line, and what it sets in the options; take returns false with a message for a wrong value.
struct ctl_option_t
{
    const char* longName;
    char shortName; // 0: none
    const char* valueName;
    const char* help;
    bool (*take)(ctl_options_t& options, const QString& value, bool hasValue, QString& error);
};

struct ctl_options_t
{
    const ctl_command_t* command = nullptr;
    QStringList arguments; // after the command
    bool help = false;
    bool version = false;
    QString device; // --device: index, serial or path; empty = the only display
    bool json = false;
    bool dryRun = false;             // apply
    bool skipUnknown = false;        // apply
    bool force = false;              // apply: other firmware, other types
    bool includeCalibration = false; // apply: the microphone correction onto another unit
    QStringList only;                // apply: these names alone; empty = all
    QStringList exclude;             // apply: not these names
    QString csvPath;                 // monitor; "-" = standard output
    qint64 leqMs = 0;                // monitor; 0 = no Leq
    qint64 durationMs = 0;           // monitor; 0 = until interrupted
    QString dbPath;                  // log, report; empty = the default
    qint64 keepMs = 0;               // log; 0 = everything
    qint64 keepReadingsMs = 0;       // log; 0 = the default
    // log, report: a rule (a preset by name, changed by the options that follow, or made of
    // them alone), and the offset added to every level.
    QString ruleName;
    qint64 periodMs = 0; // 0 = the preset's
    bool rolling = false;
    qint64 rollingStepMs = 0;
    bool hasLimit = false;
    double limitDb = 0.0;
    bool hasTiers = false;
    std::vector<double> tiers;
    bool hasWeighting = false;
    int weighting = 0; // a filter code, or LOG_RULE_ANY_WEIGHTING
    bool hasOffset = false;
    double offsetDb = 0.0;
    QString onLimit; // log: the command line of a command to run
    QString from;    // report: as written
    QString to;
    QString pdfPath; // report
    QString pngPath;
    int simulate = 0; // simulated displays instead of real ones; 0 = real ones
};

class CCtlOptions
{
public:
    static constexpr int MAX_SIMULATED_DISPLAYS = 8;
    // Shorter periods would only repeat the readings, ten lines a second and more.
    static constexpr qint64 MIN_LEQ_PERIOD_MS = 1000;

    // The options any command takes (--device and --json are listed by the commands that
    // take them), then the options of the commands.
    static const std::vector<ctl_option_t>& Options();
    // Null for an unknown name.
    static const ctl_option_t* FindOption(const QString& longName);

    // False with a message for the user when the command line is wrong.
    static bool Parse(const QStringList& arguments, const std::vector<ctl_command_t>& commands,
                      ctl_options_t& options, QString& error);
    // "900", "90s", "15m", "1h", "14d", "1500ms": a positive duration in milliseconds.
    static bool ParseDuration(const QString& text, qint64& ms);
    static QString HelpText(const std::vector<ctl_command_t>& commands);
    static QString VersionText();
};
