#include "platform/linux/CLinuxHost.h"

#include "platform/linux/CLinuxHidFile.h"
#include "platform/linux/CLinuxHidIdentity.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <libudev.h>
#include <unistd.h>

namespace {

constexpr const char* DEV_PREFIX = "/dev/";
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

std::shared_ptr<CLinuxDeviceTree> CLinuxHost::ProcessDeviceTree()
{
    static const std::shared_ptr<CLinuxDeviceTree> processTree =
        std::make_shared<CLinuxDeviceTree>();
    return processTree;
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

bool CLinuxHost::Scan(std::vector<host_interface_t>* interfaces)
{
    std::vector<std::vector<std::string>> branches;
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
            if (devnode != nullptr && hid != nullptr) {
                std::vector<std::string> branch;
                for (udev_device* d = hid; d != nullptr; d = udev_device_get_parent(d))
                    branch.emplace_back(udev_device_get_syspath(d));
                found.push_back(host_interface_t{devnode, 0, true});
                branches.push_back(std::move(branch));
            }
            udev_device_unref(hidraw);
        }
        udev_enumerate_unref(enumerate);
        removedSyspaths.swap(stillInSysfs); // forget those that sysfs has let go of
    }
    tree->SetPresentBranches(branches);
    if (interfaces != nullptr) {
        for (std::size_t i = 0; i < found.size(); ++i)
            found[i].devNode = tree->NodeOf(branches[i].front());
        std::sort(found.begin(), found.end(),
                  [](const host_interface_t& a, const host_interface_t& b) {
                      return CLinuxDeviceTree::NaturalLess(a.path, b.path);
                  });
        *interfaces = std::move(found);
    }
    return true;
}

CONFIGRET CLinuxHost::GetRoot(DEVINST& root)
{
    // A walk starts here: show it the devices present now.
    Scan(nullptr);
    root = tree->Root();
    return CR_SUCCESS;
}

CONFIGRET CLinuxHost::GetParent(DEVINST node, DEVINST& parent)
{
    return tree->GetParent(node, parent);
}

CONFIGRET CLinuxHost::GetFirstChild(DEVINST node, DEVINST& child)
{
    return tree->GetFirstChild(node, child);
}

CONFIGRET CLinuxHost::GetNextSibling(DEVINST node, DEVINST& sibling)
{
    return tree->GetNextSibling(node, sibling);
}

bool CLinuxHost::ListInterfaces(std::vector<host_interface_t>& interfaces)
{
    return Scan(&interfaces);
}

DWORD CLinuxHost::Open(const std::string& path, DWORD access, std::unique_ptr<CHostFile>& file)
{
    // Only hidraw nodes known to udev are opened: a path is never taken as an arbitrary file.
    if (path.compare(0, std::strlen(DEV_PREFIX), DEV_PREFIX) != 0 ||
        path.find('/', std::strlen(DEV_PREFIX)) != std::string::npos)
        return ERROR_FILE_NOT_FOUND;
    const std::string sysname = path.substr(std::strlen(DEV_PREFIX));
    CLinuxHidIdentity identity;
    {
        std::lock_guard<std::mutex> lock(udevMutex);
        udev_device* hidraw =
            udev_device_new_from_subsystem_sysname(udevContext, "hidraw", sysname.c_str());
        if (hidraw == nullptr)
            return ERROR_FILE_NOT_FOUND;
        const char* devnode = udev_device_get_devnode(hidraw);
        const char* syspath = udev_device_get_syspath(hidraw);
        udev_device* hid = udev_device_get_parent_with_subsystem_devtype(hidraw, "hid", nullptr);
        const bool ok = devnode != nullptr && path == devnode && syspath != nullptr &&
                        removedSyspaths.count(syspath) == 0 && identity.Read(hid);
        udev_device_unref(hidraw);
        if (!ok)
            return ERROR_FILE_NOT_FOUND;
    }
    return CLinuxHidFile::Open(path, access, identity, ioThread, file);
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
        host_change_t change;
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
            if (devnode != nullptr)
                path = devnode;
            else if (sysname != nullptr)
                path = std::string(DEV_PREFIX) + sysname;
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
