// SPDX-License-Identifier: GPL-3.0-or-later
// The device tree as the Linux host shapes it: numbers that follow from the kernel's own
// identifiers (so every process gives a device the same one), parents that are answered after
// a device has gone, children of the present tree in natural name order, and HID devices
// without a USB parent as physical devices of their own.
#include "platform/CDeviceTree.h"
#include "platform/linux/CLinuxNodeNumbers.h"
#include "tests/linux/DeviceTreeSteps.h"

#include <QtTest>

#include <algorithm>

namespace {
// The three paths feed both the emulated chains and the expected keys, so changing one changes
// both sides of a comparison together. HUB lies below PCI, while UHID shares nothing with them
// except "/sys/devices".
const std::string PCI = "/sys/devices/pci0000:00/0000:00:14.0";
const std::string HUB = PCI + "/usb1";
const std::string UHID = "/sys/devices/virtual/misc/uhid";

// A host that lists what the test gives it.
class CListedHost : public CDeviceHost
{
public:
    // Replaces the caller's vector with a copy of listing and reports success even for an empty
    // one, so a test changes what the tree learns next simply by editing listing between two
    // calls.
    bool ListInterfaces(std::vector<host_interface_t>& interfaces) override
    {
        interfaces = listing;
        return true;
    }
    DWORD Open(const std::string&, DWORD, std::unique_ptr<CHostFile>&) override
    {
        return ERROR_FILE_NOT_FOUND;
    }
    void SetChangeListener(ChangeListener) override {}

    std::vector<host_interface_t> listing;
};

// Builds one sysfs node with its last two fields empty. A negative busnum or devnum leaves that
// number as an empty string, which stands for a node that has no such attribute; nodeNumbers uses
// this for the USB device without its numbers.
linux_sysfs_node_t Sysfs(const std::string& syspath, const std::string& subsystem = "",
                         const std::string& devtype = "", int busnum = -1, int devnum = -1)
{
    linux_sysfs_node_t node{syspath, subsystem, devtype, "", ""};
    // The number is padded to three digits as the kernel writes it, so 3 becomes "003". Code that
    // reads it must take it as decimal in spite of the leading zeros.
    if (busnum >= 0)
        node.busnum = QByteArray::number(busnum).rightJustified(3, '0').toStdString();
    if (devnum >= 0)
        node.devnum = QByteArray::number(devnum).rightJustified(3, '0').toStdString();
    return node;
}

// A HID device on a port of the root hub of bus 1, from the HID device up to the controller.
std::vector<linux_sysfs_node_t> UsbChain(int port, int devnum, int interfaceNumber,
                                         const std::string& hid)
{
    // UsbChain(10, 5, 1, hid) gives the device path HUB/1-10 and the interface path
    // HUB/1-10/1-10:1.1. The device number 5 appears in no path, only in devnum, so it can change
    // while the port stays the same.
    const std::string usb = HUB + "/1-" + std::to_string(port);
    const std::string iface =
        usb + "/1-" + std::to_string(port) + ":1." + std::to_string(interfaceNumber);
    // The order is leaf first, each entry followed by its parent. Listed takes the front as the
    // HID device, and Branch receives the chain in this order. The root hub is device 1 of the bus
    // in each chain.
    return {Sysfs(iface + "/" + hid, "hid"),
            Sysfs(iface, "usb", "usb_interface"),
            Sysfs(usb, "usb", "usb_device", 1, devnum),
            Sysfs(HUB, "usb", "usb_device", 1, 1),
            Sysfs(PCI, "pci"),
            Sysfs("/sys/devices/pci0000:00")};
}

// The same leaf-first order as UsbChain but without a USB node anywhere. Branch puts two more
// nodes between the HID device and the uhid device, which the walk test expects as "#interface"
// and "#device".
std::vector<linux_sysfs_node_t> UhidChain(const std::string& hid)
{
    return {Sysfs(UHID + "/" + hid, "hid"), Sysfs(UHID, "misc"), Sysfs("/sys/devices/virtual/misc"),
            Sysfs("/sys/devices/virtual")};
}

// Turns a chain into what a host would list. The chain must not be empty, since its front names
// the HID device. devNode is not set here: tests read it from the vector that the tree's own
// ListInterfaces hands back.
host_interface_t Listed(const std::vector<linux_sysfs_node_t>& chain)
{
    host_interface_t listed;
    listed.path = "/dev/hidraw#" + CLinuxNodeNumbers::BaseName(chain.front().syspath);
    listed.branch = CLinuxNodeNumbers::Branch(chain);
    return listed;
}

// The keys of the nodes a depth-first walk visits, as the enumeration walks the tree.
std::vector<std::string> Walk(CDeviceTree& tree, CDeviceHost& host)
{
    std::vector<std::string> visited;
    for (const DEVINST node : DepthFirstNodes(tree, host))
        visited.push_back(tree.KeyOf(node));
    return visited;
}
} // namespace

