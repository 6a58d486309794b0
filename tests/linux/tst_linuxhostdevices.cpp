// SPDX-License-Identifier: GPL-3.0-or-later
// The Linux host over an emulated sysfs: which interfaces it lists among devices of other
// vendors, the device tree it shows (grouping by grandparent, walk order), and what it says
// about an interface (attributes, strings, capabilities) with and without a USB parent.
#include "platform/CDeviceTree.h"
#include "platform/linux/CLinuxHost.h"
#include "tests/linux/CLinuxHostFixture.h"
#include "tests/linux/DeviceTreeSteps.h"
#include "tests/linux/LinuxTestDevices.h"

#include <QtTest>

#include <memory>

using namespace lx40test;

namespace {

// HID interface nodes in the order a depth-first walk from the root meets them.
std::vector<DEVINST> WalkOrder(CDeviceTree& tree, CDeviceHost& host,
                               const std::vector<host_interface_t>& interfaces)
{
    // Nodes without an interface, such as hubs and USB devices, are left out. What remains follows
    // the walk, whatever the order of interfaces.
    std::vector<DEVINST> order;
    for (const DEVINST node : DepthFirstNodes(tree, host)) {
        for (const host_interface_t& i : interfaces) {
            // The search goes on after a match, so two interfaces that shared a node would put it
            // in the result twice and show up in a comparison.
            if (i.devNode == node)
                order.push_back(node);
        }
    }
    return order;
}

// Compares the whole path, including the device name after '#'. The result points into the
// caller's vector and is valid only until that vector changes, for example by another List; null
// means that the path is not listed.
const host_interface_t* FindPath(const std::vector<host_interface_t>& interfaces,
                                 const std::string& path)
{
    for (const host_interface_t& i : interfaces) {
        if (i.path == path)
            return &i;
    }
    return nullptr;
}

} // namespace

// The fixture supplies testbed and host; this class adds a device tree of its own. Tests plug
// devices into the testbed, list them through the tree so that each interface gets its node, and
// then ask the tree about nodes or open a path through the host.
class TestLinuxHostDevices : public QObject, private CLinuxHostFixture
{
    Q_OBJECT

private slots:
    // Qt Test calls initTestCase and cleanupTestCase once for the whole class, init and cleanup
    // around every test and every data row.
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();
    void listsEveryHidrawNode();
    void treeGroupsInterfacesAndOrdersTheWalk();
    void nodesStayWithTheirConnection();
    // The functions ending in _data fill the table for the test of the same name; each row is a
    // separate run with a new host and tree.
    void attributesAndCaps_data();
    void attributesAndCaps();
    void stringsFromTheUsbDevice_data();
    void stringsFromTheUsbDevice();
    void identityWithoutUsbInterface_data();
    void identityWithoutUsbInterface();
    void identityAlikeFromTheScanAndAnArrival();
    void missingStringsFail();
    void malformedDescriptorGivesNoCaps();
    void descriptorFromTheNodeWithoutSysfs();
    void openTakesOnlyHidrawNodes_data();
    void openTakesOnlyHidrawNodes();

private:
    // The LX-40 on port 2 between a Razer mouse (port 3, plugged first) and a Logitech
    // receiver (port 10), and an LX-40 made through uhid (no USB parent).
    void PlugMixedSet();

    // The interfaces as the platform's tree sees them, their nodes filled in.
    bool List(std::vector<host_interface_t>& interfaces)
    {
        return tree->ListInterfaces(*host, interfaces);
    }
    // The leading :: is needed: inside the class this member hides the free function of the same
    // name, which does the work.
    DEVINST Grandparent(DEVINST node) { return ::Grandparent(*tree, *host, node); }

    // Hands out the node numbers and maps them back to sysfs paths through KeyOf. Numbers are
    // compared only within one tree, so one test never keeps them for the next.
    std::unique_ptr<CDeviceTree> tree;
    // This and the following pointers are set by PlugMixedSet alone and stay empty in tests that
    // plug their own devices.
    std::shared_ptr<CUmockdevHidDevice> lx40;
    std::shared_ptr<CUmockdevHidDevice> razer;
    // Two interfaces of one USB device: index 0 is the keyboard, index 1 the mouse.
    std::vector<std::shared_ptr<CUmockdevHidDevice>> receiver;
    std::shared_ptr<CUmockdevHidDevice> uhid;
};

void TestLinuxHostDevices::initTestCase()
{
    BeginTestCase();
}

