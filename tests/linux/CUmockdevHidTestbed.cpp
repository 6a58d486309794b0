// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/linux/CUmockdevHidTestbed.h"

#include <umockdev.h>

#include <cstdio>
#include <map>
#include <unistd.h>

namespace {

// These are devpaths as the records' P: lines take them, without /sys in front. The calls that
// send uevents or remove devices need the full path, which SysPath makes.
constexpr const char* PCI_DEVPATH = "/devices/pci0000:00/0000:00:14.0";
constexpr const char* ROOT_HUB_DEVPATH = "/devices/pci0000:00/0000:00:14.0/usb1";
constexpr const char* UHID_DEVPATH = "/devices/virtual/misc/uhid";
// The hidraw record names this number twice, in MAJOR and in the dev attribute, and both must
// agree.
constexpr int HIDRAW_MAJOR = 241;

// Gives the form that the records' H: lines take for binary attributes: two digits a byte and
// nothing between them, so {0x05, 0xA1} becomes 05a1.
std::string Hex(const std::vector<std::uint8_t>& bytes)
{
    static const char DIGITS[] = "0123456789abcdef";
    std::string text;
    for (std::uint8_t b : bytes) {
        text.push_back(DIGITS[b >> 4]);
        text.push_back(DIGITS[b & 0x0F]);
    }
    return text;
}

// For numbers only. Texts such as product names are joined on outside, so a percent sign in one is
// never read as a format. A result longer than 127 characters is cut.
std::string Format(const char* format, unsigned a, unsigned b = 0, unsigned c = 0)
{
    char text[128];
    std::snprintf(text, sizeof text, format, a, b, c);
    return text;
}

// umockdev's ASCII attributes escape backslashes and line ends.
std::string Escape(const std::string& text)
{
    // An unescaped line end would close the attribute early and have the rest of the text read as
    // a record line of its own.
    std::string out;
    for (char c : text) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else
            out.push_back(c);
    }
    return out;
}

std::string SysPath(const std::string& devpath)
{
    return "/sys" + devpath;
}

// The USB device record up to its strings (manufacturer, product); serial and configuration
// are left to the caller, as a dongle has none.
std::string UsbDeviceRecords(const std::string& usbDevpath, const umockdev_usb_device_t& device,
                             unsigned devnum)
{
    // PRODUCT has its numbers without leading zeros while the id attributes have four digits:
    // vendor 0x0123 appears as 123 and as 0123. The block is left without an empty line at its
    // end, so a caller can go on adding attributes to the same device.
    std::string records =
        "P: " + usbDevpath + "\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\n" +
        Format("E: PRODUCT=%x/%x/%x\n", device.vendorId, device.productId, device.bcdDevice) +
        Format("E: BUSNUM=001\nE: DEVNUM=%03u\n", devnum) +
        Format("A: idVendor=%04x\nA: idProduct=%04x\nA: bcdDevice=%04x\n", device.vendorId,
               device.productId, device.bcdDevice) +
        Format("A: busnum=1\nA: devnum=%u\nA: bConfigurationValue=1\n", devnum);
    // An empty text leaves the attribute out altogether, so a client finds it missing and not
    // present but empty.
    if (!device.manufacturer.empty())
        records += "A: manufacturer=" + Escape(device.manufacturer) + "\n";
    if (!device.product.empty())
        records += "A: product=" + Escape(device.product) + "\n";
    return records;
}

void PutLe16(std::vector<std::uint8_t>& bytes, std::uint16_t value)
{
    // Low byte first: 0x1234 goes in as 34 12.
    bytes.push_back(static_cast<std::uint8_t>(value & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(value >> 8));
}

} // namespace

struct CUmockdevHidTestbed::Private
{
    UMockdevTestbed* testbed = nullptr;
    // Counts up for the life of the testbed and is not reset by an unplug, so a node name is not
    // used again for a later device.
    int nextHidraw = 0;
    // One counter for USB, uhid and Bluetooth devices alike. It gives the suffix that keeps two
    // HID devices with the same IDs apart.
    unsigned nextHidSequence = 1;
    unsigned nextDevnum = 2; // 1 is the root hub's
    bool uhidAdded = false;  // the uhid misc device, parent of every uhid HID device
    // Keyed by port, with one entry for each HID interface of the device there.
    std::map<int, std::vector<std::shared_ptr<CUmockdevHidDevice>>> usbPorts;
    // The key is the device's pointer, so the map's order follows addresses and not the order of
    // plugging.
    std::map<std::shared_ptr<CUmockdevHidDevice>, std::string> uhidDevpaths;
    // Each Bluetooth device's own devpaths and its dongle's, leaf first.
    std::map<std::shared_ptr<CUmockdevHidDevice>, std::vector<std::string>> bluetoothDevpaths;
    // Every device ever made: a client may keep its node open after an unplug, and its
    // forwarded calls still need a handler.
    std::vector<std::shared_ptr<CUmockdevHidDevice>> all;

