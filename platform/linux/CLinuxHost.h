// SPDX-License-Identifier: GPL-3.0-or-later
// The device host for real devices on Linux: libudev lists the hidraw nodes and walks sysfs
// for the device tree, /dev/hidrawN carries the reports, and a udev monitor reports arrivals
// and removals. An interface's device node in the tree is the HID device above the hidraw
// node (e.g. .../1-1:1.0/0003:3E71:0011.0001), so its parent is the USB interface and its
// grandparent the USB device, which the interfaces of a composite device share
// (CLinuxNodeNumbers has the numbers, and the shape of devices without a USB parent).
//
// An interface's path names one connection of one device, as a device-interface path does on
// Windows: the node and the HID device's name, "/dev/hidraw0#0003:3E71:0011.0001". The kernel
// gives a freed node to the next HID device, but never a HID device's name within a boot, so a
// path whose device has gone is never present again, and opens nothing.
//
// The present interfaces are kept in a table that the monitor's events keep current, so that a
// listing (and so the presence test before every request) costs no walk of sysfs. Each entry
// holds what is read of the interface (its branch, its identity), once; an open takes them
// from there and looks at sysfs only to check that the node is still the interface's. A listing
// first takes the events waiting on the monitor, so it shows every arrival and removal announced
// before it began (the udev daemon announces a device once its rules have run; without the
// daemon the kernel announces it a moment after sysfs shows it). sysfs is scanned in full at
// start, after the monitor lost events (its socket overflowed) or failed, and for every listing
// and open where no monitor can be had or the monitor keeps failing.
#pragma once

#include "platform/CDeviceHost.h"
#include "platform/linux/CLinuxHidIdentity.h"
#include "platform/linux/CLinuxIoThread.h"

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

struct udev;
struct udev_device;
struct udev_monitor;

class CLinuxHost : public CDeviceHost, private CLinuxIoThread::CSource
{
public:
    // Null when udev or the I/O thread cannot be set up. Ends the process when
    // LX40_FORBID_LINUX_HOST is set outside a umockdev testbed: tests must never reach the
    // computer's real devices.
    static std::shared_ptr<CLinuxHost> Create();
    ~CLinuxHost() override;

    CLinuxHost(const CLinuxHost&) = delete;
    CLinuxHost& operator=(const CLinuxHost&) = delete;

    bool ListInterfaces(std::vector<host_interface_t>& interfaces) override;
    DWORD Open(const std::string& path, DWORD access, std::unique_ptr<CHostFile>& file) override;
    void SetChangeListener(ChangeListener listener) override;

    // The interface path of a hidraw node ("/dev/hidraw0") and its HID device's name.
    static std::string InterfacePath(const std::string& devnode, const std::string& hidName);

    // Test hooks: the states that a real system reaches rarely, or not on demand. The program
    // never calls them.
    struct test_options_t
    {
        bool withoutMonitor = false; // as where no udev monitor can be had
        // Runs once the monitor listens and before the scan at start.
        std::function<void()> beforeFirstScan;
    };
    static std::shared_ptr<CLinuxHost> TestHookCreate(const test_options_t& options);
    // While paused, the I/O thread leaves the monitor alone: its events wait in the socket
    // (where the kernel drops what does not fit) until a listing takes them.
    void TestHookPauseMonitor(bool paused);
    // Throws away the events waiting on the monitor unread, as an overflowing socket loses
    // them, and makes the next receive fail with `error` (ENOBUFS is what an overflow reports),
    // or with always, every receive from then on.
    void TestHookLoseQueuedEvents(int error, bool always = false);
    // The monitor socket's receive buffer in bytes, so that a few events overflow it.
    bool TestHookSetMonitorBuffer(int bytes);
    // Full scans of sysfs so far.
    unsigned long long TestHookScanCount() const { return scanCount.load(); }
    // Times the I/O thread woke from poll(), for tests that check it sleeps.
    unsigned long long TestHookIoWakeCount() const { return ioThread->TestHookPollCount(); }

private:
    // One present interface, keyed in the table by its hidraw device's syspath.
    struct table_entry_t
    {
        host_interface_t listed;
        std::string devnode; // "/dev/hidraw0"
        // Of the hidraw device's sysfs directory. A device bound anew gets the same syspath but
        // a new directory, so this tells it from a removed one that sysfs still shows.
        ino_t inode = 0;
        // Read with the entry, once: it does not change while the directory stays. An interface
        // whose HID device tells no identity is listed but never opened.
        CLinuxHidIdentity identity;
        bool identified = false;
    };
    enum receive_t
    {
        RECEIVED_EVENT,
        RECEIVED_NOTHING, // nothing waits
        RECEIVED_LOSS     // events may have been lost (overflow) or the monitor failed
    };
    using notice_t = std::pair<host_change_t, std::string>;