void TestLinuxHostDevices::cleanupTestCase()
{
    EndTestCase();
}

void TestLinuxHostDevices::init()
{
    QVERIFY(MakeHost());
    // A new tree for each run, so that no node of an earlier test is still known.
    tree.reset(new CDeviceTree);
}

void TestLinuxHostDevices::cleanup()
{
    // The tree and the device references are dropped before EndTest, so this object holds none of
    // them while the fixture ends the test.
    tree.reset();
    lx40.reset();
    razer.reset();
    receiver.clear();
    uhid.reset();
    EndTest();
}

void TestLinuxHostDevices::PlugMixedSet()
{
    // The order of plugging matters. It sets the node numbers (mouse, display, receiver, uhid),
    // while the ports are 3, 2 and 10, so that listing order and tree order differ and a test can
    // tell them apart.
    const auto razerInterfaces = testbed->AddUsbDevice(RazerMouse(), 3);
    const auto lx40Interfaces = testbed->AddUsbDevice(Lx40UsbDevice(), 2);
    receiver = testbed->AddUsbDevice(LogitechReceiver(), 10);
    // Has the display's ids and report descriptor but no USB device above it, so the host has to
    // take its identity from the HID device itself.
    uhid = testbed->AddUhidDevice(DISPLAY_VENDOR_ID, DISPLAY_PRODUCT_ID, "Lumora LX-40 (uhid)",
                                  "uhid-1", Lx40ReportDescriptor(), false);
    QCOMPARE(razerInterfaces.size(), std::size_t(1));
    QCOMPARE(lx40Interfaces.size(), std::size_t(1));
    QCOMPARE(receiver.size(), std::size_t(2));
    QVERIFY(uhid);
    // Taken only after the size checks, so front() is not called on an empty vector.
    razer = razerInterfaces.front();
    lx40 = lx40Interfaces.front();
}

void TestLinuxHostDevices::listsEveryHidrawNode()
{
    std::vector<host_interface_t> interfaces;
    QVERIFY(List(interfaces));
    // An empty list is a success and not an error. It also shows that none of the computer's own
    // devices get into the test.
    QVERIFY(interfaces.empty());

    PlugMixedSet();
    QVERIFY(List(interfaces));
    // One mouse, one display, two receiver interfaces and one uhid device.
    QCOMPARE(interfaces.size(), std::size_t(5));
    // Listed by node number, each path naming its HID device too; each interface's node is
    // its HID device.
    const std::vector<std::shared_ptr<CUmockdevHidDevice>> plugged = {razer, lx40, receiver[0],
                                                                      receiver[1], uhid};
    // Compared index by index, so the order of the list is checked along with its content.
    for (std::size_t i = 0; i < plugged.size(); ++i) {
        QCOMPARE(interfaces[i].path, plugged[i]->InterfacePath());
        QVERIFY(interfaces[i].active);
        // Cuts "/hidraw/hidraw0" from the end of the node's sysfs path, which leaves the directory
        // of the HID device, such as one ending in "0003:3E71:0011.0001". That directory is the
        // key under which the tree knows the interface.
        const std::string hid =
            plugged[i]->Syspath().substr(0, plugged[i]->Syspath().rfind("/hidraw/"));
        QCOMPARE(tree->KeyOf(interfaces[i].devNode), hid);
    }

    testbed->UnplugUsbDevice(2);
    QVERIFY(List(interfaces));
    QCOMPARE(interfaces.size(), std::size_t(4));
    // The device object outlives the unplug through lx40, so its path can still be looked up; four
    // entries remain and this one must not be among them.
    QVERIFY(FindPath(interfaces, lx40->InterfacePath()) == nullptr);
}

