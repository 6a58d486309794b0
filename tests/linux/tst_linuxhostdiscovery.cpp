// SPDX-License-Identifier: GPL-3.0-or-later
// The HID and discovery layers on the Linux host, through the platform's services, over
// emulated devices: the display is found among others with its record, grouped and ordered;
// its channel talks; a write the device holds up costs the closing caller no wait; a display
// whose node the user may not read is named with the reason; after an
// unplug it is no longer present and its reader sleeps; device
// changes reach the manager from the udev monitor; a replugged display needs a rescan; two
// processes that saw the devices come in different orders name them alike and see each
// other's claims; displays without a USB parent are devices of their own.
#include "discovery/CUsbHidDevice.h"
#include "discovery/CUsbHidManager.h"
#include "platform/Platform.h"
#include "platform/linux/CLinuxHidWriter.h"
#include "platform/linux/CLinuxHost.h"
#include "tests/linux/CLinuxHostFixture.h"
#include "tests/linux/LinuxTestDevices.h"
#include "usbhid/CUsbHidPipe.h"
#include "usbhid/CUsbHidPipeDataHandler.h"
#include "usbhid/CUsbHidReport.h"
#include "usbhid/UsbHidResult.h"

#include <QScopeGuard>
#include <QtTest>

#include <atomic>
#include <condition_variable>
#include <iostream>
#include <linux/capability.h>
#include <memory>
#include <mutex>
#include <string>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

using namespace lx40test;

namespace {

using Report = CUmockdevHidDevice::Report;

constexpr unsigned REQUEST_TIMEOUT_MS = 200;

class CReportLog : public CUsbHidPipeDataHandler
{
public:
    bool OnReportReceived(CUsbHidReport& report) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        reports.emplace_back(report.GetBuffer(), report.GetBuffer() + report.GetBufferSize());
        return true;
    }
    std::vector<Report> Reports()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return reports;
    }

private:
    std::mutex mutex; // guards reports
    std::vector<Report> reports;
};

// Stands for the main window: passes each device-change message to the manager.
class CRecipient : public CDeviceChangeRecipient
{
public:
    explicit CRecipient(CUsbHidManager& manager) : manager(manager) {}
    void OnDeviceChangeMessage(WPARAM eventType, LPARAM data) override
    {
        results.push_back(std::make_pair(eventType, manager.OnDeviceChange(eventType, data)));
    }
    CUsbHidManager& manager;
    std::vector<std::pair<WPARAM, int>> results; // GUI thread only
};

// The display answers every request with status 1 and the request's command.
void AnswerRequests(const std::shared_ptr<CUmockdevHidDevice>& device)
{
    CUmockdevHidDevice* display = device.get();
    device->SetOutputHandler([display](const Report& request) {
        Report reply(1 + DISPLAY_REPORT_BYTES, 0);
        reply[1] = request.size() > 1 ? request[1] : 0;
        reply[2] = 0x01;
        display->PushInput(reply);
    });
}

// Holds every write the device receives until the test lets them go, as a USB device that does
// not take its reports holds the kernel's write().
class CWriteGate
{
public:
    void Attach(const std::shared_ptr<CUmockdevHidDevice>& device)
    {
        device->SetOutputHandler([this](const Report&) {
            std::unique_lock<std::mutex> lock(mutex);
            ++held;
            opened.wait(lock, [this] { return open; });
            --held;
        });
    }
    void Open()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            open = true;
        }
        opened.notify_all();
    }
    int Held()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return held;
    }

private:
    std::mutex mutex; // guards open and held
    std::condition_variable opened;
    bool open = false;
    int held = 0;
};

