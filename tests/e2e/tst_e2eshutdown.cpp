// SPDX-License-Identifier: GPL-3.0-or-later
// Closing the real window while the simulated display is connected and sending on its own
// clock: the reader thread must end before the protocol handler goes, with every handle
// closed. Run also under the address and thread sanitizers.

#include "platform/PlatformTestHooks.h"
#include "tests/common/OffscreenApplication.h"
#include "tests/e2e/WindowRig.h"

#include <QApplication>
#include <QLCDNumber>
#include <QTimer>

class TestE2eShutdown : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<CWindowRig> rig;
    int baseHandles = 0;

    static sim_display_config_t Streaming(std::uint32_t floodReports)
    {
        sim_display_config_t config = SimDefaultConfig();
        config.levelIntervalMs = 20;
        config.micIntervalMs = 40;
        config.debugIntervalMs = 60;
        config.faults.floodReportsPerTick = floodReports;
        return config;
    }

    // Events of the running display reach the readout.
    bool Streams()
    {
        auto* readout = rig->Get<QLCDNumber>("lcdNumberDigits");
        const double first = readout->value();
        return QTest::qWaitFor([&] { return readout->value() != first; }, 10000);
    }

private slots:
    void initTestCase() { baseHandles = TestHooks::OpenHandleCount(); }

    void init() { rig = std::make_unique<CWindowRig>(); }

    void cleanup()
    {
        rig.reset();
        QCOMPARE(TestHooks::OpenHandleCount(), baseHandles);
    }

    void closeWhileStreaming_data()
    {
        QTest::addColumn<int>("floodReports");
        QTest::newRow("events on the clock") << 0;
        QTest::newRow("flooded with event reports") << 8;
    }

    void closeWhileStreaming()
    {
        QFETCH(int, floodReports);
        QVERIFY(rig->OpenWindow());
        QVERIFY(rig->Plug(Streaming(std::uint32_t(floodReports))));
        rig->ConnectTick();
        QVERIFY(rig->IsConnectedStatus());
        rig->Firmware().Start();
        QVERIFY(Streams());

        QVERIFY(rig->window->close());
        std::shared_ptr<CVirtualHidInterface> hid = rig->display->Interface();
        QVERIFY(hid->OpenFileCount() > 0);
        rig->window.reset();
        // The display keeps sending; nobody reads any more.
        QCOMPARE(hid->OpenFileCount(), 0);
        QVERIFY(rig->Firmware().IsRunning());
    }

    // As the program runs: the window's own timers find the display, the event loop runs
    // until the window is closed, then the window is destroyed.
    void programLifecycle()
    {
        QVERIFY(rig->Plug(Streaming(2)));
        rig->Firmware().Start();
        rig->window = std::make_unique<MainWindow>();
        rig->window->show();

        bool sawConnection = false;
        QTimer watch;
        watch.setInterval(20);
        QObject::connect(&watch, &QTimer::timeout, [&] {
            if (rig->IsConnectedStatus()) {
                sawConnection = true;
                rig->window->close();
            }
        });
        watch.start();
        QTimer guard; // ends the loop should the window never connect
        guard.setSingleShot(true);
        QObject::connect(&guard, &QTimer::timeout, qApp, &QCoreApplication::quit);
        guard.start(20000);
        QCOMPARE(QApplication::exec(), 0);
        watch.stop();
        QVERIFY(sawConnection);
        rig->window.reset();
        QCOMPARE(rig->display->Interface()->OpenFileCount(), 0);
    }

    // A display unplugged while the window is being closed, and one that is gone before.
    void closeAfterUnplug()
    {
        QVERIFY(rig->OpenWindow());
        QVERIFY(rig->Plug(Streaming(1)));
        rig->ConnectTick();
        rig->Firmware().Start();
        QVERIFY(Streams());
        rig->Unplug();
        rig->window.reset();
    }
};

int main(int argc, char** argv)
{
    const auto application = CreateOffscreenApplication(argc, argv);
    TestE2eShutdown test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_e2eshutdown.moc"