void TestLinuxHostDevices::treeGroupsInterfacesAndOrdersTheWalk()
{
    PlugMixedSet();
    // Same ids and descriptor as the first uhid device. If the tree grouped by ids instead of by
    // place, the two would fall together.
    const auto secondUhid = testbed->AddUhidDevice(DISPLAY_VENDOR_ID, DISPLAY_PRODUCT_ID, "Second",
                                                   "uhid-2", Lx40ReportDescriptor(), false);
    QVERIFY(secondUhid);
    std::vector<host_interface_t> interfaces;
    QVERIFY(List(interfaces));
    // These pointers lead into interfaces, so the vector must not be filled again while they are
    // in use.
    const host_interface_t* lx40Interface = FindPath(interfaces, lx40->InterfacePath());
    const host_interface_t* keyboard = FindPath(interfaces, receiver[0]->InterfacePath());
    const host_interface_t* mouse = FindPath(interfaces, receiver[1]->InterfacePath());
    const host_interface_t* razerInterface = FindPath(interfaces, razer->InterfacePath());
    const host_interface_t* uhidInterface = FindPath(interfaces, uhid->InterfacePath());
    const host_interface_t* secondInterface = FindPath(interfaces, secondUhid->InterfacePath());
    // Checked together before the first use, since a path that is not listed gives null.
    QVERIFY(lx40Interface && keyboard && mouse && razerInterface && uhidInterface &&
            secondInterface);

    // Parent: the USB interface; grandparent: the USB device, shared by a composite device's
    // interfaces and by no two devices.
    DEVINST parent;
    QCOMPARE(tree->GetParent(*host, lx40Interface->devNode, parent), CR_SUCCESS);
    QCOMPARE(tree->KeyOf(parent), CUmockdevHidTestbed::UsbInterfaceSyspath(2, 0));
    QCOMPARE(tree->KeyOf(Grandparent(lx40Interface->devNode)),
             CUmockdevHidTestbed::UsbDeviceSyspath(2));
    // Two HID devices with different parents, one per USB interface, meet at the USB device. This
    // is what marks them as parts of one physical device.
    QCOMPARE(Grandparent(keyboard->devNode), Grandparent(mouse->devNode));
    QCOMPARE(tree->KeyOf(Grandparent(keyboard->devNode)),
             CUmockdevHidTestbed::UsbDeviceSyspath(10));
    QVERIFY(Grandparent(razerInterface->devNode) != Grandparent(lx40Interface->devNode));
    // Without a USB parent each HID device is a physical device of its own, never grouped by
    // the uhid device that all of them hang under.
    QVERIFY(Grandparent(uhidInterface->devNode) != 0);
    QVERIFY(Grandparent(uhidInterface->devNode) != Grandparent(secondInterface->devNode));
    DEVINST uhidParent = 0;
    // One step above the grandparent lies the uhid directory. The two devices may share that
    // ancestor, but not the grandparent by which interfaces are grouped.
    QCOMPARE(tree->GetParent(*host, Grandparent(uhidInterface->devNode), uhidParent), CR_SUCCESS);
    QCOMPARE(tree->KeyOf(uhidParent), std::string("/sys/devices/virtual/misc/uhid"));

    // The walk meets devices in tree order (port 2, 3, 10, then uhid), not in listing order.
    const std::vector<DEVINST> expected = {lx40Interface->devNode, razerInterface->devNode,
                                           keyboard->devNode,      mouse->devNode,
                                           uhidInterface->devNode, secondInterface->devNode};
    // Port 10 comes after 2 and 3, so ports are ordered as numbers; as text "10" would come first.
    // Interfaces of one device keep their own order, keyboard before mouse, and the second uhid
    // device follows the first.
    QCOMPARE(WalkOrder(*tree, *host, interfaces), expected);
}

void TestLinuxHostDevices::nodesStayWithTheirConnection()
{
    testbed->AddUsbDevice(Lx40UsbDevice(), 2);
    std::vector<host_interface_t> first;
    QVERIFY(List(first));
    std::vector<host_interface_t> again;
    // A second listing with nothing changed must give the same node and not a new number, or
    // callers could not compare nodes from two listings.
    QVERIFY(List(again));
    QCOMPARE(again.size(), std::size_t(1));
    QCOMPARE(again[0].devNode, first[0].devNode);
    const DEVINST usbDevice = Grandparent(first[0].devNode);
    // Kept from before the unplug, to show below that only the nodes under the port change and the
    // hub's does not.
    DEVINST hub = 0;
    QCOMPARE(tree->GetParent(*host, usbDevice, hub), CR_SUCCESS);

    // Replugged at the same port: a new connection, so a new HID device (and path) and a new
    // USB device number; the hub keeps its node.
    testbed->UnplugUsbDevice(2);
    testbed->AddUsbDevice(Lx40UsbDevice(), 2);
    QVERIFY(List(again));
    QCOMPARE(again.size(), std::size_t(1));
    // The node file may get its old number back, but the path also names the HID device, which is
    // new. A path kept from the old connection therefore does not match the new one.
    QVERIFY(again[0].path != first[0].path);
    // A node number is not reused for the replacement, so a caller that still holds the old one
    // cannot take the new device for it.
    QVERIFY(again[0].devNode != first[0].devNode);
    QVERIFY(Grandparent(again[0].devNode) != usbDevice);
    DEVINST newHub = 0;
    QCOMPARE(tree->GetParent(*host, Grandparent(again[0].devNode), newHub), CR_SUCCESS);
    // The new connection hangs below the same hub node as the old one, which shows that the tree
    // keeps known ancestors across listings.
    QCOMPARE(newHub, hub);
    // The gone interface's node still has its parents.
    QCOMPARE(Grandparent(first[0].devNode), usbDevice);
}

