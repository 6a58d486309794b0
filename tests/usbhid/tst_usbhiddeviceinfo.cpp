// SPDX-License-Identifier: GPL-3.0-or-later
// The device record: what Query asks, in which cases, and the report of a slow device.
#include "tests/usbhid/VirtualDisplay.h"

#include "usbhid/CUsbHidDeviceInfo.h"
#include "usbhid/CUsbHidPipe.h"
#include "usbhid/DeviceInfoTestHooks.h"
#include "usbhid/HidServicesLoader.h"

#include <QtTest>

namespace {

// A clock that shows elapsedMs between the start of a query and its end.
void SetQueryDuration(qint64 elapsedMs)
{
    // Held by a shared pointer, so that copies of the clock function continue one count instead of
    // each starting again.
    auto calls = std::make_shared<int>(0);
    // The first reading is 5000 and each later one 5000 plus elapsedMs: 1001 gives 5000 and 6001.
    // A setting serves one query, since a second query would start at the later value and measure
    // 0.
    TestHooks::SetDeviceInfoQueryClock(
        [calls, elapsedMs]() { return (*calls)++ == 0 ? 5000 : 5000 + elapsedMs; });
}

// Switches the discovery log on and keeps what is written to it, while it lives; every other
// message goes on to the test's own handler.
class CDiscoveryLogCapture
{
public:
    CDiscoveryLogCapture()
    {
        QLoggingCategory::setFilterRules(QStringLiteral("lx40.discovery.info=true"));
        // Set before the handler is installed, because Handle() looks here for the place to keep a
        // message.
        current = this;
        previous = qInstallMessageHandler(&CDiscoveryLogCapture::Handle);
    }
    ~CDiscoveryLogCapture()
    {
        // The former handler returns first; after that no message reaches Handle(), and current
        // can be cleared.
        qInstallMessageHandler(previous);
        current = nullptr;
        QLoggingCategory::setFilterRules(QString());
    }
    // The static members refer to one object, so a copy would end the capture when destroyed; for
    // the same reason only one capture may live at a time.
    CDiscoveryLogCapture(const CDiscoveryLogCapture&) = delete;
    CDiscoveryLogCapture& operator=(const CDiscoveryLogCapture&) = delete;

    QStringList messages;

private:
    // Qt takes a plain function pointer as handler, so this is static and finds its object and the
    // former handler through static members.
    static void Handle(QtMsgType type, const QMessageLogContext& context, const QString& text)
    {
        // Compared by category, so Qt Test's own output and warnings from other code still reach
        // the former handler.
        if (current && qstrcmp(context.category, "lx40.discovery") == 0)
            current->messages << text;
        else
            previous(type, context, text);
    }

    static CDiscoveryLogCapture* current;
    static QtMessageHandler previous;
};

CDiscoveryLogCapture* CDiscoveryLogCapture::current = nullptr;
QtMessageHandler CDiscoveryLogCapture::previous = nullptr;

std::u16string Units(const QString& text)
{
    // Copies exactly size() units, so the result does not depend on text staying alive, and
    // surrogate pairs keep both units.
    return std::u16string(reinterpret_cast<const char16_t*>(text.utf16()), text.size());
}

} // namespace

// Most tests shape a configuration, let QueryDevice() read it into a record, and compare the
// fields. The tests about slow devices set the clock first and then look at the captured log.
class TestUsbHidDeviceInfo : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void newRecord();
    void queryThroughThePipe();
    void skippedVendor_data();
    void skippedVendor();
    void description_data();
    void description();
    void text_data();
    void text();
    void slowQueryLimit_data();
    void slowQueryLimit();
    void slowQueryReportText();
    void slowQueryMeasuredByTheTimer();
    void attributesUnavailable();

private:
    // Opens a pipe on an interface with config and queries a fresh record through it.
    CUsbHidDeviceInfo QueryDevice(const virtual_interface_config_t& config);

    std::unique_ptr<CVirtualDisplay> display;
    // The reports of slow devices.
    std::unique_ptr<CDiscoveryLogCapture> log;
};

void TestUsbHidDeviceInfo::init()
{
    display = std::make_unique<CVirtualDisplay>();
    // A new capture for each row, so a test can compare the number of messages without subtracting
    // earlier ones.
    log = std::make_unique<CDiscoveryLogCapture>();
}