class TestLinuxDeviceTree : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs each private slot as a test function, except that a slot ending in _data only
    // supplies the rows for the slot of the same name without the ending.
    void walkFollowsTheTreeInNaturalOrder();
    void numbersFollowTheKernelNotTheOrderSeen();
    void goneDevicesKeepTheirParents();
    void devicesWithoutUsbParentStandAlone();
    void unknownNodes();
    void nodeNumbers_data();
    void nodeNumbers();
    void naturalOrder_data();
    void naturalOrder();
};

void TestLinuxDeviceTree::walkFollowsTheTreeInNaturalOrder()
{
    CListedHost host;
    // Listed in another order than the tree's; port 10 sorts after port 2.
    host.listing = {Listed(UsbChain(10, 5, 1, "0003:046D:C534.0003")),
                    Listed(UsbChain(2, 3, 0, "0003:3E71:0011.0001")),
                    Listed(UsbChain(10, 5, 0, "0003:046D:C534.0002")),
                    Listed(UhidChain("0003:3E71:0011.0004"))};
    CDeviceTree tree;
    // A uhid device takes three entries, in the order device, interface, HID device, and only the
    // last one carries the plain sysfs path as its key. The USB devices need no such additions,
    // since their chain already has an interface and a device.
    const std::vector<std::string> expected = {
        "",
        "/sys/devices/pci0000:00",
        PCI,
        HUB,
        HUB + "/1-2",
        HUB + "/1-2/1-2:1.0",
        HUB + "/1-2/1-2:1.0/0003:3E71:0011.0001",
        HUB + "/1-10",
        HUB + "/1-10/1-10:1.0",
        HUB + "/1-10/1-10:1.0/0003:046D:C534.0002",
        HUB + "/1-10/1-10:1.1",
        HUB + "/1-10/1-10:1.1/0003:046D:C534.0003",
        "/sys/devices/virtual",
        "/sys/devices/virtual/misc",
        UHID,
        UHID + "/0003:3E71:0011.0004#device",
        UHID + "/0003:3E71:0011.0004#interface",
        UHID + "/0003:3E71:0011.0004",
    };
    // The tree has not been given the listing before this call, so it must fetch the interfaces
    // from the host by itself while it is being walked.
    QCOMPARE(Walk(tree, host), expected);

    // The receiver's two interfaces share their grandparent, the USB device.
    std::vector<host_interface_t> interfaces;
    // ListInterfaces keeps the host's order, not the tree's: entries 0 and 2 are the two
    // interfaces on port 10, as listed above.
    QVERIFY(tree.ListInterfaces(host, interfaces));
    QCOMPARE(Grandparent(tree, host, interfaces[0].devNode),
             Grandparent(tree, host, interfaces[2].devNode));
    // Two equal answers could both be wrong, so the key also fixes which node it is.
    QCOMPARE(tree.KeyOf(Grandparent(tree, host, interfaces[0].devNode)), HUB + "/1-10");
}

