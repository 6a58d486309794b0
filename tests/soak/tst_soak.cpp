// The soak: the device manager and the protocol handler, connected as the window connects them,
// against the simulated display on the virtual host through many plug/unplug cycles, each with
// a flood of events and an unplug of one of three kinds (idle, in the middle of a request,
// during the flood). After a warm-up the open handles, threads and heap bytes in use are
// measured; after the cycles they must be back where they were.

#include "SoakMeasure.h"

#include "discovery/CUsbHidDevice.h"
#include "discovery/CUsbHidManager.h"
#include "platform/Platform.h"
#include "platform/virtual/CVirtualHost.h"
#include "protocol/CAppDataHandler.h"
#include "protocol/CParameterList.h"
#include "simulator/CSimVirtualDisplay.h"

#include <QCoreApplication>
#include <QtTest>

#include <memory>

namespace {
constexpr std::uint16_t DISPLAY_VENDOR_ID = 0x3E71;
constexpr std::uint16_t DISPLAY_PRODUCT_ID = 0x0011;
constexpr int DEFAULT_CYCLES = 6;
constexpr int WARM_UP_CYCLES = 2;
constexpr int FLOOD_REPORTS_PER_TICK = 8;
// Events the receiver must see from each flood before the cycle goes on.
constexpr quint64 FLOOD_EVENTS = 3000;
constexpr int FLOOD_TIMEOUT_MS = 20000;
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

// Counts what the handler delivers on the GUI thread, as the window's slots receive it.
class CSoakReceiver : public QObject
{
    Q_OBJECT

public:
    quint64 replies = 0;
    quint64 events = 0;
    quint64 debugReports = 0;

public slots:
    void slot_DataAvailable(CAppDataHandler*, bool) { ++replies; }
    void slot_pAsyncEvent(CAppDataHandler*, ev_event_t) { ++events; }
    void slot_pAsyncDebug(CAppDataHandler*, CAppReplyReport) { ++debugReports; }
};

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
        UNPLUG_IDLE,
        UNPLUG_IN_REQUEST,
        UNPLUG_IN_FLOOD,
        UNPLUG_KIND_COUNT
    };

    // One connection attempt as the window's connect tick makes it.
    bool Connect();
    void Cycle(int number);
    void SetFlood(std::uint32_t reportsPerTick);

    std::shared_ptr<CVirtualHost> host;
    std::unique_ptr<CSimVirtualDisplay> display;
    std::vector<std::shared_ptr<CVirtualHidInterface>> others;
    std::unique_ptr<CSoakReceiver> receiver;
    std::unique_ptr<CAppDataHandler> handler;
    std::unique_ptr<CParameterList> parameters;
    std::unique_ptr<CUsbHidManager> manager;
    soak_figures_t connectedFigures;
};

void TestSoak::init()
{
    host = std::make_shared<CVirtualHost>();
    PlatformSetDeviceHost(host);
    const DEVINST hub = host->AddNode(host->Root());
    sim_display_config_t config; // heartbeats, levels and readings on the default clock
    config.logCapacity = 16;     // the simulator's own logs are not what is measured
    display = std::make_unique<CSimVirtualDisplay>(config);
    QVERIFY(display->Attach(*host, hub));
    for (int i = 0; i < OTHER_DEVICES; ++i) {
        virtual_interface_config_t other;
        other.vendorId = 0x046D;
        other.productId = static_cast<std::uint16_t>(0xC000 + i);
        other.inputReportLength = 8;
        others.push_back(host->Attach(host->AddNode(host->AddNode(hub)), other));
    }
    display->Firmware().Start();
    receiver = std::make_unique<CSoakReceiver>();
    handler = std::make_unique<CAppDataHandler>();
    parameters = std::make_unique<CParameterList>();
    manager = std::make_unique<CUsbHidManager>();
}

void TestSoak::cleanup()
{
    // The manager's reader threads call the handler: they stop first.
    manager.reset();
    handler.reset();
    parameters.reset();
    receiver.reset();
    display->Firmware().Stop();
    display.reset();
    for (const std::shared_ptr<CVirtualHidInterface>& other : others) {
        host->Detach(other);
    }
    others.clear();
    PlatformSetDeviceHost(nullptr);
    host.reset();
}