// Root reads any node whatever its mode: for its lifetime this thread (capabilities are per
// thread) is held to the mode bits as any user is, by leaving out the overrides of its
// effective capabilities.
class CModeBitsApply
{
public:
    CModeBitsApply()
    {
        if (syscall(SYS_capget, &header, saved) != 0)
            return;
        __user_cap_data_struct held[2] = {saved[0], saved[1]};
        held[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        changed = syscall(SYS_capset, &header, held) == 0;
    }
    ~CModeBitsApply()
    {
        if (changed)
            syscall(SYS_capset, &header, saved);
    }
    bool Ok() const { return changed; }

private:
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct saved[2] = {};
    bool changed = false;
};

// A second process: its own testbed with the same devices as the kernel numbered them, plugged
// in the order given, a rescan after each; then it answers commands on stdin.
const char HELPER_VARIABLE[] = "LX40_DISCOVERY_HELPER"; // "display-first" or "mouse-first"
const char NAMES_VARIABLE[] = "LX40_DISCOVERY_NAMES";   // the named-mutex directory

// What the kernel gave the two devices, whoever looks.
void PlugAsTheKernelNumberedThem(CUmockdevHidTestbed& testbed, bool display)
{
    umockdev_usb_device_t device = display ? Lx40UsbDevice() : RazerMouse();
    device.devnum = display ? 7 : 5;
    testbed.SetNextHidSequence(display ? 0x11 : 0x10);
    testbed.AddUsbDevice(device, display ? 2 : 3);
}

CUsbHidDevice* FindByVendor(CUsbHidManager& manager, quint16 vendorId)
{
    for (int i = 0; i < manager.GetDeviceCount(); ++i) {
        CUsbHidDevice* device = manager.GetDevice(static_cast<std::uint8_t>(i));
        if (device->info.vendorId == vendorId)
            return device;
    }
    return nullptr;
}

int RunHelper(const QByteArray& order)
{
    PlatformSetNamedObjectDirectory(qgetenv(NAMES_VARIABLE).toStdString());
    CUmockdevHidTestbed testbed;
    std::shared_ptr<CLinuxHost> host = CLinuxHost::Create();
    if (!host)
        return 1;
    int result = 0;
    {
        const CScopedDeviceHost installed(host);
        CUsbHidManager manager;
        manager.SetFilter(0, 0, QString(), QString());
        const bool displayFirst = order == "display-first";
        PlugAsTheKernelNumberedThem(testbed, displayFirst);
        manager.Rescan();
        PlugAsTheKernelNumberedThem(testbed, !displayFirst);
        manager.Rescan();
        CUsbHidDevice* display = FindByVendor(manager, DISPLAY_VENDOR_ID);
        CUsbHidDevice* mouse = FindByVendor(manager, 0x1532);
        if (display == nullptr || mouse == nullptr) {
            std::cout << "missing" << std::endl;
            result = 1;
        } else {
            // The nodes the claim names are made of ("claimdevice_%x").
            std::cout << "nodes " << std::hex << display->GetDevNode() << ' ' << mouse->GetDevNode()
                      << std::dec << std::endl;
            std::string command;
            while (std::getline(std::cin, command) && command != "end") {
                if (command == "claim display")
                    std::cout << display->Claim(true) << std::endl;
                else if (command == "claim mouse")
                    std::cout << mouse->Claim(true) << std::endl;
                else
                    std::cout << display->IsClaimedElsewhere() << ' ' << mouse->IsClaimedElsewhere()
                              << std::endl;
            }
        }
    }
    return result;
}

// Starts a helper; its first line (the nodes, or why not), empty when it said nothing.
QString StartHelper(QProcess& helper, const char* order, const QString& names)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(HELPER_VARIABLE, order);
    environment.insert(NAMES_VARIABLE, names);
    helper.setProcessEnvironment(environment);
    helper.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    helper.start(QCoreApplication::applicationFilePath(), QStringList());
    if (!helper.waitForStarted(10000) || !helper.waitForReadyRead(20000))
        return QString();
    return QString::fromLocal8Bit(helper.readLine()).trimmed();
}

QString Ask(QProcess& helper, const char* command)
{
    helper.write(QByteArray(command) + "\n");
    if (!helper.canReadLine() && !helper.waitForReadyRead(10000))
        return QString();
    return QString::fromLocal8Bit(helper.readLine()).trimmed();
}

} // namespace

class TestLinuxHostDiscovery : public QObject, private CLinuxHostFixture
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();
    void findsTheDisplayAmongOtherDevices();
    void groupsAndOrdersEveryDevice();
    void channelTalksThenSleepsAfterUnplug();
    void closeNeverWaitsForAWriteTheDeviceHolds();
    void unreadableNodeKeepsItsReason();
    void deviceChangesReachTheManager();
    void processesNameDevicesAlikeAndSeeEachOthersClaims();
    void displaysWithoutUsbParentAreDevicesOfTheirOwn();

private:
    int FindDisplay();

    std::unique_ptr<CUsbHidManager> manager;
};

void TestLinuxHostDiscovery::initTestCase()
{
    BeginTestCase();
}

void TestLinuxHostDiscovery::cleanupTestCase()
{
    EndTestCase();
}

void TestLinuxHostDiscovery::init()
{
    QVERIFY(MakeHost());
    InstallHost();
    manager.reset(new CUsbHidManager);
}

void TestLinuxHostDiscovery::cleanup()
{
    manager.reset();
    EndTest();
}

int TestLinuxHostDiscovery::FindDisplay()
{
    manager->SetFilter(DISPLAY_VENDOR_ID, DISPLAY_PRODUCT_ID, QString(), QString());
    manager->RemoveAllDevices();
    manager->Rescan();
    return manager->GetDeviceCount() & 0xFF;
}

