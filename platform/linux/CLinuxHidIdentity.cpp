// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/linux/CLinuxHidIdentity.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <libudev.h>
#include <unistd.h>

namespace {

// USB descriptor layouts, as far as the string indexes go.
constexpr std::size_t USB_DEVICE_DESCRIPTOR_SIZE = 18;
// Byte offsets into the device descriptor. Each of these bytes holds a string index, and 0 there
// means the device has no such string.
constexpr std::size_t USB_DEVICE_I_MANUFACTURER = 14;
constexpr std::size_t USB_DEVICE_I_PRODUCT = 15;
constexpr std::size_t USB_DEVICE_I_SERIAL_NUMBER = 16;
constexpr std::uint8_t USB_DESCRIPTOR_CONFIGURATION = 0x02;
constexpr std::uint8_t USB_DESCRIPTOR_INTERFACE = 0x04;
// The two sizes double as the shortest length a descriptor must claim before ReadUsbStrings reads
// fields at the offsets beside them.
constexpr std::size_t USB_CONFIGURATION_SIZE = 9;
constexpr std::size_t USB_CONFIGURATION_VALUE = 5;
constexpr std::size_t USB_CONFIGURATION_I_CONFIGURATION = 6;
constexpr std::size_t USB_INTERFACE_SIZE = 9;
constexpr std::size_t USB_INTERFACE_NUMBER = 2;
constexpr std::size_t USB_INTERFACE_ALTERNATE_SETTING = 3;
constexpr std::size_t USB_INTERFACE_I_INTERFACE = 8;

// sysfs keeps the device descriptor and the configurations; a few KiB at most.
constexpr std::size_t MAX_USB_DESCRIPTORS_SIZE = 65536;

// Text after the digits is accepted, such as a trailing newline; text that is null, empty, without
// digits or out of range is refused. Because value may be overwritten even on failure, a caller
// that needs a default must set it again afterwards.
bool ParseNumber(const char* text, int base, unsigned long& value)
{
    if (text == nullptr || *text == '\0')
        return false;
    char* end = nullptr;
    // strtoul sets errno on overflow but never clears it, so an older error would otherwise look
    // like a failed parse.
    errno = 0;
    value = std::strtoul(text, &end, base);
    return errno == 0 && end != text;
}

bool ParseHex(const char* text, unsigned long& value)
{
    return ParseNumber(text, 16, value);
}

// Accepts a null device so that callers can pass on a parent that may be absent. The text belongs
// to the udev device and must not be freed or kept beyond it.
const char* SysattrText(udev_device* device, const char* name)
{
    return device != nullptr ? udev_device_get_sysattr_value(device, name) : nullptr;
}

bool IsUsb(udev_device* device, const char* devtype)
{
    const char* subsystem = device != nullptr ? udev_device_get_subsystem(device) : nullptr;
    const char* type = device != nullptr ? udev_device_get_devtype(device) : nullptr;
    return subsystem != nullptr && type != nullptr && std::strcmp(subsystem, "usb") == 0 &&
           std::strcmp(type, devtype) == 0;
}

// The HID_ID property: bus:vendor:product in hex, e.g. "0003:00003E71:00000011".
bool ParseHidId(const char* hidId, unsigned long& vendor, unsigned long& product)
{
    if (hidId == nullptr)
        return false;
    unsigned int bus = 0;
    unsigned int v = 0;
    unsigned int p = 0;
    // For the example above this yields vendor 0x3E71 and product 0x11. The bus is parsed only to
    // get past it, and the outputs stay untouched unless all three fields match.
    if (std::sscanf(hidId, "%x:%x:%x", &bus, &v, &p) != 3)
        return false;
    vendor = v;
    product = p;
    return true;
}

} // namespace

