// SPDX-License-Identifier: GPL-3.0-or-later
// Enumeration on virtual device trees: grouping, tree order, filter, dropped interfaces and the
// handles a rescan leaves open.
#include "tests/discovery/DiscoveryFixture.h"

#include "discovery/CUsbHidEnum.h"
#include "platform/PlatformApi.h"
#include "platform/PlatformTestHooks.h"
#include "usbhid/CUsbHidDeviceInfo.h"

#include <QtTest>

#include <atomic>

// Builds virtual device trees, lets a CUsbHidManager rescan them and compares the resulting list
// with an expected text. In that text a comma separates the channels of one device and a bar
// separates devices, so "x,y" is one device and "x|y" is two. A test first creates nodes in a
// CVirtualHostScope and attaches interfaces to them, then sets a filter on the manager, and only
// then calls Rescan. The _data slots supply the rows for the slot of the same name, which runs
// once per row with a fresh scope and manager. The scope is declared before the manager, so the
// manager is destroyed while the virtual host still exists.
class TestUsbHidEnum : public QObject
{
    Q_OBJECT

private slots:
    void grouping_data();
    void grouping();
    void treeOrder_data();
    void treeOrder();
    void filter_data();
    void filter();
    void openFailures_data();
    void openFailures();
    void noInterfaceSet();
    void noInterfacePresent();
    void rescanLeavesOnlyMatchingHandles();
    void pathWithNonAsciiBytes();
    void atMost255Devices();
};

namespace {
// What decides the grouping is the node two levels above the listed one. In the two shapes with x
// and y the devices are the same, yet one gives "x,y" and the other "x|y", because only the first
// has the hub at that level for both.
enum tree_shape_t
{
    COMPOSITE_DEVICE,        // one USB device, two HID interfaces, one with two collections
    TWO_DIRECT_ON_ONE_HUB,   // two single-interface devices as Windows shows them
    TWO_BEHIND_IFACE_ON_HUB, // the same devices as Linux shows them
};
} // namespace
// Makes the enum storable in the test table. The macro specialises a Qt template, so it has to
// stand at global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(tree_shape_t)

void TestUsbHidEnum::grouping_data()
{
    QTest::addColumn<tree_shape_t>("shape");
    QTest::addColumn<bool>("reversed");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<QString>("firstSerial");

    // col1 and col2 hang under interface0, and if1 hangs under its own interface node. Two levels
    // up all three reach usbDevice, hence one device with three channels.
    QTest::newRow("collections and interfaces of one device form one device")
        << COMPOSITE_DEVICE << false << "col1,col2,if1"
        << "col1";
    QTest::newRow("channels keep the listing order") << COMPOSITE_DEVICE << true << "if1,col2,col1"
                                                     << "if1";
    QTest::newRow("two direct devices on one hub share the hub as grandparent")
        << TWO_DIRECT_ON_ONE_HUB << false << "x,y"
        << "x";
    QTest::newRow("record of the hub group comes from the first listed")
        << TWO_DIRECT_ON_ONE_HUB << true << "y,x"
        << "y";
    // Each device has its own interface node here, so two levels up lie deviceX and deviceY
    // instead of the shared hub, and the group splits.
    QTest::newRow("devices behind interface nodes stay apart")
        << TWO_BEHIND_IFACE_ON_HUB << false << "x|y"
        << "x";
}

