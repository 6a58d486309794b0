// SPDX-License-Identifier: GPL-3.0-or-later
// The channel: opening with its fallbacks and refusals, closing, presence, device changes and
// the node by which channels are grouped.
#include "tests/usbhid/VirtualDisplay.h"

#include "platform/PlatformTestHooks.h"
#include "usbhid/CUsbHidPipe.h"

#include <QtTest>

namespace {

// Shows the three handles of a channel.
class CInspectedChannel : public CUsbHidPipe
{
public:
    // This and the next check are not opposites: with one or two handles valid both return false,
    // so a half-open channel passes neither.
    bool AllHandlesValid() const
    {
        return controlHandle.IsValid() && readHandle.IsValid() && writeHandle.IsValid();
    }
    bool AllHandlesInvalid() const
    {
        return !controlHandle.IsValid() && !readHandle.IsValid() && !writeHandle.IsValid();
    }
};

// Must equal the path in CVirtualDisplay::Config(), since the channel finds the interface attached
// in init() by it.
const char* const PATH = "virtual/lx40/0";

} // namespace

// Each test and each row starts with a new virtual display and one attached interface, so faults
// set on it never reach the next row. The tests open a channel on that interface, change the
// interface or the host underneath it, and check the result code, the remembered device and the
// number of open handles.
class TestUsbHid : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void open_data();
    void open();
    void failedReopenKeepsTheLastDevice();
    void close();
    void presence();
    void deviceChange_data();
    void deviceChange();
    void replugCycle();
    void grandparentNode();

private:
    std::unique_ptr<CVirtualDisplay> display;
    std::shared_ptr<CVirtualHidInterface> hidInterface;
    // Taken after the interface is attached and before any channel exists. A living channel adds 2
    // for its events and an open one 3 more, so handlesBefore + 5 is expected while one channel is
    // open.
    int handlesBefore = 0;
};

void TestUsbHid::init()
{
    display = std::make_unique<CVirtualDisplay>();
    hidInterface = display->Attach();
    handlesBefore = TestHooks::OpenHandleCount();
}

void TestUsbHid::cleanup()
{
    // Undoes init() in reverse, so the fixture no longer holds the interface when its host goes.
    // Channels are local to the tests and are gone by now.
    hidInterface.reset();
    display.reset();
}

void TestUsbHid::open_data()
{
    QTest::addColumn<bool>("refuseReadWrite");
    QTest::addColumn<bool>("refuseRead");
    QTest::addColumn<bool>("refuseWrite");
    QTest::addColumn<int>("result");
    QTest::newRow("all handles") << false << false << false << USBHID_OK;
    // Refusing read and write access on the control handle is no failure: the channel falls back
    // to opening it with access 0. The read and write handles have no such fallback.
    QTest::newRow("control handle with access 0") << true << false << false << USBHID_OK;
    QTest::newRow("read handle refused") << false << true << false << USBHID_OPEN_FAILED;
    QTest::newRow("write handle refused") << false << false << true << USBHID_OPEN_FAILED;
    // The fallback alone does not make the open succeed; the handles opened along the way must be
    // closed again when a later one is refused.
    QTest::newRow("access 0, then read handle refused")
        << true << true << false << USBHID_OPEN_FAILED;
    QTest::newRow("access 0, then write handle refused")
        << true << false << true << USBHID_OPEN_FAILED;
}