void TestLinuxHostDevices::attributesAndCaps_data()
{
    // The indexes follow the vector in attributesAndCaps: 0 display, 1 mouse, 2 and 3 receiver, 4
    // uhid. Change both together.
    QTest::addColumn<int>("device"); // index into the mixed set below
    QTest::addColumn<int>("vendorId");
    QTest::addColumn<int>("productId");
    QTest::addColumn<int>("version");
    QTest::addColumn<int>("usagePage");
    QTest::addColumn<int>("usage");
    QTest::addColumn<int>("inputLength");
    QTest::addColumn<int>("outputLength");
    QTest::addColumn<int>("featureLength");
    QTest::newRow("LX-40, unnumbered 64-byte reports")
        << 0 << int(DISPLAY_VENDOR_ID) << int(DISPLAY_PRODUCT_ID) << 0x0102 << 0xFF00 << 1
        << int(DISPLAY_INPUT_REPORT_LENGTH) << int(DISPLAY_OUTPUT_REPORT_LENGTH) << 0;
    // Lengths include one byte for the report ID, so a feature report of 90 bytes counts as 91. A
    // length of 0 means that there is no report of that kind.
    QTest::newRow("mouse with a constant 90-byte feature")
        << 1 << 0x1532 << 0x00A3 << 0x0100 << 1 << 2 << 9 << 0 << 91;
    QTest::newRow("receiver keyboard") << 2 << 0x046D << 0xC534 << 0x2901 << 1 << 6 << 9 << 2 << 0;
    QTest::newRow("receiver mouse, numbered")
        << 3 << 0x046D << 0xC534 << 0x2901 << 1 << 2 << 8 << 0 << 0;
    // uhid has no USB device: the kernel's HID_ID gives the ids, nothing gives a version.
    QTest::newRow("LX-40 through uhid")
        << 4 << int(DISPLAY_VENDOR_ID) << int(DISPLAY_PRODUCT_ID) << 0 << 0xFF00 << 1
        << int(DISPLAY_INPUT_REPORT_LENGTH) << int(DISPLAY_OUTPUT_REPORT_LENGTH) << 0;
}

void TestLinuxHostDevices::attributesAndCaps()
{
    QFETCH(int, device);
    QFETCH(int, vendorId);
    QFETCH(int, productId);
    QFETCH(int, version);
    QFETCH(int, usagePage);
    QFETCH(int, usage);
    QFETCH(int, inputLength);
    QFETCH(int, outputLength);
    QFETCH(int, featureLength);
    PlugMixedSet();
    // The display comes first here, unlike in listsEveryHidrawNode, because the order has to fit
    // the device column and not the node numbers.
    const std::vector<std::shared_ptr<CUmockdevHidDevice>> plugged = {lx40, razer, receiver[0],
                                                                      receiver[1], uhid};
    // Access 0: HID class requests only, as for the control handle's fallback.
    std::unique_ptr<CHostFile> file;
    QCOMPARE(host->Open(plugged[device]->InterfacePath(), 0, file), ERROR_SUCCESS);
    // Success must also hand over a file; the calls below use it without another check.
    QVERIFY(file);
    HIDD_ATTRIBUTES attributes{};
    QCOMPARE(file->GetAttributes(attributes), ERROR_SUCCESS);
    // The structure was zeroed above, so a correct Size shows that GetAttributes fills it in
    // itself.
    QCOMPARE(attributes.Size, ULONG(sizeof(HIDD_ATTRIBUTES)));
    QCOMPARE(int(attributes.VendorID), vendorId);
    QCOMPARE(int(attributes.ProductID), productId);
    QCOMPARE(int(attributes.VersionNumber), version);
    HIDP_CAPS caps{};
    // The capabilities come from the report descriptor, and the handle without read or write
    // access is enough to get them.
    QCOMPARE(file->GetCaps(caps), ERROR_SUCCESS);
    QCOMPARE(int(caps.UsagePage), usagePage);
    QCOMPARE(int(caps.Usage), usage);
    QCOMPARE(int(caps.InputReportByteLength), inputLength);
    QCOMPARE(int(caps.OutputReportByteLength), outputLength);
    QCOMPARE(int(caps.FeatureReportByteLength), featureLength);
}

