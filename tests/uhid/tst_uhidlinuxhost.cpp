// SPDX-License-Identifier: GPL-3.0-or-later
// The Linux device host against the simulated display on the real kernel (uhid, hidraw, the
// kernel's uevents): a device with no USB parent still shows its vendor, product, names and
// report lengths; reports go both ways with byte 0 = report ID; a handle keeps the number of
// input reports it says; an unplug ends the pending read
// and refuses later ones at issue, and after a replug nothing is lost; a node the kernel gives
// to the next device never passes for the gone one; displays without a USB parent are devices
// of their own. Runs as root inside a qemu guest (see CMakeLists.txt).
#include "discovery/CUsbHidDevice.h"
#include "discovery/CUsbHidManager.h"
#include "platform/CScopedDeviceHost.h"
#include "platform/linux/CLinuxHidFile.h"
#include "platform/linux/CLinuxHost.h"
#include "simulator/CSimUhidTransport.h"
#include "tests/common/CTransfer.h"
#include "tests/common/DisplayInterfaceConfig.h"
#include "tests/uhid/UhidTestSupport.h"
#include "usbhid/CUsbHidPipe.h"
#include "usbhid/UsbHidResult.h"

#include <QtTest>

#include <linux/netlink.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <thread>
#include <unistd.h>

namespace {

// Arrivals and removals the host reported, by path.
class CChanges
{
public:
    CDeviceHost::ChangeListener Listener()
    {
        return [this](host_change_t change, const std::string& path) {
            std::lock_guard<std::mutex> lock(mutex);
            (change == HOST_CHANGE_ARRIVAL ? arrivals : removals).push_back(path);
        };
    }
    int Arrivals(const std::string& path) { return Count(arrivals, path); }
    int Removals(const std::string& path) { return Count(removals, path); }

private:
    int Count(const std::vector<std::string>& list, const std::string& path)
    {
        std::lock_guard<std::mutex> lock(mutex);
        return int(std::count(list.begin(), list.end(), path));
    }
    std::mutex mutex; // guards both lists
    std::vector<std::string> arrivals;
    std::vector<std::string> removals;
};

bool Listed(CDeviceHost& host, const std::string& path)
{
    std::vector<host_interface_t> interfaces;
    if (!host.ListInterfaces(interfaces)) {
        return false;
    }
    for (const host_interface_t& i : interfaces) {
        if (i.path == path && i.active) {
            return true;
        }
    }
    return false;
}

// The host's path of a hidraw node: the node and the name of the HID device it belongs to.
std::string InterfacePathOf(const std::string& node)
{
    const QString name = QString::fromStdString(node).section('/', -1);
    const QString hid = QFileInfo(QStringLiteral("/sys/class/hidraw/%1/device").arg(name))
                            .canonicalFilePath()
                            .section('/', -1);
    return hid.isEmpty() ? std::string() : CLinuxHost::InterfacePath(node, hid.toStdString());
}

// Reads reports until one that is not an event report; empty when a read failed.
Bytes ReadReply(CHostFile& file, std::size_t length)
{
    for (;;) {
        CTransfer read(length);
        DWORD error = 0;
        const DWORD issued = read.Submit(file, false);
        if ((issued != ERROR_IO_PENDING && issued != ERROR_SUCCESS) || !read.Wait(error) ||
            error != ERROR_SUCCESS) {
            return Bytes();
        }
        const Bytes report = read.Received();
        if (report.size() <= SIM_COMMAND_OFFSET || report[SIM_COMMAND_OFFSET] != 0xE0) {
            return report;
        }
    }
}

// Sends count heartbeat events carrying the values first, first + 1, ...
void SendHeartbeats(CSimUhidTransport& transport, int first, int count)
{
    for (int i = 0; i < count; ++i) {
        transport.Firmware().SendEvent(SIM_EV_HEARTBEAT, quint16(first + i));
    }
}

// Reads count reports, each to be the heartbeat event carrying first + i; empty when they were,
// else what was wrong.
QString ReadHeartbeats(CHostFile& file, int first, int count)
{
    for (int i = 0; i < count; ++i) {
        CTransfer read(65);
        DWORD error = 0;
        read.Submit(file, false);
        if (!read.Wait(error) || error != ERROR_SUCCESS) {
            return QStringLiteral("read %1 failed (error %2)").arg(i).arg(error);
        }
        const Bytes report = read.Received();
        if (report.size() < 7 || report[SIM_COMMAND_OFFSET] != SIM_CMD_ASYNC_EVENTS ||
            int(report[5] | report[6] << 8) != first + i) {
            return QStringLiteral("read %1 is not heartbeat %2: %3")
                .arg(i)
                .arg(first + i)
                .arg(QString::fromLatin1(Hex(report)));
        }
    }
    return QString();
}

// The kernel's own word on hidraw devices: a uevent socket of the test's own, with room enough
// never to overflow. The kernel hands each uevent to every listening socket in turn, the socket
// bound last first: bound before the host's monitor, this one hears of an event only after the
// host's monitor has it, and may hear of it a moment after a listing of the host has shown it.
class CKernelUevents
{
public:
    struct event_t
    {
        bool added;
        std::string path; // as the host names the interface
    };
    ~CKernelUevents()
    {
        if (fd >= 0) {
            close(fd);
        }
    }
    bool Open()
    {
        fd = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_KOBJECT_UEVENT);
        const int size = 32 << 20;
        sockaddr_nl address = {};
        address.nl_family = AF_NETLINK;
        address.nl_groups = 1; // the kernel's uevents
        return fd >= 0 && setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) == 0 &&
               bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    // Waits up to timeoutMs for a uevent to be waiting.
    bool Wait(int timeoutMs)
    {
        pollfd ready = {fd, POLLIN, 0};
        return poll(&ready, 1, timeoutMs) > 0;
    }
    // The hidraw arrivals and removals waiting; false when the socket overflowed after all.
    bool Take(std::vector<event_t>& events)
    {
        char buffer[8192];
        for (;;) {
            const ssize_t got = recv(fd, buffer, sizeof buffer - 1, 0);
            if (got < 0) {
                return errno == EAGAIN || errno == EWOULDBLOCK;
            }
            buffer[got] = '\0';
            std::map<std::string, std::string> values;
            for (ssize_t at = 0; at < got; at += ssize_t(std::strlen(buffer + at)) + 1) {
                const std::string field(buffer + at);
                const std::size_t equals = field.find('=');
                if (equals != std::string::npos) {
                    values[field.substr(0, equals)] = field.substr(equals + 1);
                }
            }
            const std::string& devpath = values["DEVPATH"];
            const std::size_t classDir = devpath.rfind("/hidraw/");
            if (values["SUBSYSTEM"] != "hidraw" || classDir == std::string::npos ||
                (values["ACTION"] != "add" && values["ACTION"] != "remove")) {
                continue;
            }
            const std::string hid = devpath.substr(0, classDir);
            events.push_back({values["ACTION"] == "add",
                              CLinuxHost::InterfacePath("/dev/" + values["DEVNAME"],
                                                        hid.substr(hid.rfind('/') + 1))});
        }
    }

private:
    int fd = -1;
};