    CLinuxHost() = default;
    bool Init(const test_options_t& options);
    static std::shared_ptr<CLinuxHost> CreateWith(const test_options_t& options);
    // What the table keeps of a hidraw device; false when it is not (or no longer) in sysfs.
    static bool MakeEntry(udev_device* hidraw, table_entry_t& entry);

    // The rest runs with stateMutex held.
    // Brings the table up to date as a listing needs it; false when it cannot be had.
    bool UpdateLocked();
    // The present interface with this path: its key (the syspath) and entry.
    const std::pair<const std::string, table_entry_t>* FindLocked(const std::string& path) const;
    // Applies the events waiting on the monitor, at most maxEvents unless the table must be
    // rebuilt, and rebuilds it from sysfs when needed.
    void SyncLocked(std::size_t maxEvents);
    receive_t ReceiveLocked(udev_device*& device);
    void ApplyLocked(udev_device* device);
    // Rebuilds the table from sysfs; with tellChanges, notices for what differs from before.
    bool ScanLocked(bool tellChanges);
    // Whether the hidraw device at syspath (its sysfs directory's inode given) is one whose
    // removal was announced, still shown by sysfs.
    bool LingersLocked(const std::string& syspath, ino_t inode) const;
    void ForgetGoneRemovalsLocked();
    const std::vector<host_interface_t>& ListingLocked();

    // Hands the queued notices to the listener, in order, outside stateMutex.
    void DeliverNotices();

    // CLinuxIoThread::CSource: the udev monitor.
    int PollFd() override;
    void OnReady(short revents) override;

    std::shared_ptr<CLinuxIoThread> ioThread;
    bool monitorRegistered = false;
    std::atomic<unsigned long long> scanCount{0};

    // libudev objects of one context must not be used from two threads at once; the table is
    // changed by the events read from the monitor, so one lock covers both. The I/O thread and
    // every listing take events off the monitor: under this lock each event is applied once,
    // in order, and a listing answers only once everything waiting when it got the lock is
    // applied, whether it took those events itself or the I/O thread took them before.
    mutable std::mutex stateMutex; // guards everything down to injectedErrorStays
    udev* udevContext = nullptr;
    udev_monitor* monitor = nullptr;
    int monitorFd = -1;
    bool tableValid = false; // false: the table must be rebuilt from sysfs
    bool tableBuilt = false; // a scan has succeeded once
    std::map<std::string, table_entry_t> table;
    std::vector<host_interface_t> listing; // the table in listing order
    bool listingStale = true;
    // hidraw devices whose removal was announced, with their directories' inodes (0: not
    // known): sysfs may still show them for a moment after the event, but once a removal has
    // been reported the interface counts as absent. Kept only while sysfs still shows them.
    std::map<std::string, ino_t> removedSyspaths;
    std::deque<notice_t> notices;    // taken off the monitor, not yet delivered
    bool monitorBroken = false;      // it failed twice in a row: given up
    bool monitorPaused = false;      // test hook
    int injectedError = 0;           // test hook: the next receive fails with it,
    bool injectedErrorStays = false; // and every one after it

    // Held while the listener runs, so that once SetChangeListener has returned the old
    // listener is not running; recursive so that a listener may replace itself.
    std::recursive_mutex listenerMutex; // guards listener and delivering
    ChangeListener listener;
    bool delivering = false; // a listener that lists must not be called again from within
};
