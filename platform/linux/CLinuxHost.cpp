// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/linux/CLinuxHost.h"

#include "platform/CDeviceTree.h"
#include "platform/linux/CLinuxHidFile.h"
#include "platform/linux/CLinuxHidIdentity.h"
#include "platform/linux/CLinuxNodeNumbers.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <libudev.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char* DEV_PREFIX = "/dev/";
// Between the node and the HID device's name in an interface path.
constexpr char PATH_SEPARATOR = '#';
// How many queued udev events one wake of the I/O thread takes at most.
constexpr std::size_t MAX_EVENTS_PER_WAKE = 64;
// How many waiting events are applied at most before the table is rebuilt after a loss.
constexpr std::size_t MAX_EVENTS_BEFORE_REBUILD = 4096;

bool RunsInUmockdevTestbed()
{
    const char* dir = std::getenv("UMOCKDEV_DIR");
    const char* preload = std::getenv("LD_PRELOAD");
    return dir != nullptr && *dir != '\0' && preload != nullptr &&
           std::strstr(preload, "libumockdev-preload") != nullptr;
}

bool LinuxHostForbidden()
{
    const char* forbid = std::getenv("LX40_FORBID_LINUX_HOST");
    return forbid != nullptr && *forbid != '\0' && std::strcmp(forbid, "0") != 0;
}

// The events of udevd come after its rules have run (permissions included); without udevd
// (containers, a bare kernel) only the kernel's own events are there. A umockdev testbed
// stands in for udevd; its queue of unfiltered kernel events overflows after ten.
const char* MonitorSource()
{
    return (access("/run/udev/control", F_OK) == 0 || RunsInUmockdevTestbed()) ? "udev" : "kernel";
}

linux_sysfs_node_t SysfsNode(udev_device* device)
{
    auto text = [](const char* value) { return std::string(value != nullptr ? value : ""); };
    linux_sysfs_node_t node;
    node.syspath = text(udev_device_get_syspath(device));
    node.subsystem = text(udev_device_get_subsystem(device));
    node.devtype = text(udev_device_get_devtype(device));
    // From the uevent libudev has read already; no further reads of sysfs.
    node.busnum = text(udev_device_get_property_value(device, "BUSNUM"));
    node.devnum = text(udev_device_get_property_value(device, "DEVNUM"));
    return node;
}

} // namespace

std::shared_ptr<CLinuxHost> CLinuxHost::Create()
{
    return CreateWith(test_options_t());
}

std::shared_ptr<CLinuxHost> CLinuxHost::TestHookCreate(const test_options_t& options)
{
    return CreateWith(options);
}

std::shared_ptr<CLinuxHost> CLinuxHost::CreateWith(const test_options_t& options)
{
    if (LinuxHostForbidden() && !RunsInUmockdevTestbed()) {
        std::fprintf(stderr, "lx40: the Linux device host was created although "
                             "LX40_FORBID_LINUX_HOST is set and no umockdev testbed is active\n");
        std::abort();
    }
    std::shared_ptr<CLinuxHost> host(new CLinuxHost());
    if (!host->Init(options))
        return nullptr;
    return host;
}

bool CLinuxHost::Init(const test_options_t& options)
{
    ioThread = CLinuxIoThread::Create();
    udevContext = udev_new();
    if (!ioThread || udevContext == nullptr)
        return false;
    // Without notifications the host still lists and opens devices (scanning sysfs for every
    // listing); the layers above also poll.
    if (!options.withoutMonitor)
        monitor = udev_monitor_new_from_netlink(udevContext, MonitorSource());
    if (monitor != nullptr &&
        (udev_monitor_filter_add_match_subsystem_devtype(monitor, "hidraw", nullptr) < 0 ||
         udev_monitor_enable_receiving(monitor) < 0)) {
        udev_monitor_unref(monitor);
        monitor = nullptr;
    }
    if (monitor == nullptr)
        return true;
    monitorFd = udev_monitor_get_fd(monitor);
    // The monitor listens before sysfs is scanned, so nothing that changes during the scan goes
    // unannounced; what the scan already shows, its events then confirm.
    if (options.beforeFirstScan)
        options.beforeFirstScan();
    {
        std::lock_guard<std::mutex> lock(stateMutex);
        SyncLocked(0);
    }
    DeliverNotices();
    ioThread->Add(this);
    monitorRegistered = true;
    return true;
}

CLinuxHost::~CLinuxHost()
{
    if (monitorRegistered)
        ioThread->Remove(this);
    std::lock_guard<std::mutex> lock(stateMutex);
    if (monitor != nullptr)
        udev_monitor_unref(monitor);
    if (udevContext != nullptr)
        udev_unref(udevContext);
}

