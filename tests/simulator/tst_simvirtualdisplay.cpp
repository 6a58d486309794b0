// SPDX-License-Identifier: GPL-3.0-or-later
// The simulated display on the in-process virtual host: the device as the host lists it, and
// requests written through an opened interface answered on its reads.
#include "tests/simulator/SimTestSupport.h"

#include "platform/CDeviceTree.h"
#include "platform/virtual/CVirtualHost.h"
#include "simulator/CSimVirtualDisplay.h"
#include "tests/common/CTransfer.h"

#include <QtTest>

namespace {

struct Rig
{
    explicit Rig(const sim_display_config_t& config = QuietConfig(),
                 sim_node_shape_t shape = SIM_SHAPE_INTERFACE_NODE)
        : host(std::make_shared<CVirtualHost>()), display(config, shape)
    {
        // Only the result is kept here; a test that depends on the attachment has to check it or
        // will fail when it opens the path.
        attached = display.Attach(*host, host->Root());
    }
    // This also runs when a test has already detached or unplugged the display, so Detach has to
    // accept a display that is no longer attached.
    ~Rig() { display.Detach(); }

    bool Open(std::unique_ptr<CHostFile>& file)
    {
        return host->Open(display.Path(), GENERIC_READ | GENERIC_WRITE, file) == ERROR_SUCCESS;
    }
    // Writes one request and returns the next input report.
    bool Exchange(CHostFile& file, const Bytes& request, Bytes& reply)
    {
        CTransfer read(display.Firmware().InputReportLength());
        DWORD bytes = 0;
        if (file.SubmitRead(read.Io(), &bytes) != ERROR_IO_PENDING) {
            return false;
        }
        CTransfer write(request);
        DWORD error = 0;
        const DWORD submitted = file.SubmitWrite(write.Io(), &bytes);
        if (submitted == ERROR_IO_PENDING && (!write.Wait(error) || error != ERROR_SUCCESS)) {
            return false;
        }
        if (submitted != ERROR_IO_PENDING && submitted != ERROR_SUCCESS) {
            return false;
        }
        if (!read.Wait(error) || error != ERROR_SUCCESS) {
            return false;
        }
        reply = read.Received();
        return true;
    }

    std::shared_ptr<CVirtualHost> host;
    CSimVirtualDisplay display;
    bool attached = false;
};

} // namespace

// Each test builds its own host and display, so the device lists hold only what that test
// attached.
class TestSimVirtualDisplay : public QObject
{
    Q_OBJECT

private slots:
    void listedAsTheDisplay_data();
    void listedAsTheDisplay();
    void requestAndReply_data();
    void requestAndReply();
    void eventsReachAnOpenRead();
    void unplugInTheMiddleOfARequest();
    void detachAndReplug();
    void destroyedWhileRunning();
};

void TestSimVirtualDisplay::listedAsTheDisplay_data()
{
    QTest::addColumn<int>("shape");
    QTest::newRow("USB interface node between, as on Linux") << int(SIM_SHAPE_INTERFACE_NODE);
    QTest::newRow("HID interface under the USB device") << int(SIM_SHAPE_DIRECT);
}