void TestUsbHid::open()
{
    QFETCH(bool, refuseReadWrite);
    QFETCH(bool, refuseRead);
    QFETCH(bool, refuseWrite);
    QFETCH(int, result);
    // The faults must be set before Open, which is what runs into them.
    hidInterface->Faults().refuseReadWriteOpen = refuseReadWrite;
    hidInterface->Faults().refuseReadOpen = refuseRead;
    hidInterface->Faults().refuseWriteOpen = refuseWrite;

    {
        CInspectedChannel channel;
        const int channelHandles = TestHooks::OpenHandleCount(); // its two events
        QCOMPARE(channel.Open(PATH, CVirtualDisplay::DevInfoOf(hidInterface)), result);
        if (result == USBHID_OK) {
            QVERIFY(channel.IsOpen());
            QVERIFY(channel.AllHandlesValid());
            // The three are the control, read and write handles.
            QCOMPARE(TestHooks::OpenHandleCount(), channelHandles + 3);
            QCOMPARE(channel.GetDevicePath(), QString(PATH));
            QCOMPARE(channel.GetLastDevicePath(), QString(PATH));
            QCOMPARE(channel.GetDevInfo().DevInst, hidInterface->Node());
            QCOMPARE(channel.GetCaps().InputReportByteLength, CVirtualDisplay::INPUT_LENGTH);
            QCOMPARE(channel.GetCaps().OutputReportByteLength, CVirtualDisplay::OUTPUT_LENGTH);
            QCOMPARE(channel.GetCaps().FeatureReportByteLength, CVirtualDisplay::FEATURE_LENGTH);
        } else {
            // A channel that never opened has nothing to remember, so the last path, the record
            // and the lengths stay empty too. After an earlier success they are kept instead, see
            // failedReopenKeepsTheLastDevice().
            QVERIFY(!channel.IsOpen());
            QVERIFY(channel.AllHandlesInvalid());
            QCOMPARE(TestHooks::OpenHandleCount(), channelHandles);
            QVERIFY(channel.GetDevicePath().isEmpty());
            QVERIFY(channel.GetLastDevicePath().isEmpty());
            QCOMPARE(channel.GetDevInfo().DevInst, DEVINST(0));
            QCOMPARE(channel.GetCaps().InputReportByteLength, quint16(0));
        }
    }
    // Counted after the channel is destroyed, so its two events and any handles of a successful
    // open must be gone.
    QCOMPARE(TestHooks::OpenHandleCount(), handlesBefore);

    CUsbHid unknown;
    QCOMPARE(unknown.Open("virtual/none", SP_DEVINFO_DATA{}), USBHID_OPEN_FAILED);
}

void TestUsbHid::failedReopenKeepsTheLastDevice()
{
    CInspectedChannel channel;
    QCOMPARE(channel.Open(PATH, CVirtualDisplay::DevInfoOf(hidInterface)), USBHID_OK);
    // Closed first because Open refuses a channel that is already open; the failure below must
    // come from the second interface.
    QCOMPARE(channel.Close(), USBHID_OK);

    auto other = CVirtualDisplay::Config();
    other.path = "virtual/lx40/1";
    // A length and a node of its own make it visible below whether the channel took over anything
    // from the interface that failed.
    other.inputReportLength = 33;
    const auto otherInterface = display->Attach(other);
    otherInterface->Faults().refuseWriteOpen = true;
    QCOMPARE(channel.Open("virtual/lx40/1", CVirtualDisplay::DevInfoOf(otherInterface)),
             USBHID_OPEN_FAILED);
    QVERIFY(channel.AllHandlesInvalid());
    // The current path is empty while the last one still names the first interface: path, record
    // and lengths are replaced only by an open that succeeds.
    QVERIFY(channel.GetDevicePath().isEmpty());
    QCOMPARE(channel.GetLastDevicePath(), QString(PATH));
    QCOMPARE(channel.GetDevInfo().DevInst, hidInterface->Node());
    QCOMPARE(channel.GetCaps().InputReportByteLength, CVirtualDisplay::INPUT_LENGTH);

    // An open channel is not opened over: its handles would be lost.
    QCOMPARE(channel.Open(PATH, CVirtualDisplay::DevInfoOf(hidInterface)), USBHID_OK);
    // The refused open must neither add handles nor close those in use.
    const int handles = TestHooks::OpenHandleCount();
    QCOMPARE(channel.Open(PATH, CVirtualDisplay::DevInfoOf(hidInterface)), USBHID_OPEN_FAILED);
    QVERIFY(channel.IsOpen());
    QCOMPARE(TestHooks::OpenHandleCount(), handles);
}