void TestUsbHidEnum::grouping()
{
    QFETCH(tree_shape_t, shape);
    QFETCH(bool, reversed);
    QFETCH(QString, expected);
    QFETCH(QString, firstSerial);

    CVirtualHostScope scope;
    const DEVINST hub = scope.Node(scope.Root());
    // The node the first device must report as its own: the common grandparent of its channels,
    // not the node of any single channel.
    DEVINST groupNode = 0;
    if (shape == COMPOSITE_DEVICE) {
        const DEVINST usbDevice = scope.Node(hub);
        const DEVINST interface0 = scope.Node(usbDevice);
        scope.AttachDirect(interface0, DisplayConfig("col1"));
        scope.AttachDirect(interface0, DisplayConfig("col2"));
        // The extra interface node puts if1 at the same depth as the two collections; attached
        // directly to usbDevice it would have the hub as grandparent and fall out of the group.
        scope.AttachBehindInterface(usbDevice, DisplayConfig("if1"));
        groupNode = usbDevice;
    } else if (shape == TWO_DIRECT_ON_ONE_HUB) {
        scope.AttachDirect(scope.Node(hub), DisplayConfig("x"));
        scope.AttachDirect(scope.Node(hub), DisplayConfig("y"));
        groupNode = hub;
    } else {
        const DEVINST deviceX = scope.Node(hub);
        const DEVINST deviceY = scope.Node(hub);
        scope.AttachBehindInterface(deviceX, DisplayConfig("x"));
        scope.AttachBehindInterface(deviceY, DisplayConfig("y"));
        groupNode = deviceX;
    }
    scope.host->SetListingOrderReversed(reversed);

    CUsbHidManager manager;
    FilterForDisplay(manager);
    QCOMPARE(manager.Rescan(), 0);
    // A failed QCOMPARE leaves the test function, so the GetDevice(0) below is reached only with
    // the expected, non-empty list.
    QCOMPARE(Describe(manager), expected);
    CUsbHidDevice* first = manager.GetDevice(0);
    QCOMPARE(first->GetDevNode(), groupNode);
    // The device record is taken from the channel listed first. With the composite device reversed
    // that is if1, although col1 was attached first.
    QCOMPARE(first->info.serialNumber, firstSerial);
    QCOMPARE(first->info.vendorId, DISPLAY_VENDOR_ID);
    QCOMPARE(first->info.description, QStringLiteral("Sound level display"));
    for (int j = 0; j < first->GetInterfaceCount(); ++j)
        QVERIFY(first->GetInterface(static_cast<std::uint8_t>(j))->IsOpen());
}

void TestUsbHidEnum::treeOrder_data()
{
    QTest::addColumn<bool>("reversed");
    // Without a root there is nothing to start the tree walk from, and the devices then have to
    // stay in the order in which they were listed.
    QTest::addColumn<bool>("rootMissing");
    QTest::addColumn<QString>("expected");

    // Listed in attach order u, d3, d1, d4, d2; the tree walk meets d1, d2, d3, d4 and never
    // the node of u, which hangs right under the root (no grandparent).
    QTest::newRow("attach order sorted into tree order, unmet device behind")
        << false << false << "d1|d2|d3|d4|u";
    // Reversing changes the order of the input only. The tree decides the result, and u stays last
    // because the walk does not meet it in either direction.
    QTest::newRow("reversed listing gives the same order") << true << false << "d1|d2|d3|d4|u";
    QTest::newRow("root missing keeps the listing order") << false << true << "u|d3|d1|d4|d2";
    QTest::newRow("root missing keeps the reversed listing order")
        << true << true << "d2|d4|d1|d3|u";
}

void TestUsbHidEnum::treeOrder()
{
    QFETCH(bool, reversed);
    QFETCH(bool, rootMissing);
    QFETCH(QString, expected);

    CVirtualHostScope scope;
    // root -> hub1 -> (dev1, hub2 -> dev2, dev3); root -> hub3 -> dev4
    const DEVINST hub1 = scope.Node(scope.Root());
    const DEVINST hub3 = scope.Node(scope.Root());
    const DEVINST dev1 = scope.Node(hub1);
    // hub2 is created between dev1 and dev3 on purpose. A depth-first walk descends into it and
    // meets d2 before d3, while a level-by-level walk would give d1, d3, d4, d2.
    const DEVINST hub2 = scope.Node(hub1);
    const DEVINST dev3 = scope.Node(hub1);
    const DEVINST dev2 = scope.Node(hub2);
    const DEVINST dev4 = scope.Node(hub3);
    // The attach order from here on differs from the tree order, so a rescan that simply kept the
    // listing order would fail the first row.
    scope.AttachDirect(scope.Root(), DisplayConfig("u"));
    scope.AttachBehindInterface(dev3, DisplayConfig("d3"));
    scope.AttachBehindInterface(dev1, DisplayConfig("d1"));
    scope.AttachBehindInterface(dev4, DisplayConfig("d4"));
    scope.AttachBehindInterface(dev2, DisplayConfig("d2"));
    scope.host->SetListingOrderReversed(reversed);
    scope.host->SetRootMissing(rootMissing);

    CUsbHidManager manager;
    FilterForDisplay(manager);
    QCOMPARE(manager.Rescan(), 0);
    QCOMPARE(Describe(manager), expected);
    // The same devices come back in the same order on the next rescan.
    QCOMPARE(manager.Rescan(), 0);
    QCOMPARE(Describe(manager), expected);
}

