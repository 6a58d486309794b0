// SPDX-License-Identifier: GPL-3.0-or-later
// lx40-config against lx40-sim on the real kernel, inside a qemu guest (see CMakeLists.txt).
//
// shippedProgram runs the shipped binary itself (offscreen) and watches it from the display's
// side: lx40-sim's log shows every request the program writes. It connects, reads identity and
// table once each (a lost reply would show as a retry), keeps the connection (a lost heartbeat
// stream would show as a new connection), uses no CPU while the display is gone, and connects
// again after a replug.
//
// windowDriven builds the same window on the same Linux host as the shipped main() and drives
// it with QTest, to read its status bar and to make settings changes as a user would: the
// status texts, the exact bytes of each settings write on the display's side, the loss noticed
// and the reconnect with the display's kept settings loaded back.
#include "app/MainWindow.h"
#include "platform/CScopedDeviceHost.h"
#include "platform/linux/CLinuxHost.h"
#include "tests/common/OffscreenApplication.h"
#include "tests/uhid/CSimProcess.h"

#include <QCheckBox>
#include <QSlider>
#include <QStatusBar>
#include <QtTest>

#include <fstream>
#include <unistd.h>

namespace {

const QString CONNECTED = QStringLiteral("Connected to LX-40. [sw-version 2.3]");
const QString NOT_CONNECTED = QStringLiteral("Could not connect to LX-40.");
// Input reports the display sends in about fifteen seconds (level events every 100 ms): five
// heartbeat checks of the window (every 3 s). A window that misses the heartbeats connects
// again after each second check at most, so at least twice in that time.
constexpr int REPORTS_OVER_FIVE_HEARTBEAT_CHECKS = 150;
// Connections allowed per plug-in (see JudgeConnections).
constexpr int MAX_CONNECTIONS = 2;
// Input reports the display sends in about three seconds: the time after an unplug in which the
// window has surely not yet noticed (its heartbeat check runs every 3 s) and still holds the
// gone device open.
constexpr int REPORTS_BEFORE_NOTICE = 30;
// A thread that spins takes a whole CPU; an idle one next to nothing.
constexpr double SPIN_CPU_SHARE = 0.5;
// The host's I/O thread wakes for udev events and the program's rescans while the display is
// gone; one that spins on a hung-up node wakes thousands of times a second.
constexpr unsigned long long IDLE_WAKES = 200;

// A request as the tool sends it: 65 bytes, report ID 0, command, argument, data length, data.
QString Out(const QByteArray& head)
{
    return QStringLiteral("out ") + LogHex(head + QByteArray(65 - head.size(), '\0'));
}

// The requests of one connection: identity, then the parameter table until the display
// answers index 12 with an empty descriptor.
QStringList ConnectionRequests()
{
    QStringList requests{Out(QByteArray::fromHex("00000000"))};
    for (int index = 0; index <= 12; ++index) {
        QByteArray head = QByteArray::fromHex("00040000");
        head[2] = char(index);
        requests << Out(head);
    }
    return requests;
}

// The output reports the display received from position `from` of its log on.
QStringList OutputsFrom(const QStringList& log, int from)
{
    QStringList outputs;
    for (int i = from; i < log.size(); ++i) {
        if (log[i].startsWith(QStringLiteral("out "))) {
            outputs << log[i];
        }
    }
    return outputs;
}

// Judges the requests of one plug-in, from the display's log: connection attempts (identity,
// then the table index by index) and the given settings writes, each made once while
// connected. Empty when all is well, else what went wrong.
//
// The window's time-outs make two allowances necessary on a loaded machine (a sanitizer build
// under software emulation next to other tests): an attempt may be cut short when a reply
// comes after the 1 s reply time-out, and the window may connect once more when its event
// queue falls so far behind that no heartbeat is handled between two checks. From outside
// both look like a lost report; the exact delivery of every report is checked below the
// window (tst_uhidkernel, tst_uhidlinuxhost). What fails here is what a real fault shows: no
// complete connection, or new connections again and again over many heartbeat checks.
QString JudgeConnections(const QStringList& outputs, const QStringList& writes, bool quiet = false)
{
    const QStringList connection = ConnectionRequests();
    int attempts = 0;
    int complete = 0;
    int position = 0; // within the current attempt
    QStringList written;
    for (const QString& entry : outputs) {
        if (writes.contains(entry)) {
            if (position != connection.size() || written.contains(entry)) {
                return "write before the connection or twice: " + entry.left(20);
            }
            written << entry;
        } else if (entry == connection.first()) {
            ++attempts;
            position = 1;
        } else if (position > 0 && position < connection.size() && entry == connection[position]) {
            if (++position == connection.size()) {
                ++complete;
            }
        } else {
            return "unexpected request: " + entry.left(20);
        }
    }
    if (position != connection.size()) {
        return QStringLiteral("no complete connection at the end");
    }
    if (complete > MAX_CONNECTIONS) {
        return QStringLiteral("connected %1 times: the heartbeat does not get through")
            .arg(complete);
    }
    if (!quiet) {
        qInfo("%d connection attempts, %d complete", attempts, complete);
    }
    return QString();
}

// The display's log without its input reports, each line cut after the application header:
// what to look at when a judgement fails.
QString Timeline(const CSimProcess& sim)
{
    QFile file(sim.LogPath());
    QStringList lines;
    if (file.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : file.readAll().split('\n')) {
            if (!line.contains(" in ") && !line.contains(" in-dropped ") && !line.isEmpty()) {
                lines << QString::fromLatin1(line.left(30));
            }
        }
    }
    return lines.join(QLatin1Char('\n'));
}

