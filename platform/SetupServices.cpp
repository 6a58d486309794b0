// SPDX-License-Identifier: GPL-3.0-or-later
// The device-setup entry points (setupapi.dll): sets of present HID interfaces.
#include "platform/CDeviceInfoSetObject.h"
#include "platform/CHandleTable.h"
#include "platform/Platform.h"
#include "platform/PlatformApi.h"
#include "platform/ServiceEntryPoints.h"

#include <cstring>
#include <utility>

namespace {
// Records the error for the calling thread and returns FALSE, so that a refusal fits in one return
// statement.
BOOL Fail(DWORD error)
{
    SetLastError(error);
    return FALSE;
}

// The caller shares ownership of the set, so references to its members hold for the whole call.
// The entry points turn a null result into ERROR_INVALID_HANDLE.
std::shared_ptr<CDeviceInfoSetObject> SetOf(HDEVINFO set)
{
    return CHandleTable::Instance().GetAs<CDeviceInfoSetObject>(set, HANDLE_KIND_INTERFACE_SET);
}

// Reserved carries the member's id, the key by which SetupDiGetDeviceInterfaceDetailA finds the
// member again. cbSize is not written, so callers must have set it.
void FillInterfaceData(const CDeviceInfoSetObject::member_t& member, SP_DEVICE_INTERFACE_DATA* data)
{
    data->InterfaceClassGuid = ServiceEntryPoints::HidGuid();
    data->Flags = member.hostInterface.active ? SPINT_ACTIVE : 0;
    data->Reserved = member.id;
}
} // namespace

namespace ServiceEntryPoints {

// Failure is INVALID_HANDLE_VALUE here and not null, so callers must compare with that value.
HDEVINFO SetupDiGetClassDevsA(const GUID* classGuid, const char* enumerator, HWND /*window*/,
                              DWORD flags)
{
    // Only interface sets of one class are built here; enumerator filters are not.
    if (!classGuid || enumerator || !(flags & DIGCF_DEVICEINTERFACE)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    std::vector<host_interface_t> interfaces;
    // The host pointer is tested first in the condition below because ListInterfaces gets it
    // dereferenced. A listing that fails is an error, not an empty set.
    const platform_devices_t devices = PlatformGetDevices();
    // Another class, or no host: a valid, empty set, as on a computer without such devices.
    if (devices.host && *classGuid == HidGuid() &&
        !devices.tree->ListInterfaces(*devices.host, interfaces)) {
        SetLastError(ERROR_GEN_FAILURE);
        return INVALID_HANDLE_VALUE;
    }
    return CHandleTable::Instance().Add(
        std::make_shared<CDeviceInfoSetObject>(std::move(interfaces)));
}

// Callers count memberIndex up from 0 until ERROR_NO_MORE_ITEMS, which marks the end of the list
// and not a fault.
BOOL SetupDiEnumDeviceInterfaces(HDEVINFO set, SP_DEVINFO_DATA* deviceData,
                                 const GUID* interfaceClassGuid, DWORD memberIndex,
                                 SP_DEVICE_INTERFACE_DATA* interfaceData)
{
    std::shared_ptr<CDeviceInfoSetObject> object = SetOf(set);
    if (!object)
        return Fail(ERROR_INVALID_HANDLE);
    if (!interfaceClassGuid || !interfaceData)
        return Fail(ERROR_INVALID_PARAMETER);
    if (interfaceData->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA) ||
        (deviceData && deviceData->cbSize != sizeof(SP_DEVINFO_DATA)))
        return Fail(ERROR_INVALID_USER_BUFFER);
    if (*interfaceClassGuid != HidGuid())
        return Fail(ERROR_NO_MORE_ITEMS);
    const std::vector<CDeviceInfoSetObject::member_t>& members = object->Members();
    if (!deviceData) {
        // Straight to the member: a listing that asks for each index in turn stays linear.
        if (memberIndex >= members.size())
            return Fail(ERROR_NO_MORE_ITEMS);
        FillInterfaceData(members[memberIndex], interfaceData);
        return TRUE;
    }
    // With a device record, only the interfaces of that device node count.
    DWORD index = 0;
    // index counts matching members only. With device nodes 7, 9, 7 and DevInst 7, memberIndex 1
    // passes over the first two members and returns the third.
    for (const CDeviceInfoSetObject::member_t& member : members) {
        if (member.hostInterface.devNode != deviceData->DevInst)
            continue;
        if (index++ == memberIndex) {
            FillInterfaceData(member, interfaceData);
            return TRUE;
        }
    }
    return Fail(ERROR_NO_MORE_ITEMS);
}

BOOL SetupDiGetDeviceInterfaceDetailA(HDEVINFO set, SP_DEVICE_INTERFACE_DATA* interfaceData,
                                      SP_DEVICE_INTERFACE_DETAIL_DATA_A* detail, DWORD detailSize,
                                      DWORD* requiredSize, SP_DEVINFO_DATA* deviceData)
{
    std::shared_ptr<CDeviceInfoSetObject> object = SetOf(set);
    if (!object)
        return Fail(ERROR_INVALID_HANDLE);
    if (!interfaceData)
        return Fail(ERROR_INVALID_PARAMETER);
    if (interfaceData->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA) ||
        (deviceData && deviceData->cbSize != sizeof(SP_DEVINFO_DATA)))
        return Fail(ERROR_INVALID_USER_BUFFER);
    const CDeviceInfoSetObject::member_t* member = object->FindById(interfaceData->Reserved);
    if (!member)
        return Fail(ERROR_INVALID_PARAMETER);