bool CLinuxHost::ListInterfaces(std::vector<host_interface_t>& interfaces)
{
    bool listed;
    bool hasNotices;
    {
        std::lock_guard<std::mutex> lock(stateMutex);
        listed = UpdateLocked();
        if (listed)
            interfaces = ListingLocked();
        hasNotices = !notices.empty();
    }
    if (hasNotices)
        DeliverNotices();
    return listed;
}

bool CLinuxHost::UpdateLocked()
{
    // Nothing announces changes: every look at the table is a scan.
    if (monitor == nullptr || monitorBroken)
        return ScanLocked(false);
    // Every event announced before this call is applied, whichever thread takes it.
    SyncLocked(SIZE_MAX);
    return tableValid;
}

const std::pair<const std::string, CLinuxHost::table_entry_t>*
CLinuxHost::FindLocked(const std::string& path) const
{
    for (const auto& entry : table) {
        if (entry.second.listed.path == path)
            return &entry;
    }
    return nullptr;
}

const std::vector<host_interface_t>& CLinuxHost::ListingLocked()
{
    if (listingStale) {
        listing.clear();
        listing.reserve(table.size());
        for (const auto& entry : table)
            listing.push_back(entry.second.listed);
        std::sort(listing.begin(), listing.end(),
                  [](const host_interface_t& a, const host_interface_t& b) {
                      return CDeviceTree::NaturalLess(a.path, b.path);
                  });
        listingStale = false;
    }
    return listing;
}

bool CLinuxHost::MakeEntry(udev_device* hidraw, table_entry_t& entry)
{
    const char* syspath = udev_device_get_syspath(hidraw);
    const char* devnode = udev_device_get_devnode(hidraw);
    udev_device* hid = udev_device_get_parent_with_subsystem_devtype(hidraw, "hid", nullptr);
    const char* hidName = hid != nullptr ? udev_device_get_sysname(hid) : nullptr;
    struct stat directory;
    // An arrival read after the device has already left sysfs: its removal follows.
    if (syspath == nullptr || devnode == nullptr || hidName == nullptr ||
        stat(syspath, &directory) != 0)
        return false;
    std::vector<linux_sysfs_node_t> chain;
    for (udev_device* d = hid; d != nullptr; d = udev_device_get_parent(d))
        chain.push_back(SysfsNode(d));
    entry.listed = host_interface_t();
    entry.listed.path = InterfacePath(devnode, hidName);
    entry.listed.branch = CLinuxNodeNumbers::Branch(chain);
    entry.devnode = devnode;
    entry.inode = directory.st_ino;
    entry.identified = entry.identity.Read(hid);
    return true;
}

void CLinuxHost::SyncLocked(std::size_t maxEvents)
{
    // After a loss the table is rebuilt from sysfs only once every event waiting by then has
    // been applied. Those may be older than the lost ones: applied after the scan, an old
    // removal would hide a device bound anew whose arrival was lost. Applied before it, the
    // scan corrects them, and the removals they bring keep a device that sysfs still shows
    // after its removal out of the scan. Events that come during the scan are newer than it
    // began and are applied after it.
    bool rebuild = !tableValid;
    bool lastWasLoss = false;
    std::size_t taken = 0;
    for (;;) {
        if (!rebuild && taken >= maxEvents)
            break;
        if (rebuild && taken >= MAX_EVENTS_BEFORE_REBUILD)
            break; // a storm that never pauses: scan anyway, and apply the rest after it
        udev_device* device = nullptr;
        const receive_t received = ReceiveLocked(device);
        if (received == RECEIVED_NOTHING)
            break;
        if (received == RECEIVED_LOSS && lastWasLoss) {
            // An overflow is reported once, and a full socket has events to read after it. A
            // monitor that fails again at once is broken: the host gives it up and scans for
            // every listing, as where no monitor can be had.
            monitorBroken = true;
            break;
        }
        lastWasLoss = received == RECEIVED_LOSS;
        if (received == RECEIVED_LOSS) {
            rebuild = true;
            continue;
        }
        ApplyLocked(device);
        udev_device_unref(device);
        ++taken;
    }
    if (rebuild) {
        // Until a scan succeeds the table counts as missing, and listings fail.
        tableValid = false;
        ScanLocked(tableBuilt); // the scan at start tells nothing: there was nothing before
    }
}