std::set<std::string> ListedPaths(CLinuxHost& host)
{
    std::vector<host_interface_t> interfaces;
    std::set<std::string> paths;
    if (host.ListInterfaces(interfaces)) {
        for (const host_interface_t& i : interfaces) {
            paths.insert(i.path);
        }
    }
    return paths;
}

// Lists the host's interfaces over and over on a thread of its own and holds each listing
// against what the kernel had announced before it began: every interface whose arrival was
// announced is listed unless its removal came while the listing ran, and none whose removal
// was announced is.
class CListingChecker
{
public:
    CListingChecker(CLinuxHost& host, CKernelUevents& kernel) : host(host), kernel(kernel)
    {
        thread = std::thread([this] { Run(); });
    }
    ~CListingChecker() { Stop(); }
    void Stop()
    {
        stop = true;
        if (thread.joinable()) {
            thread.join();
        }
    }
    int Listings() const { return listings.load(); }
    // Whether a listing fell short; it then stops listing.
    bool Failed() const { return failed.load(); }
    // After Stop.
    const std::string& Failure() const { return failure; }
    const std::set<std::string>& Present() const { return present; }

private:
    void Run()
    {
        std::set<std::string> removed;
        while (!stop && !failed) {
            std::vector<CKernelUevents::event_t> before;
            if (!kernel.Take(before)) {
                failure = "the test's own uevent socket overflowed";
                failed = true;
                break;
            }
            for (const auto& event : before) {
                if (event.added) {
                    present.insert(event.path);
                } else {
                    present.erase(event.path);
                    removed.insert(event.path);
                }
            }
            const std::set<std::string> listed = ListedPaths(host);
            std::vector<CKernelUevents::event_t> during;
            kernel.Take(during);
            for (const std::string& path : present) {
                if (listed.count(path) == 0 && !GoneMeanwhile(path, during)) {
                    failure = "announced, not removed, but not listed: " + path;
                }
            }
            for (const std::string& path : listed) {
                if (removed.count(path) != 0) {
                    failure = "listed after its removal was announced: " + path;
                }
            }
            for (const auto& event : during) {
                if (event.added) {
                    present.insert(event.path);
                } else {
                    present.erase(event.path);
                    removed.insert(event.path);
                }
            }
            failed = !failure.empty();
            ++listings;
        }
    }