void TestLinuxHostDevices::stringsFromTheUsbDevice_data()
{
    // Stored as int and cast back to host_string_t in the test, so that the enum need not be
    // registered with Qt's meta types.
    QTest::addColumn<int>("which");
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("text"); // null: the request fails
    QTest::newRow("manufacturer") << int(HOST_STRING_MANUFACTURER) << 0 << "Lümora";
    QTest::newRow("product") << int(HOST_STRING_PRODUCT) << 0 << "LX-40";
    QTest::newRow("serial number") << int(HOST_STRING_SERIAL_NUMBER) << 0 << "LX40-000123";
    // Indexed requests go by the numbers in the USB descriptors. Rows 1 to 3 must give the same
    // texts as the three requests by name above.
    QTest::newRow("index 1 is iManufacturer") << int(HOST_STRING_INDEXED) << 1 << "Lümora";
    QTest::newRow("index 2 is iProduct") << int(HOST_STRING_INDEXED) << 2 << "LX-40";
    QTest::newRow("index 3 is iSerialNumber") << int(HOST_STRING_INDEXED) << 3 << "LX40-000123";
    QTest::newRow("index 4 is iConfiguration") << int(HOST_STRING_INDEXED) << 4 << "Bus powered";
    // This string belongs to the interface and not to the device, so it is found only if the host
    // also looks at the USB interface's own descriptor data.
    QTest::newRow("index 5 is the interface's iInterface")
        << int(HOST_STRING_INDEXED) << 5 << "LX-40 Control";
    // A null QString marks a failing request. An empty literal would not do: it is not null, and
    // the test would expect a successful but empty string.
    QTest::newRow("index 6 names nothing sysfs holds")
        << int(HOST_STRING_INDEXED) << 6 << QString();
    QTest::newRow("index 0 is the language table") << int(HOST_STRING_INDEXED) << 0 << QString();
}

void TestLinuxHostDevices::stringsFromTheUsbDevice()
{
    QFETCH(int, which);
    QFETCH(int, index);
    QFETCH(QString, text);
    umockdev_usb_device_t device = Lx40UsbDevice();
    // Replaces the plain ASCII name, so the row also checks the conversion: the two UTF-8 bytes of
    // the umlaut must become one UTF-16 unit.
    device.manufacturer = "Lümora"; // sysfs gives UTF-8
    const auto plugged = testbed->AddUsbDevice(device, 2);
    QCOMPARE(plugged.size(), std::size_t(1));
    std::unique_ptr<CHostFile> file;
    QCOMPARE(host->Open(plugged[0]->InterfacePath(), GENERIC_READ | GENERIC_WRITE, file),
             ERROR_SUCCESS);
    std::u16string got;
    const DWORD result = file->GetString(host_string_t(which), ULONG(index), got);
    // isNull and not isEmpty, since only a null text stands for failure.
    if (text.isNull()) {
        QCOMPARE(result, ERROR_GEN_FAILURE);
    } else {
        QCOMPARE(result, ERROR_SUCCESS);
        QCOMPARE(QString::fromStdU16String(got), text);
    }
}

void TestLinuxHostDevices::identityWithoutUsbInterface_data()
{
    // Chooses how the device is made. Both kinds lack a USB interface as parent, but only the
    // Bluetooth one has a USB device further up the path.
    QTest::addColumn<bool>("bluetooth");
    QTest::addColumn<int>("vendorId");
    QTest::addColumn<int>("productId");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("unique");
    QTest::newRow("uhid: no USB device above")
        << false << int(DISPLAY_VENDOR_ID) << int(DISPLAY_PRODUCT_ID) << "Lumora LX-40"
        << "AA:BB";
    // Regression: the dongle's ids and strings were taken for the keyboard's.
    QTest::newRow("Bluetooth: a USB dongle further up")
        << true << 0x046D << 0xB342 << "Keyboard K380"
        << "34:88:5d:12:ab:cd";
}

