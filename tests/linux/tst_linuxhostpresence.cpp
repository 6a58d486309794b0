// SPDX-License-Identifier: GPL-3.0-or-later
// The Linux host's table of present interfaces, which the udev monitor keeps current: a
// listing follows every arrival and removal announced before it, also while other threads list
// and take events, without scanning sysfs; a removal announced while sysfs still shows the
// device stands; events that change things while the first scan runs are not lost; lost events
// (an overflow, a failing monitor) rebuild the table and are told as the lost events would have
// been; without a monitor every listing scans.
#include "platform/CDeviceTree.h"
#include "platform/linux/CLinuxHost.h"
#include "tests/linux/CLinuxHostFixture.h"
#include "tests/linux/LinuxTestDevices.h"
#include "usbhid/CUsbHidPipe.h"
#include "usbhid/UsbHidResult.h"

#include <QtTest>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace lx40test;

namespace {

using Paths = std::vector<std::string>;

Paths Listed(CLinuxHost& host, bool* ok = nullptr)
{
    std::vector<host_interface_t> interfaces;
    const bool listed = host.ListInterfaces(interfaces);
    if (ok != nullptr)
        *ok = listed;
    Paths paths;
    for (const host_interface_t& i : interfaces)
        paths.push_back(i.path);
    return paths;
}

// Paths in listing order.
Paths Sorted(Paths paths)
{
    std::sort(paths.begin(), paths.end(), CDeviceTree::NaturalLess);
    return paths;
}

QString Text(const Paths& paths)
{
    QStringList list;
    for (const std::string& path : paths)
        list << QString::fromStdString(path);
    return list.join(", ");
}

// Notices the host gave, from whichever thread.
class CNoticeLog
{
public:
    CDeviceHost::ChangeListener Listener()
    {
        return [this](host_change_t change, const std::string& path) {
            std::lock_guard<std::mutex> lock(mutex);
            all.emplace_back(change, path);
        };
    }
    std::size_t Count()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return all.size();
    }
    std::vector<std::pair<host_change_t, std::string>> All()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return all;
    }
    // The notices of each path, in the order given.
    std::map<std::string, std::vector<host_change_t>> ByPath()
    {
        std::map<std::string, std::vector<host_change_t>> byPath;
        for (const auto& notice : All())
            byPath[notice.second].push_back(notice.first);
        return byPath;
    }

private:
    std::mutex mutex; // guards all
    std::vector<std::pair<host_change_t, std::string>> all;
};

std::pair<host_change_t, std::string> Arrival(const std::shared_ptr<CUmockdevHidDevice>& device)
{
    return {HOST_CHANGE_ARRIVAL, device->InterfacePath()};
}

std::pair<host_change_t, std::string> Removal(const std::shared_ptr<CUmockdevHidDevice>& device)
{
    return {HOST_CHANGE_REMOVAL, device->InterfacePath()};
}

// Presence tests as the protocol handler makes them, on a thread of their own: the display
// that stays plugged is always present, and no interface that was unplugged before a test began
// is present in it.
class CPresenceChecker
{
public:
    CPresenceChecker(const std::string& stayingPath) : staying(stayingPath)
    {
        thread = std::thread([this] { Run(); });
    }
    ~CPresenceChecker() { Stop(); }

    void Stop()
    {
        stop = true;
        if (thread.joinable())
            thread.join();
    }
    void Unplugged(const std::string& path)
    {
        std::lock_guard<std::mutex> lock(mutex);
        gone.push_back(path);
    }
    int Checks() const { return checks.load(); }
    std::string Failure()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return failure;
    }

private:
    void Run()
    {
        CUsbHidPipe channel; // closed: only its presence test is used
        std::minstd_rand pick(7);
        while (!stop) {
            std::string goneBefore;
            {
                std::lock_guard<std::mutex> lock(mutex);
                if (!gone.empty())
                    goneBefore = gone[pick() % gone.size()];
            }
            if (channel.CheckInterfacePresent(staying.c_str()) != USBHID_OK)
                Fail("the display that stayed was not present");
            if (!goneBefore.empty() &&
                channel.CheckInterfacePresent(goneBefore.c_str()) != USBHID_NOT_CONNECTED)
                Fail("present after its unplug: " + goneBefore);
            ++checks;
        }
    }
    void Fail(const std::string& what)
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (failure.empty())
            failure = what;
    }

    const std::string staying;
    std::atomic<bool> stop{false};
    std::atomic<int> checks{0};
    std::mutex mutex; // guards gone and failure
    std::vector<std::string> gone;
    std::string failure;
    std::thread thread;
};

} // namespace

