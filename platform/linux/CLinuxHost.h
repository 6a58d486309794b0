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
#pragma once

#include "platform/CDeviceHost.h"
#include "platform/linux/CLinuxHidIdentity.h"
#include "platform/linux/CLinuxIoThread.h"

#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

struct udev;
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
    // Times the I/O thread woke from poll(), for tests that check it sleeps.
    unsigned long long IoWakeCount() const { return ioThread->PollCount(); }

private:
    CLinuxHost() = default;
    bool Init();
    static bool SplitInterfacePath(const std::string& path, std::string& sysname,
                                   std::string& hidName);
    // Whether hidraw node sysname is present and belongs to the HID device hidName; its node,
    // and its identity when asked for.
    bool FindInterface(const std::string& sysname, const std::string& hidName, std::string& devnode,
                       CLinuxHidIdentity* identity);

    // CLinuxIoThread::CSource: the udev monitor.
    int PollFd() override;
    void OnReady(short revents) override;

    std::shared_ptr<CLinuxIoThread> ioThread;
    bool monitorRegistered = false;

    // libudev objects of one context must not be used from two threads at once.
    mutable std::mutex udevMutex; // guards udevContext, monitor and removedSyspaths
    udev* udevContext = nullptr;
    udev_monitor* monitor = nullptr;
    int monitorFd = -1;
    // hidraw devices whose removal was announced: sysfs may still show them for a moment
    // after the event, but once a removal has been reported the interface counts as absent.
    // A syspath is never reused (the HID device's name carries a sequence number).
    std::set<std::string> removedSyspaths;

    // Held while the listener runs, so that once SetChangeListener has returned the old
    // listener is not running; recursive so that a listener may replace itself.
    std::recursive_mutex listenerMutex; // guards listener
    ChangeListener listener;
};