CLinuxHost::receive_t CLinuxHost::ReceiveLocked(udev_device*& device)
{
    if (injectedError != 0) {
        if (!injectedErrorStays)
            injectedError = 0;
        return RECEIVED_LOSS;
    }
    for (;;) {
        errno = 0;
        device = udev_monitor_receive_device(monitor);
        if (device != nullptr)
            return RECEIVED_EVENT;
        const int error = errno;
        if (error == EINTR)
            continue;
        // libudev skips the messages its filter drops itself, and says EAGAIN when nothing is
        // left. Anything else (ENOBUFS: the socket overflowed and the kernel dropped events)
        // means the table may have missed something.
        if (error == 0 || error == EAGAIN || error == EWOULDBLOCK)
            return RECEIVED_NOTHING;
        return RECEIVED_LOSS;
    }
}

void CLinuxHost::ApplyLocked(udev_device* device)
{
    const char* action = udev_device_get_action(device);
    const char* devnode = udev_device_get_devnode(device);
    const char* sysname = udev_device_get_sysname(device);
    const char* syspath = udev_device_get_syspath(device);
    if (action == nullptr || syspath == nullptr)
        return;
    const bool arrival = std::strcmp(action, "add") == 0;
    if (!arrival && std::strcmp(action, "remove") != 0)
        return;
    // A hidraw device sits at <HID device>/hidraw/<node>: its path names the HID device, which
    // is gone from sysfs by the time a removal is read.
    const std::string hidraw = syspath;
    const std::size_t classDir = hidraw.rfind("/hidraw/");
    const std::string hidName = classDir != std::string::npos
                                    ? CLinuxNodeNumbers::BaseName(hidraw.substr(0, classDir))
                                    : std::string();
    std::string path;
    if (devnode != nullptr && !hidName.empty())
        path = InterfacePath(devnode, hidName);
    else if (sysname != nullptr && !hidName.empty())
        path = InterfacePath(std::string(DEV_PREFIX) + sysname, hidName);

    const auto listed = table.find(hidraw);
    if (arrival) {
        removedSyspaths.erase(hidraw);
        table_entry_t entry;
        if (MakeEntry(device, entry)) {
            table[hidraw] = std::move(entry);
            listingStale = true;
        }
    } else {
        removedSyspaths[hidraw] = listed != table.end() ? listed->second.inode : 0;
        if (listed != table.end()) {
            table.erase(listed);
            listingStale = true;
        }
        ForgetGoneRemovalsLocked();
    }
    if (!path.empty())
        notices.emplace_back(arrival ? HOST_CHANGE_ARRIVAL : HOST_CHANGE_REMOVAL, path);
}

bool CLinuxHost::ScanLocked(bool tellChanges)
{
    ++scanCount;
    udev_enumerate* enumerate = udev_enumerate_new(udevContext);
    if (enumerate == nullptr)
        return false;
    if (udev_enumerate_add_match_subsystem(enumerate, "hidraw") < 0 ||
        udev_enumerate_scan_devices(enumerate) < 0) {
        udev_enumerate_unref(enumerate);
        return false;
    }
    std::map<std::string, table_entry_t> found;
    udev_list_entry* item;
    udev_list_entry_foreach(item, udev_enumerate_get_list_entry(enumerate))
    {
        const char* syspath = udev_list_entry_get_name(item);
        // A hidraw device whose directory is the one the table holds is the same device: what
        // was read of it stands.
        const auto known = table.find(syspath);
        struct stat directory;
        if (known != table.end() && stat(syspath, &directory) == 0 &&
            directory.st_ino == known->second.inode) {
            if (!LingersLocked(syspath, directory.st_ino))
                found.emplace(syspath, known->second);
            continue;
        }
        udev_device* hidraw = udev_device_new_from_syspath(udevContext, syspath);
        if (hidraw == nullptr)
            continue;
        table_entry_t entry;
        if (MakeEntry(hidraw, entry) && !LingersLocked(syspath, entry.inode))
            found.emplace(syspath, std::move(entry));
        udev_device_unref(hidraw);
    }
    udev_enumerate_unref(enumerate);
    ForgetGoneRemovalsLocked();

    if (tellChanges) {
        // Events were lost: tell what changed meanwhile, as the lost events would have.
        for (const auto& before : table) {
            const auto now = found.find(before.first);
            if (now == found.end() || now->second.inode != before.second.inode)
                notices.emplace_back(HOST_CHANGE_REMOVAL, before.second.listed.path);
        }
        for (const auto& now : found) {
            const auto before = table.find(now.first);
            if (before == table.end() || before->second.inode != now.second.inode)
                notices.emplace_back(HOST_CHANGE_ARRIVAL, now.second.listed.path);
        }
    }
    table.swap(found);
    listingStale = true;
    tableValid = true;
    tableBuilt = true;
    return true;
}

bool CLinuxHost::LingersLocked(const std::string& syspath, ino_t inode) const
{
    const auto removed = removedSyspaths.find(syspath);
    return removed != removedSyspaths.end() && (removed->second == 0 || removed->second == inode);
}