void TestLinuxHostDiscovery::findsTheDisplayAmongOtherDevices()
{
    QCOMPARE(testbed->AddUsbDevice(RazerMouse(), 3).size(), std::size_t(1));
    QCOMPARE(testbed->AddUsbDevice(LogitechReceiver(), 10).size(), std::size_t(2));
    QCOMPARE(FindDisplay(), 0);

    QCOMPARE(testbed->AddUsbDevice(Lx40UsbDevice(), 2).size(), std::size_t(1));
    QCOMPARE(FindDisplay(), 1);
    CUsbHidDevice* display = manager->GetDevice(0);
    QCOMPARE(display->GetInterfaceCount(), 1);
    QCOMPARE(display->info.vendorId, quint16(DISPLAY_VENDOR_ID));
    QCOMPARE(display->info.productId, quint16(DISPLAY_PRODUCT_ID));
    QCOMPARE(display->info.versionNumber, quint16(0x0102));
    QCOMPARE(display->info.manufacturer, QStringLiteral("Lumora"));
    // String 2 is the product string, so the description is string 5, the interface's.
    QCOMPARE(display->info.product, QStringLiteral("LX-40"));
    QCOMPARE(display->info.description, QStringLiteral("LX-40 Control"));
    QCOMPARE(display->info.serialNumber, QStringLiteral("LX40-000123"));
    CUsbHidPipe* channel = display->GetInterface(0);
    QCOMPARE(int(channel->AllocInputReport(nullptr)), int(DISPLAY_INPUT_REPORT_LENGTH));
    QCOMPARE(int(channel->AllocOutputReport(nullptr)), int(DISPLAY_OUTPUT_REPORT_LENGTH));
    QCOMPARE(channel->CheckPresent(), USBHID_OK);
}

void TestLinuxHostDiscovery::groupsAndOrdersEveryDevice()
{
    QCOMPARE(testbed->AddUsbDevice(RazerMouse(), 3).size(), std::size_t(1));
    QCOMPARE(testbed->AddUsbDevice(LogitechReceiver(), 10).size(), std::size_t(2));
    QCOMPARE(testbed->AddUsbDevice(Lx40UsbDevice(), 2).size(), std::size_t(1));
    manager->SetFilter(0, 0, QString(), QString());
    QCOMPARE(manager->Rescan(), 0);
    // Three devices in tree order (ports 2, 3, 10); the receiver's two interfaces are one.
    QCOMPARE(manager->GetDeviceCount(), 3);
    QCOMPARE(manager->GetDevice(0)->info.vendorId, quint16(DISPLAY_VENDOR_ID));
    QCOMPARE(manager->GetDevice(1)->info.vendorId, quint16(0x1532));
    QCOMPARE(manager->GetDevice(2)->info.vendorId, quint16(0x046D));
    QCOMPARE(manager->GetDevice(2)->GetInterfaceCount(), 2);
    QCOMPARE(PlatformGetDevices().tree->KeyOf(manager->GetDevice(2)->GetDevNode()),
             CUmockdevHidTestbed::UsbDeviceSyspath(10));
}

void TestLinuxHostDiscovery::channelTalksThenSleepsAfterUnplug()
{
    const auto plugged = testbed->AddUsbDevice(Lx40UsbDevice(), 2);
    QCOMPARE(plugged.size(), std::size_t(1));
    AnswerRequests(plugged[0]);
    QCOMPARE(FindDisplay(), 1);
    CUsbHidPipe* channel = manager->GetDevice(0)->GetInterface(0);
    CReportLog log;
    log.SetPipe(channel);
    QVERIFY(log.StartPipe());

    CUsbHidReport request;
    channel->AllocOutputReport(&request);
    request.GetBuffer()[1] = 0x05;
    QCOMPARE(channel->WriteReport(request, REQUEST_TIMEOUT_MS), USBHID_OK);
    QTRY_COMPARE(log.Reports().size(), std::size_t(1));
    const Report reply = log.Reports().front();
    QCOMPARE(reply.size(), std::size_t(DISPLAY_INPUT_REPORT_LENGTH));
    QCOMPARE(reply[0], BYTE(0));
    QCOMPARE(reply[1], BYTE(0x05));
    QCOMPARE(reply[2], BYTE(0x01));
    QCOMPARE(plugged[0]->Outputs().front(),
             Report(request.GetBuffer(), request.GetBuffer() + DISPLAY_OUTPUT_REPORT_LENGTH));

    testbed->UnplugUsbDevice(2);
    QTRY_COMPARE(channel->CheckPresent(), USBHID_NOT_CONNECTED);
    QVERIFY(channel->WriteReport(request, REQUEST_TIMEOUT_MS) != USBHID_OK);
    // The reader's read failed once; it issues no more and the I/O thread sleeps.
    QTRY_VERIFY(plugged[0]->ReadRequests() >= 2);
    const unsigned long long readRequests = plugged[0]->ReadRequests();
    const unsigned long long wakes = host->TestHookIoWakeCount();
    QTest::qWait(100);
    QCOMPARE(plugged[0]->ReadRequests(), readRequests);
    QVERIFY(host->TestHookIoWakeCount() - wakes <= 2);
    QVERIFY(channel->IsRunning());
    channel->Stop();
    QVERIFY(!channel->IsRunning());
}