// Starts from an empty identity, so nothing of an earlier device survives a second call. Only a
// null device or an unusable HID_ID makes it fail; missing strings or a missing report descriptor
// still give true.
bool CLinuxHidIdentity::Read(udev_device* hidDevice)
{
    *this = CLinuxHidIdentity();
    if (hidDevice == nullptr)
        return false;
    unsigned long hidVendor = 0;
    unsigned long hidProduct = 0;
    if (!ParseHidId(udev_device_get_property_value(hidDevice, "HID_ID"), hidVendor, hidProduct))
        return false;

    // The USB device speaks for the HID device only when the HID device is one of its
    // interfaces. A device further up (the dongle of a Bluetooth adapter, say) is another device.
    udev_device* usbInterface = udev_device_get_parent(hidDevice);
    // Parents handed out by libudev are owned by the child device, so neither of them is
    // unreferenced here.
    udev_device* usbDevice = nullptr;
    if (IsUsb(usbInterface, "usb_interface")) {
        usbDevice = udev_device_get_parent(usbInterface);
        if (!IsUsb(usbDevice, "usb_device"))
            usbDevice = nullptr;
    }
    unsigned long value = 0;
    // idVendor decides the branch: if it cannot be parsed, even a USB device takes its identity
    // from HID_ID below. An unreadable idProduct or bcdDevice only leaves that one field at its
    // initial value.
    if (usbDevice != nullptr && ParseHex(SysattrText(usbDevice, "idVendor"), value)) {
        vendorId = static_cast<USHORT>(value);
        if (ParseHex(SysattrText(usbDevice, "idProduct"), value))
            productId = static_cast<USHORT>(value);
        if (ParseHex(SysattrText(usbDevice, "bcdDevice"), value))
            versionNumber = static_cast<USHORT>(value);
        ReadUsbStrings(usbDevice, usbInterface);
    } else {
        // Not a USB interface (uhid, Bluetooth, I2C): the kernel's own identity; it has no
        // version number.
        vendorId = static_cast<USHORT>(hidVendor);
        productId = static_cast<USHORT>(hidProduct);
        const char* name = udev_device_get_property_value(hidDevice, "HID_NAME");
        const char* uniq = udev_device_get_property_value(hidDevice, "HID_UNIQ");
        // An empty name or serial is treated as absent, so GetString reports an error for it
        // instead of handing out empty text.
        if (name != nullptr && *name != '\0')
            strings[HOST_STRING_PRODUCT] = Utf8ToUtf16(name);
        if (uniq != nullptr && *uniq != '\0')
            strings[HOST_STRING_SERIAL_NUMBER] = Utf8ToUtf16(uniq);
    }

    // Read as a file: the attribute is binary and libudev's text value ends at a zero byte.
    const char* syspath = udev_device_get_syspath(hidDevice);
    std::vector<std::uint8_t> bytes;
    // A missing or empty attribute is no failure of Read. The descriptor is then left unset, and
    // CLinuxHidFile::Open asks the node by ioctl when the identity has none.
    if (syspath != nullptr &&
        ReadFile(std::string(syspath) + "/report_descriptor",
                 CHidReportDescriptor::MAX_DESCRIPTOR_SIZE, bytes) &&
        !bytes.empty())
        SetReportDescriptor(bytes);
    return true;
}

// descriptorRead records that bytes were supplied, not that they parsed. Whether they were
// well-formed is told by the descriptor's IsValid(), which CLinuxHidFile::GetCaps checks.
void CLinuxHidIdentity::SetReportDescriptor(const std::vector<std::uint8_t>& bytes)
{
    descriptorRead = true;
    descriptor.Parse(bytes);
}

