// SPDX-License-Identifier: GPL-3.0-or-later
// Host selection, GUID comparison and the place of named objects.
#include "platform/Platform.h"

#include "platform/CMutexObject.h"
#include "platform/CNotificationObject.h"

#include <cstring>
#include <mutex>

namespace {
std::mutex& HostMutex()
{
    static std::mutex* mutex = new std::mutex;
    return *mutex;
}
platform_devices_t& CurrentDevices() // guarded by HostMutex
{
    // Starts with both pointers null, the state without devices.
    static auto* devices = new platform_devices_t;
    return *devices;
}
} // namespace

bool operator==(const GUID& a, const GUID& b)
{
    return a.Data1 == b.Data1 && a.Data2 == b.Data2 && a.Data3 == b.Data3 &&
           std::memcmp(a.Data4, b.Data4, sizeof(a.Data4)) == 0;
}

void PlatformSetDeviceHost(std::shared_ptr<CDeviceHost> host)
{
    // Declared outside the locked block, so the old host stays alive until its listener is
    // removed, and this reference is dropped after the mutex is released.
    std::shared_ptr<CDeviceHost> old;
    {
        std::lock_guard<std::mutex> lock(HostMutex());
        old = CurrentDevices().host;
        // Installing the same host again keeps its tree, so node numbers already handed out stay
        // valid.
        if (old != host) {
            // Node numbers of one host mean nothing to another.
            CurrentDevices().tree = host ? std::make_shared<CDeviceTree>() : nullptr;
        }
        CurrentDevices().host = host;
    }
    // Listeners are changed after unlocking: HostMutex is not recursive, so a host that called
    // PlatformGetDevices from here would otherwise deadlock. The same host installed again is not
    // detached first.
    if (old && old != host)
        old->SetChangeListener(nullptr);
    if (host)
        host->SetChangeListener(&CNotificationObject::DispatchHostChange);
}

std::shared_ptr<CDeviceHost> PlatformGetDeviceHost()
{
    std::lock_guard<std::mutex> lock(HostMutex());
    return CurrentDevices().host;
}

platform_devices_t PlatformGetDevices()
{
    // Both pointers are copied under one lock, so a caller cannot pair one host with another's
    // tree, and its copies keep both alive if the host is replaced meanwhile.
    std::lock_guard<std::mutex> lock(HostMutex());
    return CurrentDevices();
}

void PlatformSetNamedObjectDirectory(const std::string& directory)
{
    CMutexObject::SetNameDirectory(directory);
}