void TestUsbHidEnum::filter_data()
{
    // An id of 0 or an empty text leaves that criterion out; the criteria that are set must all
    // hold at once.
    QTest::addColumn<int>("vendorId");
    QTest::addColumn<int>("productId");
    QTest::addColumn<QString>("product");
    QTest::addColumn<QString>("description");
    QTest::addColumn<QString>("expected");

    const QString none;
    QTest::newRow("all zero and empty matches every interface")
        << 0 << 0 << none << none << "display|pro|gadget|mouse";
    QTest::newRow("vendor id alone")
        << int(DISPLAY_VENDOR_ID) << 0 << none << none << "display|pro";
    // gadget comes from another vendor but shares the product id of display, so it passes as long
    // as the vendor is left open.
    QTest::newRow("product id alone")
        << 0 << int(DISPLAY_PRODUCT_ID) << none << none << "display|gadget";
    QTest::newRow("vendor and product id")
        << int(DISPLAY_VENDOR_ID) << int(DISPLAY_PRODUCT_ID) << none << none << "display";
    QTest::newRow("product is string 2, exact") << 0 << 0 << "LX-40" << none << "display|pro";
    QTest::newRow("product in another case matches nothing") << 0 << 0 << "lx-40" << none << "";
    QTest::newRow("description from string 5") << 0 << 0 << none << "Sound level display"
                                               << "display";
    QTest::newRow("description from the product string") << 0 << 0 << none << "LX-40 Pro"
                                                         << "pro";
    // Shows that both texts must match: "LX-40" alone would let display and pro through, and the
    // description then leaves only pro.
    QTest::newRow("product and description together") << 0 << 0 << "LX-40"
                                                      << "LX-40 Pro"
                                                      << "pro";
    // The mouse carries "LX-40" in its configuration, yet a text filter cannot find it because its
    // strings are not read. The next row shows that the id alone still lists it.
    QTest::newRow("skipped vendor has no strings to match") << 0x046D << 0 << "LX-40" << none << "";
    QTest::newRow("skipped vendor by id") << 0x046D << 0 << none << none << "mouse";
}

void TestUsbHidEnum::filter()
{
    QFETCH(int, vendorId);
    QFETCH(int, productId);
    QFETCH(QString, product);
    QFETCH(QString, description);
    QFETCH(QString, expected);

    CVirtualHostScope scope;
    const DEVINST hub = scope.Node(scope.Root());
    scope.AttachBehindInterface(scope.Node(hub), DisplayConfig("display"));
    // Its description comes from the fifth argument, "LX-40 Pro", and not from the last one, as
    // the rows filtering by description show.
    scope.AttachBehindInterface(scope.Node(hub), HidConfig("pro", DISPLAY_VENDOR_ID, 0x0012,
                                                           u"LX-40", u"LX-40 Pro", u"unused"));
    scope.AttachBehindInterface(
        scope.Node(hub), HidConfig("gadget", 0x1234, DISPLAY_PRODUCT_ID, u"Gadget", u"Gadget box"));
    // Its strings would match, but they are never asked of this vendor.
    scope.AttachBehindInterface(scope.Node(hub),
                                HidConfig("mouse", 0x046D, 0xC077, u"LX-40", u"LX-40"));

    CUsbHidManager manager;
    manager.SetFilter(static_cast<std::uint16_t>(vendorId), static_cast<std::uint16_t>(productId),
                      product, description);
    // Taken after the manager exists, so whatever its constructor may hold is already part of the
    // count and only the effect of the rescan is measured.
    const int handlesBefore = TestHooks::OpenHandleCount();
    QCOMPARE(manager.Rescan(), 0);
    QCOMPARE(Describe(manager), expected);
    // Interfaces have to be looked at before the filter can reject them; whatever was opened for
    // that must be closed again when none matches.
    if (expected.isEmpty())
        QCOMPARE(TestHooks::OpenHandleCount(), handlesBefore);
}

