// Signatures of the 22 HID, device-setup and configuration-manager entry points, as resolved
// by GetProcAddress from the libraries "hid.dll", "setupapi.dll" and "cfgmgr32.dll".
#pragma once

#include "platform/PlatformTypes.h"

using PFN_HidD_GetAttributes = BOOLEAN (*)(HANDLE, HIDD_ATTRIBUTES*);
using PFN_HidD_GetHidGuid = void (*)(GUID*);
using PFN_HidD_GetPreparsedData = BOOLEAN (*)(HANDLE, PHIDP_PREPARSED_DATA*);
using PFN_HidP_GetCaps = NTSTATUS (*)(PHIDP_PREPARSED_DATA, HIDP_CAPS*);
using PFN_HidD_FreePreparsedData = BOOLEAN (*)(PHIDP_PREPARSED_DATA);
using PFN_HidD_GetNumInputBuffers = BOOLEAN (*)(HANDLE, ULONG*);
using PFN_HidD_SetNumInputBuffers = BOOLEAN (*)(HANDLE, ULONG);
// The string entry points write UTF-16 text with a terminating zero unit into the buffer;
// bufferLength is in bytes.
using PFN_HidD_GetManufacturerString = BOOLEAN (*)(HANDLE, void*, ULONG);
using PFN_HidD_GetSerialNumberString = BOOLEAN (*)(HANDLE, void*, ULONG);
using PFN_HidD_GetIndexedString = BOOLEAN (*)(HANDLE, ULONG stringIndex, void*, ULONG);
using PFN_HidD_GetProductString = BOOLEAN (*)(HANDLE, void*, ULONG);
using PFN_HidD_GetFeature = BOOLEAN (*)(HANDLE, void*, ULONG);
using PFN_HidD_SetFeature = BOOLEAN (*)(HANDLE, void*, ULONG);

using PFN_CM_Locate_DevNodeA = CONFIGRET (*)(DEVINST*, const char* deviceId, ULONG flags);
using PFN_CM_Get_Child = CONFIGRET (*)(DEVINST*, DEVINST, ULONG);
using PFN_CM_Get_Sibling = CONFIGRET (*)(DEVINST*, DEVINST, ULONG);
using PFN_CM_Get_Parent = CONFIGRET (*)(DEVINST*, DEVINST, ULONG);

using PFN_SetupDiOpenDeviceInterfaceA = BOOL (*)(HDEVINFO, const char* devicePath, DWORD flags,
                                                 SP_DEVICE_INTERFACE_DATA*);
using PFN_SetupDiGetDeviceInterfaceDetailA = BOOL (*)(HDEVINFO, SP_DEVICE_INTERFACE_DATA*,
                                                      SP_DEVICE_INTERFACE_DETAIL_DATA_A*,
                                                      DWORD detailSize, DWORD* requiredSize,
                                                      SP_DEVINFO_DATA*);
using PFN_SetupDiGetClassDevsA = HDEVINFO (*)(const GUID*, const char* enumerator, HWND,
                                              DWORD flags);
using PFN_SetupDiEnumDeviceInterfaces = BOOL (*)(HDEVINFO, SP_DEVINFO_DATA*, const GUID*,
                                                 DWORD memberIndex, SP_DEVICE_INTERFACE_DATA*);
using PFN_SetupDiDestroyDeviceInfoList = BOOL (*)(HDEVINFO);