void TestLinuxHostDevices::identityWithoutUsbInterface()
{
    QFETCH(bool, bluetooth);
    QFETCH(int, vendorId);
    QFETCH(int, productId);
    QFETCH(QString, name);
    QFETCH(QString, unique);
    std::shared_ptr<CUmockdevHidDevice> device;
    // Used for the plug and again in the last check, which has to name the same USB device.
    constexpr int DONGLE_PORT = 6;
    if (bluetooth) {
        // Ids and strings differ from the keyboard's throughout, so a value taken from the dongle
        // by mistake fails the comparison.
        umockdev_usb_device_t dongle;
        dongle.vendorId = 0x8087;
        dongle.productId = 0x0A2B;
        dongle.manufacturer = "Intel Corp.";
        dongle.product = "Bluetooth wireless interface";
        umockdev_bluetooth_hid_t keyboard;
        keyboard.vendorId = USHORT(vendorId);
        keyboard.productId = USHORT(productId);
        keyboard.name = name.toStdString();
        keyboard.address = unique.toStdString();
        // Borrowed from the receiver's keyboard interface; the test looks at identity and place in
        // the tree, not at reports.
        keyboard.reportDescriptor = LogitechReceiver().interfaces[0].reportDescriptor;
        device = testbed->AddBluetoothDevice(dongle, DONGLE_PORT, keyboard);
    } else {
        device = testbed->AddUhidDevice(USHORT(vendorId), USHORT(productId), name.toStdString(),
                                        unique.toStdString(), Lx40ReportDescriptor(), false);
    }
    QVERIFY(device);
    std::unique_ptr<CHostFile> file;
    QCOMPARE(host->Open(device->InterfacePath(), 0, file), ERROR_SUCCESS);
    // The kernel's HID_ID gives the ids; nothing gives a version.
    HIDD_ATTRIBUTES attributes{};
    QCOMPARE(file->GetAttributes(attributes), ERROR_SUCCESS);
    QCOMPARE(int(attributes.VendorID), vendorId);
    QCOMPARE(int(attributes.ProductID), productId);
    QCOMPARE(int(attributes.VersionNumber), 0);
    std::u16string text;
    // Without USB strings the HID device's name serves as the product and its unique id as the
    // serial number. For Bluetooth that id is the keyboard's address.
    QCOMPARE(file->GetString(HOST_STRING_PRODUCT, 0, text), ERROR_SUCCESS);
    QCOMPARE(QString::fromStdU16String(text), name);
    QCOMPARE(file->GetString(HOST_STRING_SERIAL_NUMBER, 0, text), ERROR_SUCCESS);
    QCOMPARE(QString::fromStdU16String(text), unique);
    // The HID device has no separate manufacturer, so the request has to fail. Any text here could
    // only come from the USB device further up.
    QCOMPARE(file->GetString(HOST_STRING_MANUFACTURER, 0, text), ERROR_GEN_FAILURE);
    // On a USB device index 2 gave the product. Here it fails although the product is known by
    // name, as there is no USB descriptor to give the index a meaning.
    QCOMPARE(file->GetString(HOST_STRING_INDEXED, 2, text), ERROR_GEN_FAILURE);

    // A device of its own in the tree, never grouped under the dongle.
    std::vector<host_interface_t> interfaces;
    QVERIFY(List(interfaces));
    const host_interface_t* listed = FindPath(interfaces, device->InterfacePath());
    QVERIFY(listed);
    // Excludes a missing grandparent first, since 0 would also differ from the dongle's node.
    QVERIFY(Grandparent(listed->devNode) != 0);
    QVERIFY(tree->KeyOf(Grandparent(listed->devNode)) !=
            CUmockdevHidTestbed::UsbDeviceSyspath(DONGLE_PORT));
}