    const std::string& path = member->hostInterface.path;
    const DWORD needed = static_cast<DWORD>(
        offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath) + path.size() + 1);
    if (requiredSize)
        *requiredSize = needed;
    // The device record is filled by the size query as well.
    if (deviceData) {
        deviceData->ClassGuid = HidGuid();
        deviceData->DevInst = member->hostInterface.devNode;
        deviceData->Reserved = 0;
    }
    if (!detail) {
        if (detailSize != 0)
            return Fail(ERROR_INVALID_USER_BUFFER);
        return Fail(ERROR_INSUFFICIENT_BUFFER);
    }
    // The record's own size, as a 64-bit system takes it; the 5 bytes of a 32-bit one are refused.
    if (detailSize < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A) ||
        detail->cbSize != sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A))
        return Fail(ERROR_INVALID_USER_BUFFER);
    if (detailSize < needed)
        return Fail(ERROR_INSUFFICIENT_BUFFER);
    std::memcpy(detail->DevicePath, path.c_str(), path.size() + 1);
    return TRUE;
}

// interfaceData may be null; the call is then a pure test of whether the set holds the path.
BOOL SetupDiOpenDeviceInterfaceA(HDEVINFO set, const char* devicePath, DWORD /*flags*/,
                                 SP_DEVICE_INTERFACE_DATA* interfaceData)
{
    std::shared_ptr<CDeviceInfoSetObject> object = SetOf(set);
    if (!object)
        return Fail(ERROR_INVALID_HANDLE);
    if (!devicePath)
        return Fail(ERROR_INVALID_PARAMETER);
    if (interfaceData && interfaceData->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA))
        return Fail(ERROR_INVALID_USER_BUFFER);
    // Looked up in the set's snapshot only: an interface that arrived later is not in it.
    const CDeviceInfoSetObject::member_t* member = object->FindByPath(devicePath);
    if (!member)
        return Fail(ERROR_NOT_FOUND);
    if (interfaceData)
        FillInterfaceData(*member, interfaceData);
    return TRUE;
}

// Each set from SetupDiGetClassDevsA must be released here, as CloseHandle does not try this kind
// of handle.
BOOL SetupDiDestroyDeviceInfoList(HDEVINFO set)
{
    if (!CHandleTable::Instance().Remove(set, HANDLE_KIND_INTERFACE_SET))
        return Fail(ERROR_INVALID_HANDLE);
    return TRUE;
}

} // namespace ServiceEntryPoints