// Regression: numbers came from the order in which one process saw sysfs paths, so two
// processes named one display differently.
void TestLinuxDeviceTree::numbersFollowTheKernelNotTheOrderSeen()
{
    const host_interface_t display = Listed(UsbChain(2, 3, 0, "0003:3E71:0011.0001"));
    const host_interface_t mouse = Listed(UsbChain(3, 4, 0, "0003:1532:00A3.0002"));
    const host_interface_t sim = Listed(UhidChain("0003:3E71:0011.0005"));
    CListedHost displayFirst;
    CListedHost mouseFirst;
    CDeviceTree first;
    CDeviceTree second;
    std::vector<host_interface_t> seen;
    // The listing grows by one interface a turn and the tree is asked after each, so this tree
    // meets the devices in the order display, sim, mouse.
    for (const host_interface_t& listed : {display, sim, mouse}) {
        displayFirst.listing.push_back(listed);
        QVERIFY(first.ListInterfaces(displayFirst, seen));
    }
    // Each interface is put in front of the earlier ones. The second tree meets mouse, sim,
    // display, yet the finished listing reads display, sim, mouse, the same as the first host's.
    // That is what lets the results be compared index by index below.
    for (const host_interface_t& listed : {mouse, sim, display}) {
        mouseFirst.listing.insert(mouseFirst.listing.begin(), listed);
        QVERIFY(second.ListInterfaces(mouseFirst, seen));
    }
    std::vector<host_interface_t> a;
    std::vector<host_interface_t> b;
    QVERIFY(first.ListInterfaces(displayFirst, a));
    QVERIFY(second.ListInterfaces(mouseFirst, b));
    // Without this check an empty result would let the loop below pass without comparing anything.
    QCOMPARE(a.size(), std::size_t(3));
    for (std::size_t i = 0; i < a.size(); ++i) {
        QCOMPARE(a[i].path, b[i].path);
        QCOMPARE(a[i].devNode, b[i].devNode);
        QCOMPARE(Grandparent(first, displayFirst, a[i].devNode),
                 Grandparent(second, mouseFirst, b[i].devNode));
    }
    // The display's USB device: bus 1, device 3, whoever asks.
    QCOMPARE(Grandparent(first, displayFirst, a[0].devNode),
             CLinuxNodeNumbers::KIND_USB_DEVICE | 1u << 8 | 3u);
}

void TestLinuxDeviceTree::goneDevicesKeepTheirParents()
{
    CListedHost host;
    host.listing = {Listed(UsbChain(2, 3, 0, "0003:3E71:0011.0001"))};
    CDeviceTree tree;
    std::vector<host_interface_t> interfaces;
    QVERIFY(tree.ListInterfaces(host, interfaces));
    // Both numbers are kept as plain values because interfaces is filled anew after the replug,
    // while the old nodes are still asked about.
    const DEVINST hidNode = interfaces[0].devNode;
    const DEVINST usbNode = Grandparent(tree, host, hidNode);
    DEVINST hub = 0;
    QCOMPARE(tree.GetParent(host, usbNode, hub), CR_SUCCESS);

    // Unplugged: the walk no longer finds it, but its parents are still answered.
    host.listing.clear();
    // The root stays when the host lists nothing, so the walk gives one empty key and not an empty
    // vector.
    QCOMPARE(Walk(tree, host), std::vector<std::string>{""});
    QCOMPARE(Grandparent(tree, host, hidNode), usbNode);
    DEVINST none = 0;
    // Siblings, unlike parents, are answered from the present tree only. A node that was known and
    // has gone gives CR_NO_SUCH_DEVNODE; a number the tree can't place at all gives
    // CR_INVALID_DEVNODE, as unknownNodes shows.
    QCOMPARE(tree.GetNextSibling(host, hidNode, none), CR_NO_SUCH_DEVNODE);

    // Plugged in at the same port again: a new connection, with a new HID device and a new
    // device number, so new nodes; the hub above keeps its own.
    host.listing = {Listed(UsbChain(2, 4, 0, "0003:3E71:0011.0002"))};
    QVERIFY(tree.ListInterfaces(host, interfaces));
    // The HID sequence went from 0001 to 0002 and the device number from 3 to 4, so the low bits
    // of the USB node go from 0x103 to 0x104. The hub is bus 1, device 1 in both chains and must
    // compare equal.
    QVERIFY(interfaces[0].devNode != hidNode);
    const DEVINST newUsbNode = Grandparent(tree, host, interfaces[0].devNode);
    QVERIFY(newUsbNode != usbNode);
    DEVINST newHub = 0;
    QCOMPARE(tree.GetParent(host, newUsbNode, newHub), CR_SUCCESS);
    QCOMPARE(newHub, hub);
}

