// SPDX-License-Identifier: GPL-3.0-or-later
// hidapi's hidraw backend, a well-known client, against the same emulated devices as the
// Linux host: both must list the same interfaces, see the same bytes on the wire and the same
// unplug. So a fault of the emulation cannot pass for a fault of the host, or the reverse.
#include "platform/linux/CLinuxHost.h"
#include "tests/linux/CLinuxHostFixture.h"
#include "tests/linux/LinuxTestDevices.h"

#include <QtTest>

#include <hidapi.h>

#include <map>
#include <memory>
#include <mutex>
#include <set>

using namespace lx40test;

namespace {

using Report = CUmockdevHidDevice::Report;

// Upper limit for hidapi's reads. hid_read_timeout returns 0 when it runs out, which matches
// neither a report length nor the -1 expected after an unplug, so a missing report fails the check
// instead of hanging the run.
constexpr int HIDAPI_READ_TIMEOUT_MS = 5000;

// A null pointer becomes a null QString, which compares equal to an empty one, so callers need no
// check for a string that hidapi leaves out.
QString FromWide(const wchar_t* text)
{
    return text ? QString::fromWCharArray(text) : QString();
}

// Reads one report through the host, waiting for its completion.
bool HostRead(CHostFile& file, Report& report)
{
    // Shared with the completion callback, which holds its own reference: the record is still
    // there if the completion comes after this function has given up waiting.
    struct record_t
    {
        std::mutex mutex; // guards done and error
        bool done = false;
        DWORD error = 0;
    };
    auto record = std::make_shared<record_t>();
    auto io = std::make_shared<CHostIo>(report.data(), DWORD(report.size()),
                                        [record](DWORD error, DWORD) {
                                            std::lock_guard<std::mutex> lock(record->mutex);
                                            record->done = true;
                                            record->error = error;
                                        });
    DWORD bytes = 0;
    // Any result but ERROR_IO_PENDING means that no completion is waited for. A read refused at
    // once, as may happen after an unplug, therefore ends here as false.
    if (file.SubmitRead(io, &bytes) != ERROR_IO_PENDING)
        return false;
    // The callback sets both fields under one lock, so once this returns true the error code is
    // set too, although done is assigned before it.
    auto done = [record] {
        std::lock_guard<std::mutex> lock(record->mutex);
        return record->done;
    };
    // qWaitFor handles Qt events while it polls, so the wait does not block a completion that
    // needs the event loop.
    if (!QTest::qWaitFor(done, 5000))
        return false;
    std::lock_guard<std::mutex> lock(record->mutex);
    // The completion's byte count is not passed on; a caller that cares about the content compares
    // the whole buffer.
    return record->error == ERROR_SUCCESS;
}

// Writes one report and waits for the result. Unlike HostRead it accepts a write that succeeds at
// once, as well as one that completes later with ERROR_SUCCESS.
bool HostWrite(CHostFile& file, const Report& report)
{
    Report data = report;
    // -1 means no completion yet. The error codes expected here are 0 or more as int, so one
    // atomic holds both the state and the result, and the wait below ends on any value from 0 up.
    auto finished = std::make_shared<std::atomic<int>>(-1);
    auto io = std::make_shared<CHostIo>(data.data(), DWORD(data.size()),
                                        [finished](DWORD error, DWORD) { *finished = int(error); });
    DWORD bytes = 0;
    const DWORD issued = file.SubmitWrite(io, &bytes);
    if (issued == ERROR_SUCCESS)
        return true;
    if (issued != ERROR_IO_PENDING)
        return false;
    return QTest::qWaitFor([finished] { return *finished >= 0; }, 5000) && *finished == 0;
}

} // namespace

// Lets addColumn and QFETCH carry a Report in a QVariant. The macro specialises a Qt template, so
// it has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(Report)

class TestLinuxHidapi : public QObject, private CLinuxHostFixture
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();
    void bothListTheSameInterfaces();
    // Qt Test pairs this with the function of the same name without _data and runs that once per
    // row, with init and cleanup around each row.
    void bothExchangeTheSameBytes_data();
    void bothExchangeTheSameBytes();
    void bothReadTheSameFeatureReport();
    void bothSeeTheUnplug();
};

void TestLinuxHidapi::initTestCase()
{
    // The fixture begins before hid_init and ends after hid_exit, so hidapi is used only within
    // the fixture's lifetime.
    BeginTestCase();
    QCOMPARE(hid_init(), 0);
}

void TestLinuxHidapi::cleanupTestCase()
{
    hid_exit();
    EndTestCase();
}

void TestLinuxHidapi::init()
{
    // Runs before each test and each data row. A failure here makes Qt Test skip the test
    // function, so none runs without a host.
    QVERIFY(MakeHost());
}

void TestLinuxHidapi::cleanup()
{
    EndTest();
}

