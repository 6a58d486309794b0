// SPDX-License-Identifier: GPL-3.0-or-later
// One physical device: the opened HID channels that share one node of the device tree (two
// levels above their own nodes), the device's record, and an optional claim by which
// cooperating processes agree that one of them uses the device.
#pragma once

#include "usbhid/CUsbHidDeviceInfo.h"

#include "platform/CScopedHandle.h"
#include "platform/PlatformTypes.h"

#include <QByteArray>
#include <cstdint>
#include <memory>
#include <vector>

class CUsbHidPipe;

class CUsbHidDevice
{
public:
    CUsbHidDevice();
    virtual ~CUsbHidDevice();

    CUsbHidDevice(const CUsbHidDevice&) = delete;
    CUsbHidDevice& operator=(const CUsbHidDevice&) = delete;

    // Returns the channel's index.
    int AddInterface(std::unique_ptr<CUsbHidPipe> channel);
    bool RemoveInterface(std::uint8_t index);
    void RemoveAllInterfaces();
    int GetInterfaceCount() const;
    // Borrowed: valid until the channel is removed or the device deleted.
    CUsbHidPipe* GetInterface(std::uint8_t index) const;
    DEVINST GetDevNode() const;

    // true: take the claim (true when this object holds it already); false: give it up.
    bool Claim(bool claim);
    bool IsClaimedElsewhere() const;

    // Filled by the enumerator from the device's first channel.
    CUsbHidDeviceInfo info;

private:
    // "claimdevice_" and the node in lower-case hex; no namespace prefix, so the name
    // belongs to the current user.
    QByteArray ClaimName() const;

    // Held while this object has the claim. Declared before the channels, so that a device
    // being deleted closes its channels before it gives up the claim.
    CScopedHandle claimMutex;
    DEVINST devNode = 0;
    std::vector<std::unique_ptr<CUsbHidPipe>> interfaces;
};