class TestLinuxHostPresence : public QObject, private CLinuxHostFixture
{
    Q_OBJECT

private slots:
    void initTestCase() { BeginTestCase(); }
    void cleanupTestCase() { EndTestCase(); }
    void cleanup() { EndTest(); }

    void listingFollowsAFloodOfEventsWithoutScanning();
    void eventsWhileTheFirstScanRunsAreNotLost();
    void lostEventsRebuildTheTable_data();
    void lostEventsRebuildTheTable();
    void withoutMonitorEveryListingScans_data();
    void withoutMonitorEveryListingScans();
};

void TestLinuxHostPresence::listingFollowsAFloodOfEventsWithoutScanning()
{
    const auto staying = testbed->AddUsbDevice(Lx40UsbDevice(), 1);
    QCOMPARE(staying.size(), std::size_t(1));
    QVERIFY(MakeHost());
    InstallHost();      // for the presence tests; it takes the host's listener,
    CNoticeLog notices; // which this test takes back
    host->SetChangeListener(notices.Listener());
    const unsigned long long scans = host->TestHookScanCount();

    // What must be listed after each step, and the notices each path must get, in order.
    std::set<std::string> expected = {staying[0]->InterfacePath()};
    std::map<std::string, std::vector<host_change_t>> expectedNotices;
    std::map<int, std::vector<std::shared_ptr<CUmockdevHidDevice>>> ports; // 2..7
    std::vector<std::shared_ptr<CUmockdevHidDevice>> uhid;
    std::set<std::shared_ptr<CUmockdevHidDevice>> announcedGone; // sysfs still shows them
    auto arrived = [&](const std::shared_ptr<CUmockdevHidDevice>& device) {
        expected.insert(device->InterfacePath());
        expectedNotices[device->InterfacePath()].push_back(HOST_CHANGE_ARRIVAL);
    };
    auto removed = [&](const std::shared_ptr<CUmockdevHidDevice>& device) {
        expected.erase(device->InterfacePath());
        expectedNotices[device->InterfacePath()].push_back(HOST_CHANGE_REMOVAL);
    };

    CPresenceChecker checker(staying[0]->InterfacePath());
    QTRY_VERIFY(checker.Checks() > 0);
    std::mt19937 random(20261216);
    constexpr int STEPS = 150;
    for (int step = 0; step < STEPS; ++step) {
        std::vector<std::shared_ptr<CUmockdevHidDevice>> plugged;
        for (const auto& port : ports)
            plugged.insert(plugged.end(), port.second.begin(), port.second.end());
        plugged.insert(plugged.end(), uhid.begin(), uhid.end());
        QString what;
        switch (random() % 6) {
        case 0: { // plug a display or a two-interface receiver into a free port
            const int port = 2 + int(random() % 6);
            if (ports.count(port) != 0)
                continue;
            const bool receiver = random() % 2 == 0;
            ports[port] =
                testbed->AddUsbDevice(receiver ? LogitechReceiver() : Lx40UsbDevice(), port);
            QCOMPARE(ports[port].size(), std::size_t(receiver ? 2 : 1));
            for (const auto& device : ports[port])
                arrived(device);
            what = QString("plug port %1").arg(port);
            break;
        }
        case 1: { // unplug a port
            if (ports.empty())
                continue;
            auto port = ports.begin();
            std::advance(port, random() % ports.size());
            testbed->UnplugUsbDevice(port->first);
            for (const auto& device : port->second) {
                removed(device);
                announcedGone.erase(device);
                checker.Unplugged(device->InterfacePath());
            }
            what = QString("unplug port %1").arg(port->first);
            ports.erase(port);
            break;
        }
        case 2: // a device without a USB parent comes
            if (uhid.size() >= 3)
                continue;
            uhid.push_back(testbed->AddUhidDevice(DISPLAY_VENDOR_ID, DISPLAY_PRODUCT_ID, "uhid",
                                                  "u", Lx40ReportDescriptor(), false));
            QVERIFY(uhid.back());
            arrived(uhid.back());
            what = "plug uhid";
            break;
        case 3: { // and goes
            if (uhid.empty())
                continue;
            const auto device = uhid.begin() + long(random() % uhid.size());
            testbed->UnplugUhidDevice(*device);
            removed(*device);
            announcedGone.erase(*device);
            checker.Unplugged((*device)->InterfacePath());
            uhid.erase(device);
            what = "unplug uhid";
            break;
        }
        case 4: { // a removal announced while sysfs still shows the device
            if (plugged.empty())
                continue;
            const auto device = plugged[random() % plugged.size()];
            if (announcedGone.count(device) != 0)
                continue;
            testbed->SendUevent(device->Syspath(), "remove");
            announcedGone.insert(device);
            removed(device);
            what = "announce removal";
            break;
        }
        case 5: { // and the device announced again (bound anew)
            if (announcedGone.empty())
                continue;
            auto device = announcedGone.begin();
            std::advance(device, random() % announcedGone.size());
            testbed->SendUevent((*device)->Syspath(), "add");
            arrived(*device);
            what = "announce arrival";
            announcedGone.erase(device);
            break;
        }
        }
        const Paths want = Sorted(Paths(expected.begin(), expected.end()));
        const Paths got = Listed(*host);
        QVERIFY2(got == want, qPrintable(QString("step %1 (%2): listed %3, expected %4")
                                             .arg(step)
                                             .arg(what, Text(got), Text(want))));
    }
    checker.Stop();
    QVERIFY2(checker.Failure().empty(), checker.Failure().c_str());
    QCOMPARE(host->TestHookScanCount(), scans);

    // Every event told once, in order, whichever thread took it off the monitor.
    std::size_t total = 0;
    for (const auto& path : expectedNotices)
        total += path.second.size();
    QTRY_COMPARE(notices.Count(), total);
    QVERIFY(notices.ByPath() == expectedNotices);
}