    bool Add(const std::string& records)
    {
        GError* error = nullptr;
        // One string may hold several devices with an empty line between them; the callers put a
        // parent ahead of what hangs below it.
        const bool ok = umockdev_testbed_add_from_string(testbed, records.c_str(), &error);
        if (error != nullptr) {
            std::fprintf(stderr, "umockdev refused records: %s\n", error->message);
            g_error_free(error);
        }
        return ok;
    }
};

CUmockdevHidTestbed::CUmockdevHidTestbed() : d(new Private)
{
    d->testbed = umockdev_testbed_new();
    // The host controller and its root hub are the ground that every USB and Bluetooth devpath is
    // built on. No unplug takes them away, so they last as long as the testbed.
    d->Add(std::string("P: ") + PCI_DEVPATH +
           "\nE: SUBSYSTEM=pci\nE: DRIVER=xhci_hcd\nE: PCI_ID=8086:A36D\n\n"
           "P: " +
           ROOT_HUB_DEVPATH +
           "\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nE: PRODUCT=1d6b/2/601\n"
           "E: BUSNUM=001\nE: DEVNUM=001\nA: busnum=1\nA: devnum=1\n"
           "A: idVendor=1d6b\nA: idProduct=0002\nA: bcdDevice=0601\n"
           "A: manufacturer=Linux xhci-hcd\nA: product=xHCI Host Controller\n"
           "A: serial=0000:00:14.0\n");
}

CUmockdevHidTestbed::~CUmockdevHidTestbed()
{
    // A device detaches its handler from the testbed when it is destroyed, so the devices must go
    // before the testbed is released. The maps share ownership with this list and have to be
    // emptied too; for the same reason a test must let go of its own pointers first.
    d->all.clear();
    d->usbPorts.clear();
    d->uhidDevpaths.clear();
    d->bluetoothDevpaths.clear();
    g_object_unref(d->testbed);
}

bool CUmockdevHidTestbed::InMockEnvironment() const
{
    // True only when the process runs with umockdev's preload library, without which opens of /dev
    // and /sys would reach the real system.
    return umockdev_in_mock_environment();
}

std::string CUmockdevHidTestbed::RootHubSyspath()
{
    return SysPath(ROOT_HUB_DEVPATH);
}

std::string CUmockdevHidTestbed::UsbDeviceSyspath(int port)
{
    // Port 3 gives the root hub's path with /1-3 at its end: bus 1, port 3.
    return SysPath(ROOT_HUB_DEVPATH + Format("/1-%u", static_cast<unsigned>(port)));
}

std::string CUmockdevHidTestbed::UsbInterfaceSyspath(int port, int interfaceNumber)
{
    // Port 3 and interface 0 add /1-3:1.0 to the device's path. The 1 after the colon is the
    // configuration, the same as in bConfigurationValue.
    return UsbDeviceSyspath(port) + Format("/1-%u:1.%u", static_cast<unsigned>(port),
                                           static_cast<unsigned>(interfaceNumber));
}

