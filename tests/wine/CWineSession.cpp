// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/wine/CWineSession.h"

#include <QDir>
#include <QFile>

namespace {

// A new prefix takes Wine a quarter of a minute or more on a busy machine.
constexpr int PREFIX_TIMEOUT_MS = 180000;
// Each limit holds for a single call of a tool, not for Start or Stop as a whole.
constexpr int BOOT_TIMEOUT_MS = 120000;
constexpr int TOOL_TIMEOUT_MS = 60000;

// Written once the prefix is complete: a prefix cut off while being made is made anew.
const char READY_FILE[] = "lx40-prefix-ready";

} // namespace

CWineSession::CWineSession(const wine_setup_t& setup) : setup(setup) {}

// Does nothing after an explicit Stop or where Start never got to the server; otherwise it blocks
// until the server has ended or the tool's time is up.
CWineSession::~CWineSession()
{
    Stop();
}

// Built afresh from this process's environment at each call, so a variable changed between two
// calls reaches only the programs started later.
QProcessEnvironment CWineSession::Environment() const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("WINEPREFIX"), setup.prefix);
    environment.insert(QStringLiteral("WINEDEBUG"), QStringLiteral("-all"));
    // No .NET or HTML engine: nothing here needs them, and their installers would ask.
    environment.insert(QStringLiteral("WINEDLLOVERRIDES"), QStringLiteral("mscoree,mshtml="));
    // WINEPATH is a list in the Windows manner: translated paths with semicolons between them.
    QStringList path;
    for (const QString& directory : setup.dllDirectories)
        path << WindowsPath(directory);
    environment.insert(QStringLiteral("WINEPATH"), path.join(QLatin1Char(';')));
    environment.insert(QStringLiteral("WINEQT_PLUGIN_PATH"), WindowsPath(setup.pluginDirectory));
    return environment;
}

// Turns /opt/qt into Z:\opt\qt. The path must be absolute: a/b would become Z:a\b, which Windows
// takes as relative to the drive's current folder.
QString CWineSession::WindowsPath(const QString& unixPath)
{
    return QStringLiteral("Z:") + QString(unixPath).replace(QLatin1Char('/'), QLatin1Char('\\'));
}

// True only if the tool started, ended in time, did not crash and returned 0. The reason is
// written on failure alone, and the merged channels put the tool's error text into it.
bool CWineSession::RunTool(const QString& tool, const QStringList& arguments, int timeoutMs,
                           QString& why) const
{
    QProcess process;
    process.setProcessEnvironment(Environment());
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(tool, arguments);
    if (!process.waitForFinished(timeoutMs) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
        // Also reached when the tool has already ended, where the kill has no effect. The second
        // wait lets a killed process end before its output is read and the QProcess is destroyed.
        process.kill();
        process.waitForFinished();
        why = QStringLiteral("%1 %2 failed (status %3): %4")
                  .arg(tool, arguments.join(' '), QString::number(process.exitCode()),
                       QString::fromLocal8Bit(process.readAll()));
        return false;
    }
    return true;
}

// Goes by the marker file alone. Without it the whole prefix folder is deleted first, so the setup
// must name a folder that holds nothing else.
bool CWineSession::MakePrefix(QString& why)
{
    if (QFile::exists(setup.prefix + QLatin1Char('/') + READY_FILE))
        return true;
    QDir(setup.prefix).removeRecursively();
    // A session of its own: the bus driver reads the switch when it starts, in the next one.
    const QString key = QStringLiteral("HKLM\\System\\CurrentControlSet\\Services\\winebus");
    // The registry is written only if the boot succeeded, so the reason is that of the first step
    // to fail.
    const bool made =
        RunTool(setup.wine64, {QStringLiteral("wineboot"), QStringLiteral("-u")}, PREFIX_TIMEOUT_MS,
                why) &&
        RunTool(setup.wine64,
                {QStringLiteral("reg"), QStringLiteral("add"), key, QStringLiteral("/v"),
                 QStringLiteral("Enable SDL"), QStringLiteral("/t"), QStringLiteral("REG_DWORD"),
                 QStringLiteral("/d"), QStringLiteral("0"), QStringLiteral("/f")},
                TOOL_TIMEOUT_MS, why);
    // The server is ended whether or not the steps worked, and before the marker is written.
    // Failures here do not count, and a string of their own keeps them from overwriting the
    // reason.
    QString ignored;
    RunTool(setup.wineserver, {QStringLiteral("-k")}, TOOL_TIMEOUT_MS, ignored);
    RunTool(setup.wineserver, {QStringLiteral("-w")}, TOOL_TIMEOUT_MS, ignored);
    if (!made)
        return false;
    // Only the file's existence matters; it stays empty.
    QFile ready(setup.prefix + QLatin1Char('/') + READY_FILE);
    if (!ready.open(QIODevice::WriteOnly)) {
        why = QStringLiteral("cannot mark the prefix ready: ") + ready.errorString();
        return false;
    }
    return true;
}

bool CWineSession::Start(QString& why)
{
    if (!MakePrefix(why))
        return false;
    // A session that a killed run left behind ends first: a new server would not start beside it.
    QString ignored;
    RunTool(setup.wineserver, {QStringLiteral("-k")}, TOOL_TIMEOUT_MS, ignored);
    RunTool(setup.wineserver, {QStringLiteral("-w")}, TOOL_TIMEOUT_MS, ignored);
    // Set before the server is launched, so that Stop and the destructor also clean up after a
    // Start that fails halfway.
    started = true;
    // The -p keeps the server alive while no program is connected. It comes before the boot, whose
    // processes then join this server.
    return RunTool(setup.wineserver, {QStringLiteral("-p")}, TOOL_TIMEOUT_MS, why) &&
           RunTool(setup.wine64, {QStringLiteral("wineboot")}, BOOT_TIMEOUT_MS, why);
}

void CWineSession::Stop()
{
    if (!started)
        return;
    // Cleared first, so a second call returns at once; a failure to end the server is not
    // reported.
    started = false;
    QString ignored;
    RunTool(setup.wineserver, {QStringLiteral("-k")}, TOOL_TIMEOUT_MS, ignored);
    RunTool(setup.wineserver, {QStringLiteral("-w")}, TOOL_TIMEOUT_MS, ignored);
}

// A program that returns 2 counts as finished, with status 2. One that crashes, overruns its time
// or cannot be started leaves finished false and status -1, but the output read up to then is
// still handed back.
wine_result_t CWineSession::Run(const QString& program, const QStringList& arguments,
                                int timeoutMs) const
{
    QProcess process;
    process.setProcessEnvironment(Environment());
    process.start(setup.wine64, QStringList{program} + arguments);
    wine_result_t result;
    result.finished =
        process.waitForFinished(timeoutMs) && process.exitStatus() == QProcess::NormalExit;
    if (!result.finished) {
        process.kill();
        process.waitForFinished();
    } else {
        result.status = process.exitCode();
    }
    result.out = QString::fromUtf8(process.readAllStandardOutput());
    result.err = QString::fromUtf8(process.readAllStandardError());
    return result;
}

// Returns without waiting, so the caller checks that the program started. The caller's QProcess
// must outlive the program, since destroying it kills a process still running, and forwarded
// output cannot be read from it.
void CWineSession::StartProgram(QProcess& process, const QString& program,
                                const QStringList& arguments) const
{
    process.setProcessEnvironment(Environment());
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start(setup.wine64, QStringList{program} + arguments);
}