void TestUsbHid::close()
{
    CInspectedChannel channel;
    const int channelHandles = TestHooks::OpenHandleCount();
    QCOMPARE(channel.Open(PATH, CVirtualDisplay::DevInfoOf(hidInterface)), USBHID_OK);
    QCOMPARE(channel.CheckPresent(), USBHID_OK);

    QCOMPARE(channel.Close(), USBHID_OK);
    QVERIFY(!channel.IsOpen());
    QVERIFY(channel.AllHandlesInvalid());
    QVERIFY(channel.GetDevicePath().isEmpty());
    QCOMPARE(channel.GetLastDevicePath(), QString(PATH));
    QCOMPARE(channel.GetCaps().OutputReportByteLength, CVirtualDisplay::OUTPUT_LENGTH);
    QCOMPARE(channel.GetDevInfo().DevInst, hidInterface->Node());
    // The interface is still attached, but a closed channel has no current path to look for and
    // reports not connected.
    QCOMPARE(channel.CheckPresent(), USBHID_NOT_CONNECTED);
    QCOMPARE(TestHooks::OpenHandleCount(), channelHandles);

    // A second close is reported, not ignored, and must not close any handle again: the count
    // stays at the two events.
    QCOMPARE(channel.Close(), USBHID_NOT_OPEN);
    QCOMPARE(TestHooks::OpenHandleCount(), channelHandles);

    // A closed channel reopens with the path and record of its last open.
    QCOMPARE(channel.Open(PATH, channel.GetDevInfo()), USBHID_OK);
    QCOMPARE(channel.CheckPresent(), USBHID_OK);
}

void TestUsbHid::presence()
{
    CUsbHid channel;
    QCOMPARE(channel.Open(PATH, CVirtualDisplay::DevInfoOf(hidInterface)), USBHID_OK);
    QCOMPARE(channel.CheckPresent(), USBHID_OK);
    QCOMPARE(channel.CheckInterfacePresent(PATH), USBHID_OK);
    QCOMPARE(channel.CheckInterfacePresent("virtual/none"), USBHID_NOT_CONNECTED);
    // Paths compare as the system compares them, without regard to letter case.
    QCOMPARE(channel.CheckInterfacePresent(QByteArray(PATH).toUpper().constData()), USBHID_OK);

    // An inactive interface is still attached but counts as absent. The channel stays open
    // meanwhile, so it is present again as soon as the flag is cleared.
    hidInterface->Faults().inactive = true;
    QCOMPARE(channel.CheckPresent(), USBHID_NOT_CONNECTED);
    hidInterface->Faults().inactive = false;
    QCOMPARE(channel.CheckPresent(), USBHID_OK);

    // If the interfaces cannot be listed, the answer is not connected, the same as for a device
    // that is gone.
    display->host->SetListingFails(true);
    QCOMPARE(channel.CheckPresent(), USBHID_NOT_CONNECTED);
    display->host->SetListingFails(false);

    display->host->Detach(hidInterface);
    QCOMPARE(channel.CheckPresent(), USBHID_NOT_CONNECTED);
    // The presence test leaves no interface set behind, whatever its outcome.
    QCOMPARE(channel.Close(), USBHID_OK);
    // Only the two events of the living channel remain; an interface set left open by one of the
    // checks above would raise the count.
    QCOMPARE(TestHooks::OpenHandleCount(), handlesBefore + 2);
}

// What has happened to channel and interface before the event arrives. Every setup starts from a
// successful open, so there is always a last path to go back to.
enum channel_setup_t
{
    SETUP_OPEN,
    SETUP_OPEN_GONE,
    SETUP_OPEN_INACTIVE,
    SETUP_CLOSED_PRESENT,
    SETUP_CLOSED_GONE,
};
// Allows the enum as a column type in the test table; the macro has to stand outside any
// namespace.
Q_DECLARE_METATYPE(channel_setup_t)

