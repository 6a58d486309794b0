// SPDX-License-Identifier: GPL-3.0-or-later
#include "discovery/CUsbHidEnum.h"

#include "discovery/CUsbHidDevice.h"
#include "discovery/CUsbHidManager.h"
#include "platform/CScopedHandle.h"
#include "platform/PlatformApi.h"
#include "usbhid/CUsbHidDeviceInfo.h"
#include "usbhid/CUsbHidInterfaceSet.h"
#include "usbhid/CUsbHidPipe.h"
#include "usbhid/HidServicesLoader.h"
#include "usbhid/UsbHidResult.h"

#include <memory>
#include <unordered_set>

int CUsbHidEnum::Enumerate(CUsbHidManager& manager, const hid_filter_t& filter)
{
    std::vector<hid_interface_entry_t> entries;
    if (!ListInterfaces(entries))
        return 1;

    // A channel that is not handed to a device is deleted, and so closed, when its turn ends.
    for (const hid_interface_entry_t& entry : entries) {
        auto channel = std::make_unique<CUsbHidPipe>();
        // The path goes back to the platform as the bytes it came as.
        if (channel->Open(entry.devicePath.toUtf8().constData(), entry.devInfo) != USBHID_OK) {
            NoteOpenFailure(manager, entry, channel->GetOpenError(), filter);
            continue;
        }
        if (!MatchesFilter(channel.get(), filter))
            continue;
        CUsbHidDevice* device = manager.FindDevice(channel.get());
        if (device) {
            if (device->GetInterfaceCount() >= CUsbHidManager::MAX_ENTRY_COUNT)
                continue;
        } else {
            // Beyond this the 8-bit index would name a device already in the list.
            if (manager.GetDeviceCount() >= CUsbHidManager::MAX_ENTRY_COUNT)
                continue;
            const int index = manager.AddDevice();
            device = manager.GetDevice(static_cast<std::uint8_t>(index));
            channel->QueryDeviceInfo(device->info);
        }
        device->AddInterface(std::move(channel));
    }

    SortByDeviceTree(manager);
    return 0;
}

bool CUsbHidEnum::ListInterfaces(std::vector<hid_interface_entry_t>& entries)
{
    CUsbHidInterfaceSet present;
    if (!present.IsValid())
        return false;
    hid_listed_interface_t listed;
    for (DWORD index = 0; present.Read(index, listed); ++index) {
        // An interface without a path cannot be opened: it is left out.
        if (listed.path.isEmpty())
            continue;
        entries.push_back(hid_interface_entry_t{QString::fromUtf8(listed.path), listed.devInfo});
    }
    return true;
}

bool CUsbHidEnum::MatchesFilter(CUsbHidPipe* channel, const hid_filter_t& filter)
{
    CUsbHidDeviceInfo record;
    channel->QueryDeviceInfo(record);
    return MatchesRecord(record, filter);
}

bool CUsbHidEnum::MatchesRecord(const CUsbHidDeviceInfo& record, const hid_filter_t& filter)
{
    if (!filter.product.isEmpty() && filter.product != record.product)
        return false;
    if (!filter.description.isEmpty() && filter.description != record.description)
        return false;
    if (filter.vendorId != 0 && filter.vendorId != record.vendorId)
        return false;
    if (filter.productId != 0 && filter.productId != record.productId)
        return false;
    return true;
}

void CUsbHidEnum::NoteOpenFailure(CUsbHidManager& manager, const hid_interface_entry_t& entry,
                                  DWORD error, const hid_filter_t& filter)
{
    // A handle with access 0 allows the HID class requests where reading and writing do not.
    const QByteArray path = entry.devicePath.toUtf8();
    const CScopedHandle probe(CreateFileA(path.constData(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                          nullptr, OPEN_EXISTING, 0, nullptr));
    if (!probe)
        return;
    // The attributes first: the strings of every other unopenable interface (keyboards, say)
    // are not worth asking on every rescan.
    HIDD_ATTRIBUTES attributes = {};
    attributes.Size = sizeof(attributes);
    if (!HidServices::HidD_GetAttributes(probe.Get(), &attributes) ||
        (filter.vendorId != 0 && filter.vendorId != attributes.VendorID) ||
        (filter.productId != 0 && filter.productId != attributes.ProductID))
        return;
    hid_open_failure_t failure;
    failure.info.Query(probe.Get());
    if (!MatchesRecord(failure.info, filter))
        return;
    failure.devicePath = entry.devicePath;
    failure.error = error;
    manager.AddOpenFailure(failure);
}

void CUsbHidEnum::SortByDeviceTree(CUsbHidManager& manager)
{
    DEVINST node = 0;
    if (HidServices::CM_Locate_DevNodeA(&node, nullptr, CM_LOCATE_DEVNODE_NORMAL) != CR_SUCCESS)
        return;

    // The nodes that hold a device, known before the walk: the walk visits every node of the
    // tree, and only these few need a search of the list.
    std::unordered_set<DEVINST> deviceNodes;
    for (int i = 0; i < manager.GetDeviceCount(); ++i)
        deviceNodes.insert(manager.GetDevice(static_cast<std::uint8_t>(i))->GetDevNode());

    // Depth first, each node before its children and the children before the next sibling;
    // each device moves to the next free place at the front when the walk meets its node.
    std::uint8_t position = 0;
    for (;;) {
        const int i = deviceNodes.count(node) != 0 ? FindDeviceIndex(manager, node) : -1;
        if (i >= 0) {
            manager.MoveDevice(static_cast<std::uint8_t>(i), position);
            position += 1;
        }
        DEVINST next = 0;
        if (HidServices::CM_Get_Child(&next, node, 0) == CR_SUCCESS) {
            node = next;
            continue;
        }
        for (;;) {
            if (HidServices::CM_Get_Sibling(&next, node, 0) == CR_SUCCESS) {
                node = next;
                break;
            }
            if (HidServices::CM_Get_Parent(&next, node, 0) != CR_SUCCESS)
                return; // back at the root
            node = next;
        }
    }
}

int CUsbHidEnum::FindDeviceIndex(CUsbHidManager& manager, DEVINST devNode)
{
    const int count = manager.GetDeviceCount();
    for (int i = 0; i < count; ++i) {
        const CUsbHidDevice* device = manager.GetDevice(static_cast<std::uint8_t>(i));
        if (!device)
            return -1;
        if (device->GetDevNode() == devNode)
            return i;
    }
    return -1;
}
