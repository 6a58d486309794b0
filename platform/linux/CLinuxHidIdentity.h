// SPDX-License-Identifier: GPL-3.0-or-later
// What the Linux host tells about one HID interface without talking to the device: vendor,
// product and version, the strings, and the report descriptor with the capabilities parsed
// from it. Read from sysfs once, when the host's table takes the interface in (its scan or the
// arrival), and copied into every file opened on it, so that it stays available after the
// device has gone (its sysfs entries go with it).
//
// Sources: the USB device whose interface the HID device is (idVendor, idProduct, bcdDevice,
// manufacturer, product, serial); for every other HID device (uhid, Bluetooth, I2C, also when a
// USB device sits further up, as a Bluetooth dongle does) its own HID_ID, HID_NAME and HID_UNIQ.
// Linux cannot fetch a string descriptor by index without claiming the USB device, so an indexed
// string is given only where sysfs holds that string's text: the device descriptor's iManufacturer,
// iProduct and iSerialNumber, the active configuration's iConfiguration and the HID interface's
// iInterface, matched by index from the raw descriptors that sysfs keeps. Any other index fails.
#pragma once

#include "platform/CDeviceHost.h"
#include "platform/linux/CHidReportDescriptor.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct udev_device;

class CLinuxHidIdentity
{
public:
    // Reads everything from the HID device (SUBSYSTEM=hid) of a hidraw node. False when it is
    // not one (no HID_ID).
    bool Read(udev_device* hidDevice);
    // Takes a report descriptor read another way (HIDIOCGRDESC) when sysfs had none.
    void SetReportDescriptor(const std::vector<std::uint8_t>& bytes);

    USHORT VendorId() const { return vendorId; }
    USHORT ProductId() const { return productId; }
    USHORT VersionNumber() const { return versionNumber; }
    bool HasReportDescriptor() const { return descriptorRead; }
    const CHidReportDescriptor& ReportDescriptor() const { return descriptor; }

    // ERROR_SUCCESS and the text, or ERROR_GEN_FAILURE when the device has no such string (or
    // Linux cannot read it).
    DWORD GetString(host_string_t which, ULONG index, std::u16string& text) const;

    // UTF-8 as sysfs gives it to UTF-16; malformed sequences become U+FFFD.
    static std::u16string Utf8ToUtf16(const std::string& text);
    // Reads a whole sysfs file (binary attributes such as report_descriptor), at most maxBytes.
    static bool ReadFile(const std::string& path, std::size_t maxBytes,
                         std::vector<std::uint8_t>& bytes);

private:
    void ReadUsbStrings(udev_device* usbDevice, udev_device* usbInterface);

    USHORT vendorId = 0;
    USHORT productId = 0;
    USHORT versionNumber = 0;
    bool descriptorRead = false;
    CHidReportDescriptor descriptor;
    std::map<host_string_t, std::u16string> strings; // absent: the device has none
    std::map<ULONG, std::u16string> indexedStrings;
};
