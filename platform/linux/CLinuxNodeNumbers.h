// SPDX-License-Identifier: GPL-3.0-or-later
// System-wide identities of the sysfs devices on the way from a HID device up to
// /sys/devices, as the Linux host reports them to the device tree. The numbers come from what
// the kernel itself hands out and never gives to two devices present at once, so that every
// process numbers one device alike, whatever it saw first:
// - a HID device: the sequence number of its name (BBBB:VVVV:PPPP.NNNN), never reused within a
//   boot;
// - a USB device: its bus and device number (BUSNUM, DEVNUM), which a replug renews;
// - a USB interface: its device's bus and device number and its interface number.
// Other devices (PCI, hubs' controllers, the uhid misc device, ...) are named by their sysfs
// path alone; only the walk's order depends on them.
//
// A HID device without a USB interface and device above it (uhid, Bluetooth, I2C) hangs under
// a node that all such devices share (the uhid misc device, the Bluetooth adapter, the I2C
// bus). It is its own physical device: it gets an interface node and a device node of its own
// between it and that parent, numbered by its sequence number, so that no two of them share a
// grandparent.
//
// Numbers have a kind in bits 28 to 30 and stay below CDeviceTree::DERIVED_NUMBER_BIT; a node
// whose identifiers do not fit is numbered by the tree from its key.
#pragma once

#include "platform/CDeviceHost.h"

#include <string>
#include <vector>

// What the host reads of one sysfs device.
struct linux_sysfs_node_t
{
    std::string syspath;
    std::string subsystem;
    std::string devtype;
    std::string busnum; // BUSNUM and DEVNUM of a USB device's uevent, decimal
    std::string devnum;
};

class CLinuxNodeNumbers
{
public:
    static constexpr DEVINST KIND_SHIFT = 28;
    static constexpr DEVINST VALUE_MASK = (1u << KIND_SHIFT) - 1;
    static constexpr DEVINST KIND_HID = 1u << KIND_SHIFT;
    static constexpr DEVINST KIND_USB_DEVICE = 2u << KIND_SHIFT;
    static constexpr DEVINST KIND_USB_INTERFACE = 3u << KIND_SHIFT;
    static constexpr DEVINST KIND_OWN_DEVICE = 4u << KIND_SHIFT;
    static constexpr DEVINST KIND_OWN_INTERFACE = 5u << KIND_SHIFT;

    // The branch of a HID device for the tree: chain[0] is the HID device, then its ancestors
    // up to (not including) /sys/devices.
    static std::vector<host_node_t> Branch(const std::vector<linux_sysfs_node_t>& chain);

    // The sequence number in a HID device's name; false when the name has none.
    static bool HidSequence(const std::string& name, unsigned long& sequence);
    // The last component of a path.
    static std::string BaseName(const std::string& path);
};
