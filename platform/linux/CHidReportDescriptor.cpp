// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/linux/CHidReportDescriptor.h"

#include <array>
#include <limits>

namespace {

// Short item prefix: bits 0-1 size code, 2-3 type, 4-7 tag.
constexpr std::uint8_t LONG_ITEM_PREFIX = 0xFE;
constexpr unsigned ITEM_TYPE_MAIN = 0;
constexpr unsigned ITEM_TYPE_GLOBAL = 1;
constexpr unsigned ITEM_TYPE_LOCAL = 2;

constexpr unsigned MAIN_INPUT = 0x8;
constexpr unsigned MAIN_OUTPUT = 0x9;
constexpr unsigned MAIN_COLLECTION = 0xA;
constexpr unsigned MAIN_FEATURE = 0xB;
constexpr unsigned MAIN_END_COLLECTION = 0xC;

constexpr unsigned GLOBAL_USAGE_PAGE = 0x0;
constexpr unsigned GLOBAL_REPORT_SIZE = 0x7;
constexpr unsigned GLOBAL_REPORT_ID = 0x8;
constexpr unsigned GLOBAL_REPORT_COUNT = 0x9;
constexpr unsigned GLOBAL_PUSH = 0xA;
constexpr unsigned GLOBAL_POP = 0xB;

constexpr unsigned LOCAL_USAGE = 0x0;
constexpr unsigned LOCAL_USAGE_MINIMUM = 0x1;

constexpr unsigned MAX_REPORT_ID = 255;
// 65534, so that the longest report plus its ID byte comes to 65535 and still fits a USHORT.
constexpr std::uint64_t MAX_REPORT_BYTES = std::numeric_limits<USHORT>::max() - 1; // + ID byte

// The values that stay in force from item to item; Push saves and Pop restores them as a whole. A
// reportId of 0 means that no ID has been given.
struct global_state_t
{
    std::uint32_t usagePage = 0;
    std::uint32_t reportSize = 0;
    std::uint32_t reportCount = 0;
    std::uint32_t reportId = 0;
};

// Bits per report ID of one report kind.
using report_bits_t = std::array<std::uint64_t, MAX_REPORT_ID + 1>;

struct report_totals_t
{
    report_bits_t bits[CHidReportDescriptor::REPORT_KIND_COUNT] = {};

    void Add(int kind, std::uint32_t reportId, std::uint64_t itemBits)
    {
        // reportId indexes the array unchecked: Parse passes 0 for reports without an ID and
        // otherwise 1 to 255.
        std::uint64_t& total = bits[kind][reportId];
        // Saturates; anything this large is refused by Length anyway.
        total = (itemBits > std::numeric_limits<std::uint64_t>::max() - total)
                    ? std::numeric_limits<std::uint64_t>::max()
                    : total + itemBits;
    }

    // Largest report of the kind in bytes plus the ID byte, 0 when none; false when too long.
    bool Length(int kind, USHORT& length) const
    {
        std::uint64_t largest = 0;
        bool any = false;
        for (std::uint64_t b : bits[kind]) {
            if (b == 0)
                continue;
            any = true;
            // Rounds up to whole bytes: 12 bits give 1 + 1 = 2 bytes, and a length of 3 with the
            // ID byte. Adding 7 before dividing would overflow on a saturated total.
            const std::uint64_t bytes = b / 8 + (b % 8 != 0 ? 1 : 0);
            if (bytes > MAX_REPORT_BYTES)
                return false;
            if (bytes > largest)
                largest = bytes;
        }
        length = any ? static_cast<USHORT>(largest + 1) : 0;
        return true;
    }
};

// The result -1 tells Parse that the item is no report field, so it goes on to the collection
// tags.
int KindOfMainTag(unsigned tag)
{
    switch (tag) {
    case MAIN_INPUT:
        return CHidReportDescriptor::REPORT_INPUT;
    case MAIN_OUTPUT:
        return CHidReportDescriptor::REPORT_OUTPUT;
    case MAIN_FEATURE:
        return CHidReportDescriptor::REPORT_FEATURE;
    default:
        return -1;
    }
}

} // namespace

