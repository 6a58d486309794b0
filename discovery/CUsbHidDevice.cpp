// SPDX-License-Identifier: GPL-3.0-or-later
#include "discovery/CUsbHidDevice.h"

#include "usbhid/CUsbHidPipe.h"

#include "platform/PlatformApi.h"

CUsbHidDevice::CUsbHidDevice() = default;

CUsbHidDevice::~CUsbHidDevice() = default;

int CUsbHidDevice::AddInterface(std::unique_ptr<CUsbHidPipe> channel)
{
    devNode = channel->GetGrandparentDevNode();
    interfaces.push_back(std::move(channel));
    return static_cast<int>(interfaces.size()) - 1;
}

bool CUsbHidDevice::RemoveInterface(std::uint8_t index)
{
    if (index >= interfaces.size())
        return false;
    interfaces.erase(interfaces.begin() + index);
    return true;
}

void CUsbHidDevice::RemoveAllInterfaces()
{
    // First to last, as the channels were added.
    while (RemoveInterface(0)) {
    }
}

int CUsbHidDevice::GetInterfaceCount() const
{
    return static_cast<int>(interfaces.size());
}

CUsbHidPipe* CUsbHidDevice::GetInterface(std::uint8_t index) const
{
    if (index >= interfaces.size())
        return nullptr;
    return interfaces[index].get();
}

DEVINST CUsbHidDevice::GetDevNode() const
{
    return devNode;
}

QByteArray CUsbHidDevice::ClaimName() const
{
    return QByteArrayLiteral("claimdevice_") + QByteArray::number(devNode, 16);
}

bool CUsbHidDevice::Claim(bool claim)
{
    if (!claim) {
        claimMutex.Reset();
        return true;
    }
    if (claimMutex)
        return true;
    // The claim is the existence of the name, not ownership of the mutex: it is never waited
    // on, and whoever created the name first owns the device while it keeps a handle.
    CScopedHandle mutex(CreateMutexA(nullptr, FALSE, ClaimName().constData()));
    if (!mutex)
        return false;
    if (GetLastError() == ERROR_ALREADY_EXISTS)
        return false;
    claimMutex = std::move(mutex);
    return true;
}

bool CUsbHidDevice::IsClaimedElsewhere() const
{
    if (claimMutex)
        return false;
    const CScopedHandle probe(CreateMutexA(nullptr, FALSE, ClaimName().constData()));
    if (!probe)
        return true;
    return GetLastError() == ERROR_ALREADY_EXISTS;
}