// hidraw's write() waits until the device takes the report (up to 5 s on USB). The requests give
// up after their time-out, and the channel's close returns while the write is still held; the
// writer finishes it and ends by itself. Broke: the close joined the writer, inside write().
void TestLinuxHostDiscovery::closeNeverWaitsForAWriteTheDeviceHolds()
{
    const auto plugged = testbed->AddUsbDevice(Lx40UsbDevice(), 2);
    QCOMPARE(plugged.size(), std::size_t(1));
    CWriteGate gate;
    gate.Attach(plugged[0]);
    std::thread closer;
    // Whatever fails below, the held write is let go and the closing thread joined.
    const auto release = qScopeGuard([&] {
        gate.Open();
        if (closer.joinable())
            closer.join();
        plugged[0]->SetOutputHandler(nullptr);
    });
    QCOMPARE(FindDisplay(), 1);
    CUsbHidPipe* channel = manager->GetDevice(0)->GetInterface(0);
    CUsbHidReport request;
    channel->AllocOutputReport(&request);
    request.GetBuffer()[1] = 0x05;
    QCOMPARE(channel->WriteReport(request, REQUEST_TIMEOUT_MS), USBHID_WRITE_TIMEOUT);
    QCOMPARE(gate.Held(), 1);
    // Queued behind the held one, it times out and is taken back before it goes out.
    QCOMPARE(channel->WriteReport(request, REQUEST_TIMEOUT_MS), USBHID_WRITE_TIMEOUT);

    // On a thread of its own only so that a close that waits fails this test instead of hanging it.
    std::atomic<int> closed{-1};
    closer = std::thread([&] { closed = channel->Close(); });
    QTRY_COMPARE(closed.load(), USBHID_OK);
    QCOMPARE(gate.Held(), 1);
    QVERIFY(CLinuxHidWriter::TestHookRunningThreads() >= 1);

    gate.Open();
    QTRY_COMPARE(CLinuxHidWriter::TestHookRunningThreads(), 0);
    QCOMPARE(gate.Held(), 0);
    QCOMPARE(plugged[0]->Outputs().size(), std::size_t(1));
}

// A display whose node this user may not open is left out of the list, as before, with the
// kernel's reason kept: permission denied. Broke: the reason was dropped, so the display looked
// absent while only access was missing.
void TestLinuxHostDiscovery::unreadableNodeKeepsItsReason()
{
    const auto plugged = testbed->AddUsbDevice(Lx40UsbDevice(), 2);
    QCOMPARE(plugged.size(), std::size_t(1));
    QVERIFY(plugged[0]->SetNodeMode(0600));
    QCOMPARE(FindDisplay(), 1);
    QVERIFY(manager->GetOpenFailures().empty());

    QVERIFY(plugged[0]->SetNodeMode(0));
    {
        CModeBitsApply asAnyUser;
        QVERIFY(getuid() != 0 || asAnyUser.Ok());
        QCOMPARE(FindDisplay(), 0);
    }
    QCOMPARE(manager->GetOpenFailures().size(), std::size_t(1));
    const hid_open_failure_t& failure = manager->GetOpenFailures().front();
    QCOMPARE(failure.devicePath, QString::fromStdString(plugged[0]->InterfacePath()));
    QCOMPARE(failure.error, DWORD(ERROR_ACCESS_DENIED));
    QCOMPARE(failure.info.vendorId, quint16(DISPLAY_VENDOR_ID));
    QCOMPARE(failure.info.serialNumber, QStringLiteral("LX40-000123"));
    QVERIFY(plugged[0]->SetNodeMode(0600));
}