// Regression: every uhid (Bluetooth, I2C) device had the shared misc device's parent as its
// grandparent, so all of them formed one physical device.
void TestLinuxDeviceTree::devicesWithoutUsbParentStandAlone()
{
    CListedHost host;
    host.listing = {Listed(UhidChain("0003:3E71:0011.0004")),
                    Listed(UhidChain("0003:3E71:0011.0005"))};
    CDeviceTree tree;
    std::vector<host_interface_t> interfaces;
    QVERIFY(tree.ListInterfaces(host, interfaces));
    const DEVINST first = Grandparent(tree, host, interfaces[0].devNode);
    const DEVINST second = Grandparent(tree, host, interfaces[1].devNode);
    // Checked before the inequality, which would also hold if just one of the two were 0.
    QVERIFY(first != 0 && second != 0);
    QVERIFY(first != second);
    // The 4 is the sequence at the end of the HID device's name, 0003:3E71:0011.0004; the kind
    // keeps it apart from the HID node with the same sequence.
    QCOMPARE(first, CLinuxNodeNumbers::KIND_OWN_DEVICE | 4u);
    // Its own device node hangs under the uhid device.
    DEVINST uhid = 0;
    QCOMPARE(tree.GetParent(host, first, uhid), CR_SUCCESS);
    QCOMPARE(tree.KeyOf(uhid), UHID);
}

void TestLinuxDeviceTree::unknownNodes()
{
    CListedHost host;
    CDeviceTree tree;
    DEVINST node = 0;
    // The root is a known node that merely lacks a parent and siblings, hence CR_NO_SUCH_DEVNODE.
    // The numbers 0 and 12345 name no node, hence CR_INVALID_DEVNODE. Callers can tell the two
    // cases apart by the code.
    QCOMPARE(tree.GetParent(host, CDeviceTree::ROOT_NODE, node), CR_NO_SUCH_DEVNODE);
    QCOMPARE(tree.GetParent(host, 0, node), CR_INVALID_DEVNODE);
    QCOMPARE(tree.GetFirstChild(host, 12345, node), CR_INVALID_DEVNODE);
    QCOMPARE(tree.GetNextSibling(host, 12345, node), CR_INVALID_DEVNODE);
    QCOMPARE(tree.GetNextSibling(host, CDeviceTree::ROOT_NODE, node), CR_NO_SUCH_DEVNODE);
    // KeyOf takes no host, so it can only answer from what the tree holds. The root's key is empty
    // too, so an empty key alone does not prove that a node is unknown.
    QVERIFY(tree.KeyOf(12345).empty());
    // A node the host lists but the tree was never shown is found by asking the host again.
    host.listing = {Listed(UsbChain(2, 3, 0, "0003:3E71:0011.0001"))};
    // The test can write this number down before the tree has seen the device because it follows
    // from the name's ending .0001.
    QCOMPARE(tree.GetParent(host, CLinuxNodeNumbers::KIND_HID | 1u, node), CR_SUCCESS);
    QCOMPARE(tree.KeyOf(node), HUB + "/1-2/1-2:1.0");
}

void TestLinuxDeviceTree::nodeNumbers_data()
{
    // position is an index into the branch that Branch returns, counted from the HID device
    // upwards. An expected number of 0 means that Branch gives none and leaves it to the tree.
    QTest::addColumn<int>("position");
    QTest::addColumn<bool>("uhid");
    QTest::addColumn<QString>("hidName");
    QTest::addColumn<int>("busnum");
    QTest::addColumn<uint>("number");

    const DEVINST hid = CLinuxNodeNumbers::KIND_HID;
    const DEVINST usbInterface = CLinuxNodeNumbers::KIND_USB_INTERFACE;
    const DEVINST usbDevice = CLinuxNodeNumbers::KIND_USB_DEVICE;
    // The sequence is read as hexadecimal: 00A1 is 161.
    QTest::newRow("HID device: its sequence number")
        << 0 << false << "0003:3E71:0011.00A1" << 1 << uint(hid | 0xA1);
    // 0x10000000 is 2^28, the first value that needs a 29th bit.
    QTest::newRow("HID device: a sequence past 28 bits is left to the tree")
        << 0 << false << "0003:3E71:0011.10000000" << 1 << 0u;
    QTest::newRow("HID device: a name without a sequence is left to the tree")
        << 0 << false << "0003:3E71:0011" << 1 << 0u;
    // The row's low bits are 2 << 16 | 3 << 8 | 1 = 0x20301. Device 3 and interface 1 are fixed in
    // nodeNumbers; only the bus comes from the row.
    QTest::newRow("USB interface: bus, device and interface number")
        << 1 << false << "0003:3E71:0011.0001" << 2 << uint(usbInterface | 2 << 16 | 3 << 8 | 1);
    QTest::newRow("USB device: bus and device number")
        << 2 << false << "0003:3E71:0011.0001" << 2 << uint(usbDevice | 2 << 8 | 3);
    QTest::newRow("USB device without its numbers is left to the tree")
        << 2 << false << "0003:3E71:0011.0001" << -1 << 0u;
    QTest::newRow("PCI controller: left to the tree")
        << 4 << false << "0003:3E71:0011.0001" << 2 << 0u;
    // In the uhid rows the positions count the nodes that Branch adds: 0 is the HID device, 1 its
    // interface, 2 its device, and 3 the shared misc device. Their busnum is not used.
    QTest::newRow("uhid: an interface of its own")
        << 1 << true << "0003:3E71:0011.0007" << 0
        << uint(CLinuxNodeNumbers::KIND_OWN_INTERFACE | 7);
    QTest::newRow("uhid: a device of its own")
        << 2 << true << "0003:3E71:0011.0007" << 0 << uint(CLinuxNodeNumbers::KIND_OWN_DEVICE | 7);
    QTest::newRow("uhid: the misc device is left to the tree")
        << 3 << true << "0003:3E71:0011.0007" << 0 << 0u;
}