void TestUsbHidDeviceInfo::cleanup()
{
    log.reset();
    // An empty function takes the test clock away again, so a test that sets none is measured by
    // the real timer.
    TestHooks::SetDeviceInfoQueryClock({});
    display.reset();
}

CUsbHidDeviceInfo TestUsbHidDeviceInfo::QueryDevice(const virtual_interface_config_t& config)
{
    const auto hidInterface = display->Attach(config);
    CUsbHidPipe pipe;
    CUsbHidDeviceInfo info;
    // Only a warning, because QVERIFY returns without a value and cannot be used in a function
    // that returns one. The caller's comparisons then fail on the empty record.
    if (pipe.Open(config.path.c_str(), CVirtualDisplay::DevInfoOf(hidInterface)) != USBHID_OK)
        qWarning("the virtual interface did not open");
    pipe.QueryDeviceInfo(info);
    return info;
}

void TestUsbHidDeviceInfo::newRecord()
{
    const CUsbHidDeviceInfo info;
    QVERIFY(info.manufacturer.isEmpty() && info.product.isEmpty());
    QVERIFY(info.description.isEmpty() && info.serialNumber.isEmpty());
    QCOMPARE(info.vendorId, quint16(0));
    QCOMPARE(info.productId, quint16(0));
    QCOMPARE(info.versionNumber, quint16(0));
    // The vendor used by the default configuration must not be a skipped one, or the string tests
    // below would find empty fields.
    QVERIFY(!CUsbHidDeviceInfo::IsStringQuerySkipped(0x3E71));
}

void TestUsbHidDeviceInfo::queryThroughThePipe()
{
    const CUsbHidDeviceInfo info = QueryDevice(CVirtualDisplay::Config());
    QCOMPARE(info.vendorId, quint16(0x3E71));
    QCOMPARE(info.productId, quint16(0x0011));
    QCOMPARE(info.versionNumber, quint16(0x0102));
    QCOMPARE(info.manufacturer, QStringLiteral("Lumora"));
    QCOMPARE(info.product, QStringLiteral("LX-40"));
    // Not a field that the device names as such: it is chosen from the product string and string 5
    // by the rule that description() tests.
    QCOMPARE(info.description, QStringLiteral("Sound level display"));
    QCOMPARE(info.serialNumber, QStringLiteral("000123"));
    // A query that stays within the limit writes nothing to the log.
    QVERIFY(log->messages.isEmpty());
}

void TestUsbHidDeviceInfo::skippedVendor_data()
{
    QTest::addColumn<quint16>("vendorId");
    // A selection of skipped vendors, from the lowest id to the highest, which a search that is
    // off by one at either end would miss.
    QTest::newRow("0x0000") << quint16(0x0000);
    QTest::newRow("0x046D") << quint16(0x046D);
    QTest::newRow("0x413C") << quint16(0x413C);
    QTest::newRow("0xE0FF (last)") << quint16(0xE0FF);
}

void TestUsbHidDeviceInfo::skippedVendor()
{
    QFETCH(quint16, vendorId);
    auto config = CVirtualDisplay::Config();
    config.vendorId = vendorId;
    SetQueryDuration(5000); // however slow, no report

    const CUsbHidDeviceInfo info = QueryDevice(config);
    QVERIFY(CUsbHidDeviceInfo::IsStringQuerySkipped(vendorId));
    // Vendor, product and version do not depend on the strings, so they are filled in for a
    // skipped vendor as well.
    QCOMPARE(info.vendorId, vendorId);
    QCOMPARE(info.productId, quint16(0x0011));
    QCOMPARE(info.versionNumber, quint16(0x0102));
    QVERIFY(info.manufacturer.isEmpty());
    QVERIFY(info.product.isEmpty());
    QVERIFY(info.description.isEmpty());
    QVERIFY(info.serialNumber.isEmpty());
    // 5000 ms would be far over the limit, so the report is left out because of the vendor and not
    // because of the time.
    QVERIFY(log->messages.isEmpty());
}