void TestLinuxHidapi::bothListTheSameInterfaces()
{
    // Three devices give four interfaces (1 + 1 + 2), so the comparison also covers a composite
    // device.
    QCOMPARE(testbed->AddUsbDevice(RazerMouse(), 3).size(), std::size_t(1));
    const auto lx40 = testbed->AddUsbDevice(Lx40UsbDevice(), 2);
    QCOMPARE(lx40.size(), std::size_t(1));
    QCOMPARE(testbed->AddUsbDevice(LogitechReceiver(), 10).size(), std::size_t(2));

    std::vector<host_interface_t> interfaces;
    QVERIFY(host->ListInterfaces(interfaces));
    // Our paths name the HID device after the node; hidapi's are the nodes alone.
    std::set<std::string> hostPaths;
    // "/dev/hidraw0#0003:3E71:0011.0001" becomes "/dev/hidraw0". A path without '#' would stay
    // whole, as find then gives npos.
    for (const host_interface_t& i : interfaces)
        hostPaths.insert(i.path.substr(0, i.path.find('#')));

    // hidapi may list an interface once per top-level collection: compare by path.
    std::map<std::string, hid_device_info> seen;
    // Zero for both ids matches every vendor and product.
    hid_device_info* list = hid_enumerate(0, 0);
    // emplace keeps the first entry of a path and ignores later ones, so usage_page below is that
    // of the first collection listed. The copies are shallow: their string pointers still belong
    // to list.
    for (hid_device_info* info = list; info != nullptr; info = info->next)
        seen.emplace(info->path, *info);
    std::set<std::string> hidapiPaths;
    for (const auto& entry : seen)
        hidapiPaths.insert(entry.first);
    QCOMPARE(hidapiPaths, hostPaths);

    for (const host_interface_t& i : interfaces) {
        std::unique_ptr<CHostFile> file;
        QCOMPARE(host->Open(i.path, 0, file), ERROR_SUCCESS);
        HIDD_ATTRIBUTES attributes{};
        QCOMPARE(file->GetAttributes(attributes), ERROR_SUCCESS);
        // at() would throw for an unknown path; the comparison of the two sets above has already
        // ruled that out.
        const hid_device_info& info = seen.at(i.path.substr(0, i.path.find('#')));
        QCOMPARE(attributes.VendorID, USHORT(info.vendor_id));
        QCOMPARE(attributes.ProductID, USHORT(info.product_id));
        QCOMPARE(attributes.VersionNumber, USHORT(info.release_number));
        std::u16string text;
        QCOMPARE(file->GetString(HOST_STRING_PRODUCT, 0, text), ERROR_SUCCESS);
        QCOMPARE(QString::fromStdU16String(text), FromWide(info.product_string));
        QCOMPARE(file->GetString(HOST_STRING_MANUFACTURER, 0, text), ERROR_SUCCESS);
        QCOMPARE(QString::fromStdU16String(text), FromWide(info.manufacturer_string));
    }
    const hid_device_info& display = seen.at(lx40[0]->Devnode());
    QCOMPARE(FromWide(display.serial_number), QStringLiteral("LX40-000123"));
    QCOMPARE(int(display.usage_page), 0xFF00);
    // Freed only now, because the entries in seen point to strings inside the list.
    hid_free_enumeration(list);
}

void TestLinuxHidapi::bothExchangeTheSameBytes_data()
{
    QTest::addColumn<bool>("numbered");
    QTest::addColumn<Report>("output"); // byte 0 = report ID, as both clients write it
    QTest::addColumn<Report>("input");  // byte 0 = report ID, as the device sends it
    Report request(DISPLAY_OUTPUT_REPORT_LENGTH, 0);
    request[1] = 0x06;
    request[2] = 0x02;
    request[3] = 0x02;
    request[4] = 0xBA;
    request[5] = 0xFF;
    // Index 64 is the 64th data byte after the ID at index 0. Its value shows whether the end of
    // the report survives, also when hidapi's copy is one byte shorter.
    Report reply(DISPLAY_INPUT_REPORT_LENGTH, 0);
    reply[1] = 0x06;
    reply[2] = 0x01;
    reply[64] = 0x77;
    QTest::newRow("unnumbered LX-40 reports") << false << request << reply;
    // One ID byte and 16 data bytes, running from 0x31 at index 1 to 0x40 at index 16. As they all
    // differ, a shifted or swapped byte shows up.
    Report input(17, 0);
    input[0] = 2;
    for (int i = 1; i < 17; ++i)
        input[i] = BYTE(0x30 + i);
    QTest::newRow("numbered reports") << true << Report{3, 1, 2, 3, 4} << input;
}

