// SPDX-License-Identifier: GPL-3.0-or-later
#include "discovery/CUsbHidManager.h"

#include "discovery/CUsbHidDevice.h"
#include "discovery/CUsbHidEnum.h"
#include "usbhid/CUsbHidPipe.h"
#include "usbhid/HidServicesLoader.h"
#include "usbhid/UsbHidResult.h"

#include "platform/PlatformApi.h"

#include <algorithm>

namespace {
// An arrival (0x8000) or a remove-complete (0x8004) differ only in bit 2.
constexpr WPARAM DEVICE_EVENT_KIND_BIT = 0x0004;
} // namespace

CUsbHidManager::CUsbHidManager()
{
    holdsHidServices = LoadHidServices();
}

CUsbHidManager::~CUsbHidManager()
{
    notificationHandle.reset();
    // The channels give their preparsed data back through the services: they go first.
    RemoveAllDevices();
    if (holdsHidServices)
        ReleaseHidServices();
}

void CUsbHidManager::notification_release_t::operator()(HDEVNOTIFY registration) const
{
    UnregisterDeviceNotification(registration);
}

void CUsbHidManager::SetFilter(std::uint16_t vendorId, std::uint16_t productId,
                               const QString& product, const QString& description)
{
    filter.vendorId = vendorId;
    filter.productId = productId;
    filter.product = product;
    filter.description = description;
}

void CUsbHidManager::RemoveAllDevices()
{
    while (RemoveDevice(0)) {
    }
}

int CUsbHidManager::Rescan()
{
    RemoveAllDevices();
    openFailures.clear();
    CUsbHidEnum enumerator;
    const hid_filter_t criteria = filter;
    return enumerator.Enumerate(*this, criteria);
}

void CUsbHidManager::AddOpenFailure(const hid_open_failure_t& failure)
{
    openFailures.push_back(failure);
}

int CUsbHidManager::GetDeviceCount() const
{
    return static_cast<int>(devices.size());
}

CUsbHidDevice* CUsbHidManager::GetDevice(std::uint8_t index) const
{
    if (index >= devices.size())
        return nullptr;
    return devices[index].get();
}

int CUsbHidManager::AddDevice()
{
    devices.push_back(std::make_unique<CUsbHidDevice>());
    return GetDeviceCount() - 1;
}

bool CUsbHidManager::RemoveDevice(std::uint8_t index)
{
    if (index >= devices.size())
        return false;
    EraseDevice(index);
    return true;
}

void CUsbHidManager::EraseDevice(int index)
{
    devices.erase(devices.begin() + index);
}

std::unique_ptr<CUsbHidDevice> CUsbHidManager::TakeDevice(std::uint8_t index)
{
    if (index >= devices.size())
        return nullptr;
    std::unique_ptr<CUsbHidDevice> device = std::move(devices[index]);
    devices.erase(devices.begin() + index);
    return device;
}

bool CUsbHidManager::MoveDevice(std::uint8_t from, std::uint8_t to)
{
    // The target is checked as well: a move outside the list would be undefined.
    if (from >= devices.size() || to >= devices.size())
        return false;
    // The device leaves its place and the ones between shift by one towards it.
    const auto first = devices.begin();
    if (from < to)
        std::rotate(first + from, first + from + 1, first + to + 1);
    else if (to < from)
        std::rotate(first + to, first + from, first + from + 1);
    return true;
}

CUsbHidDevice* CUsbHidManager::FindDevice(CUsbHid* channel) const
{
    // Asked once, not once per device: two tree steps each time would make a rescan's
    // grouping grow with the square of the devices.
    const DEVINST node = channel->GetGrandparentDevNode();
    for (const std::unique_ptr<CUsbHidDevice>& device : devices) {
        if (device->GetDevNode() == node)
            return device.get();
    }
    return nullptr;
}