// Compares a judgement with "all is well"; on failure the message carries the timeline.
#define VERIFY_JUDGEMENT(judgement, sim)                                                           \
    do {                                                                                           \
        const QString verdict = (judgement);                                                       \
        QVERIFY2(verdict.isEmpty(), qPrintable(verdict + QStringLiteral("\n") + Timeline(sim)));   \
    } while (false)

// Index of the last log entry equal to `entry`, -1 when none.
int LastIndexOf(const QStringList& log, const QString& entry)
{
    return log.lastIndexOf(entry);
}

// CPU time (user and system) that each thread of a process has used, in clock ticks.
QMap<QString, long long> ThreadTicks(const QString& pid)
{
    QMap<QString, long long> ticks;
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString& tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        std::ifstream file(tasks.filePath(tid + QStringLiteral("/stat")).toStdString());
        std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        // The fields after the command name (which may hold spaces) start behind its ')'.
        const std::size_t close = text.rfind(')');
        if (close == std::string::npos) {
            continue;
        }
        const QStringList fields = QString::fromStdString(text.substr(close + 2)).split(' ');
        // utime and stime: fields 14 and 15 of the line, 12 and 13 after the name.
        if (fields.size() > 12) {
            ticks[tid] = fields[11].toLongLong() + fields[12].toLongLong();
        }
    }
    return ticks;
}

// The largest share of one CPU that any worker thread of a process used while the display's
// log grew by `reports` input reports that found no device (it stays unplugged meanwhile). Per
// thread, since a thread that spins takes a whole CPU while the work of the others spreads. The
// main thread is left out: it paints, and on a loaded machine it may still be working off the
// events that arrived before the unplug (here it also runs this test).
bool SpinShareWhileUnplugged(CSimProcess& sim, const QString& pid, int reports, double& share)
{
    const int dropped = sim.Count(QStringLiteral("in-dropped "));
    QElapsedTimer wall;
    wall.start();
    const QMap<QString, long long> before = ThreadTicks(pid);
    while (sim.Count(QStringLiteral("in-dropped ")) < dropped + reports &&
           wall.elapsed() < GUEST_WAIT_MS) {
        QTest::qWait(100);
    }
    const QMap<QString, long long> after = ThreadTicks(pid);
    const double seconds = double(wall.elapsed()) / 1000.0;
    const QString mainThread = pid == QStringLiteral("self") ? QString::number(getpid()) : pid;
    long long most = 0;
    for (auto it = after.cbegin(); it != after.cend(); ++it) {
        if (before.contains(it.key()) && it.key() != mainThread) {
            most = std::max(most, it.value() - before[it.key()]);
        }
    }
    share = double(most) / double(sysconf(_SC_CLK_TCK)) / seconds;
    qInfo("busiest worker thread of process %s while unplugged: %.3f of a CPU over %.1f s",
          qPrintable(pid), share, seconds);
    return !before.isEmpty() && sim.Count(QStringLiteral("in-dropped ")) >= dropped + reports;
}