void TestUsbHidDeviceInfo::description_data()
{
    QTest::addColumn<QString>("productString");
    QTest::addColumn<QString>("string2");
    // A null text means that the string is not set at all, which differs from a string that is set
    // but empty.
    QTest::addColumn<QString>("string5"); // null: the device has none
    QTest::addColumn<QString>("description");
    QTest::newRow("product string equals string 2: string 5") << "LX-40"
                                                              << "LX-40"
                                                              << "Sound level display"
                                                              << "Sound level display";
    // The expected "" also matches a null QString, as Qt compares the two as equal.
    QTest::newRow("equal, without string 5: empty") << "LX-40"
                                                    << "LX-40" << QString() << "";
    // A product string that differs from string 2 is used as the description, and string 5 is then
    // ignored although it exists.
    QTest::newRow("product string differs: product string") << "LX-40 Display"
                                                            << "LX-40"
                                                            << "Sound level display"
                                                            << "LX-40 Display";
}

void TestUsbHidDeviceInfo::description()
{
    QFETCH(QString, productString);
    QFETCH(QString, string2);
    QFETCH(QString, string5);
    QFETCH(QString, description);
    auto config = CVirtualDisplay::Config();
    config.product = Units(productString);
    // Removes the default strings, so that string 5 exists only in the rows that set it.
    config.indexedStrings.clear();
    config.indexedStrings[2] = Units(string2);
    if (!string5.isNull())
        config.indexedStrings[5] = Units(string5);

    const CUsbHidDeviceInfo info = QueryDevice(config);
    // The product field comes from string 2 and not from the product string; the third row tells
    // them apart with "LX-40" and "LX-40 Display".
    QCOMPARE(info.product, string2);
    QCOMPARE(info.description, description);
}

void TestUsbHidDeviceInfo::text_data()
{
    QTest::addColumn<QString>("deviceText");
    QTest::newRow("ascii") << "Lumora GmbH";
    // Regression: each unit was cut to its low byte and the bytes read as UTF-8, so that
    // "Lumora\u00AE" arrived as "Lumora\uFFFD" and U+0100 ended the text.
    QTest::newRow("above U+007F") << QString::fromUtf16(u"Lumora\u00AE");
    // The low byte of this character is zero, so text that is cut to bytes would end after "Lum".
    QTest::newRow("U+0100 inside") << QString::fromUtf16(u"Lum\u0100ora");
    // Mixes characters of one, two and three bytes in UTF-8.
    QTest::newRow("beyond Latin-1") << QString::fromUtf16(u"\u0141\u00F3d\u017A \u6E2C\u5B9A");
    // One character in two UTF-16 units, which have to be converted together.
    QTest::newRow("outside the basic plane") << QString::fromUtf16(u"LX-40 \U0001F50A");
    // Not taken for a byte order mark (found by fuzz_device_strings).
    QTest::newRow("leading U+FEFF") << QString::fromUtf16(u"\uFEFF\uFEFFLX-40");
    // The longest text a USB string descriptor holds, in characters of three UTF-8 bytes each.
    QTest::newRow("126 units of U+6E2C") << QString(126, QChar(0x6E2C));
}

// Every character of a device's strings arrives, in every field of the record.
void TestUsbHidDeviceInfo::text()
{
    QFETCH(QString, deviceText);
    auto config = CVirtualDisplay::Config();
    config.manufacturer = Units(deviceText);
    config.serialNumber = Units(deviceText);
    // A product string other than string 2 becomes the description.
    config.product = Units(deviceText);
    // The first unit alone differs from the whole text in every row, so the product string goes to
    // the description. No row begins with a surrogate, so this unit is always a whole character.
    config.indexedStrings[2] = Units(deviceText.left(1));

    const CUsbHidDeviceInfo info = QueryDevice(config);
    // The row of 126 characters takes 378 bytes in UTF-8, so a buffer of 256 bytes would cut it
    // short.
    QCOMPARE(info.manufacturer, deviceText);
    QCOMPARE(info.serialNumber, deviceText);
    QCOMPARE(info.description, deviceText);
    QCOMPARE(info.product, deviceText.left(1));
}

void TestUsbHidDeviceInfo::slowQueryLimit_data()
{
    QTest::addColumn<qint64>("elapsedMs");
    QTest::addColumn<int>("reports");
    QTest::newRow("999 ms") << qint64(999) << 0;
    // Exactly 1000 ms is still within the limit; a report is written from 1001 ms on.
    QTest::newRow("1000 ms") << qint64(1000) << 0;
    QTest::newRow("1001 ms") << qint64(1001) << 1;
    QTest::newRow("60000 ms") << qint64(60000) << 1;
}