void TestLinuxHostDevices::identityAlikeFromTheScanAndAnArrival()
{
    // What the host tells of an interface is read once, when its table takes the interface
    // in: at the arrival (this test's host, made before the plug) or in the scan at start (a
    // host made after it). Either way it is the same.
    PlugMixedSet();
    // Made after the plug, so it learns of the five interfaces from its scan, while the fixture's
    // host learned of them as they arrived. Both are alive at once over the same testbed.
    const std::shared_ptr<CLinuxHost> scanned = CLinuxHost::Create();
    QVERIFY(scanned);
    for (const auto& device : {lx40, razer, receiver[0], receiver[1], uhid}) {
        const std::string path = device->InterfacePath();
        std::unique_ptr<CHostFile> arrived;
        std::unique_ptr<CHostFile> atStart;
        QCOMPARE(host->Open(path, 0, arrived), ERROR_SUCCESS);
        QCOMPARE(scanned->Open(path, 0, atStart), ERROR_SUCCESS);
        // Index 0 holds what the arrival gave and index 1 what the scan gave; caps and text below
        // follow the same order.
        HIDD_ATTRIBUTES attributes[2] = {};
        QCOMPARE(arrived->GetAttributes(attributes[0]), ERROR_SUCCESS);
        QCOMPARE(atStart->GetAttributes(attributes[1]), ERROR_SUCCESS);
        QCOMPARE(attributes[1].VendorID, attributes[0].VendorID);
        QCOMPARE(attributes[1].ProductID, attributes[0].ProductID);
        QCOMPARE(attributes[1].VersionNumber, attributes[0].VersionNumber);
        HIDP_CAPS caps[2] = {};
        // Compares the two results with each other and not with success: what matters here is that
        // both hosts answer alike.
        QCOMPARE(atStart->GetCaps(caps[1]), arrived->GetCaps(caps[0]));
        QCOMPARE(caps[1].Usage, caps[0].Usage);
        QCOMPARE(caps[1].UsagePage, caps[0].UsagePage);
        QCOMPARE(caps[1].InputReportByteLength, caps[0].InputReportByteLength);
        QCOMPARE(caps[1].OutputReportByteLength, caps[0].OutputReportByteLength);
        QCOMPARE(caps[1].FeatureReportByteLength, caps[0].FeatureReportByteLength);
        // Some of these fail on purpose for some devices, such as the manufacturer for uhid. The
        // failure has to be the same from both hosts.
        const std::vector<std::pair<host_string_t, ULONG>> strings = {
            {HOST_STRING_MANUFACTURER, 0}, {HOST_STRING_PRODUCT, 0}, {HOST_STRING_SERIAL_NUMBER, 0},
            {HOST_STRING_INDEXED, 1},      {HOST_STRING_INDEXED, 2}, {HOST_STRING_INDEXED, 5}};
        for (const auto& string : strings) {
            // Declared inside the loop, so the texts start empty for each request and nothing left
            // from the previous string can hide a difference.
            std::u16string text[2];
            QCOMPARE(atStart->GetString(string.first, string.second, text[1]),
                     arrived->GetString(string.first, string.second, text[0]));
            QCOMPARE(text[1], text[0]);
        }
    }
}

void TestLinuxHostDevices::missingStringsFail()
{
    umockdev_usb_device_t device = Lx40UsbDevice();
    // Serial number and manufacturer are removed while the product stays, to show that one missing
    // string does not take the others with it.
    device.serial.clear();
    device.manufacturer.clear();
    const auto plugged = testbed->AddUsbDevice(device, 4);
    QCOMPARE(plugged.size(), std::size_t(1));
    std::unique_ptr<CHostFile> file;
    QCOMPARE(host->Open(plugged[0]->InterfacePath(), 0, file), ERROR_SUCCESS);
    std::u16string text;
    QCOMPARE(file->GetString(HOST_STRING_SERIAL_NUMBER, 0, text), ERROR_GEN_FAILURE);
    QCOMPARE(file->GetString(HOST_STRING_MANUFACTURER, 0, text), ERROR_GEN_FAILURE);
    // The device descriptor names no string at 1 and 3 any more.
    QCOMPARE(file->GetString(HOST_STRING_INDEXED, 1, text), ERROR_GEN_FAILURE);
    // The index fails as well as the name: 3 stood for the serial number while the device had one.
    QCOMPARE(file->GetString(HOST_STRING_INDEXED, 3, text), ERROR_GEN_FAILURE);
    // The product was left in place and is still found.
    QCOMPARE(file->GetString(HOST_STRING_PRODUCT, 0, text), ERROR_SUCCESS);
}