bool TestSoak::Connect()
{
    manager->SetFilter(DISPLAY_VENDOR_ID, DISPLAY_PRODUCT_ID, QString(), QString(), -1);
    manager->RemoveAllDevices();
    manager->Rescan();
    handler->connected = false;
    if (manager->GetDeviceCount() == 0) {
        return false;
    }
    handler->ConnectReceiver(receiver.get(), SLOT(slot_DataAvailable(CAppDataHandler*, bool)),
                             SLOT(slot_pAsyncEvent(CAppDataHandler*, ev_event_t)),
                             SLOT(slot_pAsyncDebug(CAppDataHandler*, CAppReplyReport)), true);
    handler->SetPipe(manager->GetDevice(0)->GetInterface(0));
    handler->StartPipe();
    handler->connected = handler->ReadSystemInfo() && handler->ReadParameterList(*parameters);
    return handler->connected;
}

void TestSoak::SetFlood(std::uint32_t reportsPerTick)
{
    sim_faults_t faults = display->Firmware().Faults();
    faults.floodReportsPerTick = reportsPerTick;
    display->Firmware().SetFaults(faults);
}

void TestSoak::Cycle(int number)
{
    if (!display->IsAttached()) {
        QVERIFY(display->Replug());
    }
    QVERIFY(Connect());
    QCOMPARE(parameters->Count(), 12);
    // Connected, every cycle holds the same channel handles and one reader thread more.
    const soak_figures_t connected = SoakMeasure();
    if (number < WARM_UP_CYCLES) {
        connectedFigures = connected;
    } else {
        QCOMPARE(connected.handles, connectedFigures.handles);
        QCOMPARE(connected.threads, connectedFigures.threads);
    }

    const unplug_kind_t kind = static_cast<unplug_kind_t>(number % UNPLUG_KIND_COUNT);
    const quint64 floodTarget = receiver->events + FLOOD_EVENTS;
    SetFlood(FLOOD_REPORTS_PER_TICK);
    QTRY_VERIFY_WITH_TIMEOUT(receiver->events >= floodTarget, FLOOD_TIMEOUT_MS);
    if (kind == UNPLUG_IN_FLOOD) {
        display->Detach();
    }
    SetFlood(0);

    if (kind == UNPLUG_IN_REQUEST) {
        sim_faults_t faults = display->Firmware().Faults();
        faults.faultCommand = SIM_CMD_GET_PARAMETER;
        faults.unplugOnRequest = true;
        display->Firmware().SetFaults(faults);
        quint16 value = 0;
        QVERIFY(!handler->ReadParameter(*parameters, PARAM_ILLUM_BAR, value));
        faults.unplugOnRequest = false;
        faults.faultCommand = SIM_ANY;
        display->Firmware().SetFaults(faults);
    } else if (kind == UNPLUG_IDLE) {
        display->Detach();
    }
    QVERIFY(!display->IsAttached());

    // The next tick finds no display: the old channel and its reader thread go.
    QVERIFY(!handler->ReadSystemInfo());
    QVERIFY(!Connect());
    QCOMPARE(manager->GetDeviceCount(), 0);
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
    const soak_figures_t before = SoakMeasure();
    const quint64 eventsBefore = receiver->events;

    for (int i = 0; i < cycles; ++i) {
        Cycle(WARM_UP_CYCLES + i);
        if (QTest::currentTestFailed()) {
            qWarning("soak: cycle %d of %d failed", i + 1, cycles);
            return;
        }
    }
    QCoreApplication::sendPostedEvents();
    // A stopped reader thread is joined, but the kernel may list it a moment longer.
    QTRY_COMPARE(SoakThreadCount(), before.threads);
    const soak_figures_t after = SoakMeasure();

    qInfo("soak: connected, in every cycle: %d open handles, %d threads", connectedFigures.handles,
          connectedFigures.threads);
    qInfo("soak: after %d warm-up cycles: %s", WARM_UP_CYCLES, qPrintable(before.Text()));
    qInfo("soak: after %d further cycles (%llu events delivered): %s", cycles,
          static_cast<unsigned long long>(receiver->events - eventsBefore),
          qPrintable(after.Text()));
    QCOMPARE(after.handles, before.handles);
    QCOMPARE(after.threads, before.threads);
    QVERIFY2(after.heapBytes <= before.heapBytes + HEAP_GROWTH_BOUND_BYTES,
             qPrintable(QStringLiteral("heap grew by %1 bytes")
                            .arg(static_cast<qint64>(after.heapBytes) -
                                 static_cast<qint64>(before.heapBytes))));
}

QTEST_GUILESS_MAIN(TestSoak)
#include "tst_soak.moc"
