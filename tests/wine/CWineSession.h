// SPDX-License-Identifier: GPL-3.0-or-later
// One Wine session for a whole test run: a persistent wineserver for the prefix, booted once, so
// that the bus driver that turns hidraw nodes into HID devices runs from the first program to
// the last, and every program started meanwhile sees the same devices. (Separate wine64 calls
// without it would each boot the session anew, and discovery would race with the program.)
//
// Programs run through wine64 with the Windows build's DLLs on WINEPATH and Qt's plugins named
// by WINEQT_PLUGIN_PATH: Wine hands variables of that form to the Windows side as QT_..., and
// no other Qt variable. The session's processes inherit this process's environment, so a
// umockdev testbed made before Start is what the bus driver sees.
#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

struct wine_setup_t
{
    QString wine64;     // the wine64 loader
    QString wineserver; // its server
    QString prefix;     // the prefix folder; made on first use
    QStringList dllDirectories;
    QString pluginDirectory;
};

struct wine_result_t
{
    bool finished = false; // ended by itself within the time allowed
    int status = -1;
    QString out;
    QString err;
};

class CWineSession
{
public:
    explicit CWineSession(const wine_setup_t& setup);
    ~CWineSession();
    CWineSession(const CWineSession&) = delete;
    CWineSession& operator=(const CWineSession&) = delete;

    // Makes the prefix where it is missing (with the bus driver's SDL backend off, which would
    // otherwise keep the hidraw backend from starting), then the server and the boot. False with
    // the reason.
    bool Start(QString& why);
    // Ends every process of the session and the server, and waits for them.
    void Stop();

    // Runs a Windows program to its end, or kills it after timeoutMs.
    wine_result_t Run(const QString& program, const QStringList& arguments, int timeoutMs) const;
    // Starts a Windows program that the caller ends (the window); output is forwarded.
    void StartProgram(QProcess& process, const QString& program,
                      const QStringList& arguments) const;

    // The environment of the session's processes.
    QProcessEnvironment Environment() const;
    // A Unix path as the Windows side names it (Wine's drive Z: is the root).
    static QString WindowsPath(const QString& unixPath);

private:
    bool MakePrefix(QString& why);
    bool RunTool(const QString& tool, const QStringList& arguments, int timeoutMs,
                 QString& why) const;

    const wine_setup_t setup;
    bool started = false;
};
