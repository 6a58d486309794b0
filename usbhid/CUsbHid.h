// One opened HID device interface: its three handles, the overlapped records of the timed
// transfers, its report lengths and its setup record.
#pragma once

#include "platform/PlatformTypes.h"
#include "usbhid/UsbHidResult.h"

#include <QString>

#include <atomic>

class CUsbHid
{
public:
    CUsbHid();
    virtual ~CUsbHid();

    CUsbHid(const CUsbHid&) = delete;
    CUsbHid& operator=(const CUsbHid&) = delete;

    // USBHID_OK or USBHID_OPEN_FAILED; for a closed channel.
    int Open(const char* path, SP_DEVINFO_DATA devInfo);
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
    HANDLE OpenControlHandle(const char* path);
    bool OpenIoHandles(const char* path);
    bool ReadCaps(HANDLE handle);

    QString devicePath;
    QString lastDevicePath;
    HANDLE controlHandle;
    // Atomic: the reader thread issues its reads on it while another thread may close the
    // channel.
    std::atomic<HANDLE> readHandle;
    HANDLE writeHandle;
    OVERLAPPED readOverlapped;
    OVERLAPPED writeOverlapped;
    HIDP_CAPS caps;
    SP_DEVINFO_DATA devInfo;
};
