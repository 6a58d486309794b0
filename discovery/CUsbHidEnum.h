// SPDX-License-Identifier: GPL-3.0-or-later
// Turns the present HID interfaces into a manager's device list: opens each one as a channel,
// keeps the channels that match the filter, groups them by physical device and orders the
// devices by their place in the device tree.
#pragma once

#include "platform/PlatformTypes.h"

#include <QString>
#include <vector>

class CUsbHidDeviceInfo;
class CUsbHidManager;
class CUsbHidPipe;
struct hid_filter_t;

// One listed HID interface.
struct hid_interface_entry_t
{
    QString devicePath;
    SP_DEVINFO_DATA devInfo; // devInfo.DevInst is the interface's own node
};

class CUsbHidEnum
{
public:
    CUsbHidEnum() = default;
    virtual ~CUsbHidEnum() = default;

    // 0: done; 1: the interfaces cannot be listed.
    int Enumerate(CUsbHidManager& manager, const hid_filter_t& filter);
    // false when the platform gives no interface set; entries are then unchanged.
    bool ListInterfaces(std::vector<hid_interface_entry_t>& entries);
    bool MatchesFilter(CUsbHidPipe* channel, const hid_filter_t& filter);
    static bool MatchesRecord(const CUsbHidDeviceInfo& record, const hid_filter_t& filter);
    // For an interface that cannot be opened: when a handle with access 0 shows that it matches
    // the filter, keeps why (error) in the manager's open failures.
    void NoteOpenFailure(CUsbHidManager& manager, const hid_interface_entry_t& entry, DWORD error,
                         const hid_filter_t& filter);
    // Without a root to start from, the list keeps its order.
    void SortByDeviceTree(CUsbHidManager& manager);
    // The index of the device whose node is devNode, or -1.
    int FindDeviceIndex(CUsbHidManager& manager, DEVINST devNode);
};
