// The Linux host's device tree: node numbers that stay with their syspath, parents that are
// answered after a device has gone, children of the present tree in natural name order.
#include "platform/linux/CLinuxDeviceTree.h"

#include <QtTest>

namespace {
const std::string HUB = "/sys/devices/pci0000:00/0000:00:14.0/usb1";
const std::string PCI = "/sys/devices/pci0000:00/0000:00:14.0";

// A HID device on port `port` of the hub, from the HID device up to the PCI controller.
std::vector<std::string> Branch(int port, int interfaceNumber, const std::string& hid)
{
    const std::string usb = HUB + "/1-" + std::to_string(port);
    const std::string iface =
        usb + "/1-" + std::to_string(port) + ":1." + std::to_string(interfaceNumber);
    return {iface + "/" + hid, iface, usb, HUB, PCI};
}

// The nodes a depth-first walk visits, as the enumeration walks the tree.
std::vector<std::string> Walk(const CLinuxDeviceTree& tree)
{
    std::vector<std::string> visited;
    DEVINST node = tree.Root();
    for (;;) {
        visited.push_back(tree.SyspathOf(node));
        DEVINST next;
        if (tree.GetFirstChild(node, next) == CR_SUCCESS) {
            node = next;
            continue;
        }
        for (;;) {
            if (tree.GetNextSibling(node, next) == CR_SUCCESS) {
                node = next;
                break;
            }
            if (tree.GetParent(node, next) != CR_SUCCESS)
                return visited;
            node = next;
        }
    }
}
} // namespace

class TestLinuxDeviceTree : public QObject
{
    Q_OBJECT

private slots:
    void walkFollowsTheTreeInNaturalOrder();
    void nodesKeepTheirNumbersAndParents();
    void unknownNodes();
    void naturalOrder_data();
    void naturalOrder();
};

void TestLinuxDeviceTree::walkFollowsTheTreeInNaturalOrder()
{
    CLinuxDeviceTree tree;
    // Given in another order than the tree's; port 10 sorts after port 2.
    tree.SetPresentBranches(
        {Branch(10, 1, "0003:046D:C534.0003"),
         Branch(2, 0, "0003:3E71:0011.0001"),
         Branch(10, 0, "0003:046D:C534.0002"),
         {"/sys/devices/virtual/misc/uhid/0003:3E71:0011.0004", "/sys/devices/virtual/misc/uhid"}});
    const std::vector<std::string> expected = {
        CLinuxDeviceTree::ROOT_SYSPATH,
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
        "/sys/devices/virtual/misc/uhid",
        "/sys/devices/virtual/misc/uhid/0003:3E71:0011.0004",
    };
    QCOMPARE(Walk(tree), expected);

    // The two interfaces of the receiver share their grandparent, the USB device.
    DEVINST parent;
    DEVINST grandparent0;
    DEVINST grandparent1;
    QCOMPARE(tree.GetParent(tree.NodeOf(HUB + "/1-10/1-10:1.0/0003:046D:C534.0002"), parent),
             CR_SUCCESS);
    QCOMPARE(tree.GetParent(parent, grandparent0), CR_SUCCESS);
    QCOMPARE(tree.GetParent(tree.NodeOf(HUB + "/1-10/1-10:1.1/0003:046D:C534.0003"), parent),
             CR_SUCCESS);
    QCOMPARE(tree.GetParent(parent, grandparent1), CR_SUCCESS);
    QCOMPARE(grandparent0, grandparent1);
    QCOMPARE(tree.SyspathOf(grandparent0), HUB + "/1-10");
}

void TestLinuxDeviceTree::nodesKeepTheirNumbersAndParents()
{
    CLinuxDeviceTree tree;
    const std::string lx40 = "0003:3E71:0011.0001";
    tree.SetPresentBranches({Branch(2, 0, lx40)});
    const DEVINST hidNode = tree.NodeOf(Branch(2, 0, lx40).front());
    const DEVINST usbNode = tree.NodeOf(HUB + "/1-2");

    // Unplugged: the walk no longer finds it, but its parents are still answered.
    tree.SetPresentBranches({});
    DEVINST child;
    QCOMPARE(tree.GetFirstChild(tree.Root(), child), CR_NO_SUCH_DEVNODE);
    DEVINST parent;
    QCOMPARE(tree.GetParent(hidNode, parent), CR_SUCCESS);
    QCOMPARE(tree.GetParent(parent, parent), CR_SUCCESS);
    QCOMPARE(parent, usbNode);

    // Replugged at the same port as a new HID device: the USB device keeps its number.
    tree.SetPresentBranches({Branch(2, 0, "0003:3E71:0011.0002")});
    const DEVINST newHidNode = tree.NodeOf(Branch(2, 0, "0003:3E71:0011.0002").front());
    QVERIFY(newHidNode != hidNode);
    QCOMPARE(tree.GetParent(newHidNode, parent), CR_SUCCESS);
    QCOMPARE(tree.GetParent(parent, parent), CR_SUCCESS);
    QCOMPARE(parent, usbNode);
    QCOMPARE(tree.NodeOf(HUB + "/1-2"), usbNode);
}

void TestLinuxDeviceTree::unknownNodes()
{
    CLinuxDeviceTree tree;
    DEVINST node;
    QCOMPARE(tree.GetParent(tree.Root(), node), CR_NO_SUCH_DEVNODE);
    QCOMPARE(tree.GetParent(0, node), CR_INVALID_DEVNODE);
    QCOMPARE(tree.GetFirstChild(12345, node), CR_INVALID_DEVNODE);
    QCOMPARE(tree.GetNextSibling(12345, node), CR_INVALID_DEVNODE);
    QCOMPARE(tree.GetNextSibling(tree.Root(), node), CR_NO_SUCH_DEVNODE);
    QVERIFY(tree.SyspathOf(12345).empty());
}

void TestLinuxDeviceTree::naturalOrder_data()
{
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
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
    QVERIFY(CLinuxDeviceTree::NaturalLess(a.toStdString(), b.toStdString()));
    QVERIFY(!CLinuxDeviceTree::NaturalLess(b.toStdString(), a.toStdString()));
    QVERIFY(!CLinuxDeviceTree::NaturalLess(a.toStdString(), a.toStdString()));
}

QTEST_GUILESS_MAIN(TestLinuxDeviceTree)
#include "tst_linuxdevicetree.moc"