void TestLinuxHidapi::bothExchangeTheSameBytes()
{
    QFETCH(bool, numbered);
    QFETCH(Report, output);
    QFETCH(Report, input);
    const auto plugged = testbed->AddUsbDevice(numbered ? NumberedUsbDevice() : Lx40UsbDevice(), 4);
    QCOMPARE(plugged.size(), std::size_t(1));
    const auto device = plugged[0];

    // hidapi takes the bare node, the host the longer interface path. Both handles stay open
    // together for the whole exchange.
    hid_device* hidapi = hid_open_path(device->Devnode().c_str());
    QVERIFY(hidapi);
    std::unique_ptr<CHostFile> file;
    QCOMPARE(host->Open(device->InterfacePath(), GENERIC_READ | GENERIC_WRITE, file),
             ERROR_SUCCESS);

    // Out: the same report written by both arrives twice as the same bytes.
    QCOMPARE(hid_write(hidapi, output.data(), output.size()), int(output.size()));
    QVERIFY(HostWrite(*file, output));
    QCOMPARE(device->Outputs(), (std::vector<Report>{output, output}));

    // In: hidapi gives what hidraw gives (no ID byte for an unnumbered device); the host gives
    // the report with byte 0 = report ID.
    device->PushInput(input);
    // 0xEE is a filler, so a byte that the read leaves untouched does not pass for a zero of the
    // report.
    Report raw(input.size(), 0xEE);
    const int got = hid_read_timeout(hidapi, raw.data(), raw.size(), HIDAPI_READ_TIMEOUT_MS);
    const Report expectedRaw = numbered ? input : Report(input.begin() + 1, input.end());
    QCOMPARE(got, int(expectedRaw.size()));
    // Without an ID byte one filler byte is left at the end; it is cut off before the vectors are
    // compared.
    raw.resize(std::size_t(got));
    QCOMPARE(raw, expectedRaw);

    // Pushed again for the host's turn. Both pushes carry the same bytes, so the check holds
    // whichever of them the host's handle returns.
    device->PushInput(input);
    Report viaHost(input.size(), 0xEE);
    QVERIFY(HostRead(*file, viaHost));
    QCOMPARE(viaHost, input);
    hid_close(hidapi);
}

void TestLinuxHidapi::bothReadTheSameFeatureReport()
{
    const auto plugged = testbed->AddUsbDevice(NumberedUsbDevice(), 4);
    QCOMPARE(plugged.size(), std::size_t(1));
    const Report stored = {4, 9, 8, 7, 6, 5, 4};
    // The handler answers with the stored bytes whatever the request buffer holds, so both clients
    // are given the same report.
    plugged[0]->SetFeatureHandlers(
        [stored](Report& report) {
            report = stored;
            return true;
        },
        nullptr);
    hid_device* hidapi = hid_open_path(plugged[0]->Devnode().c_str());
    QVERIFY(hidapi);
    Report viaHidapi(7, 0);
    // Byte 0 selects the report by its ID on the way in. On return it holds the ID again, which is
    // why the expected count is 7: one ID byte and six data bytes.
    viaHidapi[0] = 4;
    QCOMPARE(hid_get_feature_report(hidapi, viaHidapi.data(), viaHidapi.size()), 7);
    hid_close(hidapi);

    std::unique_ptr<CHostFile> file;
    QCOMPARE(host->Open(plugged[0]->InterfacePath(), GENERIC_READ | GENERIC_WRITE, file),
             ERROR_SUCCESS);
    Report viaHost(7, 0);
    viaHost[0] = 4;
    QCOMPARE(file->GetFeature(viaHost.data(), DWORD(viaHost.size())), ERROR_SUCCESS);
    // The clients are compared with each other first, then with the device's bytes, so an error
    // they share is caught as well.
    QCOMPARE(viaHost, viaHidapi);
    QCOMPARE(viaHost, stored);
}

void TestLinuxHidapi::bothSeeTheUnplug()
{
    const auto plugged = testbed->AddUsbDevice(Lx40UsbDevice(), 2);
    QCOMPARE(plugged.size(), std::size_t(1));
    hid_device* hidapi = hid_open_path(plugged[0]->Devnode().c_str());
    QVERIFY(hidapi);
    std::unique_ptr<CHostFile> file;
    QCOMPARE(host->Open(plugged[0]->InterfacePath(), GENERIC_READ, file), ERROR_SUCCESS);

    // Both handles are open at this point, so what is tested is the loss of a device in use and
    // not a failed open.
    testbed->UnplugUsbDevice(2);
    Report raw(64);
    // -1 is hidapi's error result. A plain timeout would give 0 and fail here.
    QCOMPARE(hid_read_timeout(hidapi, raw.data(), raw.size(), HIDAPI_READ_TIMEOUT_MS), -1);
    hid_close(hidapi);
    Report viaHost(DISPLAY_INPUT_REPORT_LENGTH);
    // False covers a refused read, a completion with an error and a timeout: after the unplug no
    // read may succeed.
    QVERIFY(!HostRead(*file, viaHost));
}

LX40_UMOCKDEV_TEST_MAIN(TestLinuxHidapi)
#include "tst_linuxhidapi.moc"