int CUsbHidManager::ClaimDevices(int wanted, int policy)
{
    const int count = GetDeviceCount();
    if (wanted == -1)
        wanted = count;
    if (count == 0)
        return 0;

    // Counters as wide as the list: AddDevice has no cap, and an 8-bit index would wrap at 256
    // and never reach the end of a longer list.
    int claimed = 0;
    int i = 0;
    while (i < GetDeviceCount()) {
        if (devices[i]->Claim(true)) {
            claimed += 1;
            if (claimed == wanted) {
                if (policy == CLAIM_REMOVE_UNCLAIMED_AND_REST) {
                    while (GetDeviceCount() > i + 1)
                        EraseDevice(i + 1);
                }
                return wanted;
            }
            i += 1;
        } else if (policy == CLAIM_REMOVE_UNCLAIMED || policy == CLAIM_REMOVE_UNCLAIMED_AND_REST) {
            EraseDevice(i);
        } else {
            i += 1;
        }
    }
    return claimed;
}

int CUsbHidManager::RemoveDevicesClaimedElsewhere()
{
    int removed = 0;
    int i = 0;
    while (i < GetDeviceCount()) {
        if (devices[i]->IsClaimedElsewhere()) {
            EraseDevice(i);
            removed += 1;
        } else {
            i += 1;
        }
    }
    return removed;
}

int CUsbHidManager::IsDeviceClaimedElsewhere(std::uint8_t index) const
{
    if (index >= devices.size())
        return -1;
    return devices[index]->IsClaimedElsewhere() ? 1 : 0;
}

int CUsbHidManager::RegisterDeviceChangeNotification(HWND window)
{
    if (notificationHandle)
        return USBHID_ALREADY_REGISTERED;
    if (!window)
        return USBHID_NO_RECIPIENT;
    recipientWindow = window;
    // The filter names the HID interface class; without the services there is no class to name.
    if (!AreHidServicesLoaded())
        return USBHID_REGISTER_FAILED;

    DEV_BROADCAST_DEVICEINTERFACE_A record = {};
    record.dbcc_size = sizeof(record);
    record.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    record.dbcc_reserved = 0;
    HidServices::HidD_GetHidGuid(&record.dbcc_classguid);
    record.dbcc_name[0] = '\0';
    notificationHandle.reset(
        RegisterDeviceNotificationA(recipientWindow, &record, DEVICE_NOTIFY_WINDOW_HANDLE));
    return notificationHandle ? USBHID_OK : USBHID_REGISTER_FAILED;
}

int CUsbHidManager::UnregisterDeviceChangeNotification()
{
    if (!notificationHandle)
        return USBHID_NOT_REGISTERED;
    // A registration that cannot be given up stays ours; the destructor tries again.
    if (!UnregisterDeviceNotification(notificationHandle.get()))
        return USBHID_UNREGISTER_FAILED;
    // Given up already: released without unregistering it again.
    static_cast<void>(notificationHandle.release());
    return USBHID_OK;
}

int CUsbHidManager::OnDeviceChange(WPARAM eventType, LPARAM data)
{
    if (!notificationHandle)
        return USBHID_NOT_REGISTERED;
    if ((eventType & ~DEVICE_EVENT_KIND_BIT) != DBT_DEVICEARRIVAL)
        return USBHID_UNHANDLED_EVENT;
    // A message without its record names no device of ours.
    const auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(data);
    if (!header || header->dbch_devicetype != DBT_DEVTYP_DEVICEINTERFACE)
        return USBHID_NOT_CONCERNED;
    if (devices.empty())
        return USBHID_RESCAN_NEEDED;

    int result = USBHID_NOT_CONCERNED;
    bool rescanNeeded = false;
    for (const std::unique_ptr<CUsbHidDevice>& device : devices) {
        const int channelCount = device->GetInterfaceCount();
        for (int j = 0; j < channelCount; ++j) {
            const int r =
                device->GetInterface(static_cast<std::uint8_t>(j))->OnDeviceChange(eventType);
            if (r == USBHID_RESCAN_NEEDED || r == USBHID_REOPENED || r == USBHID_NOT_CONNECTED)
                result = USBHID_CHANNELS_CHANGED;
            if (r == USBHID_RESCAN_NEEDED)
                rescanNeeded = true;
        }
    }
    return rescanNeeded ? USBHID_RESCAN_NEEDED : result;
}