void TestUsbHidEnum::openFailures_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<bool>("kept"); // the interface and why it could not be opened

    // Only good is listed, but the failure list gets one entry for faulty, so a caller can tell a
    // display without access from one that is not plugged in.
    QTest::newRow("read handle refused drops the interface, keeps why") << "read"
                                                                        << "good" << true;
    QTest::newRow("write handle refused drops the interface, keeps why") << "write"
                                                                         << "good" << true;
    // This refusal is not fatal: the channel opens by another way, so faulty stays in the list and
    // no failure is recorded.
    QTest::newRow("read/write control refused falls back to access 0") << "readwrite"
                                                                       << "good|faulty" << false;
}

void TestUsbHidEnum::openFailures()
{
    QFETCH(QString, fault);
    QFETCH(QString, expected);
    QFETCH(bool, kept);

    CVirtualHostScope scope;
    const DEVINST hub = scope.Node(scope.Root());
    scope.AttachBehindInterface(scope.Node(hub), DisplayConfig("good"));
    auto faulty = scope.AttachBehindInterface(scope.Node(hub), DisplayConfig("faulty"));
    // Refused as well, but no display: not the caller's concern.
    auto gadget = scope.AttachBehindInterface(
        scope.Node(hub), HidConfig("gadget", 0x1234, 0x5678, u"Gadget", u"Gadget"));
    gadget->Faults().refuseReadOpen = true;
    // A reference to the chosen flag, not a copy, so that the same fault can be lifted further
    // down by writing through it.
    std::atomic<bool>& refusal = fault == "read"    ? faulty->Faults().refuseReadOpen
                                 : fault == "write" ? faulty->Faults().refuseWriteOpen
                                                    : faulty->Faults().refuseReadWriteOpen;
    refusal = true;

    CUsbHidManager manager;
    FilterForDisplay(manager);
    const int handlesBefore = TestHooks::OpenHandleCount();
    QCOMPARE(manager.Rescan(), 0);
    QCOMPARE(Describe(manager), expected);
    // Regression: the reason was dropped, so a display that only lacked access looked absent.
    QCOMPARE(manager.GetOpenFailures().size(), std::size_t(kept ? 1 : 0));
    if (kept) {
        // Refers into the manager's own list, which the second rescan below empties; it must not
        // be used beyond this block.
        const hid_open_failure_t& failure = manager.GetOpenFailures().front();
        QCOMPARE(failure.devicePath, QStringLiteral("faulty"));
        QCOMPARE(failure.error, DWORD(ERROR_ACCESS_DENIED));
        QCOMPARE(failure.info.productId, quint16(0x0011));
        // The ids and the serial number are filled in although the channel could not be opened, so
        // the caller can name the device concerned.
        QCOMPARE(failure.info.serialNumber, QStringLiteral("faulty"));
    }
    // Nothing of a dropped channel stays open.
    manager.RemoveAllDevices();
    QCOMPARE(TestHooks::OpenHandleCount(), handlesBefore);

    // Opened again, it is no failure any more.
    refusal = false;
    // The failure list describes the latest rescan only. Entries from the one before must be gone
    // once the interface opens.
    QCOMPARE(manager.Rescan(), 0);
    QCOMPARE(Describe(manager), QStringLiteral("good|faulty"));
    QVERIFY(manager.GetOpenFailures().empty());
}

void TestUsbHidEnum::noInterfaceSet()
{
    CVirtualHostScope scope;
    scope.AttachBehindInterface(scope.Node(scope.Node(scope.Root())), DisplayConfig("display"));
    CUsbHidManager manager;
    FilterForDisplay(manager);
    QCOMPARE(manager.Rescan(), 0);
    // One device has to be in the list first; otherwise the count of 0 after the failed rescan
    // would not show that old entries were cleared.
    QCOMPARE(manager.GetDeviceCount(), 1);

    scope.host->SetListingFails(true);
    QCOMPARE(manager.Rescan(), 1);
    QCOMPARE(manager.GetDeviceCount(), 0);
}

// Counterpart to the failing listing: a listing that works but holds no interface is a success, so
// Rescan returns 0 and not 1.
void TestUsbHidEnum::noInterfacePresent()
{
    CVirtualHostScope scope;
    CUsbHidManager manager;
    manager.SetFilter(0, 0, QString(), QString());
    QCOMPARE(manager.Rescan(), 0);
    QCOMPARE(manager.GetDeviceCount(), 0);
}