std::vector<std::uint8_t> CUmockdevHidTestbed::UsbDescriptors(const umockdev_usb_device_t& device)
{
    // In USB descriptors a string index of 0 means that there is no string, so an empty text must
    // not keep the index it was given.
    auto index = [](const std::string& text, std::uint8_t i) -> std::uint8_t {
        return text.empty() ? 0 : i;
    };
    std::vector<std::uint8_t> bytes = {18, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00, 64};
    PutLe16(bytes, device.vendorId);
    PutLe16(bytes, device.productId);
    PutLe16(bytes, device.bcdDevice);
    bytes.push_back(index(device.manufacturer, device.iManufacturer));
    bytes.push_back(index(device.product, device.iProduct));
    bytes.push_back(index(device.serial, device.iSerialNumber));
    bytes.push_back(1); // one configuration

    // Must equal what the loop below appends for each interface. A change to one of the three
    // inserts has to be made here too.
    constexpr std::uint16_t PER_INTERFACE = 9 + 9 + 7; // interface, HID, endpoint
    bytes.insert(bytes.end(), {9, 0x02});
    // The total length covers the configuration's own 9 bytes and all that follows: two interfaces
    // give 9 + 25 * 2 = 59.
    PutLe16(bytes, static_cast<std::uint16_t>(9 + PER_INTERFACE * device.interfaces.size()));
    bytes.push_back(static_cast<std::uint8_t>(device.interfaces.size()));
    bytes.push_back(1); // bConfigurationValue
    bytes.push_back(index(device.configurationString, device.iConfiguration));
    bytes.insert(bytes.end(), {0x80, 50});
    for (const umockdev_hid_interface_t& hid : device.interfaces) {
        bytes.insert(bytes.end(), {9, 0x04, hid.interfaceNumber, 0, 1, 0x03, 0, 0,
                                   index(hid.interfaceString, hid.iInterface)});
        bytes.insert(bytes.end(), {9, 0x21, 0x11, 0x01, 0, 1, 0x22});
        PutLe16(bytes, static_cast<std::uint16_t>(hid.reportDescriptor.size()));
        // Each interface gets its own endpoint address: interface 0 has 0x81, interface 2 has
        // 0x83.
        bytes.insert(bytes.end(), {7, 0x05, static_cast<std::uint8_t>(0x81 + hid.interfaceNumber),
                                   0x03, 64, 0, 1});
    }
    return bytes;
}

std::shared_ptr<CUmockdevHidDevice>
CUmockdevHidTestbed::AddHidraw(const std::string& hidDevpath,
                               const umockdev_hid_identity_t& identity)
{
    // The number is used up even when a later step fails, so a failed device leaves a gap and no
    // name is given twice.
    const unsigned number = static_cast<unsigned>(d->nextHidraw++);
    const std::string name = Format("hidraw%u", number);
    const std::string devpath = hidDevpath + "/hidraw/" + name;
    // The handler first: the record's "add" uevent may send a client to the node at once.
    auto device = std::make_shared<CUmockdevHidDevice>(d->testbed, "/dev/" + name, SysPath(devpath),
                                                       identity);
    d->all.push_back(device);
    // The "device" link is what real sysfs has on a class device (hidapi needs it).
    if (!d->Add(
            "P: " + devpath + "\nN: " + name + "\nE: SUBSYSTEM=hidraw\nE: DEVNAME=/dev/" + name +
            Format("\nE: MAJOR=%u\nE: MINOR=%u\nA: dev=%u:", HIDRAW_MAJOR, number, HIDRAW_MAJOR) +
            Format("%u\nL: device=../../\n", number)))
        return nullptr;
    // This has to come after the record, which creates the node and its terminal. A device whose
    // terminal fails is reported as null but stays in the list of all devices.
    return device->OpenTerminal() ? device : nullptr;
}