// Waits while the display sends `reports` input reports.
bool WaitForInputReports(CSimProcess& sim, int reports)
{
    const int start = sim.Count(QStringLiteral("in "));
    QElapsedTimer waited;
    waited.start();
    while (sim.Count(QStringLiteral("in ")) < start + reports && waited.elapsed() < GUEST_WAIT_MS) {
        QTest::qWait(100);
    }
    return sim.Count(QStringLiteral("in ")) >= start + reports;
}

} // namespace

class TestUhidConfig : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY2(access("/dev/uhid", R_OK | W_OK) == 0,
                 "no writable /dev/uhid: this test runs inside the qemu guest");
    }

    void shippedProgram()
    {
        CSimProcess sim;
        QVERIFY(sim.StartPlugged());

        QProcess program;
        program.setProgram(QStringLiteral(LX40_CONFIG_PROGRAM));
        program.setProcessChannelMode(QProcess::ForwardedChannels);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        program.setProcessEnvironment(environment);
        program.start();
        QVERIFY(program.waitForStarted(GUEST_WAIT_MS));
        const QString pid = QString::number(program.processId());

        // Connects: identity and the whole table, each request once.
        QTRY_COMPARE_WITH_TIMEOUT(JudgeConnections(OutputsFrom(sim.Log(), 0), {}, true), QString(),
                                  GUEST_WAIT_MS);
        // Stays connected: the heartbeats reach the window, or it would connect again.
        QVERIFY(WaitForInputReports(sim, REPORTS_OVER_FIVE_HEARTBEAT_CHECKS));
        VERIFY_JUDGEMENT(JudgeConnections(OutputsFrom(sim.Log(), 0), {}), sim);

        // Unplugged: the program neither spins on the gone device nor ends, and goes on
        // searching.
        sim.Signal(SIGUSR1);
        double share = 1.0;
        QVERIFY(SpinShareWhileUnplugged(sim, pid, REPORTS_BEFORE_NOTICE, share));
        QVERIFY2(share < SPIN_CPU_SHARE, qPrintable(QString::number(share)));
        QVERIFY(SpinShareWhileUnplugged(sim, pid, REPORTS_BEFORE_NOTICE * 2, share));
        QVERIFY2(share < SPIN_CPU_SHARE, qPrintable(QString::number(share)));
        QCOMPARE(program.state(), QProcess::Running);

        // Replugged: connected again, and it holds.
        sim.Signal(SIGUSR2);
        QTRY_VERIFY_WITH_TIMEOUT(sim.Count(QStringLiteral("plugged")) == 2, GUEST_WAIT_MS);
        const int replugged = LastIndexOf(sim.Log(), QStringLiteral("plugged"));
        QTRY_COMPARE_WITH_TIMEOUT(JudgeConnections(OutputsFrom(sim.Log(), replugged), {}, true),
                                  QString(), GUEST_WAIT_MS);
        QVERIFY(WaitForInputReports(sim, REPORTS_OVER_FIVE_HEARTBEAT_CHECKS));
        VERIFY_JUDGEMENT(JudgeConnections(OutputsFrom(sim.Log(), replugged), {}), sim);

        program.terminate();
        QVERIFY(program.waitForFinished(GUEST_WAIT_MS));
        QCOMPARE(sim.Stop(), 0);
    }

    void windowDriven()
    {
        CSimProcess sim;
        QVERIFY(sim.StartPlugged());

        // As the shipped main() does.
        const std::shared_ptr<CLinuxHost> host = CLinuxHost::Create();
        QVERIFY(host);
        {
            const CScopedDeviceHost installed(host);
            MainWindow window;
            window.show();
            QVERIFY(QTest::qWaitForWindowExposed(&window));
            QStatusBar* status = window.statusBar();
            auto* autoLight = window.findChild<QCheckBox*>("checkBoxAutoLightCorrection");
            auto* illumBar = window.findChild<QSlider*>("verticalSliderIllumBar");
            QVERIFY(autoLight && illumBar);

            QTRY_COMPARE_WITH_TIMEOUT(status->currentMessage(), CONNECTED, GUEST_WAIT_MS);
            // The display's values: auto light correction on, bar illumination 60.
            QVERIFY(autoLight->isChecked());
            QCOMPARE(illumBar->value(), 60);

            // A click and a key press as a user makes them, each written at once.
            QTest::mouseClick(autoLight, Qt::LeftButton, {}, autoLight->rect().center());
            const QString autoLightOff = Out(QByteArray::fromHex("0006050100"));
            QTRY_COMPARE_WITH_TIMEOUT(sim.Count(autoLightOff), 1, GUEST_WAIT_MS);
            illumBar->setFocus();
            QTest::keyClick(illumBar, Qt::Key_End); // a vertical slider's End is its maximum
            const QString illumBar99 = Out(QByteArray::fromHex("0006070163"));
            QTRY_COMPARE_WITH_TIMEOUT(sim.Count(illumBar99), 1, GUEST_WAIT_MS);
            VERIFY_JUDGEMENT(
                JudgeConnections(OutputsFrom(sim.Log(), 0), {autoLightOff, illumBar99}), sim);

            // Unplugged: noticed through the missing heartbeat, then searching. Nothing spins
            // meanwhile: no worker thread, and not the host's I/O thread, which would wake
            // without end on a node that has gone.
            const unsigned long long wakes = host->TestHookIoWakeCount();
            sim.Signal(SIGUSR1);
            double share = 1.0;
            QVERIFY(
                SpinShareWhileUnplugged(sim, QStringLiteral("self"), REPORTS_BEFORE_NOTICE, share));
            qInfo("I/O thread wakes while unplugged: %llu", host->TestHookIoWakeCount() - wakes);
            QVERIFY(host->TestHookIoWakeCount() - wakes < IDLE_WAKES);
            QVERIFY2(share < SPIN_CPU_SHARE, qPrintable(QString::number(share)));
            QTRY_COMPARE_WITH_TIMEOUT(status->currentMessage(), NOT_CONNECTED, GUEST_WAIT_MS);
            QVERIFY(host->TestHookIoWakeCount() - wakes < IDLE_WAKES);

            // Replugged: connected again, with the settings the display kept (the change made
            // meanwhile is neither sent nor kept).
            autoLight->setChecked(true);
            sim.Signal(SIGUSR2);
            QTRY_COMPARE_WITH_TIMEOUT(status->currentMessage(), CONNECTED, GUEST_WAIT_MS);
            QVERIFY(!autoLight->isChecked());
            QCOMPARE(illumBar->value(), 99);
            const int replugged = LastIndexOf(sim.Log(), QStringLiteral("plugged"));
            QTest::keyClick(illumBar, Qt::Key_Home);
            const QString illumBar0 = Out(QByteArray::fromHex("0006070100"));
            QTRY_COMPARE_WITH_TIMEOUT(sim.Count(illumBar0), 1, GUEST_WAIT_MS);

            // The connection holds over five heartbeat checks.
            QVERIFY(WaitForInputReports(sim, REPORTS_OVER_FIVE_HEARTBEAT_CHECKS));
            QCOMPARE(status->currentMessage(), CONNECTED);
            VERIFY_JUDGEMENT(JudgeConnections(OutputsFrom(sim.Log(), replugged), {illumBar0}), sim);
        }
        QCOMPARE(sim.Stop(), 0);
    }
};

int main(int argc, char** argv)
{
    const auto application = CreateOffscreenApplication(argc, argv);
    TestUhidConfig test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_uhidconfig.moc"
