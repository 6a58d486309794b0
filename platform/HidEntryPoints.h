// SPDX-License-Identifier: GPL-3.0-or-later
// The HID class, device-setup and configuration-manager entry points, listed once. Everything
// that names them is made from these lists: the PFN_ signatures below, the platform's
// declarations (ServiceEntryPoints.h) and its module table, the loader's pointers and guarded
// calls (usbhid/HidServices), and the tests' lists. Adding an entry point is one line in
// LX40_HID_ENTRY_POINTS plus its implementation in namespace ServiceEntryPoints.
#pragma once

#include "platform/PlatformTypes.h"

// LX40_HID_LIBRARIES(X) calls X(library) for each service library; its file is
// LX40_HID_LIBRARY_FILE(library), e.g. "hid.dll". The loader loads them in this order.
#define LX40_HID_LIBRARIES(X)                                                                      \
    X(hid)                                                                                         \
    X(cfgmgr32)                                                                                    \
    X(setupapi)

#define LX40_HID_LIBRARY_FILE(library) #library ".dll"

// How an entry point hands back its result, and so what a call without it leaves behind.
enum hid_result_t
{
    // In the return value: a call without the entry point returns `failure`.
    HID_RESULT_RETURNS,
    // Through its last parameter, a pointer (the return type is void): a call without the entry
    // point writes `failure` there, unless the pointer is null.
    HID_RESULT_WRITES,
    // UTF-16 text with a terminating zero unit, written into its last two parameters (buffer,
    // length in bytes); the return value says whether it was. A call without the entry point
    // returns `failure`.
    HID_RESULT_TEXT,
};