void TestLinuxDeviceTree::nodeNumbers()
{
    QFETCH(int, position);
    QFETCH(bool, uhid);
    QFETCH(QString, hidName);
    QFETCH(int, busnum);
    QFETCH(uint, number);
    std::vector<linux_sysfs_node_t> chain;
    if (uhid) {
        chain = UhidChain(hidName.toStdString());
    } else {
        // Built by hand because UsbChain fixes the bus at 1. The path still says 1-2 when busnum
        // is 2, so a number taken from the path instead of the attribute would fail the row.
        const std::string usb = HUB + "/1-2";
        const std::string iface = usb + "/1-2:1.1";
        chain = {Sysfs(iface + "/" + hidName.toStdString(), "hid"),
                 Sysfs(iface, "usb", "usb_interface"), Sysfs(usb, "usb", "usb_device", busnum, 3),
                 Sysfs(HUB, "usb", "usb_device", busnum, 1), Sysfs(PCI, "pci")};
    }
    const std::vector<host_node_t> branch = CLinuxNodeNumbers::Branch(chain);
    // Guards the indexing below: a branch that came out too short fails the test instead of being
    // read past its end.
    QVERIFY(position < int(branch.size()));
    QCOMPARE(uint(branch[position].number), number);
    // Holds for the rows with 0 as well: no number from Branch may reach DERIVED_NUMBER_BIT.
    QVERIFY(branch[position].number < CDeviceTree::DERIVED_NUMBER_BIT);
}

void TestLinuxDeviceTree::naturalOrder_data()
{
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    // A plain character comparison would put hidraw10 first, because '1' sorts before '2'.
    QTest::newRow("numbers as numbers") << "hidraw2"
                                        << "hidraw10";
    QTest::newRow("ports as numbers") << "1-2"
                                      << "1-10";
    QTest::newRow("nested ports") << "1-1.2"
                                  << "1-1.10";
    QTest::newRow("text before longer text") << "usb"
                                             << "usb1";
    QTest::newRow("letters by code") << "pci0000:00"
                                     << "virtual";
    QTest::newRow("leading zeros") << "0003:046D:C534.0002"
                                   << "0003:046D:C534.0010";
}

void TestLinuxDeviceTree::naturalOrder()
{
    QFETCH(QString, a);
    QFETCH(QString, b);
    // Checked in both directions and against itself, because a sort needs a strict order: if a is
    // less than b then b is not less than a, and nothing is less than itself.
    QVERIFY(CDeviceTree::NaturalLess(a.toStdString(), b.toStdString()));
    QVERIFY(!CDeviceTree::NaturalLess(b.toStdString(), a.toStdString()));
    QVERIFY(!CDeviceTree::NaturalLess(a.toStdString(), a.toStdString()));
}

QTEST_GUILESS_MAIN(TestLinuxDeviceTree)
#include "tst_linuxdevicetree.moc"
