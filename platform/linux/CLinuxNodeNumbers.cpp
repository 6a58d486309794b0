// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/linux/CLinuxNodeNumbers.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>

namespace {

// A whole non-negative number in the given base, below limit. Digits only: strtoul alone
// would also take leading white space, a sign and, in base 16, a "0x".
bool ParseNumber(const std::string& text, int base, unsigned long limit, unsigned long& value)
{
    const auto isDigit = [base](unsigned char c) {
        return base == 16 ? std::isxdigit(c) != 0 : std::isdigit(c) != 0;
    };
    if (text.empty() || !std::all_of(text.begin(), text.end(), isDigit))
        return false;
    char* end = nullptr;
    errno = 0;
    const unsigned long parsed = std::strtoul(text.c_str(), &end, base);
    if (errno != 0 || end == text.c_str() || *end != '\0' || parsed >= limit)
        return false;
    value = parsed;
    return true;
}

bool IsUsb(const linux_sysfs_node_t& node, const char* devtype)
{
    return node.subsystem == "usb" && node.devtype == devtype;
}

// Bus and device number of a USB device, each within the bits given.
bool UsbAddress(const linux_sysfs_node_t& usbDevice, unsigned busBits, unsigned long& bus,
                unsigned long& device)
{
    return ParseNumber(usbDevice.busnum, 10, 1ul << busBits, bus) &&
           ParseNumber(usbDevice.devnum, 10, 1ul << 8, device);
}

// A USB interface's name is "<bus>-<ports>:<configuration>.<interface>".
bool InterfaceNumber(const std::string& syspath, unsigned long& number)
{
    const std::string name = CLinuxNodeNumbers::BaseName(syspath);
    const std::size_t colon = name.rfind(':');
    const std::size_t dot = name.rfind('.');
    if (colon == std::string::npos || dot == std::string::npos || dot < colon)
        return false;
    return ParseNumber(name.substr(dot + 1), 10, 1ul << 8, number);
}

host_node_t Node(DEVINST number, const std::string& key)
{
    return host_node_t{number, key};
}

} // namespace

std::string CLinuxNodeNumbers::BaseName(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool CLinuxNodeNumbers::HidSequence(const std::string& name, unsigned long& sequence)
{
    // BBBB:VVVV:PPPP.NNNN: the kernel counts its HID devices in NNNN, in hexadecimal.
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || name.find(':') == std::string::npos || dot < name.rfind(':'))
        return false;
    return ParseNumber(name.substr(dot + 1), 16, VALUE_MASK + 1ul, sequence);
}

std::vector<host_node_t> CLinuxNodeNumbers::Branch(const std::vector<linux_sysfs_node_t>& chain)
{
    std::vector<host_node_t> branch;
    if (chain.empty())
        return branch;
    const std::string& hidPath = chain[0].syspath;
    unsigned long sequence = 0;
    const bool sequenced = HidSequence(BaseName(hidPath), sequence);
    branch.push_back(Node(sequenced ? KIND_HID | sequence : 0, hidPath));

    std::size_t above = 1; // the first ancestor still to report
    unsigned long bus = 0;
    unsigned long device = 0;
    unsigned long number = 0;
    if (chain.size() >= 3 && IsUsb(chain[1], "usb_interface") && IsUsb(chain[2], "usb_device")) {
        const bool numbered =
            UsbAddress(chain[2], 12, bus, device) && InterfaceNumber(chain[1].syspath, number);
        branch.push_back(Node(numbered ? KIND_USB_INTERFACE | bus << 16 | device << 8 | number : 0,
                              chain[1].syspath));
        above = 2;
    } else {
        // Not a USB interface of a USB device: a physical device of its own.
        branch.push_back(
            Node(sequenced ? KIND_OWN_INTERFACE | sequence : 0, hidPath + "#interface"));
        branch.push_back(Node(sequenced ? KIND_OWN_DEVICE | sequence : 0, hidPath + "#device"));
    }
    for (std::size_t i = above; i < chain.size(); ++i) {
        const bool usbDevice =
            IsUsb(chain[i], "usb_device") && UsbAddress(chain[i], 20, bus, device);
        branch.push_back(
            Node(usbDevice ? KIND_USB_DEVICE | bus << 8 | device : 0, chain[i].syspath));
    }
    return branch;
}
