// lx40ctl's command line: the command, its arguments and the options, checked against what each
// command takes.
#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

enum ctl_command_t
{
    CTL_COMMAND_NONE,
    CTL_COMMAND_LIST,
    CTL_COMMAND_INFO,
    CTL_COMMAND_GET,
    CTL_COMMAND_SET,
    CTL_COMMAND_SAVE,
    CTL_COMMAND_APPLY,
    CTL_COMMAND_LAMP_TEST,
    CTL_COMMAND_MONITOR
};

struct ctl_options_t
{
    ctl_command_t command = CTL_COMMAND_NONE;
    QString commandName;
    QStringList arguments; // after the command
    bool help = false;
    bool version = false;
    QString device; // --device: index, serial or path; empty = the only display
    bool json = false;
    bool dryRun = false;      // apply
    bool skipUnknown = false; // apply
    QString csvPath;          // monitor
    qint64 leqMs = 0;         // monitor; 0 = no Leq
    qint64 durationMs = 0;    // monitor; 0 = until interrupted
    int simulate = 0;         // simulated displays instead of real ones; 0 = real ones
};

class CCtlOptions
{
public:
    static constexpr int MAX_SIMULATED_DISPLAYS = 8;

    // False with a message for the user when the command line is wrong.
    static bool Parse(const QStringList& arguments, ctl_options_t& options, QString& error);
    // "900", "90s", "15m", "1h", "1500ms": a positive duration in milliseconds.
    static bool ParseDuration(const QString& text, qint64& ms);
    static QString HelpText();
    static QString VersionText();
};
