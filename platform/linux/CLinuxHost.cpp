#include "platform/linux/CLinuxHost.h"

#include "platform/CDeviceTree.h"
#include "platform/linux/CLinuxHidFile.h"
#include "platform/linux/CLinuxHidIdentity.h"
#include "platform/linux/CLinuxNodeNumbers.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <libudev.h>
#include <unistd.h>

namespace {

constexpr const char* DEV_PREFIX = "/dev/";
// Between the node and the HID device's name in an interface path.
constexpr char PATH_SEPARATOR = '#';
// How many queued udev events one wake of the I/O thread takes at most.
constexpr int MAX_EVENTS_PER_WAKE = 64;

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
    if (LinuxHostForbidden() && !RunsInUmockdevTestbed()) {
        std::fprintf(stderr, "lx40: the Linux device host was created although "
                             "LX40_FORBID_LINUX_HOST is set and no umockdev testbed is active\n");
        std::abort();
    }
    std::shared_ptr<CLinuxHost> host(new CLinuxHost());
    if (!host->Init())
        return nullptr;
    return host;
}

bool CLinuxHost::Init()
{
    ioThread = CLinuxIoThread::Create();
    udevContext = udev_new();
    if (!ioThread || udevContext == nullptr)
        return false;
    // Without notifications the host still lists and opens devices; the layers above also poll.
    monitor = udev_monitor_new_from_netlink(udevContext, MonitorSource());
    if (monitor != nullptr &&
        (udev_monitor_filter_add_match_subsystem_devtype(monitor, "hidraw", nullptr) < 0 ||
         udev_monitor_enable_receiving(monitor) < 0)) {
        udev_monitor_unref(monitor);
        monitor = nullptr;
    }
    if (monitor != nullptr) {
        monitorFd = udev_monitor_get_fd(monitor);
        ioThread->Add(this);
        monitorRegistered = true;
    }
    return true;
}

CLinuxHost::~CLinuxHost()
{
    if (monitorRegistered)
        ioThread->Remove(this);
    std::lock_guard<std::mutex> lock(udevMutex);
    if (monitor != nullptr)
        udev_monitor_unref(monitor);
    if (udevContext != nullptr)
        udev_unref(udevContext);
}

bool CLinuxHost::ListInterfaces(std::vector<host_interface_t>& interfaces)
{
    std::vector<host_interface_t> found;
    {
        std::lock_guard<std::mutex> lock(udevMutex);
        udev_enumerate* enumerate = udev_enumerate_new(udevContext);
        if (enumerate == nullptr)
            return false;
        if (udev_enumerate_add_match_subsystem(enumerate, "hidraw") < 0 ||
            udev_enumerate_scan_devices(enumerate) < 0) {
            udev_enumerate_unref(enumerate);
            return false;
        }
        std::set<std::string> stillInSysfs;
        udev_list_entry* entry;
        udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumerate))
        {
            const char* syspath = udev_list_entry_get_name(entry);
            if (removedSyspaths.count(syspath) != 0) {
                stillInSysfs.insert(syspath);
                continue;
            }
            udev_device* hidraw = udev_device_new_from_syspath(udevContext, syspath);
            if (hidraw == nullptr)
                continue;
            const char* devnode = udev_device_get_devnode(hidraw);
            udev_device* hid =
                udev_device_get_parent_with_subsystem_devtype(hidraw, "hid", nullptr);
            const char* hidName = hid != nullptr ? udev_device_get_sysname(hid) : nullptr;
            if (devnode != nullptr && hidName != nullptr) {
                std::vector<linux_sysfs_node_t> chain;
                for (udev_device* d = hid; d != nullptr; d = udev_device_get_parent(d))
                    chain.push_back(SysfsNode(d));
                host_interface_t listed;
                listed.path = InterfacePath(devnode, hidName);
                listed.branch = CLinuxNodeNumbers::Branch(chain);
                found.push_back(std::move(listed));
            }
            udev_device_unref(hidraw);
        }
        udev_enumerate_unref(enumerate);
        removedSyspaths.swap(stillInSysfs); // forget those that sysfs has let go of
    }
    std::sort(found.begin(), found.end(), [](const host_interface_t& a, const host_interface_t& b) {
        return CDeviceTree::NaturalLess(a.path, b.path);
    });
    interfaces = std::move(found);
    return true;
}

std::string CLinuxHost::InterfacePath(const std::string& devnode, const std::string& hidName)
{
    return devnode + PATH_SEPARATOR + hidName;
}