std::vector<std::shared_ptr<CUmockdevHidDevice>>
CUmockdevHidTestbed::AddUsbDevice(const umockdev_usb_device_t& device, int port)
{
    const unsigned p = static_cast<unsigned>(port);
    // A device number given by the test is used as it is and does not move the counter; 0 asks for
    // the next free one, starting at 2.
    const unsigned devnum = device.devnum != 0 ? device.devnum : d->nextDevnum++;
    const std::string usbDevpath = std::string(ROOT_HUB_DEVPATH) + Format("/1-%u", p);
    std::string records = UsbDeviceRecords(usbDevpath, device, devnum);
    if (!device.serial.empty())
        records += "A: serial=" + Escape(device.serial) + "\n";
    if (!device.configurationString.empty())
        records += "A: configuration=" + Escape(device.configurationString) + "\n";
    // The same bytes that the kernel offers in a real device's descriptors file, for clients that
    // read the strings' indexes and interfaces from there.
    records += "H: descriptors=" + Hex(UsbDescriptors(device)) + "\n";
    // Added on its own and first, so the USB device is there before the records of its interfaces.
    if (!d->Add(records))
        return {};

    std::vector<std::shared_ptr<CUmockdevHidDevice>> devices;
    // Maker and Pad give the name Maker Pad. If one of them is empty the other stands alone
    // without a space, and if both are empty so is the name.
    const std::string name =
        device.product.empty()
            ? device.manufacturer
            : (device.manufacturer.empty() ? device.product
                                           : device.manufacturer + " " + device.product);
    for (const umockdev_hid_interface_t& hid : device.interfaces) {
        const unsigned i = hid.interfaceNumber;
        const std::string interfaceDevpath = usbDevpath + Format("/1-%u:1.%u", p, i);
        // Bus, vendor, product and sequence: IDs 0x1234 and 0x5678 with sequence 3 give
        // 0003:1234:5678.0003. The sequence moves on with each interface, so two interfaces of one
        // device get different names.
        const std::string hidDevpath =
            interfaceDevpath + Format("/0003:%04X:%04X", device.vendorId, device.productId) +
            Format(".%04X", d->nextHidSequence++);
        std::string interfaceRecords = "P: " + interfaceDevpath +
                                       "\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_interface\n"
                                       "E: INTERFACE=3/0/0\n" +
                                       Format("A: bInterfaceNumber=%02x\n", i) +
                                       "A: bAlternateSetting=0\nA: bInterfaceClass=03\n";
        if (!hid.interfaceString.empty())
            interfaceRecords += "A: interface=" + Escape(hid.interfaceString) + "\n";
        // Port 3 and interface 1 give usb-0000:00:14.0-3/input1. The same text goes into the sysfs
        // record and the identity, so both ways of asking agree.
        const std::string physical = Format("usb-0000:00:14.0-%u/input%u", p, i);
        // The newline in front makes an empty line, which ends the interface's record and starts
        // that of the HID device.
        interfaceRecords +=
            "\nP: " + hidDevpath + "\nE: SUBSYSTEM=hid\nE: DRIVER=hid-generic\n" +
            Format("E: HID_ID=0003:%08X:%08X\n", device.vendorId, device.productId) +
            "E: HID_NAME=" + name + "\nE: HID_PHYS=" + physical + "\nE: HID_UNIQ=" + device.serial +
            "\n" +
            Format("E: MODALIAS=hid:b0003g0001v%08Xp%08X\n", device.vendorId, device.productId);
        // Without it a client can get the descriptor only through the node's ioctl, since the
        // identity below carries it in either case.
        if (hid.descriptorInSysfs)
            interfaceRecords += "H: report_descriptor=" + Hex(hid.reportDescriptor) + "\n";
        // The HID device must be there before AddHidraw, because the uevent for the hidraw node
        // may make a client look at its parents at once.
        if (!d->Add(interfaceRecords))
            return {};
        umockdev_hid_identity_t identity;
        identity.vendorId = device.vendorId;
        identity.productId = device.productId;
        identity.name = name;
        identity.physical = physical;
        identity.unique = device.serial;
        identity.reportDescriptor = hid.reportDescriptor;
        identity.numbered = hid.numbered;
        std::shared_ptr<CUmockdevHidDevice> hidraw = AddHidraw(hidDevpath, identity);
        if (!hidraw)
            return {};
        devices.push_back(hidraw);
    }
    // This entry is what UnplugUsbDevice goes by. It replaces what the map held for the port, so
    // unplug the old device before a new one is added there.
    d->usbPorts[port] = devices;
    return devices;
}

std::shared_ptr<CUmockdevHidDevice>
CUmockdevHidTestbed::AddUhidDevice(std::uint16_t vendorId, std::uint16_t productId,
                                   const std::string& name, const std::string& unique,
                                   const std::vector<std::uint8_t>& descriptor, bool numbered)
{
    // The misc device is made once, for the first uhid device, and stays when that one is
    // unplugged; the flag keeps it from being added again.
    if (!d->uhidAdded) {
        if (!d->Add(std::string("P: ") + UHID_DEVPATH + "\nE: SUBSYSTEM=misc\nE: MINOR=239\n"))
            return nullptr;
        d->uhidAdded = true;
    }
    // The HID device hangs directly below the misc device, so a client that climbs its parents
    // meets no USB device.
    const std::string hidDevpath = std::string(UHID_DEVPATH) +
                                   Format("/0003:%04X:%04X", vendorId, productId) +
                                   Format(".%04X", d->nextHidSequence++);
    if (!d->Add("P: " + hidDevpath + "\nE: SUBSYSTEM=hid\nE: DRIVER=hid-generic\n" +
                Format("E: HID_ID=0003:%08X:%08X\n", vendorId, productId) + "E: HID_NAME=" + name +
                "\nE: HID_UNIQ=" + unique + "\nH: report_descriptor=" + Hex(descriptor) + "\n"))
        return nullptr;
    // physical stays empty, in keeping with the record above, which has no HID_PHYS. The ioctl for
    // it then returns only the closing zero.
    umockdev_hid_identity_t identity;
    identity.vendorId = vendorId;
    identity.productId = productId;
    identity.name = name;
    identity.unique = unique;
    identity.reportDescriptor = descriptor;
    identity.numbered = numbered;
    std::shared_ptr<CUmockdevHidDevice> hidraw = AddHidraw(hidDevpath, identity);
    // Only a device that came up is noted for unplugging; the caller gets null for the other.
    if (hidraw)
        d->uhidDevpaths[hidraw] = hidDevpath;
    return hidraw;
}

