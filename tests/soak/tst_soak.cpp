// SPDX-License-Identifier: GPL-3.0-or-later
// The soak: the real MainWindow (offscreen) against the simulated display on the virtual host,
// through many plug/unplug cycles. Each cycle connects with a connect tick, floods the window
// with events while the display's clock sends heartbeats and levels, and then loses the display
// in one of three ways: unplugged while quiet, unplugged during the flood, or unplugged in the
// middle of reading the parameter table at a reconnection. The window must notice (heartbeat
// check, then a failed connect tick) every time. After a warm-up, open handles, threads and
// heap bytes in use are measured; after the cycles they must be back where they were, and
// every connected state must hold the same handles and threads. Threads are counted only once
// the reader threads stopped so far have left the kernel's list.

#include "tests/soak/SoakMeasure.h"

#include "app/MainWindow.h"
#include "simulator/CSimVirtualDisplay.h"

#include "tests/common/CQueuedCallCounter.h"
#include "tests/common/CScopedVirtualHost.h"
#include "tests/common/OffscreenApplication.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QStatusBar>
#include <QTimerEvent>
#include <QtTest>

#include <memory>

namespace {
constexpr int DEFAULT_CYCLES = 6;
constexpr int WARM_UP_CYCLES = 3;
constexpr int FLOOD_REPORTS_PER_TICK = 8;
// Queued slot calls (one per event entry) the window must take from each flood.
constexpr int FLOOD_CALLS = 3000;
constexpr int FLOOD_TIMEOUT_MS = 30000;
// The parameter whose descriptor request unplugs the display in the third kind of cycle.
constexpr int UNPLUG_AT_PARAMETER = 5;
// How long the threads that the cycles stopped may take to leave the kernel's list.
constexpr int THREADS_SETTLE_TIMEOUT_MS = 30000;
// Allocations that settle in after the warm-up (Qt's caches, a queue slot that grows to a
// longer report) stay far below this; a leak of a kilobyte per cycle passes it in a long run.
constexpr std::size_t HEAP_GROWTH_BOUND_BYTES = 1024 * 1024;
// A few unrelated HID devices beside the display, as on a desktop.
constexpr int OTHER_DEVICES = 3;

int CyclesFromEnvironment()
{
    bool ok = false;
    const int cycles = qEnvironmentVariableIntValue("LX40_SOAK_CYCLES", &ok);
    return ok && cycles > 0 ? cycles : DEFAULT_CYCLES;
}
} // namespace

class TestSoak : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void plugUnplugCyclesLeaveNothingBehind();

private:
    enum unplug_kind_t
    {
        UNPLUG_QUIET,
        UNPLUG_IN_FLOOD,
        UNPLUG_IN_TABLE_READ,
        UNPLUG_KIND_COUNT
    };

    // The window's timers are taken over, so that each tick comes when the cycle says.
    void TakeOverTimers();
    void Tick(int timerId);
    // A connect tick; the threads it starts are noted as the cycles' own.
    void ConnectTick();
    // Returns once no thread that a connect tick started is listed any more: by then each has
    // stopped with its channel, but the kernel may list it a while longer. Fails when one is
    // still listed at the deadline, as a reader thread that never stops would be.
    void SettleThreads();
    QString Status() const { return window->statusBar()->currentMessage(); }
    bool Connected() const { return Status().startsWith(QStringLiteral("Connected to LX-40.")); }
    void SetFaults(std::uint32_t floodReportsPerTick, bool noHeartbeat, bool unplugInTable);
    // Two heartbeat checks without a heartbeat between them: the window marks the link lost.
    void MissHeartbeat();
    void Cycle(int number);

    std::unique_ptr<CScopedVirtualHost> host;
    std::unique_ptr<CSimVirtualDisplay> display;
    std::vector<std::shared_ptr<CVirtualHidInterface>> others;
    std::unique_ptr<MainWindow> window;
    CQueuedCallCounter queuedCalls;
    int connectTimerId = 0;
    int heartbeatTimerId = 0;
    soak_figures_t connectedFigures;
    // Threads that connect ticks started, from the second cycle on: the channels' reader
    // threads. Each one stops with its channel, at the latest at the next connect tick.
    QSet<QString> cycleThreads;
};

