#include "usbhid/CUsbHid.h"

#include "platform/PlatformApi.h"
#include "usbhid/HidServices.h"

namespace {

constexpr DWORD SHARE_READ_WRITE = FILE_SHARE_READ | FILE_SHARE_WRITE;
constexpr ULONG INPUT_BUFFER_COUNTS[] = {200, 128, 64};
constexpr DWORD ARRIVAL_EVENT = 0x8000; // DBT_DEVICEARRIVAL

} // namespace

CUsbHid::CUsbHid()
    : controlHandle(INVALID_HANDLE_VALUE), readHandle(INVALID_HANDLE_VALUE),
      writeHandle(INVALID_HANDLE_VALUE), readOverlapped{}, writeOverlapped{}, caps{}, devInfo{}
{
    readOverlapped.hEvent = CreateEventA(nullptr, TRUE, TRUE, nullptr);
    writeOverlapped.hEvent = CreateEventA(nullptr, TRUE, TRUE, nullptr);
    // The result is not examined: without the services every operation that needs them fails,
    // and none calls a missing entry point.
    LoadHidServices();
}

CUsbHid::~CUsbHid()
{
    Close();
    if (readOverlapped.hEvent)
        CloseHandle(readOverlapped.hEvent);
    if (writeOverlapped.hEvent)
        CloseHandle(writeOverlapped.hEvent);
    ReleaseHidServices();
}

int CUsbHid::Open(const char* path, SP_DEVINFO_DATA newDevInfo)
{
    // An open channel is never opened over: its handles would be lost.
    if (!path || IsOpen())
        return USBHID_OPEN_FAILED;

    // The capabilities are read while opening; a failed open keeps those of the last device.
    const HIDP_CAPS previousCaps = caps;
    const HANDLE handle = OpenControlHandle(path);
    if (handle == INVALID_HANDLE_VALUE) {
        caps = previousCaps;
        return USBHID_OPEN_FAILED;
    }
    if (!OpenIoHandles(path)) {
        CloseHandle(handle);
        caps = previousCaps;
        return USBHID_OPEN_FAILED;
    }

    devicePath = QString::fromLatin1(path);
    lastDevicePath = devicePath;
    controlHandle = handle;
    devInfo = newDevInfo;

    // A larger input queue where the driver accepts one; otherwise it keeps its own.
    for (const ULONG count : INPUT_BUFFER_COUNTS) {
        if (HidServices::HidD_SetNumInputBuffers(controlHandle, count))
            break;
    }
    return USBHID_OK;
}

HANDLE CUsbHid::OpenControlHandle(const char* path)
{
    HANDLE handle = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, SHARE_READ_WRITE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        // Access 0 still allows the HID class requests (capabilities, strings, features).
        handle = CreateFileA(path, 0, SHARE_READ_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
        if (handle == INVALID_HANDLE_VALUE)
            return INVALID_HANDLE_VALUE;
    }
    Sleep(0);
    if (!ReadCaps(handle)) {
        CloseHandle(handle);
        return INVALID_HANDLE_VALUE;
    }
    return handle;
}

bool CUsbHid::OpenIoHandles(const char* path)
{
    const HANDLE reader = CreateFileA(path, GENERIC_READ, SHARE_READ_WRITE, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_OVERLAPPED, nullptr);
    if (reader == INVALID_HANDLE_VALUE)
        return false;
    const HANDLE writer = CreateFileA(path, GENERIC_WRITE, SHARE_READ_WRITE, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_OVERLAPPED, nullptr);
    if (writer == INVALID_HANDLE_VALUE) {
        CloseHandle(reader);
        return false;
    }
    readHandle = reader;
    writeHandle = writer;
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
    if (controlHandle == INVALID_HANDLE_VALUE)
        return USBHID_NOT_OPEN;

    CloseHandle(controlHandle);
    controlHandle = INVALID_HANDLE_VALUE;
    // Invalidated before it is closed, so that the reader thread does not issue its next read
    // on a handle that is going away.
    const HANDLE reader = readHandle.exchange(INVALID_HANDLE_VALUE);
    if (reader != INVALID_HANDLE_VALUE)
        CloseHandle(reader);
    if (writeHandle != INVALID_HANDLE_VALUE)
        CloseHandle(writeHandle);
    writeHandle = INVALID_HANDLE_VALUE;
    devicePath.clear();
    return USBHID_OK;
}

bool CUsbHid::IsOpen() const
{
    return controlHandle != INVALID_HANDLE_VALUE;
}

int CUsbHid::CheckPresent()
{
    return CheckInterfacePresent(devicePath.toLatin1().constData());
}

int CUsbHid::CheckInterfacePresent(const char* path)
{
    GUID hidGuid{};
    HidServices::HidD_GetHidGuid(&hidGuid);
    const HDEVINFO set = HidServices::SetupDiGetClassDevsA(&hidGuid, nullptr, nullptr,
                                                           DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (set == INVALID_HANDLE_VALUE || set == nullptr)
        return USBHID_NOT_CONNECTED;

    SP_DEVICE_INTERFACE_DATA interfaceData{};
    interfaceData.cbSize = sizeof interfaceData;
    const bool found =
        path && HidServices::SetupDiOpenDeviceInterfaceA(set, path, 0, &interfaceData);
    HidServices::SetupDiDestroyDeviceInfoList(set);

    if (found && (interfaceData.Flags & SPINT_ACTIVE))
        return USBHID_OK;
    return USBHID_NOT_CONNECTED;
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
