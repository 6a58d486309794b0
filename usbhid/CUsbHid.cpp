// SPDX-License-Identifier: GPL-3.0-or-later
#include "usbhid/CUsbHid.h"

#include "platform/PlatformApi.h"
#include "usbhid/CUsbHidInterfaceSet.h"
#include "usbhid/HidServicesLoader.h"

namespace {

constexpr DWORD SHARE_READ_WRITE = FILE_SHARE_READ | FILE_SHARE_WRITE;
constexpr ULONG INPUT_BUFFER_COUNTS[] = {200, 128, 64};
constexpr DWORD ARRIVAL_EVENT = 0x8000; // DBT_DEVICEARRIVAL

// The error a failed call left, or fallback where it left none.
DWORD LastErrorOr(DWORD fallback)
{
    const DWORD error = GetLastError();
    return error != ERROR_SUCCESS ? error : fallback;
}

} // namespace

CUsbHid::CUsbHid()
    : readOverlapped{}, writeOverlapped{}, caps{}, devInfo{},
      readEvent(CreateEventA(nullptr, TRUE, TRUE, nullptr)),
      writeEvent(CreateEventA(nullptr, TRUE, TRUE, nullptr))
{
    readOverlapped.hEvent = readEvent.Get();
    writeOverlapped.hEvent = writeEvent.Get();
    // Without the services every operation that needs them fails, and none calls a missing
    // entry point. A failed load took no reference, so the destructor must not drop one: it
    // would be another holder's.
    holdsServices = LoadHidServices();
}

CUsbHid::~CUsbHid()
{
    Close();
    readEvent.Reset();
    writeEvent.Reset();
    if (holdsServices)
        ReleaseHidServices();
}

int CUsbHid::Open(const char* path, SP_DEVINFO_DATA newDevInfo)
{
    // An open channel is never opened over: its handles would be lost.
    if (!path || IsOpen())
        return USBHID_OPEN_FAILED;

    // The capabilities are read while opening; a failed open keeps those of the last device.
    const HIDP_CAPS previousCaps = caps;
    CScopedHandle control(OpenControlHandle(path));
    if (!control || !OpenIoHandles(path)) {
        caps = previousCaps;
        return USBHID_OPEN_FAILED;
    }
    openError = ERROR_SUCCESS;

    devicePath = QString::fromLatin1(path);
    devicePathBytes = QByteArray(path);
    lastDevicePath = devicePath;
    controlHandle = std::move(control);
    devInfo = newDevInfo;

    // A larger input queue where the driver accepts one; otherwise it keeps its own.
    for (const ULONG count : INPUT_BUFFER_COUNTS) {
        if (HidServices::HidD_SetNumInputBuffers(controlHandle.Get(), count))
            break;
    }
    OnOpened();
    return USBHID_OK;
}

HANDLE CUsbHid::OpenControlHandle(const char* path)
{
    CScopedHandle handle(CreateFileA(path, GENERIC_READ | GENERIC_WRITE, SHARE_READ_WRITE, nullptr,
                                     OPEN_EXISTING, 0, nullptr));
    if (!handle) {
        // Access 0 still allows the HID class requests (capabilities, strings, features).
        handle.Reset(CreateFileA(path, 0, SHARE_READ_WRITE, nullptr, OPEN_EXISTING, 0, nullptr));
        if (!handle) {
            openError = LastErrorOr(ERROR_GEN_FAILURE);
            return INVALID_HANDLE_VALUE;
        }
    }
    Sleep(0);
    if (!ReadCaps(handle.Get())) {
        openError = LastErrorOr(ERROR_GEN_FAILURE);
        return INVALID_HANDLE_VALUE;
    }
    return handle.Release();
}

bool CUsbHid::OpenIoHandles(const char* path)
{
    CScopedHandle reader(CreateFileA(path, GENERIC_READ, SHARE_READ_WRITE, nullptr, OPEN_EXISTING,
                                     FILE_FLAG_OVERLAPPED, nullptr));
    if (!reader) {
        openError = LastErrorOr(ERROR_GEN_FAILURE);
        return false;
    }
    CScopedHandle writer(CreateFileA(path, GENERIC_WRITE, SHARE_READ_WRITE, nullptr, OPEN_EXISTING,
                                     FILE_FLAG_OVERLAPPED, nullptr));
    if (!writer) {
        openError = LastErrorOr(ERROR_GEN_FAILURE);
        return false;
    }
    readHandle.Reset(reader.Release());
    writeHandle = std::move(writer);
    return true;
}

bool CUsbHid::ReadCaps(HANDLE handle)
{
    PHIDP_PREPARSED_DATA data = nullptr;
    if (!HidServices::HidD_GetPreparsedData(handle, &data))
        return false;
    HidServices::HidP_GetCaps(data, &caps);
    HidServices::HidD_FreePreparsedData(data);
    return true;
}

int CUsbHid::Close()
{
    if (!IsOpen())
        return USBHID_NOT_OPEN;

    controlHandle.Reset();
    // Taken out before it is closed: the reader thread either loaded it before (its read is
    // then ended by the close) or finds no handle, never a handle that is going away.
    readHandle.Reset();
    writeHandle.Reset();
    devicePath.clear();
    devicePathBytes.clear();
    return USBHID_OK;
}

bool CUsbHid::IsOpen() const
{
    return controlHandle.IsValid();
}

int CUsbHid::CheckPresent()
{
    return CheckInterfacePresent(devicePathBytes.constData());
}

int CUsbHid::CheckInterfacePresent(const char* path)
{
    // Looked for among the interfaces listed now; a failure to list counts as absent.
    CUsbHidInterfaceSet present;
    return present.HasActive(path) ? USBHID_OK : USBHID_NOT_CONNECTED;
}

int CUsbHid::OnDeviceChange(unsigned int eventType)
{
    if (eventType == ARRIVAL_EVENT) {
        if (IsOpen())
            return USBHID_NOT_CONCERNED;
        const QByteArray path = lastDevicePath.toLatin1();
        if (CheckInterfacePresent(path.constData()) != USBHID_OK)
            return USBHID_RESCAN_NEEDED;
        const int result = Open(path.constData(), devInfo);
        return result == USBHID_OK ? USBHID_REOPENED : result;
    }

    // Any other event may be a removal.
    if (CheckPresent() != USBHID_NOT_CONNECTED)
        return USBHID_NOT_CONCERNED;
    if (!IsOpen())
        return USBHID_NOT_OPEN;
    Close();
    return USBHID_NOT_CONNECTED;
}

DEVINST CUsbHid::GetGrandparentDevNode()
{
    DEVINST parent = 0;
    if (HidServices::CM_Get_Parent(&parent, devInfo.DevInst, 0) != CR_SUCCESS)
        return 0;
    DEVINST grandparent = 0;
    if (HidServices::CM_Get_Parent(&grandparent, parent, 0) != CR_SUCCESS)
        return 0;
    return grandparent;
}