std::shared_ptr<CUmockdevHidDevice>
CUmockdevHidTestbed::AddBluetoothDevice(const umockdev_usb_device_t& dongle, int port,
                                        const umockdev_bluetooth_hid_t& device)
{
    const unsigned p = static_cast<unsigned>(port);
    const unsigned devnum = dongle.devnum != 0 ? dongle.devnum : d->nextDevnum++;
    // The devpaths grow from each other: dongle, its interface, the adapter, the link and the HID
    // device. A client that climbs from the hidraw node therefore reaches a USB device, but it is
    // the dongle and not the HID device's own.
    const std::string usbDevpath = std::string(ROOT_HUB_DEVPATH) + Format("/1-%u", p);
    const std::string interfaceDevpath = usbDevpath + Format("/1-%u:1.0", p);
    const std::string adapterDevpath = interfaceDevpath + "/bluetooth/hci0";
    const std::string linkDevpath = adapterDevpath + "/hci0:256";
    const std::string hidDevpath = linkDevpath +
                                   Format("/0005:%04X:%04X", device.vendorId, device.productId) +
                                   Format(".%04X", d->nextHidSequence++);
    // The dongle: a wireless controller (class e0), not a HID device itself.
    std::string records = UsbDeviceRecords(usbDevpath, dongle, devnum);
    // The newline in front ends the dongle's record, which UsbDeviceRecords left open for further
    // attributes.
    records += "\nP: " + interfaceDevpath +
               "\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_interface\nE: INTERFACE=224/1/1\n"
               "A: bInterfaceNumber=00\nA: bAlternateSetting=0\nA: bInterfaceClass=e0\n"
               "\nP: " +
               adapterDevpath +
               "\nE: SUBSYSTEM=bluetooth\nE: DEVTYPE=host\n"
               "\nP: " +
               linkDevpath +
               "\nE: SUBSYSTEM=bluetooth\nE: DEVTYPE=link\n"
               "\nP: " +
               hidDevpath + "\nE: SUBSYSTEM=hid\nE: DRIVER=hid-generic\n" +
               Format("E: HID_ID=0005:%08X:%08X\n", device.vendorId, device.productId) +
               "E: HID_NAME=" + device.name +
               "\nE: HID_PHYS=00:1a:7d:da:71:13\nE: HID_UNIQ=" + device.address +
               "\nH: report_descriptor=" + Hex(device.reportDescriptor) + "\n";
    // The whole chain goes in with one call, parents first, and before the hidraw node that
    // AddHidraw puts below it.
    if (!d->Add(records))
        return nullptr;
    umockdev_hid_identity_t identity;
    identity.vendorId = device.vendorId;
    identity.productId = device.productId;
    identity.name = device.name;
    identity.unique = device.address;
    identity.reportDescriptor = device.reportDescriptor;
    identity.numbered = device.numbered;
    std::shared_ptr<CUmockdevHidDevice> hidraw = AddHidraw(hidDevpath, identity);
    // Unplug relies on this order, from the HID device up to the dongle. The hidraw node is not in
    // the list; UnplugBluetoothDevice puts it in front.
    if (hidraw)
        d->bluetoothDevpaths[hidraw] = {SysPath(hidDevpath), SysPath(linkDevpath),
                                        SysPath(adapterDevpath), SysPath(interfaceDevpath),
                                        SysPath(usbDevpath)};
    return hidraw;
}

void CUmockdevHidTestbed::UnplugBluetoothDevice(const std::shared_ptr<CUmockdevHidDevice>& device)
{
    // A device that was unplugged already, or that is not a Bluetooth one, is not found, and
    // nothing happens.
    const auto found = d->bluetoothDevpaths.find(device);
    if (found == d->bluetoothDevpaths.end())
        return;
    // Hang up before sysfs changes, so that a reader waiting in poll() wakes up to a gone device.
    device->HangUp();
    RemovePtyLink(device);
    std::vector<std::string> removals = {device->Syspath()};
    removals.insert(removals.end(), found->second.begin(), found->second.end());
    // The paths were copied into removals above, as erasing the entry destroys its list.
    d->bluetoothDevpaths.erase(found);
    Unplug(removals);
}

