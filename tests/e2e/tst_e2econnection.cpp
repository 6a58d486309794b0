// SPDX-License-Identifier: GPL-3.0-or-later
// Connection supervision of the real window against the simulated display: the search, the
// status texts and colours, the heartbeat watchdog, unplug and replug, and failed attempts.

#include "platform/PlatformTestHooks.h"
#include "tests/common/OffscreenApplication.h"
#include "tests/e2e/WindowRig.h"

#include <QGroupBox>
#include <QLCDNumber>
#include <QProgressBar>
#include <QSignalSpy>
#include <QSlider>

namespace {

const QString CONNECTED_2_3 = QStringLiteral("Connected to LX-40. [sw-version 2.3]");
const QString NOT_CONNECTED = QStringLiteral("Could not connect to LX-40.");
const QString SETTINGS_FAILED = QStringLiteral("Failed to retrieve current settings.");
const QString RED = QStringLiteral("color: red;");
// A real timer tick may come a little late on a busy machine.
const int REAL_TICK_WAIT_MS = 10000;

// Command codes of a whole connection attempt against a table of `entries` parameters:
// identity, then one descriptor request per entry and the one that ends the table.
QByteArray AttemptCommands(int entries)
{
    return QByteArray(1, '\x00') + QByteArray(entries + 1, '\x04');
}

// What the handler passes on to the window for the reports the display sent: one queued call
// per reply, per event entry and per debug report.
int QueuedCallsFor(const std::vector<Report>& sent)
{
    int calls = 0;
    for (const Report& report : sent) {
        if (report.size() > 3 && report[1] == 0xE0) {
            calls += report[3] / 3;
        } else {
            ++calls;
        }
    }
    return calls;
}

// Keeps the warnings of the discovery log for the test's lifetime (all on the test's thread).
class CDiscoveryWarnings
{
public:
    CDiscoveryWarnings() { previous = qInstallMessageHandler(&CDiscoveryWarnings::Handle); }
    ~CDiscoveryWarnings()
    {
        qInstallMessageHandler(previous);
        Texts().clear();
    }
    static QStringList& Texts()
    {
        static QStringList texts;
        return texts;
    }

private:
    static void Handle(QtMsgType type, const QMessageLogContext& context, const QString& text)
    {
        if (type == QtWarningMsg && context.category == QLatin1String("lx40.discovery"))
            Texts() << text;
    }
    QtMessageHandler previous = nullptr;
};

} // namespace

class TestE2eConnection : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<CWindowRig> rig;
    int baseHandles = 0;