bool CHidReportDescriptor::Parse(const std::uint8_t* data, std::size_t size)
{
    // Cleared before the first check, so that a failure also drops the results of an earlier
    // Parse.
    valid = false;
    collections.clear();
    deviceCaps = HIDP_CAPS{};
    for (bool& n : numbered)
        n = false;
    if (data == nullptr || size > MAX_DESCRIPTOR_SIZE)
        return false;

    global_state_t global;
    std::vector<global_state_t> globalStack;
    bool haveLocalUsage = false;
    std::uint32_t localUsage = 0; // first usage of the current local set, page in high half
    bool localUsageExtended = false;
    std::size_t depth = 0;

    std::vector<hid_collection_caps_t> tlcs;
    std::vector<report_totals_t> tlcTotals;
    report_totals_t deviceTotals;
    bool numberedKinds[REPORT_KIND_COUNT] = {false, false, false};

    // pos never passes size, because an item's length is checked before pos moves. The unsigned
    // subtractions from size below depend on this, as they would otherwise wrap.
    std::size_t pos = 0;
    while (pos < size) {
        const std::uint8_t prefix = data[pos];
        if (prefix == LONG_ITEM_PREFIX) {
            // Long items carry nothing we count; skip them whole.
            if (size - pos < 3)
                return false;
            const std::size_t dataSize = data[pos + 1];
            if (size - pos - 3 < dataSize)
                return false;
            pos += 3 + dataSize;
            continue;
        }
        // Size code 3 means four bytes, not three. The prefix 0x75, for example, splits into size
        // code 1, type 1 (global) and tag 7, a report size with one data byte.
        static constexpr std::size_t DATA_SIZES[4] = {0, 1, 2, 4};
        const std::size_t dataSize = DATA_SIZES[prefix & 0x03];
        const unsigned type = (prefix >> 2) & 0x03;
        const unsigned tag = prefix >> 4;
        if (size - pos - 1 < dataSize)
            return false;
        std::uint32_t value = 0;
        // The lowest byte comes first: 0x34 0x12 reads as 0x1234.
        for (std::size_t i = 0; i < dataSize; ++i)
            value |= static_cast<std::uint32_t>(data[pos + 1 + i]) << (8 * i);
        pos += 1 + dataSize;

        if (type == ITEM_TYPE_MAIN) {
            const int kind = KindOfMainTag(tag);
            if (kind >= 0) {
                // Widened before multiplying, as the product of two 32-bit values can need 64
                // bits.
                const std::uint64_t bits =
                    static_cast<std::uint64_t>(global.reportSize) * global.reportCount;
                if (bits != 0) {
                    deviceTotals.Add(kind, global.reportId, bits);
                    // Only a collection opened at depth 0 adds an entry, so back() is the
                    // top-level one even when the field lies in a nested collection. A field
                    // outside all collections counts for the device alone.
                    if (depth > 0 && !tlcTotals.empty())
                        tlcTotals.back().Add(kind, global.reportId, bits);
                    if (global.reportId != 0)
                        numberedKinds[kind] = true;
                }
            } else if (tag == MAIN_COLLECTION) {
                if (depth >= MAX_COLLECTION_DEPTH)
                    return false;
                if (depth == 0) {
                    hid_collection_caps_t tlc;
                    // A four-byte usage brings its own page and overrides the global one:
                    // 0x000C0001 gives page 0x000C and usage 1.
                    tlc.usagePage = static_cast<USHORT>(localUsageExtended ? (localUsage >> 16)
                                                                           : global.usagePage);
                    tlc.usage = static_cast<USHORT>(haveLocalUsage ? (localUsage & 0xFFFF) : 0);
                    tlcs.push_back(tlc);
                    tlcTotals.emplace_back();
                }
                ++depth;
            } else if (tag == MAIN_END_COLLECTION) {
                if (depth == 0)
                    return false;
                --depth;
            }
            // Local items last until the next main item.
            haveLocalUsage = false;
            localUsageExtended = false;
            localUsage = 0;
        } else if (type == ITEM_TYPE_GLOBAL) {
            switch (tag) {
            case GLOBAL_USAGE_PAGE:
                global.usagePage = value;
                break;
            case GLOBAL_REPORT_SIZE:
                global.reportSize = value;
                break;
            case GLOBAL_REPORT_COUNT:
                global.reportCount = value;
                break;
            case GLOBAL_REPORT_ID:
                if (value == 0 || value > MAX_REPORT_ID)
                    return false;
                global.reportId = value;
                break;
            case GLOBAL_PUSH:
                if (globalStack.size() >= MAX_GLOBAL_STACK_DEPTH)
                    return false;
                globalStack.push_back(global);
                break;
            case GLOBAL_POP:
                if (globalStack.empty())
                    return false;
                global = globalStack.back();
                globalStack.pop_back();
                break;
            default:
                break;
            }
        } else if (type == ITEM_TYPE_LOCAL) {
            // Only the first usage before a main item is kept; later ones leave it unchanged.
            if ((tag == LOCAL_USAGE || tag == LOCAL_USAGE_MINIMUM) && !haveLocalUsage) {
                haveLocalUsage = true;
                localUsage = value;
                localUsageExtended = (dataSize == 4);
            }
        }
        // Reserved item types carry nothing we count.
    }
    // Unbalanced, or no top-level collection at all: no device is made of such a descriptor.
    if (depth != 0 || tlcs.empty())
        return false;

    // Both vectors grow together when a top-level collection opens, so index i means the same
    // collection in each.
    for (std::size_t i = 0; i < tlcs.size(); ++i) {
        if (!tlcTotals[i].Length(REPORT_INPUT, tlcs[i].inputReportByteLength) ||
            !tlcTotals[i].Length(REPORT_OUTPUT, tlcs[i].outputReportByteLength) ||
            !tlcTotals[i].Length(REPORT_FEATURE, tlcs[i].featureReportByteLength))
            return false;
    }
    // The device lengths can exceed those of every collection, since a report ID shared by two
    // collections adds up here. With 8 bits in one and 16 in the other, the collections get
    // lengths 2 and 3, the device 4.
    HIDP_CAPS caps{};
    if (!deviceTotals.Length(REPORT_INPUT, caps.InputReportByteLength) ||
        !deviceTotals.Length(REPORT_OUTPUT, caps.OutputReportByteLength) ||
        !deviceTotals.Length(REPORT_FEATURE, caps.FeatureReportByteLength))
        return false;
    if (!tlcs.empty()) {
        caps.UsagePage = tlcs.front().usagePage;
        caps.Usage = tlcs.front().usage;
    }

    collections = std::move(tlcs);
    deviceCaps = caps;
    for (int k = 0; k < REPORT_KIND_COUNT; ++k)
        numbered[k] = numberedKinds[k];
    valid = true;
    return true;
}