void TestLinuxHostPresence::eventsWhileTheFirstScanRunsAreNotLost()
{
    const auto announcedGone = testbed->AddUsbDevice(Lx40UsbDevice(), 2);
    const auto unplugged = testbed->AddUsbDevice(RazerMouse(), 3);
    QCOMPARE(announcedGone.size(), std::size_t(1));
    QCOMPARE(unplugged.size(), std::size_t(1));
    std::vector<std::shared_ptr<CUmockdevHidDevice>> plugged;
    CLinuxHost::test_options_t options;
    // Between the monitor's start and the scan: a removal announced while sysfs still shows
    // the device, an unplug, a plug.
    options.beforeFirstScan = [&] {
        testbed->SendUevent(announcedGone[0]->Syspath(), "remove");
        testbed->UnplugUsbDevice(3);
        plugged = testbed->AddUsbDevice(LogitechReceiver(), 4);
    };
    host = CLinuxHost::TestHookCreate(options);
    QVERIFY(host);
    QCOMPARE(plugged.size(), std::size_t(2));
    QCOMPARE(Listed(*host), Sorted({plugged[0]->InterfacePath(), plugged[1]->InterfacePath()}));
    QCOMPARE(host->TestHookScanCount(), 1ull);
    std::unique_ptr<CHostFile> file;
    QCOMPARE(host->Open(announcedGone[0]->InterfacePath(), GENERIC_READ, file),
             ERROR_FILE_NOT_FOUND);
}

void TestLinuxHostPresence::lostEventsRebuildTheTable_data()
{
    QTest::addColumn<int>("error");
    QTest::addColumn<bool>("foundByListing"); // else by the I/O thread
    QTest::newRow("overflow, found by a listing") << int(ENOBUFS) << true;
    QTest::newRow("overflow, found by the I/O thread") << int(ENOBUFS) << false;
    QTest::newRow("monitor failure, found by a listing") << int(EIO) << true;
}