private slots:
    void initTestCase() { baseHandles = TestHooks::OpenHandleCount(); }

    void init() { rig = std::make_unique<CWindowRig>(); }

    void cleanup()
    {
        rig.reset();
        QCOMPARE(TestHooks::OpenHandleCount(), baseHandles);
    }

    // The window's own timers, in real time: an empty status bar until the first tick, then
    // the red failure text while there is no display, and the display found once plugged in.
    void realTimersSearchThenConnect()
    {
        rig->window = std::make_unique<MainWindow>();
        rig->window->show();
        QCOMPARE(rig->Status(), QString());
        QTRY_COMPARE_WITH_TIMEOUT(rig->Status(), NOT_CONNECTED, REAL_TICK_WAIT_MS);
        QCOMPARE(rig->StatusStyle(), RED);

        QVERIFY(rig->Plug());
        QTRY_COMPARE_WITH_TIMEOUT(rig->Status(), CONNECTED_2_3, REAL_TICK_WAIT_MS);
        QCOMPARE(rig->StatusStyle(), QString());
        QCOMPARE(rig->Get<QSlider>("verticalSliderIllumNumbers")->value(), 80);
    }

    void timersAreCoarseAndTakenOver() { QVERIFY(rig->OpenWindow()); }

    void firstAttemptWithoutDisplay()
    {
        QVERIFY(rig->OpenWindow());
        rig->ConnectTick();
        QVERIFY(rig->IsFailedStatus());
        // Set again on every attempt.
        rig->StatusBar()->clearMessage();
        rig->StatusBar()->setStyleSheet(QString());
        rig->ConnectTick();
        QVERIFY(rig->IsFailedStatus());
        // A heartbeat check while not connected changes nothing.
        rig->HeartbeatTick();
        rig->ConnectTick();
        QVERIFY(rig->IsFailedStatus());
    }

    // A display that cannot be opened leaves the status as it is when none is found, and its
    // reason goes to the discovery log once while it stays the same, again once it comes back.
    // Broke: the reason was dropped, so nothing said why a display that was plugged in stayed
    // unconnected.
    void displayThatCannotBeOpenedIsLoggedOncePerChange()
    {
        CDiscoveryWarnings warnings;
        QVERIFY(rig->OpenWindow());
        QVERIFY(rig->Plug());
        rig->display->Interface()->Faults().refuseReadOpen = true;
        const QString named =
            QStringLiteral("an LX-40 at %1 (USB serial 0017-04-00042) cannot be opened: "
                           "permission denied; ")
                .arg(QString::fromStdString(rig->display->Path()));
        for (int tick = 0; tick < 3; ++tick) {
            rig->ConnectTick();
            QVERIFY(rig->IsFailedStatus());
        }
        QCOMPARE(warnings.Texts().size(), 1);
        QVERIFY2(warnings.Texts().at(0).startsWith(named), qPrintable(warnings.Texts().at(0)));

        rig->Unplug();
        rig->ConnectTick();
        QVERIFY(rig->IsFailedStatus());
        QVERIFY(rig->Replug());
        rig->display->Interface()->Faults().refuseReadOpen = true;
        rig->ConnectTick();
        rig->ConnectTick();
        QVERIFY(rig->IsFailedStatus());
        QCOMPARE(warnings.Texts().size(), 2);

        rig->display->Interface()->Faults().refuseReadOpen = false;
        rig->ConnectTick();
        QCOMPARE(rig->Status(), CONNECTED_2_3);
        QCOMPARE(warnings.Texts().size(), 2);
    }

    void versionInStatus_data()
    {
        QTest::addColumn<int>("versionByte");
        QTest::addColumn<int>("siv");
        QTest::addColumn<QString>("status");
        QTest::newRow("23 is 2.3") << 23 << 0 << CONNECTED_2_3;
        QTest::newRow("5 is 0.5") << 5 << 0 << "Connected to LX-40. [sw-version 0.5]";
        QTest::newRow("0 is 0.0") << 0 << 0 << "Connected to LX-40. [sw-version 0.0]";
        QTest::newRow("255 is 25.5") << 255 << 0 << "Connected to LX-40. [sw-version 25.5]";
        QTest::newRow("record of another format still shows its byte")
            << 31 << 1 << "Connected to LX-40. [sw-version 3.1]";
    }

    void versionInStatus()
    {
        QFETCH(int, versionByte);
        QFETCH(int, siv);
        QFETCH(QString, status);
        sim_display_config_t config = SimDefaultConfig();
        config.identity[0] = static_cast<std::uint8_t>(siv);
        config.identity[1] = static_cast<std::uint8_t>(versionByte);
        QVERIFY(rig->OpenWindow());
        QVERIFY(rig->Plug(config));
        rig->ConnectTick();
        QCOMPARE(rig->Status(), status);
        QCOMPARE(rig->StatusStyle(), QString());
        QCOMPARE(rig->WireCommands(), AttemptCommands(12));
    }

    // A failed attempt is shown red; the next successful one clears the colour.
    void displayPluggedInWhileSearching()
    {
        QVERIFY(rig->OpenWindow());
        rig->ConnectTick();
        QVERIFY(rig->IsFailedStatus());
        QVERIFY(rig->Plug());
        rig->ConnectTick();
        QCOMPARE(rig->Status(), CONNECTED_2_3);
        QCOMPARE(rig->StatusStyle(), QString());
    }

    // While heartbeats come, connect ticks make no attempt at all.
    void heartbeatKeepsTheConnection()
    {
        QVERIFY(rig->OpenWindow());
        QVERIFY(rig->Plug());
        rig->ConnectTick();
        QCOMPARE(rig->Status(), CONNECTED_2_3);
        for (int round = 0; round < 3; ++round) {
            rig->ClearWire();
            QVERIFY(rig->Heartbeat());
            rig->HeartbeatTick();
            rig->ConnectTick();
            QCOMPARE(rig->Wire().size(), size_t(0));
            QCOMPARE(rig->Status(), CONNECTED_2_3);
        }
    }

    // Unplugged: the window notices only at the first heartbeat check without a heartbeat
    // (Lost), and at the following connect tick it searches and fails. Controls and readouts
    // keep what they showed.
    void unplugGoesLostThenSearching()
    {
        QVERIFY(rig->OpenWindow());
        QVERIFY(rig->Plug());
        rig->ConnectTick();
        QVERIFY(rig->Deliver({{0x01, 0}, {0x34, 0x81F4}, {0x35, 1000}}));
        rig->HeartbeatTick(); // heartbeat seen: still connected

        rig->Unplug();
        rig->ConnectTick(); // not Lost yet: no attempt
        QCOMPARE(rig->Status(), CONNECTED_2_3);
        rig->HeartbeatTick(); // no heartbeat since the last check: Lost
        QCOMPARE(rig->Status(), CONNECTED_2_3);
        rig->ConnectTick();
        QVERIFY(rig->IsFailedStatus());

        QCOMPARE(rig->Get<QSlider>("verticalSliderIllumNumbers")->value(), 80);
        QCOMPARE(rig->Get<QSlider>("horizontalSliderMicCorrection")->value(), 2);
        QVERIFY(rig->Get<QGroupBox>("groupBoxLimiterFunction")->isEnabled());
        QVERIFY(rig->Get<QWidget>("checkBoxSplReductionOnBar")->isEnabled());
        QCOMPARE(rig->Get<QLCDNumber>("lcdNumberDigits")->value(), 50.0);
        QCOMPARE(rig->Get<QProgressBar>("progressBarVu")->value(), 26);

        // Back in the same port, with a setting changed on the display's own keys meanwhile.
        QVERIFY(rig->Firmware().SetParameterValue(6, 33));
        QVERIFY(rig->Replug());
        rig->ConnectTick();
        QCOMPARE(rig->Status(), CONNECTED_2_3);
        QCOMPARE(rig->Get<QSlider>("verticalSliderIllumNumbers")->value(), 33);
    }

    // A display that answers but never sends a heartbeat: every heartbeat check after a
    // connection finds it Lost, and the next connect tick connects again and reloads.
    void displayWithoutHeartbeatIsReconnectedOverAndOver()
    {
        QVERIFY(rig->OpenWindow());
        QVERIFY(rig->Plug());
        rig->ConnectTick();
        QCOMPARE(rig->Status(), CONNECTED_2_3);
        auto* numbers = rig->Get<QSlider>("verticalSliderIllumNumbers");
        for (int round = 1; round <= 3; ++round) {
            QVERIFY(rig->Firmware().SetParameterValue(6, static_cast<std::uint16_t>(40 + round)));
            rig->ClearWire();
            rig->ConnectTick(); // still Connected: nothing
            QCOMPARE(rig->Wire().size(), size_t(0));
            rig->HeartbeatTick();
            rig->ConnectTick();
            QCOMPARE(rig->WireCommands(), AttemptCommands(12));
            QCOMPARE(rig->Status(), CONNECTED_2_3);
            QCOMPARE(numbers->value(), 40 + round);
        }
    }

    // Every attempt connects the handler's signals again; none may deliver an event twice.
    void eventsNeverDoubledAfterReconnecting()
    {
        QVERIFY(rig->OpenWindow());
        QVERIFY(rig->Plug());
        rig->ConnectTick();
        for (int round = 0; round < 3; ++round) {
            rig->HeartbeatTick();
            rig->ConnectTick();
            QCOMPARE(rig->Status(), CONNECTED_2_3);
        }
        QVERIFY(rig->Deliver({{0x34, 700}, {0x35, 700}, {0x36, 2}, {0xEB, 5}}));
        QVERIFY(rig->Deliver({{0x43, 0x8005}}));
        QCoreApplication::processEvents();
        QCOMPARE(rig->queuedCalls.count, QueuedCallsFor(rig->Firmware().SentReports()));
    }

    void identityFailures_data()
    {
        QTest::addColumn<int>("identityFault");
        QTest::addColumn<QString>("replyFault");
        QTest::newRow("refused") << int(SIM_IDENTITY_REFUSED) << QString();
        QTest::newRow("15 bytes") << int(SIM_IDENTITY_SHORT) << QString();
        QTest::newRow("17 bytes") << int(SIM_IDENTITY_LONG) << QString();
        QTest::newRow("no reply") << int(SIM_IDENTITY_NORMAL) << "noReply";
        QTest::newRow("wrong command echo") << int(SIM_IDENTITY_NORMAL) << "wrongEcho";
        QTest::newRow("status 2") << int(SIM_IDENTITY_NORMAL) << "wrongStatus";
    }

    // The settings are not read; the controls keep their defaults; the next attempt, once the
    // display answers, connects.
    void identityFailures()
    {
        QFETCH(int, identityFault);
        QFETCH(QString, replyFault);
        sim_display_config_t config = SimDefaultConfig();
        config.faults.identityFault = sim_identity_fault_t(identityFault);
        config.faults.faultCommand = 0x00;
        config.faults.noReply = replyFault == "noReply";
        config.faults.wrongEcho = replyFault == "wrongEcho";
        config.faults.wrongStatus = replyFault == "wrongStatus";
        config.faults.wrongStatusValue = 2;
        QVERIFY(rig->OpenWindow());
        QVERIFY(rig->Plug(config));
        QSignalSpy messages(rig->StatusBar(), &QStatusBar::messageChanged);

        rig->ConnectTick();
        QVERIFY(rig->IsFailedStatus());
        QCOMPARE(messages.count(), 1);
        QCOMPARE(rig->WireCommands(), QByteArray(1, '\x00'));
        QCOMPARE(rig->Get<QSlider>("verticalSliderIllumNumbers")->value(), 0);
        QVERIFY(!rig->Get<QGroupBox>("groupBoxLimiterFunction")->isEnabled());

        rig->Firmware().SetFaults(sim_faults_t());
        rig->ConnectTick();
        QCOMPARE(rig->Status(), CONNECTED_2_3);
        QCOMPARE(rig->Get<QSlider>("verticalSliderIllumNumbers")->value(), 80);
    }

    void tableFailures_data()
    {
        QTest::addColumn<int>("faultIndex");
        QTest::addColumn<QString>("fault");
        QTest::newRow("descriptor of 9 bytes at 3") << 3 << "short";
        QTest::newRow("descriptor longer than its report at 11") << 11 << "oversize";
        QTest::newRow("no reply for entry 5") << 5 << "noReply";
        QTest::newRow("status 0 for entry 0") << 0 << "wrongStatus";
    }

    // "Failed to retrieve current settings." is shown and, in the same tick, replaced by the
    // failure to connect; no control is touched.
    void tableFailures()
    {
        QFETCH(int, faultIndex);
        QFETCH(QString, fault);
        sim_display_config_t config = SimDefaultConfig();
        if (fault == "short" || fault == "oversize") {
            config.faults.descriptorFault =
                fault == "short" ? SIM_DESCRIPTOR_SHORT : SIM_DESCRIPTOR_OVERSIZE;
            config.faults.descriptorFaultIndex = faultIndex;
        } else {
            config.faults.faultCommand = 0x04;
            config.faults.faultArgument = faultIndex;
            config.faults.noReply = fault == "noReply";
            config.faults.wrongStatus = fault == "wrongStatus";
            config.faults.wrongStatusValue = 0;
        }
        QVERIFY(rig->OpenWindow());
        QVERIFY(rig->Plug(config));
        QSignalSpy messages(rig->StatusBar(), &QStatusBar::messageChanged);

        rig->ConnectTick();
        QCOMPARE(messages.count(), 2);
        QCOMPARE(messages.at(0).at(0).toString(), SETTINGS_FAILED);
        QCOMPARE(messages.at(1).at(0).toString(), NOT_CONNECTED);
        QCOMPARE(rig->StatusStyle(), RED);
        QVERIFY(!rig->WireCommands().contains('\x06'));
        QCOMPARE(rig->Get<QSlider>("verticalSliderIllumNumbers")->value(), 0);
        QCOMPARE(rig->Get<QSlider>("horizontalSliderMicCorrection")->value(), 0);
        QVERIFY(!rig->Get<QGroupBox>("groupBoxLimiterFunction")->isEnabled());
        QCOMPARE(rig->Get<QGroupBox>("groupBoxLimiterFunction")->title(), QString("Limiter"));

        // Still searching: the next tick tries again.
        rig->Firmware().SetFaults(sim_faults_t());
        rig->ConnectTick();
        QCOMPARE(rig->Status(), CONNECTED_2_3);
    }
};

int main(int argc, char** argv)
{
    const auto application = CreateOffscreenApplication(argc, argv);
    TestE2eConnection test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_e2econnection.moc"
