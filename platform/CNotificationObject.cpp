// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/CNotificationObject.h"

#include "platform/CDeviceChangeRelay.h"
#include "platform/ServiceEntryPoints.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

namespace {
// The active registrations. The lock also guards each registration's relay pointer, so that
// a message is never posted to a relay that is being destroyed.
std::mutex& RegistryMutex()
{
    // Never freed, so a registration destroyed during static teardown can still lock it.
    static std::mutex* mutex = new std::mutex;
    return *mutex;
}
std::vector<std::weak_ptr<CNotificationObject>>& Registry()
{
    static auto* registry = new std::vector<std::weak_ptr<CNotificationObject>>;
    return *registry;
}

// A DEV_BROADCAST_DEVICEINTERFACE_A record with the interface path as its name.
std::shared_ptr<std::vector<char>> MakeBroadcast(const GUID& classGuid, const std::string& path)
{
    // The record is variable-length: a 10-character path asks for nameOffset + 11 bytes,
    // terminator included, while an empty one still gets the full struct size.
    const std::size_t nameOffset = offsetof(DEV_BROADCAST_DEVICEINTERFACE_A, dbcc_name);
    const std::size_t size =
        std::max(sizeof(DEV_BROADCAST_DEVICEINTERFACE_A), nameOffset + path.size() + 1);
    auto data = std::make_shared<std::vector<char>>(size, '\0');
    DEV_BROADCAST_DEVICEINTERFACE_A header = {};
    header.dbcc_size = static_cast<DWORD>(size);
    header.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    header.dbcc_reserved = 0;
    header.dbcc_classguid = classGuid;
    // Copies only the fields before the name; the path then follows at nameOffset.
    std::memcpy(data->data(), &header, nameOffset);
    std::memcpy(data->data() + nameOffset, path.c_str(), path.size() + 1);
    return data;
}
} // namespace

CNotificationObject::CNotificationObject(HWND recipient, const GUID& classGuid)
    : CHandleObject(HANDLE_KIND_NOTIFICATION), recipient(recipient), classGuid(classGuid)
{}

CNotificationObject::~CNotificationObject()
{
    Deactivate();
}

void CNotificationObject::Activate()
{
    std::lock_guard<std::mutex> lock(RegistryMutex());
    relay = new CDeviceChangeRelay(recipient); // lives on the calling thread
    // A shared_ptr must already own this object, otherwise the weak pointer is empty and dispatch
    // skips it.
    Registry().push_back(weak_from_this());
}

void CNotificationObject::Deactivate()
{
    CDeviceChangeRelay* oldRelay = nullptr;
    {
        std::lock_guard<std::mutex> lock(RegistryMutex());
        std::vector<std::weak_ptr<CNotificationObject>>& registry = Registry();
        registry.erase(std::remove_if(registry.begin(), registry.end(),
                                      [this](const std::weak_ptr<CNotificationObject>& entry) {
                                          // During destruction this object's own weak pointer has
                                          // already expired, so the null test is what removes its
                                          // entry.
                                          std::shared_ptr<CNotificationObject> object =
                                              entry.lock();
                                          return !object || object.get() == this;
                                      }),
                       registry.end());
        // Leaves relay null, so a later Post returns early and a repeated Deactivate, such as the
        // destructor's, finds nothing to stop.
        std::swap(oldRelay, relay);
        // Messages queued but not yet delivered are dropped.
        if (oldRelay)
            oldRelay->Stop();
    }
    if (oldRelay)
        oldRelay->Dispose();
}

void CNotificationObject::DispatchHostChange(host_change_t change, const std::string& path)
{
    std::lock_guard<std::mutex> lock(RegistryMutex());
    for (const std::weak_ptr<CNotificationObject>& entry : Registry()) {
        if (std::shared_ptr<CNotificationObject> object = entry.lock())
            object->Post(change, path);
    }
}

void CNotificationObject::Post(host_change_t change, const std::string& path)
{
    // With the registry lock held. Only HID interfaces are announced.
    if (!relay || classGuid != ServiceEntryPoints::HidGuid())
        return;
    const WPARAM eventType =
        change == HOST_CHANGE_ARRIVAL ? DBT_DEVICEARRIVAL : DBT_DEVICEREMOVECOMPLETE;
    relay->Enqueue(eventType, MakeBroadcast(classGuid, path));
}