void TestLinuxHostDevices::malformedDescriptorGivesNoCaps()
{
    umockdev_usb_device_t device = Lx40UsbDevice();
    device.interfaces[0].reportDescriptor = FromHex("0600ff0901a1017508 9540 81"); // cut off
    const auto plugged = testbed->AddUsbDevice(device, 2);
    QCOMPARE(plugged.size(), std::size_t(1));
    std::unique_ptr<CHostFile> file;
    // A descriptor that cannot be parsed does not stop the open, not even with read and write
    // access. Only the request that depends on it fails.
    QCOMPARE(host->Open(plugged[0]->InterfacePath(), GENERIC_READ | GENERIC_WRITE, file),
             ERROR_SUCCESS);
    HIDP_CAPS caps{};
    QCOMPARE(file->GetCaps(caps), ERROR_GEN_FAILURE);
    HIDD_ATTRIBUTES attributes{};
    // The ids come from elsewhere than the report descriptor, so they must still be right.
    QCOMPARE(file->GetAttributes(attributes), ERROR_SUCCESS);
    QCOMPARE(attributes.VendorID, USHORT(DISPLAY_VENDOR_ID));
}

void TestLinuxHostDevices::descriptorFromTheNodeWithoutSysfs()
{
    umockdev_usb_device_t device = NumberedUsbDevice();
    // Leaves the report descriptor out of the emulated sysfs, so the host can get it only from the
    // hidraw node itself.
    device.interfaces[0].descriptorInSysfs = false;
    const auto plugged = testbed->AddUsbDevice(device, 2);
    QCOMPARE(plugged.size(), std::size_t(1));
    std::unique_ptr<CHostFile> file;
    QCOMPARE(host->Open(plugged[0]->InterfacePath(), GENERIC_READ, file), ERROR_SUCCESS);
    HIDP_CAPS caps{};
    QCOMPARE(file->GetCaps(caps), ERROR_SUCCESS);
    // Input 17, output 5 and feature 7 bytes, each including the ID: 16, 4 and 6 data bytes. These
    // lengths can come only from a descriptor that was read in full.
    QCOMPARE(caps.InputReportByteLength, USHORT(17));
    QCOMPARE(caps.OutputReportByteLength, USHORT(5));
    QCOMPARE(caps.FeatureReportByteLength, USHORT(7));
}

void TestLinuxHostDevices::openTakesOnlyHidrawNodes_data()
{
    // Every row has to be refused, so the table needs no column for the result.
    QTest::addColumn<QString>("path"); // %1: the name of the LX-40's node
    // An empty path is refused like an unknown one, with the same error.
    QTest::newRow("empty") << "";
    QTest::newRow("no /dev prefix") << "%1";
    QTest::newRow("another device node") << "/dev/null";
    QTest::newRow("a file outside /dev") << "/etc/passwd";
    // The file system would resolve this to the real node. It is refused all the same, as a path
    // counts only in the form in which the host lists it.
    QTest::newRow("a way round through ..") << "/dev/../dev/%1";
    QTest::newRow("a node that is not there") << "/dev/hidraw999#0003:3E71:0011.0001";
    // The node exists, but without the device name nothing tells which connection is meant.
    QTest::newRow("the node without its device's name") << "/dev/%1";
    // Node numbers can be used again after a replug. The name keeps a path from an earlier device
    // from opening the one that has its number now.
    QTest::newRow("the node with another device's name") << "/dev/%1#0003:3E71:0011.0999";
    QTest::newRow("a device's name with a way round") << "/dev/%1#../../etc/passwd";
}

void TestLinuxHostDevices::openTakesOnlyHidrawNodes()
{
    QFETCH(QString, path);
    // A real device is plugged in for every row, so a refusal is due to the path and not to an
    // empty system.
    const auto plugged = testbed->AddUsbDevice(Lx40UsbDevice(), 2);
    QCOMPARE(plugged.size(), std::size_t(1));
    // Only rows with a placeholder are filled in, as arg() prints a warning when there is none.
    // For "/dev/hidraw0" the last section is "hidraw0", so "/dev/../dev/%1" becomes
    // "/dev/../dev/hidraw0".
    if (path.contains("%1"))
        path = path.arg(QString::fromStdString(plugged[0]->Devnode()).section('/', -1));
    std::unique_ptr<CHostFile> file;
    QCOMPARE(host->Open(path.toStdString(), GENERIC_READ | GENERIC_WRITE, file),
             ERROR_FILE_NOT_FOUND);
    // A refused open must leave the pointer empty, so a caller cannot go on with a file.
    QVERIFY(!file);
    // Asked again without read or write access: the weaker request must not get round the check of
    // the path.
    QCOMPARE(host->Open(path.toStdString(), 0, file), ERROR_FILE_NOT_FOUND);
    QVERIFY(!file);
}

LX40_UMOCKDEV_TEST_MAIN(TestLinuxHostDevices)
#include "tst_linuxhostdevices.moc"