void TestUsbHidEnum::rescanLeavesOnlyMatchingHandles()
{
    CVirtualHostScope scope;
    const DEVINST hub = scope.Node(scope.Root());
    const DEVINST display = scope.Node(hub);
    scope.AttachBehindInterface(display, DisplayConfig("display-0"));
    scope.AttachBehindInterface(display, DisplayConfig("display-1"));
    scope.AttachBehindInterface(scope.Node(hub),
                                HidConfig("gadget", 0x1234, 0x5678, u"Gadget", u"Gadget"));
    // Matches the filter but fails to open for writing, so each rescan has to give back whatever
    // it had already opened for this channel.
    auto refused = scope.AttachBehindInterface(scope.Node(hub), DisplayConfig("refused"));
    refused->Faults().refuseWriteOpen = true;

    // What one open channel holds.
    int perChannel = 0;
    {
        // The number of handles per channel is measured instead of written down. The channel
        // closes at the end of the block, before the baseline is taken.
        const int before = TestHooks::OpenHandleCount();
        CUsbHidPipe channel;
        QCOMPARE(channel.Open("display-0", SP_DEVINFO_DATA{}), USBHID_OK);
        perChannel = TestHooks::OpenHandleCount() - before;
    }
    QVERIFY(perChannel >= 3);

    CUsbHidManager manager;
    FilterForDisplay(manager);
    const int baseline = TestHooks::OpenHandleCount();
    // Each pass must end at the same count: with 3 handles per channel that is baseline + 6. A
    // single handle left behind fails the comparison at once.
    for (int i = 0; i < 50; ++i) {
        QCOMPARE(manager.Rescan(), 0);
        QCOMPARE(Describe(manager), QStringLiteral("display-0,display-1"));
        QCOMPARE(TestHooks::OpenHandleCount(), baseline + 2 * perChannel);
    }
    manager.RemoveAllDevices();
    QCOMPARE(TestHooks::OpenHandleCount(), baseline);
}

void TestUsbHidEnum::pathWithNonAsciiBytes()
{
    // The path must reach the platform again as the bytes it was listed with.
    CVirtualHostScope scope;
    scope.AttachBehindInterface(scope.Node(scope.Node(scope.Root())),
                                DisplayConfig("/dev/hid-\xC3\xA9"));
    CUsbHidManager manager;
    FilterForDisplay(manager);
    QCOMPARE(manager.Rescan(), 0);
    // An interface that cannot be opened is dropped from the list, so a path altered on its way
    // would already show here as 0 devices.
    QCOMPARE(manager.GetDeviceCount(), 1);
    CUsbHidPipe* channel = manager.GetDevice(0)->GetInterface(0);
    QVERIFY(channel->IsOpen());
    QCOMPARE(channel->CheckPresent(), USBHID_OK);
}

void TestUsbHidEnum::atMost255Devices()
{
    // One more device than 8-bit indexes and counts can carry: it must neither overwrite a
    // device already listed nor hang the tree walk.
    CVirtualHostScope scope;
    const DEVINST hub = scope.Node(scope.Root());
    // The serials run from d1000 to d1255. The loop below expects d1000 to d1254 at indexes 0 to
    // 254, so the last one attached is the one left out.
    for (int i = 0; i < 256; ++i)
        scope.AttachBehindInterface(scope.Node(hub), DisplayConfig("d" + std::to_string(1000 + i)));
    CUsbHidManager manager;
    FilterForDisplay(manager);
    QCOMPARE(manager.Rescan(), 0);
    QCOMPARE(manager.GetDeviceCount(), 255);
    for (int i = 0; i < 255; ++i) {
        const CUsbHidDevice* device = manager.GetDevice(static_cast<std::uint8_t>(i));
        // A count of 1 everywhere also rules out that the surplus display was added as a second
        // channel to a device already listed.
        QCOMPARE(device->GetInterfaceCount(), 1);
        QCOMPARE(device->info.serialNumber, QStringLiteral("d%1").arg(1000 + i));
    }
}

// Runs the tests with a QCoreApplication, so no display server is needed. The moc file is included
// after it because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestUsbHidEnum)
#include "tst_usbhidenum.moc"