void TestSoak::init()
{
    cycleThreads.clear();
    host = std::make_unique<CScopedVirtualHost>();
    const DEVINST hub = (*host)->AddNode((*host)->Root());
    sim_display_config_t config; // heartbeats, levels and readings on the default clock
    config.logCapacity = 16;     // the simulator's own logs are not what is measured
    display = std::make_unique<CSimVirtualDisplay>(config);
    QVERIFY(display->Attach(**host, hub));
    for (int i = 0; i < OTHER_DEVICES; ++i) {
        virtual_interface_config_t other;
        other.vendorId = 0x046D;
        other.productId = static_cast<std::uint16_t>(0xC000 + i);
        other.inputReportLength = 8;
        others.push_back((*host)->Attach((*host)->AddNode((*host)->AddNode(hub)), other));
    }
    display->Firmware().Start();
    window = std::make_unique<MainWindow>();
    window->installEventFilter(&queuedCalls);
    window->show();
    TakeOverTimers();
}

void TestSoak::cleanup()
{
    window.reset();
    display->Firmware().Stop();
    display.reset();
    for (const std::shared_ptr<CVirtualHidInterface>& other : others) {
        (*host)->Detach(other);
    }
    others.clear();
    host.reset();
}

void TestSoak::TakeOverTimers()
{
    connectTimerId = 0;
    heartbeatTimerId = 0;
    const QList<QAbstractEventDispatcher::TimerInfo> timers =
        QAbstractEventDispatcher::instance()->registeredTimers(window.get());
    for (const QAbstractEventDispatcher::TimerInfo& timer : timers) {
        if (timer.interval == MainWindow::CONNECT_INTERVAL_MS) {
            connectTimerId = timer.timerId;
        } else if (timer.interval == MainWindow::HEARTBEAT_CHECK_INTERVAL_MS) {
            heartbeatTimerId = timer.timerId;
        }
    }
    QVERIFY(connectTimerId != 0 && heartbeatTimerId != 0);
    window->killTimer(connectTimerId);
    window->killTimer(heartbeatTimerId);
}

void TestSoak::Tick(int timerId)
{
    QTimerEvent tick(timerId);
    QCoreApplication::sendEvent(window.get(), &tick);
}

void TestSoak::ConnectTick()
{
    const QSet<QString> before = SoakThreadIds();
    Tick(connectTimerId);
    cycleThreads += SoakThreadIds() - before;
}

void TestSoak::SettleThreads()
{
    const auto stillListed = [this] { return SoakThreadIds() & cycleThreads; };
    QTRY_VERIFY2_WITH_TIMEOUT(
        stillListed().isEmpty(),
        qPrintable(QStringLiteral("threads started by connecting still listed: ") +
                   QStringList(stillListed().values()).join(QLatin1Char(' '))),
        THREADS_SETTLE_TIMEOUT_MS);
}

void TestSoak::SetFaults(std::uint32_t floodReportsPerTick, bool noHeartbeat, bool unplugInTable)
{
    sim_faults_t faults;
    faults.floodReportsPerTick = floodReportsPerTick;
    faults.noHeartbeat = noHeartbeat;
    if (unplugInTable) {
        faults.faultCommand = SIM_CMD_PARAMETER_INFO;
        faults.faultArgument = UNPLUG_AT_PARAMETER;
        faults.unplugOnRequest = true;
    }
    display->Firmware().SetFaults(faults);
}

void TestSoak::MissHeartbeat()
{
    // What the reader thread delivered before the display went quiet counts first.
    QCoreApplication::sendPostedEvents();
    Tick(heartbeatTimerId);
    Tick(heartbeatTimerId);
}

