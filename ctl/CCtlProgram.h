// SPDX-License-Identifier: GPL-3.0-or-later
// lx40ctl: the commands of the program, each against the display sessions of the device host
// that is set. Results go to out, errors to err, and every command returns its exit status.
#pragma once

#include "ctl/CCtlOptions.h"
#include "log/CLogRules.h"
#include "log/CLogTimeZone.h"
#include "session/CAppDisplaySession.h"

#include <QJsonArray>
#include <QTextStream>

#include <functional>
#include <memory>
#include <vector>

class CDeviceHost;
struct ctl_report_t;

// What draws the report's pages: lx40ctl-pages (and the tests) give it; lx40ctl itself, which
// does not load Qt's GUI library, hands a command that draws pages to that program instead.
struct ctl_page_drawer_t
{
    QByteArray (*pdf)(const ctl_report_t& report) = nullptr;
    QByteArray (*png)(const ctl_report_t& report, size_t evening) = nullptr;
};

// What list shows of one display.
struct ctl_display_row_t
{
    int index = 0;
    QString path;
    QString usbSerial;     // the serial number string of the USB device
    bool inUse = false;    // another lx40ctl holds it: not asked anything
    bool answered = false; // its identity was read
    QString serial;        // from the identity record
    QString firmware;
};

// One value to write: where, its name, the value it has and the one it is to get.
struct ctl_change_t
{
    int index = 0;
    QString name;
    int from = 0;
    qint64 to = 0;
};

class CCtlProgram
{
public:
    using HostFactory = std::function<std::shared_ptr<CDeviceHost>()>;

    // A profile is a few kilobytes; anything beyond this is not one.
    static constexpr qint64 MAX_PROFILE_BYTES = 1 << 20;

    CCtlProgram(QTextStream& out, QTextStream& err);

    // Parses the arguments (without the program's name) and runs the command against the
    // device host that is set now.
    int Run(const QStringList& arguments);
    int Execute(const ctl_options_t& options);

    // The whole program: the device host for the run (simulated displays with --simulate,
    // else the one realHost makes), the command, and the host let go at the end.
    static int Main(const QStringList& arguments, QTextStream& out, QTextStream& err,
                    const HostFactory& realHost);

    // Whether a command line draws pages, which needs a QGuiApplication (not a display server).
    static bool NeedsGui(const QStringList& arguments);
    static void SetPageDrawer(const ctl_page_drawer_t& drawer);

    // The commands, in the order the help lists them.
    static const std::vector<ctl_command_t>& Commands();

private:
    int List();
    int Info();
    int Get();
    int Set();
    int Save();
    int Apply();
    int LampTest();
    int Monitor();
    int Log();
    int Rules();
    int Report();

    // Finds the display --device names (or the only one), claims it, starts its reader and
    // reads its identity. One that only listens (its events stamped from the start) may go
    // without the claim when another lx40ctl holds it (and then asks it nothing); with the
    // claim, it keeps it for the caller to give up.
    // beforeStart runs on the session before its reader starts. With problem, nothing is said:
    // what went wrong (or, on success, a note) is put there.
    int OpenDisplay(bool listenOnly, std::unique_ptr<CAppDisplaySession>& chosen,
                    const std::function<void(CAppDisplaySession&)>& beforeStart = {},
                    QString* problem = nullptr);
    // The display's filter code from its table entry (one request, with the claim held), or
    // LOG_FILTER_UNKNOWN.
    static int ReadFilterCode(CAppDisplaySession& session);
    // Writes a file whole or not at all: the old one stays unless the new one was written and
    // is on its storage. The exit status.
    int ReplaceFileContents(const QString& file, const QByteArray& bytes);
    // The same for drawn pages, which are empty when their drawing failed.
    int ReplacePages(const QString& file, const QByteArray& pages);
    // --from and --to: a date or a time, as UTC seconds. The exit status.
    int ParseTime(const CLogTimeZone& zone, const QString& text, bool end, qint64& utcS);
    // The rule --rule and the rule options give; hasRule false when they give none. The exit
    // status.
    int GivenRule(log_rule_t& rule, bool& hasRule);
    // OpenDisplay, claimed, and then its parameter table read.
    int OpenDisplayWithTable(std::unique_ptr<CAppDisplaySession>& chosen);
    // The position in sessions that --device names; -1 when none.
    int Match(std::vector<std::unique_ptr<CAppDisplaySession>>& sessions);
    // Whether --device names the display at path with this USB serial (its index aside).
    bool Names(const QString& path, const QString& usbSerial) const;
    // Each LX-40 seen but not opened, with why and what to do, on standard error.
    void ReportUnopened(const std::vector<hid_open_failure_t>& unopened);
    // "no LX-40 found" (3), saying first why those seen could not be opened.
    int FailNoDisplay(const std::vector<hid_open_failure_t>& unopened);
    // Claims, starts and asks for the identity; a display another lx40ctl holds is left alone.
    ctl_display_row_t Survey(CAppDisplaySession& session, int index);
    void PrintRows(QTextStream& stream, const std::vector<ctl_display_row_t>& rows);
    // The table index text names: the display's name (exactly, or in any letter case when
    // that is unique) or an index. -1 with a message when none.
    int Resolve(const CParameterList& table, const QString& text, QString& problem) const;
    // The indexes of names on an opened display. A name of the settings the window knows goes
    // straight to its index: that one descriptor is read, and confirms the name. Any other
    // name reads the whole table, once. The exit status.
    int ResolveNames(CAppDisplaySession& session, const QStringList& names,
                     std::vector<int>& indexes);
    // Writes in order, each read back, and stops at the first that fails. The outcome of each
    // goes to report (and to out, unless json).
    int WriteChanges(CAppDisplaySession& session, const std::vector<ctl_change_t>& changes,
                     QJsonArray& report);
    // The bytes of a profile file (or standard input for "-"), at most MAX_PROFILE_BYTES. The
    // exit status.
    int ReadProfileBytes(const QString& file, QByteArray& bytes);
    void PrintJson(const QJsonValue& value);
    // Bytes as they are to standard output.
    void WriteBytes(const QByteArray& bytes);
    int Fail(int status, const QString& message);
    // Flushes the output; output that could not be written makes the status 6 unless it is
    // an error already.
    int Finish(int status);

    QTextStream& out;
    QTextStream& err;
    ctl_options_t options;
};