// Fills strings by name first, then indexedStrings by pairing the index bytes in the raw
// descriptors with the texts sysfs shows. If the raw descriptors cannot be read, the named strings
// remain and only the lookup by index stays empty.
void CLinuxHidIdentity::ReadUsbStrings(udev_device* usbDevice, udev_device* usbInterface)
{
    static const struct
    {
        host_string_t which;
        const char* attribute;
    } NAMED[] = {{HOST_STRING_MANUFACTURER, "manufacturer"},
                 {HOST_STRING_PRODUCT, "product"},
                 {HOST_STRING_SERIAL_NUMBER, "serial"}};
    for (const auto& named : NAMED) {
        const char* text = SysattrText(usbDevice, named.attribute);
        if (text != nullptr)
            strings[named.which] = Utf8ToUtf16(text);
    }

    std::vector<std::uint8_t> raw;
    const char* syspath = udev_device_get_syspath(usbDevice);
    // The size check keeps the three index reads below in bounds and also makes the first
    // raw.size() - pos in the loop non-negative.
    if (syspath == nullptr ||
        !ReadFile(std::string(syspath) + "/descriptors", MAX_USB_DESCRIPTORS_SIZE, raw) ||
        raw.size() < USB_DEVICE_DESCRIPTOR_SIZE)
        return;

    // Index 0 is the language table, never a string.
    auto put = [this](std::uint8_t index, const char* text) {
        // The first text stored for an index wins: if the product and the interface both name
        // index 2, the product text stays.
        if (index != 0 && text != nullptr && indexedStrings.count(index) == 0)
            indexedStrings[index] = Utf8ToUtf16(text);
    };
    put(raw[USB_DEVICE_I_MANUFACTURER], SysattrText(usbDevice, "manufacturer"));
    put(raw[USB_DEVICE_I_PRODUCT], SysattrText(usbDevice, "product"));
    put(raw[USB_DEVICE_I_SERIAL_NUMBER], SysattrText(usbDevice, "serial"));

    unsigned long activeConfiguration = 0;
    unsigned long interfaceNumber = 0;
    unsigned long alternateSetting = 0;
    // sysfs prints bInterfaceNumber in hex, the other two in decimal.
    const bool haveConfiguration =
        ParseNumber(SysattrText(usbDevice, "bConfigurationValue"), 10, activeConfiguration);
    const bool haveInterface =
        ParseHex(SysattrText(usbInterface, "bInterfaceNumber"), interfaceNumber);
    // A missing alternate setting counts as 0, whereas without a configuration value or interface
    // number no interface descriptor is matched at all.
    if (!ParseNumber(SysattrText(usbInterface, "bAlternateSetting"), 10, alternateSetting))
        alternateSetting = 0;

    // The configurations follow the device descriptor as chains of descriptors, each led by
    // its length and type. Lengths come from the device: stop at anything that does not fit.
    bool inActiveConfiguration = false;
    std::size_t pos = USB_DEVICE_DESCRIPTOR_SIZE;
    // pos never passes raw.size(), since each step is checked against the bytes left, so the
    // unsigned subtraction cannot wrap. Two bytes are needed to read length and type.
    while (raw.size() - pos >= 2) {
        const std::size_t length = raw[pos];
        const std::uint8_t type = raw[pos + 1];
        // A length of 0 would keep pos in place and loop forever.
        if (length < 2 || length > raw.size() - pos)
            break;
        // The flag holds for all descriptors that follow, up to the next configuration descriptor.
        if (type == USB_DESCRIPTOR_CONFIGURATION && length >= USB_CONFIGURATION_SIZE) {
            inActiveConfiguration =
                haveConfiguration && raw[pos + USB_CONFIGURATION_VALUE] == activeConfiguration;
            if (inActiveConfiguration)
                put(raw[pos + USB_CONFIGURATION_I_CONFIGURATION],
                    SysattrText(usbDevice, "configuration"));
        } else if (type == USB_DESCRIPTOR_INTERFACE && length >= USB_INTERFACE_SIZE &&
                   inActiveConfiguration && haveInterface &&
                   raw[pos + USB_INTERFACE_NUMBER] == interfaceNumber &&
                   raw[pos + USB_INTERFACE_ALTERNATE_SETTING] == alternateSetting) {
            // The same interface number can occur in several configurations and alternate
            // settings, so all three must match before sysfs's text is tied to this index.
            put(raw[pos + USB_INTERFACE_I_INTERFACE], SysattrText(usbInterface, "interface"));
        }
        // Other descriptor types, such as endpoints, are stepped over by their length.
        pos += length;
    }
}