void TestUsbHidDeviceInfo::slowQueryLimit()
{
    QFETCH(qint64, elapsedMs);
    QFETCH(int, reports);
    SetQueryDuration(elapsedMs);
    QueryDevice(CVirtualDisplay::Config());
    QCOMPARE(log->messages.size(), reports);
    if (reports > 0) {
        // The number in the report is the difference of the two clock readings, not the later
        // reading itself.
        QVERIFY(log->messages.first().startsWith(
            QStringLiteral("Get device information response time: %1 ms\n").arg(elapsedMs)));
    }
}

void TestUsbHidDeviceInfo::slowQueryReportText()
{
    auto config = CVirtualDisplay::Config();
    // A device's text with placeholders of its own is reported as it stands.
    config.manufacturer = u"Lumora %2%4";
    config.product = u"LX-40";
    config.indexedStrings.clear();
    // Equal to the product string and without a string 5, so the description is empty and the
    // report shows <unknown> in its place.
    config.indexedStrings[2] = u"LX-40";
    SetQueryDuration(1234);

    QueryDevice(config);
    QCOMPARE(log->messages.size(), 1);
    // The lines are manufacturer, product, description and the two ids, each id in decimal and as
    // four hexadecimal digits: 0x3e71 is 15985 and 0x0011 is 17.
    QCOMPARE(log->messages.first(), QStringLiteral("Get device information response time: 1234 "
                                                   "ms\n    Lumora %2%4\n    LX-40\n    "
                                                   "<unknown>\n    VID=15985 (0x3e71)\n    "
                                                   "PID=17 (0x0011)"));
}

void TestUsbHidDeviceInfo::slowQueryMeasuredByTheTimer()
{
    // The real timer: four or five string requests of 300 ms each take longer than 1000 ms.
    auto config = CVirtualDisplay::Config();
    // Opened here and not through QueryDevice(), because the delay has to be set between attaching
    // the interface and querying it.
    const auto hidInterface = display->Attach(config);
    hidInterface->Faults().stringDelayMs = 300;
    CUsbHidPipe pipe;
    QCOMPARE(pipe.Open(config.path.c_str(), CVirtualDisplay::DevInfoOf(hidInterface)), USBHID_OK);
    CUsbHidDeviceInfo info;
    pipe.QueryDeviceInfo(info);

    QCOMPARE(log->messages.size(), 1);
    const QString report = log->messages.first();
    const QString prefix = QStringLiteral("Get device information response time: ");
    QVERIFY(report.startsWith(prefix));
    // Takes the digits between the prefix and the next space, so "1203 ms" gives 1203.
    const qint64 elapsed = report.mid(prefix.size()).section(QLatin1Char(' '), 0, 0).toLongLong();
    // Four requests of 300 ms give the lower bound of 1200. There is no upper bound, since a busy
    // machine may take longer.
    QVERIFY2(elapsed >= 1200, qPrintable(report));
    QVERIFY(report.endsWith(QStringLiteral("\n    Sound level display\n    VID=15985 "
                                           "(0x3e71)\n    PID=17 (0x0011)")));
}

void TestUsbHidDeviceInfo::attributesUnavailable()
{
    // A record that cannot be asked holds no vendor or product of another device, and its
    // strings stay as they were.
    QVERIFY(LoadHidServices());
    // Filled by a successful query first, so that cleared ids and kept strings can be told from a
    // new record. The reference taken above keeps the services loaded after the pipe inside
    // QueryDevice() is gone.
    CUsbHidDeviceInfo info = QueryDevice(CVirtualDisplay::Config());
    // Set after the first query, so that its count of readings starts with the query under test.
    SetQueryDuration(5000);
    // The handle is invalid, so the request for the attributes fails although the services are
    // loaded.
    info.Query(INVALID_HANDLE_VALUE);
    // Released before the checks, because a failed check returns at once and cleanup() of this
    // class does not drain the count.
    ReleaseHidServices();

    QCOMPARE(info.vendorId, quint16(0));
    QCOMPARE(info.productId, quint16(0));
    QCOMPARE(info.versionNumber, quint16(0));
    // The strings of the earlier query remain, so a caller has to judge by the ids whether the
    // last query succeeded.
    QCOMPARE(info.manufacturer, QStringLiteral("Lumora"));
    // The clock would show 5000 ms, but a query that fails at the attributes writes no report.
    QVERIFY(log->messages.isEmpty());
}

QTEST_GUILESS_MAIN(TestUsbHidDeviceInfo)
#include "tst_usbhiddeviceinfo.moc"