void CLinuxHost::ForgetGoneRemovalsLocked()
{
    for (auto it = removedSyspaths.begin(); it != removedSyspaths.end();) {
        struct stat directory;
        if (stat(it->first.c_str(), &directory) != 0 ||
            (it->second != 0 && directory.st_ino != it->second))
            it = removedSyspaths.erase(it); // sysfs has let go of it
        else
            ++it;
    }
}

void CLinuxHost::DeliverNotices()
{
    // Whoever took events off the monitor delivers their notices; the listener lock keeps them
    // in the order they were taken, whichever thread took them.
    std::lock_guard<std::recursive_mutex> lock(listenerMutex);
    if (delivering)
        return; // a listener that lists: the loop below delivers what that brought
    delivering = true;
    for (;;) {
        notice_t notice;
        {
            std::lock_guard<std::mutex> state(stateMutex);
            if (notices.empty())
                break;
            notice = std::move(notices.front());
            notices.pop_front();
        }
        const ChangeListener current = listener;
        if (current)
            current(notice.first, notice.second);
    }
    delivering = false;
}

std::string CLinuxHost::InterfacePath(const std::string& devnode, const std::string& hidName)
{
    return devnode + PATH_SEPARATOR + hidName;
}

DWORD CLinuxHost::Open(const std::string& path, DWORD access, std::unique_ptr<CHostFile>& file)
{
    // Only an interface of the table is opened: a path is never taken as an arbitrary file.
    std::string syspath;
    table_entry_t entry;
    bool hasNotices;
    {
        std::lock_guard<std::mutex> lock(stateMutex);
        const auto* found = UpdateLocked() ? FindLocked(path) : nullptr;
        if (found != nullptr) {
            syspath = found->first;
            entry = found->second;
        }
        hasNotices = !notices.empty();
    }
    if (hasNotices)
        DeliverNotices();
    if (syspath.empty() || !entry.identified)
        return ERROR_FILE_NOT_FOUND;
    std::unique_ptr<CHostFile> opened;
    const DWORD error =
        CLinuxHidFile::Open(entry.devnode, access, entry.identity, ioThread, opened);
    if (error != ERROR_SUCCESS)
        return error;
    // The kernel gives a freed node to the next HID device, but only once the sysfs directory
    // of the one before has gone. If ours went and another took its node before the open, what
    // was opened is not ours: so ours must still stand, in the same directory and with no
    // removal announced. (If ours goes after this check, the descriptor is its own and reports
    // it gone.)
    {
        std::lock_guard<std::mutex> lock(stateMutex);
        struct stat directory;
        if (stat(syspath.c_str(), &directory) != 0 || directory.st_ino != entry.inode ||
            LingersLocked(syspath, entry.inode))
            return ERROR_FILE_NOT_FOUND;
    }
    file = std::move(opened);
    return ERROR_SUCCESS;
}

void CLinuxHost::SetChangeListener(ChangeListener newListener)
{
    std::lock_guard<std::recursive_mutex> lock(listenerMutex);
    listener = std::move(newListener);
}

int CLinuxHost::PollFd()
{
    std::lock_guard<std::mutex> lock(stateMutex);
    return monitorPaused || monitorBroken ? -1 : monitorFd;
}

void CLinuxHost::OnReady(short /*revents*/)
{
    bool hasNotices;
    {
        std::lock_guard<std::mutex> lock(stateMutex);
        if (monitorPaused || monitorBroken)
            return; // polled before: the next round leaves the monitor out
        SyncLocked(MAX_EVENTS_PER_WAKE);
        hasNotices = !notices.empty();
    }
    if (hasNotices)
        DeliverNotices();
}

void CLinuxHost::TestHookPauseMonitor(bool paused)
{
    {
        std::lock_guard<std::mutex> lock(stateMutex);
        monitorPaused = paused;
    }
    ioThread->Wake(); // asks for the monitor's descriptor anew
}

void CLinuxHost::TestHookLoseQueuedEvents(int error, bool always)
{
    std::lock_guard<std::mutex> lock(stateMutex);
    if (monitor == nullptr)
        return;
    for (;;) {
        udev_device* device = udev_monitor_receive_device(monitor);
        if (device == nullptr)
            break;
        udev_device_unref(device);
    }
    injectedError = error;
    injectedErrorStays = always;
}

bool CLinuxHost::TestHookSetMonitorBuffer(int bytes)
{
    std::lock_guard<std::mutex> lock(stateMutex);
    return monitor != nullptr && udev_monitor_set_receive_buffer_size(monitor, bytes) >= 0;
}