// index counts only for HOST_STRING_INDEXED. On failure text is left as it was.
DWORD CLinuxHidIdentity::GetString(host_string_t which, ULONG index, std::u16string& text) const
{
    if (which == HOST_STRING_INDEXED) {
        const auto found = indexedStrings.find(index);
        if (found == indexedStrings.end())
            return ERROR_GEN_FAILURE;
        text = found->second;
        return ERROR_SUCCESS;
    }
    const auto found = strings.find(which);
    if (found == strings.end())
        return ERROR_GEN_FAILURE;
    text = found->second;
    return ERROR_SUCCESS;
}

// Never fails: each malformed sequence becomes U+FFFD and decoding goes on behind it. For example
// E2 82 AC starts with code 2, grows to 0x82 and ends as 0x20AC.
std::u16string CLinuxHidIdentity::Utf8ToUtf16(const std::string& text)
{
    constexpr char16_t REPLACEMENT = 0xFFFD;
    std::u16string out;
    std::size_t i = 0;
    while (i < text.size()) {
        const unsigned char lead = static_cast<unsigned char>(text[i]);
        std::size_t extra;
        std::uint32_t code;
        // The smallest code point that needs this many bytes; it exposes overlong forms, such as
        // C0 80, which decodes to 0.
        std::uint32_t minimum;
        if (lead < 0x80) {
            out.push_back(static_cast<char16_t>(lead));
            ++i;
            continue;
        } else if ((lead & 0xE0) == 0xC0) {
            extra = 1;
            code = lead & 0x1F;
            minimum = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            extra = 2;
            code = lead & 0x0F;
            minimum = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            extra = 3;
            code = lead & 0x07;
            minimum = 0x10000;
        } else {
            // A stray continuation byte or a lead of 0xF8 and above costs one byte and gives one
            // replacement.
            out.push_back(REPLACEMENT);
            ++i;
            continue;
        }
        // Counts the lead too. When a continuation byte is missing, taken stops before the
        // offending byte, so in E2 41 only E2 is replaced and 41 is still decoded as "A".
        std::size_t taken = 1;
        bool ok = true;
        for (; taken <= extra; ++taken) {
            if (i + taken >= text.size() ||
                (static_cast<unsigned char>(text[i + taken]) & 0xC0) != 0x80) {
                ok = false;
                break;
            }
            code = (code << 6) | (static_cast<unsigned char>(text[i + taken]) & 0x3F);
        }
        if (!ok || code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
            out.push_back(REPLACEMENT);
            i += taken; // the lead and the continuation bytes read with it
            continue;
        }
        // Beyond 16 bits a surrogate pair is needed: U+1F600 less 0x10000 is 0xF600, which splits
        // into D83D and DE00.
        if (code >= 0x10000) {
            code -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(code));
        }
        i += taken;
    }
    return out;
}

// Reads at most maxBytes; a longer file is cut there and still gives true, as does an empty one.
// After a read error the result is false, though bytes may hold what was read before it.
bool CLinuxHidIdentity::ReadFile(const std::string& path, std::size_t maxBytes,
                                 std::vector<std::uint8_t>& bytes)
{
    bytes.clear();
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool ok = true;
    std::uint8_t chunk[4096];
    while (bytes.size() < maxBytes) {
        const ssize_t got = read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            ok = false;
            break;
        }
        if (got == 0)
            break;
        // The last chunk can overshoot the limit: with 65000 of 65536 bytes held and 4096 read,
        // only 536 are kept.
        const std::size_t take = std::min(static_cast<std::size_t>(got), maxBytes - bytes.size());
        bytes.insert(bytes.end(), chunk, chunk + take);
    }
    close(fd);
    return ok;
}
