#include "discovery/CUsbHidDevice.h"

#include "usbhid/CUsbHidPipe.h"

#include "platform/PlatformApi.h"

CUsbHidDevice::CUsbHidDevice() = default;

CUsbHidDevice::~CUsbHidDevice()
{
    RemoveAllInterfaces();
    Claim(false);
}

int CUsbHidDevice::AddInterface(CUsbHidPipe* channel)
{
    devNode = channel->GetGrandparentDevNode();
    interfaces.append(channel);
    return interfaces.count() - 1;
}

bool CUsbHidDevice::RemoveInterface(std::uint8_t index)
{
    if (index >= interfaces.count())
        return false;
    delete interfaces.takeAt(index);
    return true;
}

void CUsbHidDevice::RemoveAllInterfaces()
{
    while (RemoveInterface(0)) {
    }
}

int CUsbHidDevice::GetInterfaceCount() const
{
    return interfaces.count();
}

CUsbHidPipe* CUsbHidDevice::GetInterface(std::uint8_t index) const
{
    if (index >= interfaces.count())
        return nullptr;
    return interfaces.at(index);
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
        if (claimMutex) {
            CloseHandle(claimMutex);
            claimMutex = nullptr;
        }
        return true;
    }
    if (claimMutex)
        return true;
    // The claim is the existence of the name, not ownership of the mutex: it is never waited
    // on, and whoever created the name first owns the device while it keeps a handle.
    HANDLE mutex = CreateMutexA(nullptr, FALSE, ClaimName().constData());
    if (!mutex)
        return false;
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        CloseHandle(mutex);
        return false;
    }
    claimMutex = mutex;
    return true;
}

bool CUsbHidDevice::IsClaimedElsewhere() const
{
    if (claimMutex)
        return false;
    HANDLE probe = CreateMutexA(nullptr, FALSE, ClaimName().constData());
    if (!probe)
        return true;
    const bool exists = GetLastError() == ERROR_ALREADY_EXISTS;
    CloseHandle(probe);
    return exists;
}