void TestSimVirtualDisplay::listedAsTheDisplay()
{
    QFETCH(int, shape);
    // The input and output lengths differ, so swapping them anywhere on the way to the
    // capabilities would show.
    Rig rig(QuietConfig(33, 17), static_cast<sim_node_shape_t>(shape));
    QVERIFY(rig.attached);
    QVERIFY(rig.display.IsAttached());

    CDeviceTree tree;
    std::vector<host_interface_t> listed;
    QVERIFY(tree.ListInterfaces(*rig.host, listed));
    QCOMPARE(listed.size(), std::size_t(1));
    QCOMPARE(listed[0].path, rig.display.Path());
    QVERIFY(listed[0].active);

    DEVINST parent = 0, grandparent = 0;
    QCOMPARE(tree.GetParent(*rig.host, listed[0].devNode, parent), CR_SUCCESS);
    QCOMPARE(tree.GetParent(*rig.host, parent, grandparent), CR_SUCCESS);
    // With the interface node the chain is HID node, interface node, USB device. In the direct
    // shape the USB device is already the parent and the root is the grandparent.
    if (shape == SIM_SHAPE_INTERFACE_NODE) {
        QCOMPARE(grandparent, rig.display.UsbDeviceNode());
    } else {
        QCOMPARE(parent, rig.display.UsbDeviceNode());
        QCOMPARE(grandparent, rig.host->Root());
    }

    std::unique_ptr<CHostFile> file;
    // Opened with no access rights: attributes, capabilities and strings must be available without
    // read or write access.
    QCOMPARE(rig.host->Open(rig.display.Path(), 0, file), ERROR_SUCCESS);
    HIDD_ATTRIBUTES attributes{};
    QCOMPARE(file->GetAttributes(attributes), ERROR_SUCCESS);
    QCOMPARE(attributes.VendorID, USHORT(0x3E71));
    QCOMPARE(attributes.ProductID, USHORT(0x0011));
    HIDP_CAPS caps{};
    QCOMPARE(file->GetCaps(caps), ERROR_SUCCESS);
    QCOMPARE(caps.InputReportByteLength, USHORT(33));
    QCOMPARE(caps.OutputReportByteLength, USHORT(17));
    std::u16string text;
    QCOMPARE(file->GetString(HOST_STRING_MANUFACTURER, 0, text), ERROR_SUCCESS);
    QVERIFY(text == u"Lumora");
    QCOMPARE(file->GetString(HOST_STRING_INDEXED, 2, text), ERROR_SUCCESS);
    QVERIFY(text == u"LX-40");
}

void TestSimVirtualDisplay::requestAndReply_data()
{
    QTest::addColumn<int>("inputLength");
    QTest::addColumn<int>("outputLength");
    QTest::newRow("64-byte reports both ways") << 65 << 65;
    QTest::newRow("32-byte input, 16-byte output") << 33 << 17;
}

void TestSimVirtualDisplay::requestAndReply()
{
    QFETCH(int, inputLength);
    QFETCH(int, outputLength);
    Rig rig(QuietConfig(static_cast<std::uint16_t>(inputLength),
                        static_cast<std::uint16_t>(outputLength)));
    std::unique_ptr<CHostFile> file;
    QVERIFY(rig.Open(file));
    // Requests are padded to the output report length of the row, so each write is one full
    // report.
    const std::size_t out = static_cast<std::size_t>(outputLength);

    Bytes reply;
    QVERIFY(rig.Exchange(*file, Request(0x00, 0, {}, out), reply));
    QCOMPARE(reply.size(), std::size_t(inputLength));
    // The first six bytes are report ID, command, status 1, data length 16 and the first two bytes
    // of the identity record.
    QCOMPARE(Bytes(reply.begin(), reply.begin() + 6), Bytes({0, 0x00, 1, 16, 0, 23}));

    QVERIFY(rig.Exchange(*file, Request(0x06, 2, {0x88, 0xFF}, out), reply));
    QCOMPARE(int(StatusOf(reply)), 1);
    // The set and the get are separate exchanges, so reading 0x88, 0xFF back shows that the value
    // stayed in the firmware between them.
    QVERIFY(rig.Exchange(*file, Request(0x05, 2, {}, out), reply));
    QCOMPARE(DataOf(reply), Bytes({0x88, 0xFF}));
    // The firmware saw exactly the bytes written.
    QCOMPARE(rig.display.Firmware().ReceivedReports().back(), Request(0x05, 2, {}, out));
}

void TestSimVirtualDisplay::eventsReachAnOpenRead()
{
    // This is the plain configuration, not the quiet one, with a heartbeat every 40 ms.
    sim_display_config_t config;
    config.heartbeatIntervalMs = 40;
    Rig rig(config);
    std::unique_ptr<CHostFile> file;
    QVERIFY(rig.Open(file));
    // Started only after the handle is open, so the events are sent while there is a handle to
    // receive them.
    rig.display.Firmware().Start();
    bool heartbeat = false;
    // Other reports may come before the heartbeat, so reads are repeated until event code 0x01
    // appears. The limit of 200 keeps the test from running on without it.
    for (int i = 0; i < 200 && !heartbeat; ++i) {
        CTransfer read(65);
        DWORD bytes = 0, error = 0;
        QCOMPARE(file->SubmitRead(read.Io(), &bytes), ERROR_IO_PENDING);
        QVERIFY(read.Wait(error));
        QCOMPARE(error, ERROR_SUCCESS);
        heartbeat = !ValuesOf(EventsIn({read.Received()}), 0x01).empty();
    }
    QVERIFY(heartbeat);
    rig.display.Firmware().Stop();
}