    // Whether the removal of path came while the listing ran. The host's monitor hears of a
    // removal before this socket does, so a listing may already leave out an interface whose
    // removal is still on its way here: for an interface the listing left out, the removal
    // is waited for a while (no change is asked for while this thread does not list).
    bool GoneMeanwhile(const std::string& path, std::vector<CKernelUevents::event_t>& during)
    {
        auto removal = [&path](const CKernelUevents::event_t& event) {
            return !event.added && event.path == path;
        };
        if (std::any_of(during.begin(), during.end(), removal)) {
            return true;
        }
        const auto deadline = std::chrono::steady_clock::now() + REMOVAL_ON_ITS_WAY;
        while (std::chrono::steady_clock::now() < deadline) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            std::vector<CKernelUevents::event_t> more;
            if (!kernel.Wait(int(left.count()) + 1)) {
                continue;
            }
            if (!kernel.Take(more)) {
                return false; // overflowed: nothing can be told
            }
            during.insert(during.end(), more.begin(), more.end());
            if (std::any_of(more.begin(), more.end(), removal)) {
                return true;
            }
        }
        return false;
    }

    static constexpr std::chrono::milliseconds REMOVAL_ON_ITS_WAY{2000};
    CLinuxHost& host;
    CKernelUevents& kernel; // this thread's alone while it runs
    std::atomic<bool> stop{false};
    std::atomic<int> listings{0};
    std::atomic<bool> failed{false};
    std::string failure;           // this thread's until Stop
    std::set<std::string> present; // this thread's until Stop
    std::thread thread;
};

} // namespace