bool CLinuxHost::SplitInterfacePath(const std::string& path, std::string& sysname,
                                    std::string& hidName)
{
    // Only hidraw nodes known to udev are opened: a path is never taken as an arbitrary file.
    const std::size_t prefix = std::strlen(DEV_PREFIX);
    const std::size_t separator = path.find(PATH_SEPARATOR);
    if (path.compare(0, prefix, DEV_PREFIX) != 0 || separator == std::string::npos ||
        separator == prefix || separator + 1 == path.size())
        return false;
    sysname = path.substr(prefix, separator - prefix);
    hidName = path.substr(separator + 1);
    return sysname.find('/') == std::string::npos && hidName.find('/') == std::string::npos &&
           hidName.find(PATH_SEPARATOR) == std::string::npos;
}

bool CLinuxHost::FindInterface(const std::string& sysname, const std::string& hidName,
                               std::string& devnode, CLinuxHidIdentity* identity)
{
    std::lock_guard<std::mutex> lock(udevMutex);
    udev_device* hidraw =
        udev_device_new_from_subsystem_sysname(udevContext, "hidraw", sysname.c_str());
    if (hidraw == nullptr)
        return false;
    const char* node = udev_device_get_devnode(hidraw);
    const char* syspath = udev_device_get_syspath(hidraw);
    udev_device* hid = udev_device_get_parent_with_subsystem_devtype(hidraw, "hid", nullptr);
    const char* name = hid != nullptr ? udev_device_get_sysname(hid) : nullptr;
    bool ok = node != nullptr && syspath != nullptr && name != nullptr && hidName == name &&
              removedSyspaths.count(syspath) == 0;
    if (ok && identity != nullptr)
        ok = identity->Read(hid);
    if (ok)
        devnode = node;
    udev_device_unref(hidraw);
    return ok;
}

DWORD CLinuxHost::Open(const std::string& path, DWORD access, std::unique_ptr<CHostFile>& file)
{
    std::string sysname;
    std::string hidName;
    std::string devnode;
    CLinuxHidIdentity identity;
    if (!SplitInterfacePath(path, sysname, hidName) ||
        !FindInterface(sysname, hidName, devnode, &identity) ||
        devnode != std::string(DEV_PREFIX) + sysname)
        return ERROR_FILE_NOT_FOUND;
    std::unique_ptr<CHostFile> opened;
    const DWORD error = CLinuxHidFile::Open(devnode, access, identity, ioThread, opened);
    if (error != ERROR_SUCCESS)
        return error;
    // The kernel gives a freed node to the next HID device. If ours went and another took its
    // node between the check above and the open, the node now belongs to that other device:
    // then what was opened is not ours. (If ours goes after this check, the descriptor is its
    // own and reports it gone.)
    std::string again;
    if (!FindInterface(sysname, hidName, again, nullptr))
        return ERROR_FILE_NOT_FOUND;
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
    return monitorFd;
}

void CLinuxHost::OnReady(short /*revents*/)
{
    for (int i = 0; i < MAX_EVENTS_PER_WAKE; ++i) {
        host_change_t change = HOST_CHANGE_ARRIVAL;
        std::string path;
        {
            std::lock_guard<std::mutex> lock(udevMutex);
            udev_device* device = udev_monitor_receive_device(monitor);
            if (device == nullptr)
                return; // nothing left (or a message the filter dropped)
            const char* action = udev_device_get_action(device);
            const char* devnode = udev_device_get_devnode(device);
            const char* sysname = udev_device_get_sysname(device);
            const char* syspath = udev_device_get_syspath(device);
            bool wanted = action != nullptr;
            if (wanted && std::strcmp(action, "add") == 0) {
                change = HOST_CHANGE_ARRIVAL;
                if (syspath != nullptr)
                    removedSyspaths.erase(syspath);
            } else if (wanted && std::strcmp(action, "remove") == 0) {
                change = HOST_CHANGE_REMOVAL;
                if (syspath != nullptr)
                    removedSyspaths.insert(syspath);
            } else {
                wanted = false;
            }
            // A hidraw device sits at <HID device>/hidraw/<node>: its path names the HID device,
            // which is gone from sysfs by the time a removal is read.
            const std::string hidraw = syspath != nullptr ? syspath : "";
            const std::size_t classDir = hidraw.rfind("/hidraw/");
            const std::string hidName =
                classDir != std::string::npos
                    ? CLinuxNodeNumbers::BaseName(hidraw.substr(0, classDir))
                    : std::string();
            if (devnode != nullptr && !hidName.empty())
                path = InterfacePath(devnode, hidName);
            else if (sysname != nullptr && !hidName.empty())
                path = InterfacePath(std::string(DEV_PREFIX) + sysname, hidName);
            udev_device_unref(device);
            if (!wanted || path.empty())
                continue;
        }
        std::lock_guard<std::recursive_mutex> lock(listenerMutex);
        const ChangeListener current = listener;
        if (current)
            current(change, path);
    }
}
