// SPDX-License-Identifier: GPL-3.0-or-later
// lx40-sim run as a separate process inside the guest, for the tests of the program itself and
// of lx40-config against it: started with a log file, found by its hidraw node, signalled, and
// read back through its log ("<ms> out <hex bytes>" for every output report received).
#pragma once

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/types.h>

// The kernel in a software-emulated guest is slow: generous limits, never fixed waits.
constexpr int GUEST_WAIT_MS = 30000;

class CSimProcess
{
public:
    ~CSimProcess() { Stop(); }

    bool Start(const QStringList& arguments = QStringList())
    {
        if (!dir.isValid()) {
            return false;
        }
        process.setProgram(QStringLiteral(LX40_SIM_PROGRAM));
        process.setArguments(QStringList{"--log", LogPath(), "--log-input"} + arguments);
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start();
        return process.waitForStarted(GUEST_WAIT_MS);
    }
    // Start, and the simulated display's hidraw node there: false when either did not come.
    bool StartPlugged(const QStringList& arguments = QStringList())
    {
        return Start(arguments) &&
               QTest::qWaitFor([this] { return !Node().isEmpty(); }, GUEST_WAIT_MS);
    }

    // Stops the simulator with SIGTERM; its exit status, or -1 when it did not end.
    int Stop()
    {
        if (process.state() == QProcess::NotRunning) {
            return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        }
        Signal(SIGTERM);
        if (!process.waitForFinished(GUEST_WAIT_MS)) {
            process.kill();
            process.waitForFinished(GUEST_WAIT_MS);
            return -1;
        }
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }

    void Signal(int number) const { ::kill(pid_t(process.processId()), number); }
    QProcess& Process() { return process; }
    QString LogPath() const { return dir.filePath(QStringLiteral("lx40-sim.log")); }

    // The log without its time stamps, one entry per line ("out 00 06 07 ...", "plugged", ...).
    // Read on from where the last call stopped, so that polling it costs little.
    QStringList Log() const
    {
        QFile file(LogPath());
        if (file.open(QIODevice::ReadOnly) && file.seek(logOffset)) {
            const QByteArray fresh = file.readAll();
            logOffset += fresh.size();
            logPartial += fresh;
            const int end = logPartial.lastIndexOf('\n');
            if (end >= 0) {
                for (const QByteArray& line : logPartial.left(end).split('\n')) {
                    const int space = line.indexOf(' ');
                    if (space > 0) {
                        logEntries << QString::fromLatin1(line.mid(space + 1));
                    }
                }
                logPartial.remove(0, end + 1);
            }
        }
        return logEntries;
    }
    // Log entries with this prefix ("out 00 00 " for identity requests, ...).
    int Count(const QString& prefix) const
    {
        int count = 0;
        for (const QString& entry : Log()) {
            count += entry.startsWith(prefix) ? 1 : 0;
        }
        return count;
    }

    // The simulator's hidraw node, found by the physical path it gives its device; empty while
    // it has none.
    QString Node() const
    {
        const QString phys = QStringLiteral("HID_PHYS=lx40-sim-%1.").arg(process.processId());
        const QDir classDir(QStringLiteral("/sys/class/hidraw"));
        for (const QString& name : classDir.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFile uevent(classDir.filePath(name + QStringLiteral("/device/uevent")));
            if (uevent.open(QIODevice::ReadOnly) &&
                QString::fromLatin1(uevent.readAll()).contains(phys)) {
                return QStringLiteral("/dev/") + name;
            }
        }
        return QString();
    }

private:
    QTemporaryDir dir;
    QProcess process;
    // What Log() has read so far.
    mutable qint64 logOffset = 0;
    mutable QByteArray logPartial;
    mutable QStringList logEntries;
};

// The hex form the log uses for a report: lower-case bytes separated by spaces.
inline QString LogHex(const QByteArray& bytes)
{
    return QString::fromLatin1(bytes.toHex(' '));
}
