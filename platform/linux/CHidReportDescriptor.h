// SPDX-License-Identifier: GPL-3.0-or-later
// A HID report descriptor, parsed for what the HID class reports about a device: per
// top-level collection its usage and the largest input, output and feature report, counted as
// Windows counts them (bytes including one byte for the report ID, also when the device
// numbers no reports; 0 when there is no report of that kind).
//
// The descriptor comes from the device: every item is bounds-checked, and a descriptor that
// cannot be read to its end (truncated item, unbalanced collections or Push/Pop, report ID 0,
// a report longer than a 16-bit length can say, no top-level collection) is refused as a whole.
#pragma once

#include "platform/PlatformTypes.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// The capabilities of one top-level collection.
struct hid_collection_caps_t
{
    USHORT usagePage = 0;
    USHORT usage = 0;
    USHORT inputReportByteLength = 0;
    USHORT outputReportByteLength = 0;
    USHORT featureReportByteLength = 0;
};

class CHidReportDescriptor
{
public:
    enum report_kind_t
    {
        REPORT_INPUT,
        REPORT_OUTPUT,
        REPORT_FEATURE,
        REPORT_KIND_COUNT
    };

    // Longest descriptor accepted; the kernel's own limit is 4096 bytes.
    static constexpr std::size_t MAX_DESCRIPTOR_SIZE = 65536;
    static constexpr std::size_t MAX_GLOBAL_STACK_DEPTH = 32;
    static constexpr std::size_t MAX_COLLECTION_DEPTH = 255;

    // Parses the descriptor; false (and nothing known) when it is malformed.
    bool Parse(const std::uint8_t* data, std::size_t size);
    bool Parse(const std::vector<std::uint8_t>& bytes) { return Parse(bytes.data(), bytes.size()); }

    bool IsValid() const { return valid; }
    // In descriptor order.
    const std::vector<hid_collection_caps_t>& TopLevelCollections() const { return collections; }
    // The descriptor as one device, as a Linux hidraw node carries it: the usage of the first
    // top-level collection, and the largest report of each kind over all of them (reports are
    // grouped by report ID over the whole descriptor, as the kernel groups them).
    HIDP_CAPS Caps() const { return deviceCaps; }
    // Whether reports of that kind carry a report ID byte on the wire.
    bool IsNumbered(report_kind_t kind) const { return numbered[kind]; }

private:
    bool valid = false;
    std::vector<hid_collection_caps_t> collections;
    HIDP_CAPS deviceCaps{};
    bool numbered[REPORT_KIND_COUNT] = {false, false, false};
};
