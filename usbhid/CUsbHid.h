// SPDX-License-Identifier: GPL-3.0-or-later
// One opened HID device interface: its three handles, the overlapped records of the timed
// transfers, its report lengths and its setup record.
#pragma once

#include "platform/CAtomicScopedHandle.h"
#include "platform/CScopedHandle.h"
#include "platform/PlatformTypes.h"
#include "usbhid/UsbHidResult.h"

#include <QByteArray>
#include <QString>

class CUsbHid
{
public:
    CUsbHid();
    virtual ~CUsbHid();

    CUsbHid(const CUsbHid&) = delete;
    CUsbHid& operator=(const CUsbHid&) = delete;

    // USBHID_OK or USBHID_OPEN_FAILED; for a closed channel.
    int Open(const char* path, SP_DEVINFO_DATA devInfo);
    // Why the last Open failed: the platform's error of the step that failed (for example
    // ERROR_ACCESS_DENIED where the user may not use the device); ERROR_SUCCESS after an Open
    // that succeeded.
    DWORD GetOpenError() const { return openError; }
    // USBHID_OK, or USBHID_NOT_OPEN when already closed.
    int Close();
    bool IsOpen() const;

    // USBHID_OK when the interface of the open channel is present and active, else
    // USBHID_NOT_CONNECTED.
    int CheckPresent();
    int CheckInterfacePresent(const char* path);

    // Reopens on an arrival of the remembered interface, closes when it has gone.
    int OnDeviceChange(unsigned int eventType);

    // The node two levels above the interface's own node; 0 when either parent is unknown.
    DEVINST GetGrandparentDevNode();

    QString GetDevicePath() const { return devicePath; }
    QString GetLastDevicePath() const { return lastDevicePath; }
    const HIDP_CAPS& GetCaps() const { return caps; }
    const SP_DEVINFO_DATA& GetDevInfo() const { return devInfo; }

protected:
    // The new control handle, which the caller then owns; INVALID_HANDLE_VALUE on failure.
    HANDLE OpenControlHandle(const char* path);
    bool OpenIoHandles(const char* path);
    bool ReadCaps(HANDLE handle);
    // Called at the end of every successful Open, on the opening thread.
    virtual void OnOpened() {}

    QString devicePath;
    QString lastDevicePath;
    // The channel owns its handles: Close and the destructor close them on every path.
    CScopedHandle controlHandle;
    // The reader thread issues its reads on it while the GUI thread may close the channel.
    CAtomicScopedHandle readHandle;
    CScopedHandle writeHandle;
    OVERLAPPED readOverlapped;
    OVERLAPPED writeOverlapped;
    HIDP_CAPS caps;
    SP_DEVINFO_DATA devInfo;

private:
    // The events of the two overlapped records; they live as long as the channel.
    CScopedHandle readEvent;
    CScopedHandle writeEvent;
    // devicePath as the platform takes it, for the presence test made before every request.
    QByteArray devicePathBytes;
    // Whether the reference on the HID services was taken: only a reference taken is released.
    bool holdsServices = false;
    DWORD openError = ERROR_SUCCESS;
};