void TestSimVirtualDisplay::unplugInTheMiddleOfARequest()
{
    Rig rig;
    std::unique_ptr<CHostFile> file;
    QVERIFY(rig.Open(file));
    sim_faults_t faults;
    faults.faultCommand = 0x04;
    faults.unplugOnRequest = true;
    rig.display.Firmware().SetFaults(faults);

    Bytes reply;
    QVERIFY(rig.Exchange(*file, Request(0x00, 0), reply)); // other requests still answered
    CTransfer read(65);
    DWORD bytes = 0, error = 0;
    QCOMPARE(file->SubmitRead(read.Io(), &bytes), ERROR_IO_PENDING);
    CTransfer write(Request(0x04, 0));
    file->SubmitWrite(write.Io(), &bytes);
    // The waiting read ends with the device gone, not with a reply.
    QVERIFY(read.Wait(error));
    QCOMPARE(error, ERROR_DEVICE_NOT_CONNECTED);
    QVERIFY(!rig.display.IsAttached());
    std::vector<host_interface_t> listed;
    QVERIFY(rig.host->ListInterfaces(listed));
    QVERIFY(listed.empty());
    CTransfer after(65);
    QCOMPARE(file->SubmitRead(after.Io(), &bytes), ERROR_DEVICE_NOT_CONNECTED);
}

void TestSimVirtualDisplay::detachAndReplug()
{
    Rig rig;
    std::unique_ptr<CHostFile> file;
    QVERIFY(rig.Open(file));
    Bytes reply;
    // Changes parameter 6 from its default of 80 to 42, so the value read after the replug shows
    // whether the setting was kept.
    QVERIFY(rig.Exchange(*file, Request(0x06, 6, {42}), reply));
    const std::string path = rig.display.Path();
    QVERIFY(!rig.display.Replug()); // still attached

    rig.display.Detach();
    QVERIFY(!rig.display.IsAttached());
    QVERIFY(rig.display.Interface() == nullptr);
    // The handle opened before the detach can no longer carry a request.
    QVERIFY(!rig.Exchange(*file, Request(0x05, 6), reply));

    QVERIFY(rig.display.Replug());
    QCOMPARE(rig.display.Path(), path); // the same interface comes back
    // A new handle is opened after the replug; the test does not go back to the old one.
    std::unique_ptr<CHostFile> again;
    QVERIFY(rig.Open(again));
    // The display kept its settings over the unplug.
    QVERIFY(rig.Exchange(*again, Request(0x05, 6), reply));
    QCOMPARE(DataOf(reply), Bytes({42, 0}));
    // A second attach is refused while the display is attached, just as Replug was above.
    QVERIFY(!rig.display.Attach(*rig.host, rig.host->Root()));
}

void TestSimVirtualDisplay::destroyedWhileRunning()
{
    // The host and the handle are declared outside the inner block so that they outlive the
    // display and can be examined after its destruction.
    auto host = std::make_shared<CVirtualHost>();
    std::unique_ptr<CHostFile> file;
    {
        sim_display_config_t config;
        config.heartbeatIntervalMs = 5;
        config.levelIntervalMs = 5;
        CSimVirtualDisplay display(config);
        QVERIFY(display.Attach(*host, host->Root()));
        QCOMPARE(host->Open(display.Path(), GENERIC_READ | GENERIC_WRITE, file), ERROR_SUCCESS);
        display.Firmware().Start();
        // Polls until more than ten reports have gone out, so the firmware is certainly running
        // when the block ends. Neither Stop nor Detach is called, which leaves the whole shutdown
        // to the destructor.
        QTRY_VERIFY(display.Firmware().SentCount() > 10);
    }
    // Gone with the display: the interface left the host and the handle sees it.
    std::vector<host_interface_t> listed;
    QVERIFY(host->ListInterfaces(listed));
    QVERIFY(listed.empty());
    CTransfer read(65);
    DWORD bytes = 0;
    QCOMPARE(file->SubmitRead(read.Io(), &bytes), ERROR_DEVICE_NOT_CONNECTED);
}

QTEST_GUILESS_MAIN(TestSimVirtualDisplay)
#include "tst_simvirtualdisplay.moc"
