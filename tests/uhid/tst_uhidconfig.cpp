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
#include "CSimProcess.h"
#include "MainWindow.h"
#include "platform/Platform.h"
#include "platform/linux/CLinuxHost.h"

#include <QCheckBox>
#include <QSlider>
#include <QStatusBar>
#include <QtTest>

#include <fstream>
#include <unistd.h>

namespace {

const QString CONNECTED = QStringLiteral("Connected to LX-40. [sw-version 2.3]");
const QString NOT_CONNECTED = QStringLiteral("Could not connect to LX-40.");
// Input reports the display sends in about eight seconds (level events every 100 ms): more than
// two heartbeat checks of the window (every 3 s).
constexpr int REPORTS_OVER_TWO_HEARTBEAT_CHECKS = 80;
// A thread that spins takes the whole CPU; an idle program takes a few percent.
constexpr double SPIN_CPU_SHARE = 0.5;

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

// Index of the last log entry equal to `entry`, -1 when none.
int LastIndexOf(const QStringList& log, const QString& entry)
{
    return log.lastIndexOf(entry);
}

// CPU time (user and system) a process has used, in clock ticks.
long long CpuTicks(const QString& pid)
{
    std::ifstream file(("/proc/" + pid + "/stat").toStdString());
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // Fields after the command name (which may hold spaces) start behind its ')'.
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos) {
        return -1;
    }
    const QStringList fields = QString::fromStdString(text.substr(close + 2)).split(' ');
    // utime and stime are fields 14 and 15 of the whole line, 12 and 13 after the name.
    return fields.size() > 12 ? fields[11].toLongLong() + fields[12].toLongLong() : -1;
}

// Share of one CPU a process used while the display's log grew by `reports` input reports
// that found no device (the display stays unplugged meanwhile).
bool CpuShareWhileUnplugged(CSimProcess& sim, const QString& pid, int reports, double& share)
{
    const int dropped = sim.Count(QStringLiteral("in-dropped "));
    QElapsedTimer wall;
    wall.start();
    const long long before = CpuTicks(pid);
    QElapsedTimer waited;
    waited.start();
    while (sim.Count(QStringLiteral("in-dropped ")) < dropped + reports &&
           waited.elapsed() < GUEST_WAIT_MS) {
        QTest::qWait(100);
    }
    const long long used = CpuTicks(pid) - before;
    const double seconds = double(wall.elapsed()) / 1000.0;
    share = double(used) / double(sysconf(_SC_CLK_TCK)) / seconds;
    qInfo("CPU share of process %s while unplugged: %.3f over %.1f s", qPrintable(pid), share,
          seconds);
    return before >= 0 && sim.Count(QStringLiteral("in-dropped ")) >= dropped + reports;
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
        QVERIFY(sim.Start());
        QTRY_VERIFY_WITH_TIMEOUT(!sim.Node().isEmpty(), GUEST_WAIT_MS);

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
        const QStringList connection = ConnectionRequests();
        QTRY_VERIFY_WITH_TIMEOUT(OutputsFrom(sim.Log(), 0).size() >= connection.size(),
                                 GUEST_WAIT_MS);
        QCOMPARE(OutputsFrom(sim.Log(), 0).mid(0, connection.size()), connection);
        // Stays connected: the heartbeats reach the window, or it would connect again.
        QVERIFY(WaitForInputReports(sim, REPORTS_OVER_TWO_HEARTBEAT_CHECKS));
        QCOMPARE(OutputsFrom(sim.Log(), 0), connection);

        // Unplugged: the program goes on searching without spinning.
        sim.Signal(SIGUSR1);
        double share = 1.0;
        QVERIFY(CpuShareWhileUnplugged(sim, pid, REPORTS_OVER_TWO_HEARTBEAT_CHECKS, share));
        QVERIFY2(share < SPIN_CPU_SHARE, qPrintable(QString::number(share)));
        QCOMPARE(program.state(), QProcess::Running);

        // Replugged: the same connection again, and it holds.
        sim.Signal(SIGUSR2);
        QTRY_VERIFY_WITH_TIMEOUT(sim.Count(QStringLiteral("plugged")) == 2, GUEST_WAIT_MS);
        const int replugged = LastIndexOf(sim.Log(), QStringLiteral("plugged"));
        QTRY_VERIFY_WITH_TIMEOUT(OutputsFrom(sim.Log(), replugged).size() >= connection.size(),
                                 GUEST_WAIT_MS);
        QVERIFY(WaitForInputReports(sim, REPORTS_OVER_TWO_HEARTBEAT_CHECKS));
        QCOMPARE(OutputsFrom(sim.Log(), replugged), connection);

        program.terminate();
        QVERIFY(program.waitForFinished(GUEST_WAIT_MS));
        QCOMPARE(sim.Stop(), 0);
    }

    void windowDriven()
    {
        CSimProcess sim;
        QVERIFY(sim.Start());
        QTRY_VERIFY_WITH_TIMEOUT(!sim.Node().isEmpty(), GUEST_WAIT_MS);

        // As the shipped main() does.
        PlatformSetDeviceHost(CLinuxHost::Create());
        QVERIFY(PlatformGetDeviceHost());
        {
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

            // Unplugged: noticed through the missing heartbeat, then searching; no spinning.
            sim.Signal(SIGUSR1);
            QTRY_COMPARE_WITH_TIMEOUT(status->currentMessage(), NOT_CONNECTED, GUEST_WAIT_MS);
            double share = 1.0;
            QVERIFY(CpuShareWhileUnplugged(sim, QStringLiteral("self"), 30, share));
            QVERIFY2(share < SPIN_CPU_SHARE, qPrintable(QString::number(share)));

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

            // Nothing lost after the replug: one connection's requests and the write, no
            // retry, and the connection holds over two heartbeat checks.
            QVERIFY(WaitForInputReports(sim, REPORTS_OVER_TWO_HEARTBEAT_CHECKS));
            QCOMPARE(status->currentMessage(), CONNECTED);
            QCOMPARE(OutputsFrom(sim.Log(), replugged), ConnectionRequests() << illumBar0);
        }
        PlatformSetDeviceHost(nullptr);
        QCOMPARE(sim.Stop(), 0);
    }
};

QTEST_MAIN(TestUhidConfig)
#include "tst_uhidconfig.moc"