class TestUhidLinuxHost : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY2(access(CSimUhidTransport::DEFAULT_DEVICE, R_OK | W_OK) == 0,
                 "no writable /dev/uhid: this test runs inside the qemu guest");
    }

    // What the host tells about the device, and one request and reply through it.
    void identityAndReports_data() { AddReportShapeRows(false); }
    void identityAndReports()
    {
        const auto [inputLength, outputLength, reportId] = FetchReportShape();
        CSimUhidTransport transport(ReportShapeConfig(inputLength, outputLength, reportId));
        std::string node;
        std::string error;
        QVERIFY2(OpenAndPlug(transport, node, error), error.c_str());

        const std::string path = InterfacePathOf(node);
        const std::shared_ptr<CLinuxHost> host = CLinuxHost::Create();
        QVERIFY(host);
        QVERIFY(Listed(*host, path));
        std::unique_ptr<CHostFile> file;
        QCOMPARE(host->Open(path, GENERIC_READ | GENERIC_WRITE, file), DWORD(ERROR_SUCCESS));

        HIDD_ATTRIBUTES attributes = {};
        attributes.Size = sizeof(attributes);
        QCOMPARE(file->GetAttributes(attributes), DWORD(ERROR_SUCCESS));
        QCOMPARE(attributes.VendorID, USHORT(0x3E71));
        QCOMPARE(attributes.ProductID, USHORT(0x0011));
        HIDP_CAPS caps = {};
        QCOMPARE(file->GetCaps(caps), DWORD(ERROR_SUCCESS));
        QCOMPARE(int(caps.InputReportByteLength), inputLength);
        QCOMPARE(int(caps.OutputReportByteLength), outputLength);
        QCOMPARE(caps.UsagePage, USHORT(0xFF00));
        // No USB device above: the names come from the kernel's HID_NAME and HID_UNIQ.
        std::u16string text;
        QCOMPARE(file->GetString(HOST_STRING_PRODUCT, 0, text), DWORD(ERROR_SUCCESS));
        QCOMPARE(QString::fromStdU16String(text), QStringLiteral("Lumora LX-40"));
        QCOMPARE(file->GetString(HOST_STRING_SERIAL_NUMBER, 0, text), DWORD(ERROR_SUCCESS));
        QCOMPARE(QString::fromStdU16String(text), QStringLiteral("0017-04-00042"));

        CTransfer request(Request(quint8(reportId), SIM_CMD_SYSTEM_INFO, 0, outputLength));
        DWORD writeError = 0;
        const DWORD issued = request.Submit(*file, true);
        QVERIFY(issued == ERROR_IO_PENDING || issued == ERROR_SUCCESS);
        QVERIFY(request.Wait(writeError));
        QCOMPARE(writeError, DWORD(ERROR_SUCCESS));
        const Bytes reply = ReadReply(*file, std::size_t(inputLength));
        QCOMPARE(Hex(transport.Firmware().ReceivedReports().at(0)), Hex(request.buffer));
        QCOMPARE(Hex(reply), Hex(transport.Firmware().SentReports().at(0)));
    }

    // Unplug: the host reports the removal, the pending read ends with "not connected" and a
    // new one is refused at issue, so a reader loop cannot spin. Replug: an arrival, and every
    // request and event afterwards arrives, in order.
    void unplugAndReplug()
    {
        CSimUhidTransport transport;
        std::string error;
        QVERIFY2(transport.Open(CSimUhidTransport::DEFAULT_DEVICE, error), error.c_str());
        const std::shared_ptr<CLinuxHost> host = CLinuxHost::Create();
        QVERIFY(host);
        CChanges changes;
        host->SetChangeListener(changes.Listener());

        for (int cycle = 0; cycle < 2; ++cycle) {
            QVERIFY2(transport.Plug(error), error.c_str());
            const std::string path = InterfacePathOf(WaitForNode(transport));
            QVERIFY(!path.empty());
            QTRY_VERIFY_WITH_TIMEOUT(changes.Arrivals(path) == 1, KERNEL_WAIT_MS);
            std::unique_ptr<CHostFile> file;
            QCOMPARE(host->Open(path, GENERIC_READ | GENERIC_WRITE, file), DWORD(ERROR_SUCCESS));

            for (std::uint8_t index = 0; index < SIM_STANDARD_PARAMETER_COUNT; ++index) {
                CTransfer request(Request(0, SIM_CMD_GET_PARAMETER, index, 65));
                DWORD writeError = 0;
                request.Submit(*file, true);
                QVERIFY(request.Wait(writeError));
                QCOMPARE(writeError, DWORD(ERROR_SUCCESS));
                const Bytes reply = ReadReply(*file, 65);
                QCOMPARE(reply.size(), std::size_t(65));
                QCOMPARE(reply[SIM_COMMAND_OFFSET], SIM_CMD_GET_PARAMETER);
                QCOMPARE(reply[SIM_STATUS_OFFSET], SIM_STATUS_OK);
            }
            const int events = 40; // within hidraw's queue of 63 reports
            SendHeartbeats(transport, cycle * 1000 + 1, events);
            const QString read = ReadHeartbeats(*file, cycle * 1000 + 1, events);
            QVERIFY2(read.isEmpty(), qPrintable(read));

            CTransfer pending(65);
            QCOMPARE(pending.Submit(*file, false), DWORD(ERROR_IO_PENDING));
            QVERIFY(transport.Unplug());
            DWORD pendingError = 0;
            QVERIFY(pending.Wait(pendingError));
            QCOMPARE(pendingError, DWORD(ERROR_DEVICE_NOT_CONNECTED));
            QTRY_VERIFY_WITH_TIMEOUT(changes.Removals(path) == 1, KERNEL_WAIT_MS);
            auto* linuxFile = dynamic_cast<CLinuxHidFile*>(file.get());
            QVERIFY(linuxFile);
            const unsigned long long readCalls = linuxFile->TestHookReadCalls();
            for (int i = 0; i < 100; ++i) {
                CTransfer refused(65);
                QCOMPARE(refused.Submit(*file, false), DWORD(ERROR_DEVICE_NOT_CONNECTED));
            }
            QCOMPARE(linuxFile->TestHookReadCalls(), readCalls);
            QVERIFY(!Listed(*host, path));
        }
        host->SetChangeListener(nullptr);
    }

    // A handle's input buffers are what it says: hidraw keeps 63 reports for each reader,
    // dropping the newest while they wait, and that is the one number a handle accepts and
    // tells. Broke: 64 was accepted and told, and the 64th report was lost.
    void inputBuffersAreWhatTheySay()
    {
        CSimUhidTransport transport;
        std::string error;
        QVERIFY2(transport.Open(CSimUhidTransport::DEFAULT_DEVICE, error), error.c_str());
        QVERIFY2(transport.Plug(error), error.c_str());
        const std::string path = InterfacePathOf(WaitForNode(transport));
        QVERIFY(!path.empty());
        const std::shared_ptr<CLinuxHost> host = CLinuxHost::Create();
        QVERIFY(host);
        std::unique_ptr<CHostFile> file;
        QCOMPARE(host->Open(path, GENERIC_READ, file), DWORD(ERROR_SUCCESS));
        // What the channel asks for when it opens, largest first.
        for (const ULONG asked : {200u, 128u, 64u}) {
            QCOMPARE(file->SetNumInputBuffers(asked), DWORD(ERROR_INVALID_PARAMETER));
        }
        ULONG kept = 0;
        QCOMPARE(file->GetNumInputBuffers(kept), DWORD(ERROR_SUCCESS));
        QCOMPARE(file->SetNumInputBuffers(kept), DWORD(ERROR_SUCCESS));

        // Each event is in the kernel's queues once the firmware's write to uhid has returned.
        const int sent = 100;
        SendHeartbeats(transport, 1, sent);
        const QString read = ReadHeartbeats(*file, 1, int(kept));
        QVERIFY2(read.isEmpty(), qPrintable(read));
        // Nothing more was kept: the next read waits for the next event.
        CTransfer next(65);
        QCOMPARE(next.Submit(*file, false), DWORD(ERROR_IO_PENDING));
        transport.Firmware().SendEvent(SIM_EV_HEARTBEAT, quint16(sent + 1));
        DWORD nextError = 0;
        QVERIFY(next.Wait(nextError));
        const Bytes report = next.Received();
        QCOMPARE(int(report[5] | report[6] << 8), sent + 1);
        file.reset();
        QVERIFY(transport.Unplug());
    }

    // Regression: the kernel gives a freed /dev/hidrawN to the next HID device, and a channel
    // whose display had gone then reported it present again, and reopened onto the other device.
    void nodeTakenByTheNextDeviceIsNotTheGoneOne()
    {
        sim_display_config_t otherConfig = SimDefaultConfig(65, 65);
        otherConfig.serialNumber = u"0017-04-00099";
        CSimUhidTransport display;
        CSimUhidTransport other(otherConfig);
        std::string error;
        QVERIFY2(display.Open(CSimUhidTransport::DEFAULT_DEVICE, error), error.c_str());
        QVERIFY2(other.Open(CSimUhidTransport::DEFAULT_DEVICE, error), error.c_str());
        const std::shared_ptr<CLinuxHost> host = CLinuxHost::Create();
        QVERIFY(host);
        {
            const CScopedDeviceHost installed(host);
            CUsbHidManager manager;
            manager.SetFilter(DISPLAY_VENDOR_ID, DISPLAY_PRODUCT_ID, QString(), QString());
            QVERIFY2(display.Plug(error), error.c_str());
            const std::string node = WaitForNode(display);
            QVERIFY(!node.empty());
            // sysfs shows the node a moment before the kernel announces it.
            QTRY_VERIFY_WITH_TIMEOUT(Listed(*host, InterfacePathOf(node)), KERNEL_WAIT_MS);
            QCOMPARE(manager.Rescan(), 0);
            QCOMPARE(manager.GetDeviceCount(), 1);
            CUsbHidPipe* channel = manager.GetDevice(0)->GetInterface(0);
            QCOMPARE(channel->CheckPresent(), USBHID_OK);

            // Gone: the channel says so and closes, which frees the node (the kernel keeps a
            // node while it is open); the other display then takes it.
            QVERIFY(display.Unplug());
            QTRY_COMPARE_WITH_TIMEOUT(channel->CheckPresent(), USBHID_NOT_CONNECTED,
                                      KERNEL_WAIT_MS);
            QCOMPARE(channel->OnDeviceChange(DBT_DEVICEREMOVECOMPLETE), USBHID_NOT_CONNECTED);
            QVERIFY(!channel->IsOpen());
            QVERIFY2(other.Plug(error), error.c_str());
            QCOMPARE(QString::fromStdString(WaitForNode(other)), QString::fromStdString(node));
            QTRY_VERIFY_WITH_TIMEOUT(Listed(*host, InterfacePathOf(node)), KERNEL_WAIT_MS);

            // The gone display's path is still absent, and an arrival does not reopen the
            // channel onto the other display: only a rescan finds that one.
            const QByteArray lastPath = channel->GetLastDevicePath().toUtf8();
            QCOMPARE(channel->CheckInterfacePresent(lastPath.constData()), USBHID_NOT_CONNECTED);
            QCOMPARE(channel->OnDeviceChange(DBT_DEVICEARRIVAL), USBHID_RESCAN_NEEDED);
            QVERIFY(!channel->IsOpen());
            std::unique_ptr<CHostFile> file;
            QCOMPARE(host->Open(channel->GetLastDevicePath().toStdString(), GENERIC_READ, file),
                     DWORD(ERROR_FILE_NOT_FOUND));
            QCOMPARE(manager.Rescan(), 0);
            QCOMPARE(manager.GetDeviceCount(), 1);
            QCOMPARE(manager.GetDevice(0)->info.serialNumber, QStringLiteral("0017-04-00099"));
            QCOMPARE(manager.GetDevice(0)->GetInterface(0)->CheckPresent(), USBHID_OK);
        }
        QVERIFY(other.Unplug());
    }

    // The host's table follows displays that come and go quickly while another thread lists,
    // as the kernel announced them.
    void listingFollowsQuickPlugsAndUnplugs_data()
    {
        QTest::addColumn<bool>("ioThreadReads");
        QTest::newRow("the I/O thread and the listings take events") << true;
        QTest::newRow("only the listings take events") << false;
    }
    void listingFollowsQuickPlugsAndUnplugs()
    {
        QFETCH(bool, ioThreadReads);
        CKernelUevents kernel;
        QVERIFY(kernel.Open());
        const std::shared_ptr<CLinuxHost> host = CLinuxHost::Create();
        QVERIFY(host);
        host->TestHookPauseMonitor(!ioThreadReads);
        const unsigned long long scans = host->TestHookScanCount();
        std::vector<std::unique_ptr<CSimUhidTransport>> displays;
        for (int i = 0; i < 3; ++i) {
            displays.push_back(std::make_unique<CSimUhidTransport>());
            std::string error;
            QVERIFY2(displays.back()->Open(CSimUhidTransport::DEFAULT_DEVICE, error),
                     error.c_str());
        }
        CListingChecker checker(*host, kernel);
        std::mt19937 random(1216);
        constexpr int CHANGES = 60;
        for (int i = 0; i < CHANGES; ++i) {
            // Each change meets listings on the other thread (the kernel makes a device a
            // moment after it is asked to, so several may be under way at once).
            const int listings = checker.Listings();
            QTRY_VERIFY_WITH_TIMEOUT(checker.Listings() > listings || checker.Failed(),
                                     KERNEL_WAIT_MS);
            if (checker.Failed()) {
                break;
            }
            CSimUhidTransport& display = *displays[random() % displays.size()];
            std::string error;
            if (display.IsPlugged()) {
                QVERIFY(display.Unplug());
            } else {
                QVERIFY2(display.Plug(error), error.c_str());
            }
        }
        checker.Stop();
        QVERIFY2(checker.Failure().empty(), checker.Failure().c_str());
        // The last changes settle: the displays left plugged have their nodes.
        std::set<std::string> plugged;
        for (const auto& display : displays) {
            if (display->IsPlugged()) {
                const std::string node = WaitForNode(*display);
                QVERIFY(!node.empty());
                plugged.insert(InterfacePathOf(node));
            }
        }
        QTRY_VERIFY_WITH_TIMEOUT(ListedPaths(*host) == plugged, KERNEL_WAIT_MS);
        // A scan here means the monitor's socket overflowed meanwhile (the machine is busy):
        // the table was rebuilt, and the listings held all the same.
        qInfo("%d listings checked, %llu scans after the first", checker.Listings(),
              host->TestHookScanCount() - scans);
        for (const auto& display : displays) {
            display->Unplug();
        }
    }

    // An overflow of the monitor's socket (the kernel drops events and says ENOBUFS) rebuilds
    // the table from sysfs.
    void overflowRebuildsTheTable()
    {
        std::vector<std::unique_ptr<CSimUhidTransport>> displays;
        for (int i = 0; i < 4; ++i) {
            displays.push_back(std::make_unique<CSimUhidTransport>());
            std::string error;
            QVERIFY2(displays.back()->Open(CSimUhidTransport::DEFAULT_DEVICE, error),
                     error.c_str());
        }
        std::string error;
        QVERIFY2(displays[0]->Plug(error), error.c_str());
        const std::string first = InterfacePathOf(WaitForNode(*displays[0]));
        QVERIFY(!first.empty());
        const std::shared_ptr<CLinuxHost> host = CLinuxHost::Create();
        QVERIFY(host);
        CChanges changes;
        host->SetChangeListener(changes.Listener());
        QVERIFY(host->TestHookSetMonitorBuffer(1)); // the kernel's least
        const unsigned long long scans = host->TestHookScanCount();

        // Nobody reads the monitor while three displays come and the first goes: far more
        // events than its socket holds.
        host->TestHookPauseMonitor(true);
        std::set<std::string> plugged;
        for (std::size_t i = 1; i < displays.size(); ++i) {
            QVERIFY2(displays[i]->Plug(error), error.c_str());
            const std::string path = InterfacePathOf(WaitForNode(*displays[i]));
            QVERIFY(!path.empty());
            plugged.insert(path);
        }
        QVERIFY(displays[0]->Unplug());
        host->TestHookPauseMonitor(false);

        QTRY_COMPARE_WITH_TIMEOUT(host->TestHookScanCount(), scans + 1, KERNEL_WAIT_MS);
        QVERIFY(ListedPaths(*host) == plugged);
        // Told as the lost events would have been.
        QTRY_COMPARE_WITH_TIMEOUT(changes.Removals(first), 1, KERNEL_WAIT_MS);
        for (const std::string& path : plugged) {
            QTRY_COMPARE_WITH_TIMEOUT(changes.Arrivals(path), 1, KERNEL_WAIT_MS);
        }
        host->SetChangeListener(nullptr);
        for (const auto& display : displays) {
            display->Unplug();
        }
    }

    // Regression: HID devices without a USB parent were grouped by the node they all hang
    // under, so two displays on uhid formed one device with two channels.
    void displaysWithoutUsbParentAreDevicesOfTheirOwn()
    {
        sim_display_config_t secondConfig = SimDefaultConfig(65, 65);
        secondConfig.serialNumber = u"0017-04-00100";
        CSimUhidTransport first;
        CSimUhidTransport second(secondConfig);
        std::string error;
        QVERIFY2(first.Open(CSimUhidTransport::DEFAULT_DEVICE, error), error.c_str());
        QVERIFY2(second.Open(CSimUhidTransport::DEFAULT_DEVICE, error), error.c_str());
        QVERIFY2(first.Plug(error), error.c_str());
        QVERIFY2(second.Plug(error), error.c_str());
        QVERIFY(!WaitForNode(first).empty());
        QVERIFY(!WaitForNode(second).empty());
        const std::shared_ptr<CLinuxHost> host = CLinuxHost::Create();
        QVERIFY(host);
        {
            const CScopedDeviceHost installed(host);
            CUsbHidManager manager;
            manager.SetFilter(DISPLAY_VENDOR_ID, DISPLAY_PRODUCT_ID, QString(), QString());
            QCOMPARE(manager.Rescan(), 0);
            QCOMPARE(manager.GetDeviceCount(), 2);
            QCOMPARE(manager.GetDevice(0)->GetInterfaceCount(), 1);
            QCOMPARE(manager.GetDevice(1)->GetInterfaceCount(), 1);
            QVERIFY(manager.GetDevice(0)->GetDevNode() != manager.GetDevice(1)->GetDevNode());
            // Each can be claimed for itself.
            QVERIFY(manager.GetDevice(0)->Claim(true));
            QVERIFY(!manager.GetDevice(1)->IsClaimedElsewhere());
            QVERIFY(manager.GetDevice(1)->Claim(true));
        }
        QVERIFY(first.Unplug());
        QVERIFY(second.Unplug());
    }
};

QTEST_GUILESS_MAIN(TestUhidLinuxHost)
#include "tst_uhidlinuxhost.moc"