void TestSoak::Cycle(int number)
{
    if (number == 1) {
        // The first connection may also start threads that stay for good; every thread that a
        // connect tick starts from now on is a reader.
        cycleThreads.clear();
    }
    if (!display->IsAttached()) {
        QVERIFY(display->Replug());
    }
    // The previous cycle's reader thread must be gone from the count, or it would be counted
    // beside this cycle's.
    SettleThreads();
    if (QTest::currentTestFailed()) {
        return;
    }
    ConnectTick();
    QVERIFY2(Connected(), qPrintable(Status()));
    // Connected, every cycle holds the same channel handles and one reader thread more.
    const soak_figures_t connected = SoakMeasure();
    if (number < WARM_UP_CYCLES) {
        connectedFigures = connected;
    } else {
        QCOMPARE(connected.handles, connectedFigures.handles);
        QCOMPARE(connected.threads, connectedFigures.threads);
    }

    const unplug_kind_t kind = static_cast<unplug_kind_t>(number % UNPLUG_KIND_COUNT);
    const int floodTarget = queuedCalls.count + FLOOD_CALLS;
    SetFaults(FLOOD_REPORTS_PER_TICK, false, false);
    QTRY_VERIFY_WITH_TIMEOUT(queuedCalls.count >= floodTarget, FLOOD_TIMEOUT_MS);
    if (kind == UNPLUG_IN_FLOOD) {
        display->Detach();
        SetFaults(0, false, false);
    } else if (kind == UNPLUG_QUIET) {
        SetFaults(0, false, false);
        display->Detach();
    } else {
        // The display stops its heartbeat; at the reconnection it goes away while the window
        // reads its table.
        SetFaults(0, true, true);
        MissHeartbeat();
        ConnectTick();
        QVERIFY2(!Connected(), qPrintable(Status()));
        SetFaults(0, false, false);
    }
    QVERIFY(!display->IsAttached());

    MissHeartbeat();
    ConnectTick();
    QCOMPARE(Status(), QStringLiteral("Could not connect to LX-40."));
    QCoreApplication::processEvents();
}

void TestSoak::plugUnplugCyclesLeaveNothingBehind()
{
    const int cycles = CyclesFromEnvironment();
    for (int i = 0; i < WARM_UP_CYCLES; ++i) {
        Cycle(i);
        if (QTest::currentTestFailed()) {
            return;
        }
    }
    QCoreApplication::sendPostedEvents();
    // A joined reader thread may still be listed right after the warm-up: it would raise the
    // baseline.
    SettleThreads();
    if (QTest::currentTestFailed()) {
        return;
    }
    const soak_figures_t before = SoakMeasure();
    const int callsBefore = queuedCalls.count;

    for (int i = 0; i < cycles; ++i) {
        Cycle(WARM_UP_CYCLES + i);
        if (QTest::currentTestFailed()) {
            qWarning("soak: cycle %d of %d failed", i + 1, cycles);
            return;
        }
    }
    QCoreApplication::sendPostedEvents();
    SettleThreads();
    if (QTest::currentTestFailed()) {
        return;
    }
    const soak_figures_t after = SoakMeasure();

    qInfo("soak: connected, in every cycle: %d open handles, %d threads", connectedFigures.handles,
          connectedFigures.threads);
    qInfo("soak: after %d warm-up cycles: %s", WARM_UP_CYCLES, qPrintable(before.Text()));
    qInfo("soak: after %d further cycles (%d queued slot calls): %s", cycles,
          queuedCalls.count - callsBefore, qPrintable(after.Text()));
    QCOMPARE(after.handles, before.handles);
    QCOMPARE(after.threads, before.threads);
    QVERIFY2(after.heapBytes <= before.heapBytes + HEAP_GROWTH_BOUND_BYTES,
             qPrintable(QStringLiteral("heap grew by %1 bytes")
                            .arg(static_cast<qint64>(after.heapBytes) -
                                 static_cast<qint64>(before.heapBytes))));
}

int main(int argc, char** argv)
{
    // Also when run by hand for a long soak.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    const auto application = CreateOffscreenApplication(argc, argv);
    TestSoak test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_soak.moc"