void TestLinuxHostPresence::lostEventsRebuildTheTable()
{
    QFETCH(int, error);
    QFETCH(bool, foundByListing);
    const auto unplugged = testbed->AddUsbDevice(Lx40UsbDevice(), 2);
    const auto staying = testbed->AddUsbDevice(RazerMouse(), 3);
    const auto announcedGone = testbed->AddUhidDevice(DISPLAY_VENDOR_ID, DISPLAY_PRODUCT_ID, "uhid",
                                                      "u", Lx40ReportDescriptor(), false);
    QCOMPARE(unplugged.size(), std::size_t(1));
    QCOMPARE(staying.size(), std::size_t(1));
    QVERIFY(announcedGone);
    QVERIFY(MakeHost());
    CNoticeLog notices;
    host->SetChangeListener(notices.Listener());
    testbed->SendUevent(announcedGone->Syspath(), "remove");
    QCOMPARE(Listed(*host), Sorted({unplugged[0]->InterfacePath(), staying[0]->InterfacePath()}));
    QTRY_COMPARE(notices.Count(), std::size_t(1));

    // The events of an unplug and a plug are lost; the monitor says so at the next receive.
    host->TestHookPauseMonitor(true);
    testbed->UnplugUsbDevice(2);
    const auto arrived = testbed->AddUsbDevice(Lx40UsbDevice(), 4);
    QCOMPARE(arrived.size(), std::size_t(1));
    host->TestHookLoseQueuedEvents(error);
    const unsigned long long scans = host->TestHookScanCount();
    host->TestHookPauseMonitor(false);
    std::vector<std::pair<host_change_t, std::string>> expectedNotices = {Removal(announcedGone)};
    Paths want = {staying[0]->InterfacePath(), arrived[0]->InterfacePath()};
    if (!foundByListing) {
        // The next event wakes the I/O thread; it comes before the scan, as it came first.
        const auto next = testbed->AddUsbDevice(RazerMouse(), 5);
        QCOMPARE(next.size(), std::size_t(1));
        QTRY_COMPARE(host->TestHookScanCount(), scans + 1);
        expectedNotices.push_back(Arrival(next[0]));
        want.push_back(next[0]->InterfacePath());
    }

    // Rebuilt from sysfs, the announced removal still standing; told as the lost events would
    // have told it.
    QCOMPARE(Listed(*host), Sorted(want));
    QCOMPARE(host->TestHookScanCount(), scans + 1);
    expectedNotices.push_back(Removal(unplugged[0]));
    expectedNotices.push_back(Arrival(arrived[0]));
    QTRY_COMPARE(notices.Count(), expectedNotices.size());
    QVERIFY(notices.All() == expectedNotices);

    // And the events after it are followed again, without scanning.
    testbed->UnplugUsbDevice(3);
    want.erase(want.begin());
    QCOMPARE(Listed(*host), Sorted(want));
    QCOMPARE(host->TestHookScanCount(), scans + 1);
}

void TestLinuxHostPresence::withoutMonitorEveryListingScans_data()
{
    QTest::addColumn<bool>("brokenMonitor");
    QTest::newRow("no monitor to be had") << false;
    // Taking events from it must end: the host gives it up and scans as without one.
    QTest::newRow("a monitor that fails at every receive, given up") << true;
}

void TestLinuxHostPresence::withoutMonitorEveryListingScans()
{
    QFETCH(bool, brokenMonitor);
    const auto first = testbed->AddUsbDevice(Lx40UsbDevice(), 2);
    QCOMPARE(first.size(), std::size_t(1));
    CLinuxHost::test_options_t options;
    options.withoutMonitor = !brokenMonitor;
    host = CLinuxHost::TestHookCreate(options);
    QVERIFY(host);
    if (brokenMonitor) {
        host->TestHookLoseQueuedEvents(EIO, true);
        QCOMPARE(Listed(*host), Paths{first[0]->InterfacePath()});
    }
    const unsigned long long scans = host->TestHookScanCount();
    QCOMPARE(Listed(*host), Paths{first[0]->InterfacePath()});
    const auto second = testbed->AddUsbDevice(RazerMouse(), 3);
    QCOMPARE(second.size(), std::size_t(1));
    testbed->UnplugUsbDevice(2);
    QCOMPARE(Listed(*host), Paths{second[0]->InterfacePath()});
    QCOMPARE(host->TestHookScanCount(), scans + 2);
    std::unique_ptr<CHostFile> file;
    QCOMPARE(host->Open(second[0]->InterfacePath(), GENERIC_READ | GENERIC_WRITE, file),
             ERROR_SUCCESS);

    // An open looks at sysfs as a listing does: it finds what came and not what went since.
    const auto third = testbed->AddUsbDevice(Lx40UsbDevice(), 4);
    QCOMPARE(third.size(), std::size_t(1));
    std::unique_ptr<CHostFile> arrived;
    QCOMPARE(host->Open(third[0]->InterfacePath(), 0, arrived), ERROR_SUCCESS);
    testbed->UnplugUsbDevice(3);
    std::unique_ptr<CHostFile> gone;
    QCOMPARE(host->Open(second[0]->InterfacePath(), 0, gone), ERROR_FILE_NOT_FOUND);
}

LX40_UMOCKDEV_TEST_MAIN(TestLinuxHostPresence)
#include "tst_linuxhostpresence.moc"
