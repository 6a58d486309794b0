// SPDX-License-Identifier: GPL-3.0-or-later
// The Linux host's report descriptor parser: any bytes a device (or a sysfs file) may hold.
// A descriptor is accepted or refused as a whole; an accepted one has its collections and
// lengths that the largest-report rule allows, and parsing is repeatable on the same object.

#include "fuzz/FuzzCheck.h"

#include "platform/linux/CHidReportDescriptor.h"

#include <cstring>

namespace {
bool SameCaps(const HIDP_CAPS& a, const HIDP_CAPS& b)
{
    return a.UsagePage == b.UsagePage && a.Usage == b.Usage &&
           a.InputReportByteLength == b.InputReportByteLength &&
           a.OutputReportByteLength == b.OutputReportByteLength &&
           a.FeatureReportByteLength == b.FeatureReportByteLength;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    CHidReportDescriptor descriptor;
    const bool valid = descriptor.Parse(data, size);
    FUZZ_CHECK(valid == descriptor.IsValid());
    const HIDP_CAPS caps = descriptor.Caps();
    if (!valid) {
        FUZZ_CHECK(descriptor.TopLevelCollections().empty());
    } else {
        FUZZ_CHECK(size <= CHidReportDescriptor::MAX_DESCRIPTOR_SIZE);
        FUZZ_CHECK(!descriptor.TopLevelCollections().empty());
        const hid_collection_caps_t& first = descriptor.TopLevelCollections().front();
        FUZZ_CHECK(caps.UsagePage == first.usagePage && caps.Usage == first.usage);
        for (const hid_collection_caps_t& collection : descriptor.TopLevelCollections()) {
            FUZZ_CHECK(caps.InputReportByteLength >= collection.inputReportByteLength);
            FUZZ_CHECK(caps.OutputReportByteLength >= collection.outputReportByteLength);
            FUZZ_CHECK(caps.FeatureReportByteLength >= collection.featureReportByteLength);
        }
    }

    // The same object parses the same bytes to the same result, whatever it held before.
    const std::uint8_t other[] = {0x05, 0x01, 0x09, 0x06, 0xA1, 0x01, 0x75,
                                  0x08, 0x95, 0x08, 0x81, 0x02, 0xC0};
    descriptor.Parse(other, sizeof(other));
    FUZZ_CHECK(descriptor.Parse(data, size) == valid);
    FUZZ_CHECK(SameCaps(descriptor.Caps(), caps));
    return 0;
}
