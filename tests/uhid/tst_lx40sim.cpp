// SPDX-License-Identifier: GPL-3.0-or-later
// The lx40-sim program on the real kernel: its errors without a usable /dev/uhid, its log of
// what the display received, unplug and replug by signal, by stdin command and on a schedule,
// and the no-heartbeat switch. Runs as root inside a qemu guest (see CMakeLists.txt).
#include "tests/uhid/CSimProcess.h"

#include <QtTest>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace {

// Reads event reports from a hidraw node and counts the heartbeat entries in them.
bool CountHeartbeats(const QString& node, int reports, int& heartbeats)
{
    const int fd = open(node.toLocal8Bit().constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    heartbeats = 0;
    int seen = 0;
    bool ok = true;
    while (ok && seen < reports) {
        pollfd p = {fd, POLLIN, 0};
        unsigned char report[64];
        ok = poll(&p, 1, GUEST_WAIT_MS) == 1 && read(fd, report, sizeof(report)) == 64;
        // Unnumbered: command at 0, length at 2, entries of code and 16-bit value from 3.
        if (ok && report[0] == 0xE0) {
            ++seen;
            for (int i = 3; i + 3 <= 3 + report[2] && i + 3 <= 64; i += 3) {
                heartbeats += report[i] == 0x01 ? 1 : 0;
            }
        }
    }
    close(fd);
    return ok;
}

} // namespace

class TestLx40Sim : public QObject
{
    Q_OBJECT

private slots:
    // Without a usable uhid device the program says why and what to do, and exits at once.
    void refusesWithoutUhid_data()
    {
        QTest::addColumn<QStringList>("command");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("hint");
        const QString sim = QStringLiteral(LX40_SIM_PROGRAM);
        QTest::newRow("module not loaded (no device node)")
            << QStringList{sim, "--device", "/dev/no-uhid-here"} << 3
            << QStringLiteral("modprobe uhid");
        // /dev/uhid is root's alone (mode 0600); the unprivileged user "nobody" may not open it.
        QTest::newRow("no access")
            << QStringList{"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", sim} << 3
            << QStringLiteral("run as root");
        QTest::newRow("bad option value")
            << QStringList{sim, "--table-size", "300"} << 2 << QStringLiteral("--table-size");
    }
    void refusesWithoutUhid()
    {
        QFETCH(QStringList, command);
        QFETCH(int, exitCode);
        QFETCH(QString, hint);
        QProcess process;
        process.start(command.takeFirst(), command);
        QVERIFY(process.waitForFinished(GUEST_WAIT_MS));
        const QString error = QString::fromLocal8Bit(process.readAllStandardError());
        QCOMPARE(process.exitCode(), exitCode);
        QVERIFY2(error.contains(hint), qPrintable(error));
    }

    // The log holds every output report exactly as the display received it; SIGUSR1 unplugs,
    // SIGUSR2 plugs in again, SIGTERM ends the program and takes the device away.
    void signalsAndLog()
    {
        CSimProcess sim;
        QVERIFY(sim.StartPlugged());
        QFile node(sim.Node());
        QVERIFY(node.open(QIODevice::ReadWrite | QIODevice::Unbuffered));
        // Set parameter 7 to 0x2A: report ID, command, argument, data length, data.
        const QByteArray request = QByteArray::fromHex("000607012a") + QByteArray(60, '\0');
        QCOMPARE(node.write(request), qint64(65));
        QTRY_COMPARE_WITH_TIMEOUT(sim.Count("out " + LogHex(request)), 1, GUEST_WAIT_MS);
        QCOMPARE(sim.Count("out "), 1);
        node.close();

        sim.Signal(SIGUSR1);
        QTRY_VERIFY_WITH_TIMEOUT(sim.Node().isEmpty(), GUEST_WAIT_MS);
        // The node goes while the kernel destroys the device; the log line follows.
        QTRY_COMPARE_WITH_TIMEOUT(sim.Count("unplugged"), 1, GUEST_WAIT_MS);
        sim.Signal(SIGUSR2);
        QTRY_VERIFY_WITH_TIMEOUT(!sim.Node().isEmpty(), GUEST_WAIT_MS);
        QTRY_COMPARE_WITH_TIMEOUT(sim.Count("plugged"), 2, GUEST_WAIT_MS);

        QCOMPARE(sim.Stop(), 0);
        QVERIFY(sim.Node().isEmpty());
    }

    // The same through commands on stdin.
    void stdinCommands()
    {
        CSimProcess sim;
        QVERIFY(sim.StartPlugged());
        sim.Process().write("unplug\n");
        QTRY_VERIFY_WITH_TIMEOUT(sim.Node().isEmpty(), GUEST_WAIT_MS);
        sim.Process().write("replug\n");
        QTRY_VERIFY_WITH_TIMEOUT(!sim.Node().isEmpty(), GUEST_WAIT_MS);
        sim.Process().write("quit\n");
        QVERIFY(sim.Process().waitForFinished(GUEST_WAIT_MS));
        QCOMPARE(sim.Process().exitCode(), 0);
        QVERIFY(sim.Node().isEmpty());
    }

    // --unplug-after with --replug-after cycles the device by itself.
    void scheduledCycle()
    {
        CSimProcess sim;
        QVERIFY(sim.Start({"--unplug-after", "300", "--replug-after", "300"}));
        QTRY_VERIFY_WITH_TIMEOUT(sim.Count("unplugged") >= 2 && sim.Count("plugged") >= 3,
                                 GUEST_WAIT_MS);
        QCOMPARE(sim.Stop(), 0);
    }

    // Heartbeats come with the level events unless switched off. 25 event reports span more
    // than two seconds of the display's clock (levels every 100 ms, heartbeats every 500 ms).
    void heartbeatSwitch_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("heartbeats");
        QTest::newRow("healthy") << QStringList() << true;
        QTest::newRow("--no-heartbeat") << QStringList{"--no-heartbeat"} << false;
    }
    void heartbeatSwitch()
    {
        QFETCH(QStringList, arguments);
        QFETCH(bool, heartbeats);
        CSimProcess sim;
        QVERIFY(sim.StartPlugged(arguments));
        int count = 0;
        QVERIFY(CountHeartbeats(sim.Node(), 25, count));
        QCOMPARE(count > 0, heartbeats);
    }
};

QTEST_GUILESS_MAIN(TestLx40Sim)
#include "tst_lx40sim.moc"