void CUmockdevHidTestbed::RemovePtyLink(const std::shared_ptr<CUmockdevHidDevice>& device)
{
    // umockdev maps each terminal it made to its node; a later terminal with the same number
    // would meet the stale entry and make umockdev abort.
    std::string link = device->PtyName();
    // The name is empty when the terminal was never opened, and then there is no link to remove.
    if (link.empty())
        return;
    // The link is named after the terminal with its slashes replaced: /dev/pts/7 becomes
    // _dev_pts_7.
    for (char& c : link) {
        if (c == '/')
            c = '_';
    }
    gchar* root = umockdev_testbed_get_root_dir(d->testbed);
    unlink((std::string(root) + "/dev/.ptymap/" + link).c_str());
    g_free(root);
}

void CUmockdevHidTestbed::Unplug(const std::vector<std::string>& devpathsLeafFirst)
{
    // All the remove events go out before any entry is taken away, so the first loop still finds
    // each device in sysfs. Joining the two loops would lose that.
    for (const std::string& devpath : devpathsLeafFirst)
        umockdev_testbed_uevent(d->testbed, devpath.c_str(), "remove");
    // One by one: removing a device takes away its own bus and class links and node, but
    // not those of the devices below it.
    for (const std::string& devpath : devpathsLeafFirst)
        umockdev_testbed_remove_device(d->testbed, devpath.c_str());
}

void CUmockdevHidTestbed::UnplugUsbDevice(int port)
{
    // An empty port is not an error, so a test may unplug a device itself and still end with
    // UnplugAll.
    const auto found = d->usbPorts.find(port);
    if (found == d->usbPorts.end())
        return;
    std::vector<std::string> removals;
    // Each interface adds three paths: the hidraw node, the HID device and the USB interface. The
    // USB device they share follows once, after the loop, so each child comes before its parent.
    for (const std::shared_ptr<CUmockdevHidDevice>& device : found->second) {
        device->HangUp(); // as the kernel does first: readers wake up to a gone device
        RemovePtyLink(device);
        removals.push_back(device->Syspath());
        // Cutting at /hidraw/ leaves the HID device's path, and cutting that at its last slash
        // leaves the interface's.
        const std::string hid = device->Syspath().substr(0, device->Syspath().rfind("/hidraw/"));
        removals.push_back(hid);
        removals.push_back(hid.substr(0, hid.rfind('/')));
    }
    removals.push_back(UsbDeviceSyspath(port));
    Unplug(removals);
    // UnplugAll loops until the map is empty, so without this it would never end.
    d->usbPorts.erase(found);
}

void CUmockdevHidTestbed::UnplugUhidDevice(const std::shared_ptr<CUmockdevHidDevice>& device)
{
    const auto found = d->uhidDevpaths.find(device);
    if (found == d->uhidDevpaths.end())
        return;
    device->HangUp();
    RemovePtyLink(device);
    // Only the node and its HID device go; the misc device above them stays for the next uhid
    // device.
    Unplug({device->Syspath(), SysPath(found->second)});
    d->uhidDevpaths.erase(found);
}

void CUmockdevHidTestbed::SetNextHidSequence(unsigned sequence)
{
    // Takes effect with the next HID device of whatever kind and counts on from there: 16 gives
    // the suffix .0010, then .0011. A value already in use with the same IDs and parent would give
    // the same devpath again.
    d->nextHidSequence = sequence;
}

void CUmockdevHidTestbed::SendUevent(const std::string& syspath, const char* action)
{
    // Sends the event alone: the entries in sysfs stay as they are, even for a remove.
    umockdev_testbed_uevent(d->testbed, syspath.c_str(), action);
}

void CUmockdevHidTestbed::UnplugAll()
{
    // Each call erases the entry it was given, and this is what ends the loops.
    while (!d->usbPorts.empty())
        UnplugUsbDevice(d->usbPorts.begin()->first);
    while (!d->uhidDevpaths.empty()) {
        // A copy and not a reference into the map: the call erases the entry, and its key with it,
        // while it still holds the reference it was passed.
        const std::shared_ptr<CUmockdevHidDevice> device = d->uhidDevpaths.begin()->first;
        UnplugUhidDevice(device);
    }
    while (!d->bluetoothDevpaths.empty()) {
        const std::shared_ptr<CUmockdevHidDevice> device = d->bluetoothDevpaths.begin()->first;
        UnplugBluetoothDevice(device);
    }
}
