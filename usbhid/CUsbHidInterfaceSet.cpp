// SPDX-License-Identifier: GPL-3.0-or-later
#include "usbhid/CUsbHidInterfaceSet.h"

#include "platform/PlatformNames.h"
#include "usbhid/HidServicesLoader.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <string_view>
#include <vector>

CUsbHidInterfaceSet::CUsbHidInterfaceSet()
{
    HidServices::HidD_GetHidGuid(&hidGuid);
    set = HidServices::SetupDiGetClassDevsA(&hidGuid, nullptr, nullptr,
                                            DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
}

CUsbHidInterfaceSet::~CUsbHidInterfaceSet()
{
    if (IsValid())
        HidServices::SetupDiDestroyDeviceInfoList(set);
}

bool CUsbHidInterfaceSet::Enumerate(DWORD index, SP_DEVICE_INTERFACE_DATA& interfaceData)
{
    if (!IsValid())
        return false;
    interfaceData = {};
    interfaceData.cbSize = sizeof(interfaceData);
    return HidServices::SetupDiEnumDeviceInterfaces(set, nullptr, &hidGuid, index, &interfaceData);
}

bool CUsbHidInterfaceSet::Read(DWORD index, hid_listed_interface_t& listed)
{
    SP_DEVICE_INTERFACE_DATA interfaceData;
    if (!Enumerate(index, interfaceData))
        return false;
    listed.devInfo = {};
    listed.devInfo.cbSize = sizeof(listed.devInfo);
    listed.path = ReadPath(interfaceData, listed.devInfo);
    return true;
}

QByteArray CUsbHidInterfaceSet::ReadPath(SP_DEVICE_INTERFACE_DATA& interfaceData,
                                         SP_DEVINFO_DATA& devInfo)
{
    constexpr std::size_t PATH_OFFSET = offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath);
    DWORD requiredSize = 0;
    HidServices::SetupDiGetDeviceInterfaceDetailA(set, &interfaceData, nullptr, 0, &requiredSize,
                                                  &devInfo);
    // A size with no room for one character has no path.
    if (requiredSize <= PATH_OFFSET + 1)
        return QByteArray();
    // At least the record itself, whose size field says which layout the caller means; aligned
    // as the record.
    const std::size_t size = requiredSize > sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A)
                                 ? requiredSize
                                 : sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
    std::vector<std::uint64_t> storage((size + sizeof(std::uint64_t) - 1) / sizeof(std::uint64_t));
    auto* detail = new (storage.data()) SP_DEVICE_INTERFACE_DETAIL_DATA_A;
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
    if (!HidServices::SetupDiGetDeviceInterfaceDetailA(set, &interfaceData, detail,
                                                       static_cast<DWORD>(size), nullptr, &devInfo))
        return QByteArray();
    // Never read past the buffer, even when the platform left the path unterminated.
    const std::size_t length = strnlen(detail->DevicePath, size - PATH_OFFSET);
    return QByteArray(detail->DevicePath, static_cast<int>(length));
}

bool CUsbHidInterfaceSet::HasActive(const char* path)
{
    if (!path || *path == '\0')
        return false;
    const std::string_view wanted(path);
    SP_DEVICE_INTERFACE_DATA interfaceData;
    for (DWORD index = 0; Enumerate(index, interfaceData); ++index) {
        // An interface that is not active counts as absent: its path is not asked for.
        if (!(interfaceData.Flags & SPINT_ACTIVE))
            continue;
        SP_DEVINFO_DATA devInfo = {};
        devInfo.cbSize = sizeof(devInfo);
        const QByteArray listed = ReadPath(interfaceData, devInfo);
        if (EqualsIgnoringCase(std::string_view(listed.constData(), listed.size()), wanted))
            return true;
    }
    return false;
}
