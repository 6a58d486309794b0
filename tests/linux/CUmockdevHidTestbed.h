// SPDX-License-Identifier: GPL-3.0-or-later
// A umockdev testbed with emulated USB HID devices: the sysfs tree a real kernel builds (USB
// device -> USB interface -> HID device -> hidraw node), the uevents, and for each hidraw node
// a CUmockdevHidDevice that behaves as hidraw towards its reader. Also HID devices without a
// USB parent, as uhid makes them. Unplug hangs the nodes up and removes the devices; a
// replugged device gets a new HID device name and USB device number, as from the kernel, and
// new hidraw numbers, as umockdev cannot reuse a node in one testbed (the kernel would).
//
// Only one testbed may be active in a process at a time. The process must run under
// umockdev's preload (umockdev-wrapper); InMockEnvironment tells whether it does.
#pragma once

#include "tests/linux/CUmockdevHidDevice.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct umockdev_hid_interface_t
{
    std::uint8_t interfaceNumber = 0;
    std::vector<std::uint8_t> reportDescriptor;
    bool descriptorInSysfs = true; // false: only HIDIOCGRDESC on the node gives it
    bool numbered = false;         // input reports carry a report ID
    std::string interfaceString;   // empty: none
    std::uint8_t iInterface = 0;
};

struct umockdev_usb_device_t
{
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    std::uint16_t bcdDevice = 0x0100;
    std::string manufacturer; // empty: the device has no such string (no sysfs attribute)
    std::string product;
    std::string serial;
    std::uint8_t iManufacturer = 1;
    std::uint8_t iProduct = 2;
    std::uint8_t iSerialNumber = 3;
    std::string configurationString;
    std::uint8_t iConfiguration = 0;
    std::vector<umockdev_hid_interface_t> interfaces;
    // The device number the kernel gives on bus 1; 0: the next one, as a plug-in gets it.
    unsigned devnum = 0;
};

// A HID device over Bluetooth (classic, hidp), behind a USB dongle.
struct umockdev_bluetooth_hid_t
{
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    std::string name;    // HID_NAME
    std::string address; // HID_UNIQ: the device's Bluetooth address
    std::vector<std::uint8_t> reportDescriptor;
    bool numbered = false;
};

class CUmockdevHidTestbed
{
public:
    CUmockdevHidTestbed();
    ~CUmockdevHidTestbed();
    CUmockdevHidTestbed(const CUmockdevHidTestbed&) = delete;
    CUmockdevHidTestbed& operator=(const CUmockdevHidTestbed&) = delete;

    // True when the process runs under umockdev's preload; a test exits 77 (skip) otherwise.
    bool InMockEnvironment() const;

    // Plugs a USB device into a port of the root hub ("1-<port>"); returns its HID interfaces
    // in interface order, or nothing when the testbed refused the records.
    std::vector<std::shared_ptr<CUmockdevHidDevice>>
    AddUsbDevice(const umockdev_usb_device_t& device, int port);
    // A HID device with no USB parent, as uhid (and Bluetooth) make them.
    std::shared_ptr<CUmockdevHidDevice>
    AddUhidDevice(std::uint16_t vendorId, std::uint16_t productId, const std::string& name,
                  const std::string& unique, const std::vector<std::uint8_t>& descriptor,
                  bool numbered);

    // A HID device connected over Bluetooth to the adapter hci0 of a USB dongle plugged into
    // the port: USB device -> USB interface -> hci0 -> connection hci0:N -> HID device (bus
    // 0005) -> hidraw node. Unplugged with UnplugBluetoothDevice or UnplugAll.
    std::shared_ptr<CUmockdevHidDevice> AddBluetoothDevice(const umockdev_usb_device_t& dongle,
                                                           int port,
                                                           const umockdev_bluetooth_hid_t& device);

    // Unplugs the USB device at the port: "remove" uevents from the hidraw nodes up, hang-up of
    // its nodes, removal from sysfs.
    void UnplugUsbDevice(int port);
    void UnplugUhidDevice(const std::shared_ptr<CUmockdevHidDevice>& device);
    // Takes the Bluetooth device away, and its dongle with it.
    void UnplugBluetoothDevice(const std::shared_ptr<CUmockdevHidDevice>& device);
    // Unplugs every device still plugged in. A testbed costs umockdev about 0.2 s to tear
    // down, so a test may keep one for all its cases and start each case from an empty one.
    void UnplugAll();

    // The sequence number of the next HID device's name (BBBB:VVVV:PPPP.NNNN), as the kernel
    // counts them over every bus; by default 1, 2, 3, ... in plug order.
    void SetNextHidSequence(unsigned sequence);

    // Sends a uevent ("add", "remove", "change") for a device without changing sysfs.
    void SendUevent(const std::string& syspath, const char* action);

    // sysfs paths as libudev gives them ("/sys/devices/...").
    static std::string UsbDeviceSyspath(int port);
    static std::string UsbInterfaceSyspath(int port, int interfaceNumber);
    static std::string RootHubSyspath();

    // The USB descriptors sysfs keeps for a device (device descriptor, configuration,
    // interfaces), as a device with these strings would have them.
    static std::vector<std::uint8_t> UsbDescriptors(const umockdev_usb_device_t& device);

private:
    std::shared_ptr<CUmockdevHidDevice> AddHidraw(const std::string& hidDevpath,
                                                  const umockdev_hid_identity_t& identity);
    void Unplug(const std::vector<std::string>& devpathsLeafFirst);
    void RemovePtyLink(const std::shared_ptr<CUmockdevHidDevice>& device);

    struct Private;
    std::unique_ptr<Private> d;
};
