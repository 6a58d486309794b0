// The entry points of the built-in service libraries. They live in a namespace of their own
// and are reached only through LoadLibraryA/GetProcAddress, so that callers may name their
// resolved function pointers after them without a clash.
#pragma once

#include "platform/PlatformTypes.h"

namespace ServiceEntryPoints {

// The interface class GUID of HID devices (ours, fixed).
const GUID& HidGuid();

// hid.dll
BOOLEAN HidD_GetAttributes(HANDLE file, HIDD_ATTRIBUTES* attributes);
void HidD_GetHidGuid(GUID* guid);
BOOLEAN HidD_GetPreparsedData(HANDLE file, PHIDP_PREPARSED_DATA* data);
NTSTATUS HidP_GetCaps(PHIDP_PREPARSED_DATA data, HIDP_CAPS* caps);
BOOLEAN HidD_FreePreparsedData(PHIDP_PREPARSED_DATA data);
BOOLEAN HidD_GetNumInputBuffers(HANDLE file, ULONG* count);
BOOLEAN HidD_SetNumInputBuffers(HANDLE file, ULONG count);
BOOLEAN HidD_GetManufacturerString(HANDLE file, void* buffer, ULONG bufferLength);
BOOLEAN HidD_GetSerialNumberString(HANDLE file, void* buffer, ULONG bufferLength);
BOOLEAN HidD_GetIndexedString(HANDLE file, ULONG stringIndex, void* buffer, ULONG bufferLength);
BOOLEAN HidD_GetProductString(HANDLE file, void* buffer, ULONG bufferLength);
BOOLEAN HidD_GetFeature(HANDLE file, void* buffer, ULONG bufferLength);
BOOLEAN HidD_SetFeature(HANDLE file, void* buffer, ULONG bufferLength);
// Number of preparsed-data blocks not yet freed.
int PreparsedDataCount();

// cfgmgr32.dll
CONFIGRET CM_Locate_DevNodeA(DEVINST* node, const char* deviceId, ULONG flags);
CONFIGRET CM_Get_Child(DEVINST* child, DEVINST node, ULONG flags);
CONFIGRET CM_Get_Sibling(DEVINST* sibling, DEVINST node, ULONG flags);
CONFIGRET CM_Get_Parent(DEVINST* parent, DEVINST node, ULONG flags);

// setupapi.dll
BOOL SetupDiOpenDeviceInterfaceA(HDEVINFO set, const char* devicePath, DWORD flags,
                                 SP_DEVICE_INTERFACE_DATA* interfaceData);
BOOL SetupDiGetDeviceInterfaceDetailA(HDEVINFO set, SP_DEVICE_INTERFACE_DATA* interfaceData,
                                      SP_DEVICE_INTERFACE_DETAIL_DATA_A* detail, DWORD detailSize,
                                      DWORD* requiredSize, SP_DEVINFO_DATA* deviceData);
HDEVINFO SetupDiGetClassDevsA(const GUID* classGuid, const char* enumerator, HWND window,
                              DWORD flags);
BOOL SetupDiEnumDeviceInterfaces(HDEVINFO set, SP_DEVINFO_DATA* deviceData,
                                 const GUID* interfaceClassGuid, DWORD memberIndex,
                                 SP_DEVICE_INTERFACE_DATA* interfaceData);
BOOL SetupDiDestroyDeviceInfoList(HDEVINFO set);

} // namespace ServiceEntryPoints