void TestUsbHid::deviceChange_data()
{
    // In the rows below 0x8000 is an arrival, 0x8004 a completed removal and 0x8001 a removal
    // query.
    QTest::addColumn<channel_setup_t>("setup");
    QTest::addColumn<uint>("eventType");
    QTest::addColumn<int>("result");
    QTest::addColumn<bool>("openAfter");
    QTest::newRow("arrival, open") << SETUP_OPEN << 0x8000u << USBHID_NOT_CONCERNED << true;
    // An open channel answers an arrival without looking for its interface, so it stays open here
    // although the interface is gone.
    QTest::newRow("arrival, open, interface gone")
        << SETUP_OPEN_GONE << 0x8000u << USBHID_NOT_CONCERNED << true;
    // The only case that opens: the channel is closed and the interface of its last path is there
    // again.
    QTest::newRow("arrival, closed, interface present")
        << SETUP_CLOSED_PRESENT << 0x8000u << USBHID_REOPENED << true;
    QTest::newRow("arrival, closed, interface absent")
        << SETUP_CLOSED_GONE << 0x8000u << USBHID_RESCAN_NEEDED << false;
    QTest::newRow("remove complete, open, interface gone")
        << SETUP_OPEN_GONE << 0x8004u << USBHID_NOT_CONNECTED << false;
    QTest::newRow("remove complete, open, interface inactive")
        << SETUP_OPEN_INACTIVE << 0x8004u << USBHID_NOT_CONNECTED << false;
    // The event does not say whose device it was. The interface is still present, so the removal
    // concerned another device and the channel stays open.
    QTest::newRow("remove complete, open, interface present")
        << SETUP_OPEN << 0x8004u << USBHID_NOT_CONCERNED << true;
    QTest::newRow("remove complete, closed")
        << SETUP_CLOSED_PRESENT << 0x8004u << USBHID_NOT_OPEN << false;
    QTest::newRow("query remove, open, interface present")
        << SETUP_OPEN << 0x8001u << USBHID_NOT_CONCERNED << true;
    // Codes other than arrival are not ignored: an open channel checks whether its interface is
    // still there and closes if not.
    QTest::newRow("other code, open, interface gone")
        << SETUP_OPEN_GONE << 0x0007u << USBHID_NOT_CONNECTED << false;
}

void TestUsbHid::deviceChange()
{
    QFETCH(channel_setup_t, setup);
    QFETCH(uint, eventType);
    QFETCH(int, result);
    QFETCH(bool, openAfter);

    CUsbHid channel;
    QCOMPARE(channel.Open(PATH, CVirtualDisplay::DevInfoOf(hidInterface)), USBHID_OK);
    switch (setup) {
    case SETUP_OPEN:
        break;
    case SETUP_OPEN_GONE:
        display->host->Detach(hidInterface);
        break;
    case SETUP_OPEN_INACTIVE:
        hidInterface->Faults().inactive = true;
        break;
    case SETUP_CLOSED_PRESENT:
        channel.Close();
        break;
    case SETUP_CLOSED_GONE:
        // Closed before the detach, so the event meets a channel that was closed by its user and
        // not by the loss of the device.
        channel.Close();
        display->host->Detach(hidInterface);
        break;
    }

    QCOMPARE(channel.OnDeviceChange(eventType), result);
    QCOMPARE(channel.IsOpen(), openAfter);
    // The current path is empty exactly when the channel is closed; the last path survives every
    // outcome.
    QCOMPARE(channel.GetDevicePath().isEmpty(), !openAfter);
    QCOMPARE(channel.GetLastDevicePath(), QString(PATH));
}

