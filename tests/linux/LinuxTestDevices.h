// SPDX-License-Identifier: GPL-3.0-or-later
// Devices for the Linux host's tests: the LX-40 as it presents itself over USB, and devices of
// other vendors around it (report descriptors of real devices), plus the main function that
// skips a test outside umockdev's preload.
#pragma once

#include "tests/common/DisplayInterfaceConfig.h"
#include "tests/linux/CUmockdevHidTestbed.h"

#include <QCoreApplication>
#include <QtTest>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace lx40test {

// Hex digits to bytes; blanks between bytes are allowed.
inline std::vector<std::uint8_t> FromHex(const std::string& hex)
{
    std::string digits;
    for (char c : hex) {
        if (c != ' ')
            digits.push_back(c);
    }
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i + 1 < digits.size(); i += 2)
        bytes.push_back(static_cast<std::uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
    return bytes;
}

// Vendor page 0xFF00, one collection, 64-byte input and output reports, no report IDs.
inline std::vector<std::uint8_t> Lx40ReportDescriptor()
{
    return FromHex("0600ff 0901 a101 1500 26ff00 7508 9540 0901 8102 0901 9102 c0");
}

inline umockdev_usb_device_t Lx40UsbDevice()
{
    umockdev_usb_device_t device;
    device.vendorId = DISPLAY_VENDOR_ID;
    device.productId = DISPLAY_PRODUCT_ID;
    device.bcdDevice = 0x0102;
    device.manufacturer = "Lumora";
    device.product = "LX-40";
    device.serial = "LX40-000123";
    device.iManufacturer = 1;
    device.iProduct = 2;
    device.iSerialNumber = 3;
    device.configurationString = "Bus powered";
    device.iConfiguration = 4;
    umockdev_hid_interface_t hid;
    hid.interfaceNumber = 0;
    hid.reportDescriptor = Lx40ReportDescriptor();
    hid.interfaceString = "LX-40 Control";
    hid.iInterface = 5;
    device.interfaces.push_back(hid);
    return device;
}

// A device that numbers its reports: input 1 (8 bytes) and 2 (16 bytes), output 3 (4 bytes),
// feature 4 (6 bytes). Caps: input 17, output 5, feature 7.
inline std::vector<std::uint8_t> NumberedReportDescriptor()
{
    return FromHex("0600ff 0901 a101 1500 26ff00 7508"
                   "8501 0901 9508 8102"
                   "8502 0901 9510 8102"
                   "8503 0901 9504 9102"
                   "8504 0901 9506 b102"
                   "c0");
}

inline umockdev_usb_device_t NumberedUsbDevice()
{
    umockdev_usb_device_t device;
    device.vendorId = 0x1209;
    device.productId = 0x0001;
    device.manufacturer = "Test Works";
    device.product = "Numbered";
    umockdev_hid_interface_t hid;
    hid.reportDescriptor = NumberedReportDescriptor();
    hid.numbered = true;
    device.interfaces.push_back(hid);
    return device;
}

// A Logitech receiver with two HID interfaces (keyboard without report IDs, mouse with ID 2):
// descriptors of a real 046D:C534. Caps: keyboard 9/2/0, mouse 8/0/0.
inline umockdev_usb_device_t LogitechReceiver()
{
    umockdev_usb_device_t device;
    device.vendorId = 0x046D;
    device.productId = 0xC534;
    device.bcdDevice = 0x2901;
    device.manufacturer = "Logitech";
    device.product = "USB Receiver";
    umockdev_hid_interface_t keyboard;
    keyboard.interfaceNumber = 0;
    keyboard.reportDescriptor =
        FromHex("05010906a101050719e029e71500250175019508810281039505050819012905910295017503910195"
                "067508150026a400050719002aa4008100c0");
    umockdev_hid_interface_t mouse;
    mouse.interfaceNumber = 1;
    mouse.numbered = true;
    mouse.reportDescriptor = FromHex(
        "05010902a10185020901a1000509190129101500250195107501810205011601f826ff07750c95020930"
        "093181061581257f7508950109388106050c0a380295018106c0c0");
    device.interfaces = {keyboard, mouse};
    return device;
}

// A Razer mouse (1532:00A3, real descriptor, no report IDs, a 90-byte constant feature).
// Caps: 9/0/91.
inline umockdev_usb_device_t RazerMouse()
{
    umockdev_usb_device_t device;
    device.vendorId = 0x1532;
    device.productId = 0x00A3;
    device.manufacturer = "Razer";
    device.product = "Razer Mouse";
    umockdev_hid_interface_t hid;
    hid.reportDescriptor = FromHex(
        "05010902a1010901a100050919012905150025017501950581027501950381030600ff0940750895021581"
        "257f8102050109381581257f7508950181060930093116008026ff7f751095028106c00600ff09021500"
        "25017508955ab101c0");
    device.interfaces.push_back(hid);
    return device;
}

} // namespace lx40test

namespace lx40test {

// Whether the test runs under umockdev's preload; says why it is skipped when it does not.
inline bool UnderUmockdevPreload()
{
    CUmockdevHidTestbed probe;
    if (probe.InMockEnvironment())
        return true;
    std::fprintf(stderr, "SKIP: not under umockdev's preload; run it through umockdev-wrapper\n");
    return false;
}

} // namespace lx40test

// main() of a test that needs umockdev's preload: exit 77 (CTest: skipped) without it.
#define LX40_UMOCKDEV_TEST_MAIN(TestObject)                                                        \
    int main(int argc, char** argv)                                                                \
    {                                                                                              \
        QCoreApplication app(argc, argv);                                                          \
        if (!lx40test::UnderUmockdevPreload())                                                     \
            return 77;                                                                             \
        TestObject test;                                                                           \
        return QTest::qExec(&test, argc, argv);                                                    \
    }