void TestLinuxHostDiscovery::deviceChangesReachTheManager()
{
    const auto plugged = testbed->AddUsbDevice(Lx40UsbDevice(), 2);
    QCOMPARE(plugged.size(), std::size_t(1));
    QCOMPARE(FindDisplay(), 1);
    CRecipient recipient(*manager);
    QCOMPARE(manager->RegisterDeviceChangeNotification(&recipient), USBHID_OK);
    CUsbHidPipe* channel = manager->GetDevice(0)->GetInterface(0);

    // The removal closes the open channel in place.
    testbed->UnplugUsbDevice(2);
    QTRY_COMPARE(recipient.results.size(), std::size_t(1));
    QCOMPARE(recipient.results[0],
             std::make_pair(WPARAM(DBT_DEVICEREMOVECOMPLETE), USBHID_CHANNELS_CHANGED));
    QVERIFY(!channel->IsOpen());

    // Back as a new connection (a new HID device, whatever node it gets): the closed channel
    // cannot take it; the list must be rebuilt.
    const auto replugged = testbed->AddUsbDevice(Lx40UsbDevice(), 2);
    QCOMPARE(replugged.size(), std::size_t(1));
    QTRY_COMPARE(recipient.results.size(), std::size_t(2));
    QCOMPARE(recipient.results[1], std::make_pair(WPARAM(DBT_DEVICEARRIVAL), USBHID_RESCAN_NEEDED));
    QCOMPARE(FindDisplay(), 1);
    QCOMPARE(manager->GetDevice(0)->GetInterface(0)->CheckPresent(), USBHID_OK);
    QCOMPARE(manager->UnregisterDeviceChangeNotification(), USBHID_OK);
}

// Regression: node numbers came from the order in which each process first saw sysfs paths,
// so two processes named one display differently, and a claim in one was not seen by the other.
void TestLinuxHostDiscovery::processesNameDevicesAlikeAndSeeEachOthersClaims()
{
    QTemporaryDir names;
    QVERIFY(names.isValid());
    QProcess displayFirst;
    QProcess mouseFirst;
    const QString seenFirst = StartHelper(displayFirst, "display-first", names.path());
    const QString seenSecond = StartHelper(mouseFirst, "mouse-first", names.path());
    QVERIFY2(seenFirst.startsWith("nodes "), qPrintable(seenFirst));
    QCOMPARE(seenSecond, seenFirst);

    QCOMPARE(Ask(displayFirst, "probe"), QStringLiteral("0 0"));
    QCOMPARE(Ask(displayFirst, "claim display"), QStringLiteral("1"));
    QCOMPARE(Ask(mouseFirst, "probe"), QStringLiteral("1 0"));
    QCOMPARE(Ask(mouseFirst, "claim display"), QStringLiteral("0"));
    QCOMPARE(Ask(mouseFirst, "claim mouse"), QStringLiteral("1"));
    QCOMPARE(Ask(displayFirst, "probe"), QStringLiteral("0 1"));
    for (QProcess* helper : {&displayFirst, &mouseFirst}) {
        helper->write("end\n");
        QVERIFY(helper->waitForFinished(10000));
        QCOMPARE(helper->exitCode(), 0);
    }
}

// Regression: every HID device without a USB parent hangs under the node that made it (here
// uhid), and all of them were grouped into one device by that shared grandparent.
void TestLinuxHostDiscovery::displaysWithoutUsbParentAreDevicesOfTheirOwn()
{
    QVERIFY(testbed->AddUhidDevice(DISPLAY_VENDOR_ID, DISPLAY_PRODUCT_ID, "Lumora LX-40", "first",
                                   Lx40ReportDescriptor(), false));
    QVERIFY(testbed->AddUhidDevice(DISPLAY_VENDOR_ID, DISPLAY_PRODUCT_ID, "Lumora LX-40", "second",
                                   Lx40ReportDescriptor(), false));
    QCOMPARE(FindDisplay(), 2);
    QCOMPARE(manager->GetDevice(0)->GetInterfaceCount(), 1);
    QCOMPARE(manager->GetDevice(1)->GetInterfaceCount(), 1);
    QCOMPARE(manager->GetDevice(0)->info.serialNumber, QStringLiteral("first"));
    QCOMPARE(manager->GetDevice(1)->info.serialNumber, QStringLiteral("second"));
    QVERIFY(manager->GetDevice(0)->GetDevNode() != manager->GetDevice(1)->GetDevNode());
}

int main(int argc, char** argv)
{
    const QByteArray helperOrder = qgetenv(HELPER_VARIABLE);
    if (!helperOrder.isEmpty())
        return RunHelper(helperOrder);
    QCoreApplication app(argc, argv);
    if (!lx40test::UnderUmockdevPreload())
        return 77;
    TestLinuxHostDiscovery test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_linuxhostdiscovery.moc"