// LX40_HID_ENTRY_POINTS(X) calls, for each entry point,
//   X(library, result, type, name, (parameters), (arguments), failure)
// library    one of LX40_HID_LIBRARIES
// result     HID_RESULT_<result>: RETURNS, WRITES or TEXT
// type       the return type
// name       the entry point's name in its library, and the name of the calls made from it
// parameters the parameter list with names; arguments: the same names, to pass them on
// failure    what a caller gets when the entry point is missing (see hid_result_t); the last
//            error is then ERROR_PROC_NOT_FOUND
// clang-format off
#define LX40_HID_ENTRY_POINTS(X)                                                                   \
    X(hid, RETURNS, BOOLEAN, HidD_GetAttributes,                                                   \
      (HANDLE device, HIDD_ATTRIBUTES* attributes), (device, attributes), FALSE)                   \
    X(hid, WRITES, void, HidD_GetHidGuid, (GUID* guid), (guid), GUID{})                            \
    X(hid, RETURNS, BOOLEAN, HidD_GetPreparsedData,                                                \
      (HANDLE device, PHIDP_PREPARSED_DATA* data), (device, data), FALSE)                          \
    X(hid, RETURNS, NTSTATUS, HidP_GetCaps,                                                        \
      (PHIDP_PREPARSED_DATA data, HIDP_CAPS* caps), (data, caps),                                  \
      HIDP_STATUS_INVALID_PREPARSED_DATA)                                                          \
    X(hid, RETURNS, BOOLEAN, HidD_FreePreparsedData, (PHIDP_PREPARSED_DATA data), (data), FALSE)   \
    X(hid, RETURNS, BOOLEAN, HidD_GetNumInputBuffers,                                              \
      (HANDLE device, ULONG* count), (device, count), FALSE)                                       \
    X(hid, RETURNS, BOOLEAN, HidD_SetNumInputBuffers,                                              \
      (HANDLE device, ULONG count), (device, count), FALSE)                                        \
    X(hid, TEXT, BOOLEAN, HidD_GetManufacturerString,                                              \
      (HANDLE device, void* buffer, ULONG bufferLength), (device, buffer, bufferLength), FALSE)    \
    X(hid, TEXT, BOOLEAN, HidD_GetSerialNumberString,                                              \
      (HANDLE device, void* buffer, ULONG bufferLength), (device, buffer, bufferLength), FALSE)    \
    X(hid, TEXT, BOOLEAN, HidD_GetIndexedString,                                                   \
      (HANDLE device, ULONG stringIndex, void* buffer, ULONG bufferLength),                        \
      (device, stringIndex, buffer, bufferLength), FALSE)                                          \
    X(hid, TEXT, BOOLEAN, HidD_GetProductString,                                                   \
      (HANDLE device, void* buffer, ULONG bufferLength), (device, buffer, bufferLength), FALSE)    \
    X(hid, RETURNS, BOOLEAN, HidD_GetFeature,                                                      \
      (HANDLE device, void* report, ULONG reportLength), (device, report, reportLength), FALSE)    \
    X(hid, RETURNS, BOOLEAN, HidD_SetFeature,                                                      \
      (HANDLE device, void* report, ULONG reportLength), (device, report, reportLength), FALSE)    \
    /* Any CONFIGRET other than CR_SUCCESS means "no such node" to the callers. */                 \
    X(cfgmgr32, RETURNS, CONFIGRET, CM_Locate_DevNodeA,                                            \
      (DEVINST* node, const char* deviceId, ULONG flags), (node, deviceId, flags),                 \
      CR_NO_SUCH_DEVNODE)                                                                          \
    X(cfgmgr32, RETURNS, CONFIGRET, CM_Get_Child,                                                  \
      (DEVINST* child, DEVINST node, ULONG flags), (child, node, flags), CR_NO_SUCH_DEVNODE)       \
    X(cfgmgr32, RETURNS, CONFIGRET, CM_Get_Sibling,                                                \
      (DEVINST* sibling, DEVINST node, ULONG flags), (sibling, node, flags), CR_NO_SUCH_DEVNODE)   \
    X(cfgmgr32, RETURNS, CONFIGRET, CM_Get_Parent,                                                 \
      (DEVINST* parent, DEVINST node, ULONG flags), (parent, node, flags), CR_NO_SUCH_DEVNODE)     \
    X(setupapi, RETURNS, BOOL, SetupDiOpenDeviceInterfaceA,                                        \
      (HDEVINFO set, const char* devicePath, DWORD flags,                                          \
       SP_DEVICE_INTERFACE_DATA* interfaceData),                                                   \
      (set, devicePath, flags, interfaceData), FALSE)                                              \
    X(setupapi, RETURNS, BOOL, SetupDiGetDeviceInterfaceDetailA,                                   \
      (HDEVINFO set, SP_DEVICE_INTERFACE_DATA* interfaceData,                                      \
       SP_DEVICE_INTERFACE_DETAIL_DATA_A* detail, DWORD detailSize, DWORD* requiredSize,           \
       SP_DEVINFO_DATA* deviceData),                                                               \
      (set, interfaceData, detail, detailSize, requiredSize, deviceData), FALSE)                   \
    X(setupapi, RETURNS, HDEVINFO, SetupDiGetClassDevsA,                                           \
      (const GUID* classGuid, const char* enumerator, HWND window, DWORD flags),                   \
      (classGuid, enumerator, window, flags), INVALID_HANDLE_VALUE)                                \
    X(setupapi, RETURNS, BOOL, SetupDiEnumDeviceInterfaces,                                        \
      (HDEVINFO set, SP_DEVINFO_DATA* deviceData, const GUID* interfaceClassGuid,                  \
       DWORD memberIndex, SP_DEVICE_INTERFACE_DATA* interfaceData),                                \
      (set, deviceData, interfaceClassGuid, memberIndex, interfaceData), FALSE)                    \
    X(setupapi, RETURNS, BOOL, SetupDiDestroyDeviceInfoList, (HDEVINFO set), (set), FALSE)
// clang-format on

// The signatures, as GetProcAddress's callers cast the FARPROC it gives.
#define LX40_HID_PFN_TYPE(library, result, type, name, parameters, arguments, failure)             \
    using PFN_##name = type(WINAPI*) parameters;
LX40_HID_ENTRY_POINTS(LX40_HID_PFN_TYPE)
#undef LX40_HID_PFN_TYPE
