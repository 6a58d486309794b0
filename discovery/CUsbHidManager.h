// SPDX-License-Identifier: GPL-3.0-or-later
// The list of present HID devices that match a filter, with claims between processes and a
// device-change service for a window.
#pragma once

#include "platform/PlatformTypes.h"
#include "usbhid/CUsbHidDeviceInfo.h"

#include <QString>
#include <cstdint>
#include <memory>
#include <vector>

class CUsbHid;
class CUsbHidDevice;

// The manager's match criteria, applied by CUsbHidEnum::MatchesFilter.
struct hid_filter_t
{
    std::uint16_t vendorId = 0;  // 0 = any
    std::uint16_t productId = 0; // 0 = any
    QString product;             // empty = any; else equal to the record's product, case included
    QString description;         // empty = any; else equal to the record's description
};

// An interface that matched the filter but could not be opened, and why. The device list
// leaves it out; the reason is kept for the caller to tell (access to the node missing, most
// often).
struct hid_open_failure_t
{
    QString devicePath;
    DWORD error = ERROR_SUCCESS; // the platform's error of the open that failed
    CUsbHidDeviceInfo info;      // read through a handle opened with access 0
};

// ClaimDevices policies for devices that cannot be claimed.
constexpr int CLAIM_KEEP_UNCLAIMED = 0;
constexpr int CLAIM_REMOVE_UNCLAIMED = 1;
constexpr int CLAIM_REMOVE_UNCLAIMED_AND_REST = 2;

class CUsbHidManager
{
public:
    // Indexes are 8-bit and callers read the low 8 bits of the counts, so a list or a device
    // never holds more than this many entries.
    static constexpr int MAX_ENTRY_COUNT = 255;

    CUsbHidManager();
    virtual ~CUsbHidManager();

    CUsbHidManager(const CUsbHidManager&) = delete;
    CUsbHidManager& operator=(const CUsbHidManager&) = delete;

    void SetFilter(std::uint16_t vendorId, std::uint16_t productId, const QString& product,
                   const QString& description);

    void RemoveAllDevices();
    // 0: done; 1: the HID interfaces cannot be listed (the list stays empty).
    int Rescan();

    int GetDeviceCount() const;
    // Borrowed: valid until the device is removed (every rescan removes them all).
    CUsbHidDevice* GetDevice(std::uint8_t index) const;
    int AddDevice();
    bool RemoveDevice(std::uint8_t index);
    // Takes the device out of the list; the caller owns it from then on. Null when index >= count.
    std::unique_ptr<CUsbHidDevice> TakeDevice(std::uint8_t index);
    bool MoveDevice(std::uint8_t from, std::uint8_t to);
    CUsbHidDevice* FindDevice(CUsbHid* channel) const;
    // The interfaces of the last Rescan that matched the filter but could not be opened, in
    // listing order.
    const std::vector<hid_open_failure_t>& GetOpenFailures() const { return openFailures; }
    void AddOpenFailure(const hid_open_failure_t& failure);

    int ClaimDevices(int wanted, int policy);
    // How many were removed; may exceed 255, as the list may.
    int RemoveDevicesClaimedElsewhere();
    int IsDeviceClaimedElsewhere(std::uint8_t index) const;

    int RegisterDeviceChangeNotification(HWND window);
    int UnregisterDeviceChangeNotification();
    // Called with the wParam and lParam of each device-change message of the registered window.
    int OnDeviceChange(WPARAM eventType, LPARAM data);

private:
    // Unregisters the registration it owns.
    struct notification_release_t
    {
        void operator()(HDEVNOTIFY registration) const;
    };

    void EraseDevice(int index);

    HWND recipientWindow = nullptr;
    std::unique_ptr<void, notification_release_t> notificationHandle;
    hid_filter_t filter;
    std::vector<std::unique_ptr<CUsbHidDevice>> devices;
    std::vector<hid_open_failure_t> openFailures;
    // Whether the constructor's reference on the HID services was granted: only a granted
    // reference may be dropped, or the destructor would take another holder's.
    bool holdsHidServices = false;
};