void TestUsbHid::replugCycle()
{
    CUsbHid channel;
    QCOMPARE(channel.Open(PATH, CVirtualDisplay::DevInfoOf(hidInterface)), USBHID_OK);
    const int openHandles = TestHooks::OpenHandleCount();

    display->host->Detach(hidInterface);
    // The first removal closes the channel, so the second one finds it closed and reports not
    // open.
    QCOMPARE(channel.OnDeviceChange(0x8004), USBHID_NOT_CONNECTED);
    QCOMPARE(channel.OnDeviceChange(0x8004), USBHID_NOT_OPEN);
    // Some device arrived, but not the one at the last path, so the channel stays closed and
    // leaves the search to its caller.
    QCOMPARE(channel.OnDeviceChange(0x8000), USBHID_RESCAN_NEEDED);

    // Attached under the same path, which is what the closed channel looks for on the next
    // arrival.
    hidInterface = display->Attach();
    QCOMPARE(channel.OnDeviceChange(0x8000), USBHID_REOPENED);
    QVERIFY(channel.IsOpen());
    QCOMPARE(channel.CheckPresent(), USBHID_OK);
    // The same count as after the first open: the cycle has neither leaked nor lost a handle.
    QCOMPARE(TestHooks::OpenHandleCount(), openHandles);

    // Reopened with the remembered record, not with the node of the new arrival.
    QCOMPARE(channel.OnDeviceChange(0x8000), USBHID_NOT_CONCERNED);
}

void TestUsbHid::grandparentNode()
{
    // A composite device: two USB interfaces of one USB device, one HID interface each; and a
    // second device on the same hub.
    const DEVINST secondUsbInterface = display->host->AddNode(display->usbDevice);
    auto config = CVirtualDisplay::Config();
    // Channels open by path, so each interface attached from this config gets its own; the other
    // settings are shared.
    config.path = "virtual/lx40/0b";
    const auto secondHid = display->host->Attach(secondUsbInterface, config);

    const DEVINST otherDevice = display->host->AddNode(display->hub);
    const DEVINST otherInterface = display->host->AddNode(otherDevice);
    config.path = "virtual/other/0";
    const auto otherHid = display->host->Attach(otherInterface, config);

    // The Windows shape of a single-interface device: its collection right under the device.
    const DEVINST flatDevice = display->host->AddNode(display->hub);
    config.path = "virtual/flat/0";
    const auto flatHid = display->host->Attach(flatDevice, config);

    // The last of these is deliberately left unopened for the check at the end.
    CUsbHid first, second, other, flat, never;
    QCOMPARE(first.Open(PATH, CVirtualDisplay::DevInfoOf(hidInterface)), USBHID_OK);
    QCOMPARE(second.Open("virtual/lx40/0b", CVirtualDisplay::DevInfoOf(secondHid)), USBHID_OK);
    QCOMPARE(other.Open("virtual/other/0", CVirtualDisplay::DevInfoOf(otherHid)), USBHID_OK);
    QCOMPARE(flat.Open("virtual/flat/0", CVirtualDisplay::DevInfoOf(flatHid)), USBHID_OK);

    // Two steps up from the HID node: first the USB interface, then the USB device. Both
    // interfaces of the composite device lead to the same node, which groups their channels.
    QCOMPARE(first.GetGrandparentDevNode(), display->usbDevice);
    QCOMPARE(second.GetGrandparentDevNode(), display->usbDevice);
    // Sharing a hub is not enough: the walk stops at the second device, so its channel falls into
    // a different group.
    QCOMPARE(other.GetGrandparentDevNode(), otherDevice);
    // With one level fewer, the two steps go from the collection to flatDevice and on to the hub,
    // so the result is the hub and not the device.
    QCOMPARE(flat.GetGrandparentDevNode(), display->hub);
    // Without a node to start from there is no grandparent.
    QCOMPARE(never.GetGrandparentDevNode(), DEVINST(0));
}

QTEST_GUILESS_MAIN(TestUsbHid)
#include "tst_usbhid.moc"
