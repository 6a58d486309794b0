// The run-time loader of the HID class, device-setup and configuration-manager services, and
// the guarded calls through the entry points it resolves.
#pragma once

#include "platform/HidServicesApi.h"

#include <QtGlobal>

// Takes one reference; the first one loads the three libraries and resolves every entry point,
// all or nothing. False when something is missing: the count and the libraries are then as
// before.
bool LoadHidServices();
// Drops one reference; the last one unloads. Does nothing without a holder.
void ReleaseHidServices();
// Frees the three libraries and forgets every entry point.
void UnloadHidServices();
// True when any of the three libraries is loaded.
bool AreHidServicesLoaded();
// The number of holders (for tests and diagnostics).
quint32 HidServicesRefCount();

// Calls through the resolved entry points. Each one checks that its entry point is resolved and
// fails without calling anything when it is not: FALSE, a zeroed GUID, a CONFIGRET other than
// CR_SUCCESS, INVALID_HANDLE_VALUE or HIDP_STATUS_INVALID_PREPARSED_DATA, with the last error
// set to ERROR_PROC_NOT_FOUND.
namespace HidServices {

BOOLEAN HidD_GetAttributes(HANDLE device, HIDD_ATTRIBUTES* attributes);
void HidD_GetHidGuid(GUID* guid);
BOOLEAN HidD_GetPreparsedData(HANDLE device, PHIDP_PREPARSED_DATA* data);
NTSTATUS HidP_GetCaps(PHIDP_PREPARSED_DATA data, HIDP_CAPS* caps);
BOOLEAN HidD_FreePreparsedData(PHIDP_PREPARSED_DATA data);
BOOLEAN HidD_GetNumInputBuffers(HANDLE device, ULONG* count);
BOOLEAN HidD_SetNumInputBuffers(HANDLE device, ULONG count);

// The four string calls turn the UTF-16 text the platform wrote into UTF-8 text in the same
// buffer, ending in a zero byte; every character survives (a text whose UTF-8 needs more than
// the buffer is cut after a whole character). Byte 0 of the buffer is 0 before the call, so a
// failed call leaves an empty text when nothing was written.
BOOLEAN HidD_GetManufacturerString(HANDLE device, void* buffer, ULONG bufferLength);
BOOLEAN HidD_GetProductString(HANDLE device, void* buffer, ULONG bufferLength);
BOOLEAN HidD_GetSerialNumberString(HANDLE device, void* buffer, ULONG bufferLength);
BOOLEAN HidD_GetIndexedString(HANDLE device, ULONG stringIndex, void* buffer, ULONG bufferLength);

BOOLEAN HidD_GetFeature(HANDLE device, void* report, ULONG reportLength);
BOOLEAN HidD_SetFeature(HANDLE device, void* report, ULONG reportLength);

CONFIGRET CM_Locate_DevNodeA(DEVINST* node, const char* deviceId, ULONG flags);
CONFIGRET CM_Get_Child(DEVINST* child, DEVINST node, ULONG flags);
CONFIGRET CM_Get_Sibling(DEVINST* sibling, DEVINST node, ULONG flags);
CONFIGRET CM_Get_Parent(DEVINST* parent, DEVINST node, ULONG flags);

BOOL SetupDiOpenDeviceInterfaceA(HDEVINFO set, const char* devicePath, DWORD flags,
                                 SP_DEVICE_INTERFACE_DATA* interfaceData);
BOOL SetupDiGetDeviceInterfaceDetailA(HDEVINFO set, SP_DEVICE_INTERFACE_DATA* interfaceData,
                                      SP_DEVICE_INTERFACE_DETAIL_DATA_A* detail, DWORD detailSize,
                                      DWORD* requiredSize, SP_DEVINFO_DATA* devInfo);
HDEVINFO SetupDiGetClassDevsA(const GUID* classGuid, const char* enumerator, HWND parent,
                              DWORD flags);
BOOL SetupDiEnumDeviceInterfaces(HDEVINFO set, SP_DEVINFO_DATA* devInfo, const GUID* classGuid,
                                 DWORD memberIndex, SP_DEVICE_INTERFACE_DATA* interfaceData);
BOOL SetupDiDestroyDeviceInfoList(HDEVINFO set);

} // namespace HidServices
