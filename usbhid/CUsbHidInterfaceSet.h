// SPDX-License-Identifier: GPL-3.0-or-later
// The HID interfaces present now, as the device-setup services list them: the set is built by
// the constructor and destroyed with the object. The enumerator lists them all; the presence
// test looks for one path among them, which every system answers alike (a lookup of the path
// by the services themselves is not answered everywhere).
#pragma once

#include "platform/PlatformTypes.h"

#include <QByteArray>

// One listed interface.
struct hid_listed_interface_t
{
    QByteArray path;         // the interface's device path; empty when it could not be read
    SP_DEVINFO_DATA devInfo; // devInfo.DevInst is the interface's own node
};

class CUsbHidInterfaceSet
{
public:
    CUsbHidInterfaceSet();
    ~CUsbHidInterfaceSet();
    CUsbHidInterfaceSet(const CUsbHidInterfaceSet&) = delete;
    CUsbHidInterfaceSet& operator=(const CUsbHidInterfaceSet&) = delete;

    // False when the platform gave no set.
    bool IsValid() const { return set != INVALID_HANDLE_VALUE && set != nullptr; }
    // The interface at index, asked for 0, 1, 2, ... in turn; false once there is none.
    bool Read(DWORD index, hid_listed_interface_t& listed);
    // Whether an active interface of the set has this path; paths compare without regard to
    // letter case, as the system compares them.
    bool HasActive(const char* path);

private:
    bool Enumerate(DWORD index, SP_DEVICE_INTERFACE_DATA& interfaceData);
    // The interface's path, empty when the platform gives none.
    QByteArray ReadPath(SP_DEVICE_INTERFACE_DATA& interfaceData, SP_DEVINFO_DATA& devInfo);

    GUID hidGuid = {};
    HDEVINFO set = INVALID_HANDLE_VALUE;
};
