// SPDX-License-Identifier: GPL-3.0-or-later
// The report descriptor parser against descriptors of real devices and of Windows' own HID
// tests, each with the capabilities Windows gave for it; and against malformed descriptors.
#include "platform/linux/CHidReportDescriptor.h"

#include <QtTest>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <random>

namespace {

// QByteArray::fromHex skips characters that are not hex digits, so blanks in a hex string do no
// harm.
std::vector<std::uint8_t> Bytes(const QByteArray& hex)
{
    const QByteArray raw = QByteArray::fromHex(hex);
    return std::vector<std::uint8_t>(raw.begin(), raw.end());
}

// Gives an empty array both when the file cannot be opened and when its text is not a JSON array;
// initTestCase turns either into a failure.
QJsonArray LoadCases(const QString& file)
{
    QFile json(QStringLiteral(LX40_HID_DESCRIPTOR_CASES_DIR "/") + file);
    if (!json.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(json.readAll()).array();
}

// QJsonValue::toInt reads an absent key as 0, which would pass for an expected index or length, so
// presence is asked for first.
bool HasCollectionWithWindowsCaps(const QJsonObject& c)
{
    return c.contains("descriptor_hex") && c.contains("tlc_index") && c.contains("input_len");
}

} // namespace

// initTestCase loads the recorded cases into allCases, and the tests on real descriptors draw on
// that list. The numbering and malformed rows carry their own hand-written bytes and need no
// files. Each test parses into a fresh CHidReportDescriptor, so no parser state passes from one
// row to the next.
class TestHidReportDescriptor : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void windowsCaps_data();
    void windowsCaps();
    void oneInterfaceWithSeveralCollections();
    void numbering_data();
    void numbering();
    void malformedRefused_data();
    void malformedRefused();
    void damagedRealDescriptors();

private:
    // The cases of both files in one flat list, filled once by initTestCase and only read
    // afterwards.
    QJsonArray allCases;
};

// Qt Test runs this before any test or data function, and a failure here keeps the tests from
// running. Without that, an empty list would leave windowsCaps without rows.
void TestHidReportDescriptor::initTestCase()
{
    for (const QString& file :
         {QStringLiteral("cases.json"), QStringLiteral("cases_supplementary.json")}) {
        const QJsonArray cases = LoadCases(file);
        QVERIFY2(!cases.isEmpty(), qPrintable(file + " missing or empty"));
        for (const QJsonValue& c : cases)
            allCases.append(c);
    }
}

// Each row checks one top-level collection, the one at tlc_index, while tlc_count tells how many
// the whole descriptor has.
void TestHidReportDescriptor::windowsCaps_data()
{
    QTest::addColumn<QByteArray>("hex");
    QTest::addColumn<int>("tlcIndex");
    QTest::addColumn<int>("tlcCount");
    QTest::addColumn<int>("usagePage");
    QTest::addColumn<int>("usage");
    QTest::addColumn<int>("inputLength");
    QTest::addColumn<int>("outputLength");
    QTest::addColumn<int>("featureLength");
    for (const QJsonValue& value : allCases) {
        const QJsonObject c = value.toObject();
        QVERIFY(HasCollectionWithWindowsCaps(c));
        // The values must follow the order and types of the addColumn calls above; toLatin1 gives
        // the QByteArray the hex column expects.
        QTest::newRow(qPrintable(c["name"].toString()))
            << c["descriptor_hex"].toString().toLatin1() << c["tlc_index"].toInt()
            << c["tlc_count"].toInt() << c["usage_page"].toInt() << c["usage"].toInt()
            << c["input_len"].toInt() << c["output_len"].toInt() << c["feature_len"].toInt();
    }
}

void TestHidReportDescriptor::windowsCaps()
{
    QFETCH(QByteArray, hex);
    QFETCH(int, tlcIndex);
    QFETCH(int, tlcCount);
    QFETCH(int, usagePage);
    QFETCH(int, usage);
    QFETCH(int, inputLength);
    QFETCH(int, outputLength);
    QFETCH(int, featureLength);

    CHidReportDescriptor descriptor;
    QVERIFY(descriptor.Parse(Bytes(hex)));
    // The count is compared before the list is indexed: QCOMPARE leaves the function on a
    // mismatch, so a parser that finds too few collections does not lead to a read past the list.
    QCOMPARE(int(descriptor.TopLevelCollections().size()), tlcCount);
    const hid_collection_caps_t& tlc = descriptor.TopLevelCollections()[tlcIndex];
    QCOMPARE(int(tlc.usagePage), usagePage);
    QCOMPARE(int(tlc.usage), usage);
    QCOMPARE(int(tlc.inputReportByteLength), inputLength);
    QCOMPARE(int(tlc.outputReportByteLength), outputLength);
    QCOMPARE(int(tlc.featureReportByteLength), featureLength);
    // With several collections, Caps covers the whole node and may give longer reports than the
    // collection of this row, so the two are compared only when there is one.
    if (tlcCount == 1) {
        // A hidraw node of a one-collection interface shows exactly that collection.
        const HIDP_CAPS caps = descriptor.Caps();
        QCOMPARE(int(caps.UsagePage), usagePage);
        QCOMPARE(int(caps.Usage), usage);
        QCOMPARE(int(caps.InputReportByteLength), inputLength);
        QCOMPARE(int(caps.OutputReportByteLength), outputLength);
        QCOMPARE(int(caps.FeatureReportByteLength), featureLength);
    }
}

void TestHidReportDescriptor::oneInterfaceWithSeveralCollections()
{
    // One hidraw node carries all collections of its interface: it gets the usage of the first
    // and the largest report of each kind over all of them (046D:B010, six collections, the
    // 20-byte vendor reports of the fourth are the longest).
    for (const QJsonValue& value : allCases) {
        const QJsonObject c = value.toObject();
        if (c["name"].toString() != QLatin1String("hidapi_046D_B010_full_tlc0_mouse"))
            continue;
        CHidReportDescriptor descriptor;
        QVERIFY(descriptor.Parse(Bytes(c["descriptor_hex"].toString().toLatin1())));
        QCOMPARE(descriptor.TopLevelCollections().size(), std::size_t(6));
        const HIDP_CAPS caps = descriptor.Caps();
        QCOMPARE(caps.UsagePage, USHORT(0x0001));
        QCOMPARE(caps.Usage, USHORT(0x0002));
        QCOMPARE(caps.InputReportByteLength, USHORT(20));
        QCOMPARE(caps.OutputReportByteLength, USHORT(20));
        QCOMPARE(caps.FeatureReportByteLength, USHORT(0));
        return;
    }
    // Reached only when no case has the name, so renaming or dropping it in the JSON fails the
    // test instead of passing it unchecked.
    QFAIL("case hidapi_046D_B010_full_tlc0_mouse not found");
}

// A Report ID item (85) holds for the main items after it, not for those before. In the last row
// Input (81) and Output (91) come before 85 04 and stay unnumbered, and only the Feature item (b1)
// after it gets ID 4.
void TestHidReportDescriptor::numbering_data()
{
    QTest::addColumn<QByteArray>("hex");
    QTest::addColumn<bool>("inputNumbered");
    QTest::addColumn<bool>("outputNumbered");
    QTest::addColumn<bool>("featureNumbered");
    // Usage page 0xFF00, collection; 8-bit fields.
    QTest::newRow("no report IDs")
        << QByteArray("0600ff0901a10175089540810291 02c0").replace(" ", "") << false << false
        << false;
    // Input gets ID 1, Output ID 2 and Feature ID 3; the size of 8 bits and the count of 8 are set
    // once and carry over to all three.
    QTest::newRow("report IDs on every kind")
        << QByteArray("0600ff0901a1017508850195088102850291028503b102c0") << true << true << true;
    // The kernel tells numbered reports apart per kind: here only features carry an ID.
    QTest::newRow("report ID on features only")
        << QByteArray("0600ff0901a101750895088102910285049502b102c0") << false << false << true;
}

void TestHidReportDescriptor::numbering()
{
    QFETCH(QByteArray, hex);
    QFETCH(bool, inputNumbered);
    QFETCH(bool, outputNumbered);
    QFETCH(bool, featureNumbered);
    CHidReportDescriptor descriptor;
    QVERIFY(descriptor.Parse(Bytes(hex)));
    QCOMPARE(descriptor.IsNumbered(CHidReportDescriptor::REPORT_INPUT), inputNumbered);
    QCOMPARE(descriptor.IsNumbered(CHidReportDescriptor::REPORT_OUTPUT), outputNumbered);
    QCOMPARE(descriptor.IsNumbered(CHidReportDescriptor::REPORT_FEATURE), featureNumbered);
}

// Most rows start from a valid opening, an 8-byte input report and an End Collection, and spoil
// one thing, so that the refusal can be traced to it.
void TestHidReportDescriptor::malformedRefused_data()
{
    QTest::addColumn<QByteArray>("descriptor");
    const QByteArray collection = QByteArray::fromHex("0600ff0901a101");
    const QByteArray input = QByteArray::fromHex("750895088102");
    const QByteArray end = QByteArray::fromHex("c0");

    QTest::newRow("empty") << QByteArray();
    QTest::newRow("no collection") << input;
    // The prefix 26 announces two data bytes and only one follows.
    QTest::newRow("short item cut off") << collection + input + QByteArray::fromHex("26ff");
    QTest::newRow("four-byte item cut off") << collection + QByteArray::fromHex("27ffff");
    // A long item is FE, a size, a tag and then the data. The size here is 0a, ten bytes, but only
    // four are left, counting the c0 of the end.
    QTest::newRow("long item cut off") << collection + QByteArray::fromHex("fe0a01010203") + end;
    QTest::newRow("long item without header") << collection + QByteArray::fromHex("fe");
    QTest::newRow("end collection without collection") << end + collection + input + end;
    QTest::newRow("collection never closed") << collection + input;
    QTest::newRow("pop without push") << collection + QByteArray::fromHex("b4") + input + end;
    QTest::newRow("report ID 0") << collection + QByteArray::fromHex("8500") + input + end;
    // The prefix 86 is a Report ID with two data bytes, low byte first, so 00 01 is 256. A parser
    // that kept only the low byte would see 0.
    QTest::newRow("report ID above 255")
        << collection + QByteArray::fromHex("86 0001").replace(" ", "") + input + end;
    // The first Input is 65535 fields of 8 bits, one byte over the limit, and the second brings
    // the report to 65537 bytes, which would wrap to 1 in 16 bits. The caps lengths are USHORT and
    // count a byte for the report ID, so 65534 bytes of data is the most they can express.
    QTest::newRow("report longer than 65534 bytes")
        << collection + QByteArray::fromHex("7508 96ffff 8102 9502 8102").replace(" ", "") + end;
    // Size and count are both 4294967295. Their product cut to 32 bits is 1, so a multiplication
    // that wrapped would make this look like a one-bit report.
    QTest::newRow("largest size times largest count")
        << collection + QByteArray::fromHex("77ffffffff 97ffffffff 8102").replace(" ", "") + end;
    QByteArray deep = collection;
    for (int i = 0; i < 300; ++i)
        deep += QByteArray::fromHex("a100");
    QTest::newRow("collections nested too deep") << deep;
    // Apart from its 100 Push items (a4) this descriptor is complete, so the refusal has to come
    // from them.
    QByteArray pushes = collection;
    for (int i = 0; i < 100; ++i)
        pushes += QByteArray::fromHex("a4");
    QTest::newRow("push stack overflow") << pushes + input + end;
}

void TestHidReportDescriptor::malformedRefused()
{
    QFETCH(QByteArray, descriptor);
    // Exactly sized, so that a read past the end shows under AddressSanitizer.
    const std::vector<std::uint8_t> bytes(descriptor.begin(), descriptor.end());
    CHidReportDescriptor parsed;
    QVERIFY(!parsed.Parse(bytes));
    // A refused parse must leave nothing behind. In the row "short item cut off" a whole 8-byte
    // Input comes before the broken item, yet no collection and no length may remain.
    QVERIFY(!parsed.IsValid());
    QVERIFY(parsed.TopLevelCollections().empty());
    QCOMPARE(parsed.Caps().InputReportByteLength, USHORT(0));
}

void TestHidReportDescriptor::damagedRealDescriptors()
{
    // Every cut and many random changes of every real descriptor: the parser must stay within
    // the bytes it was given (AddressSanitizer watches) and what it accepts must be coherent.
    std::mt19937 random(20240611u);
    int accepted = 0;
    int refused = 0;
    // Returns false only for a descriptor that was accepted but is incoherent; a refusal is a good
    // outcome and is just counted. It returns a bool because QVERIFY contains a plain return,
    // which does not fit in a lambda with a result, so the callers do the verifying.
    auto check = [&](const std::vector<std::uint8_t>& bytes) {
        CHidReportDescriptor descriptor;
        if (!descriptor.Parse(bytes)) {
            ++refused;
            return true;
        }
        ++accepted;
        if (descriptor.TopLevelCollections().empty())
            return false;
        // The whole node's reports hold every collection's reports.
        const HIDP_CAPS caps = descriptor.Caps();
        for (const hid_collection_caps_t& tlc : descriptor.TopLevelCollections()) {
            if (tlc.inputReportByteLength > caps.InputReportByteLength ||
                tlc.outputReportByteLength > caps.OutputReportByteLength ||
                tlc.featureReportByteLength > caps.FeatureReportByteLength)
                return false;
        }
        return true;
    };
    // Cuts of one-collection descriptors are verified directly and do not touch the counters; the
    // other cuts and all random changes go through check.
    for (const QJsonValue& value : allCases) {
        const QJsonObject c = value.toObject();
        const std::vector<std::uint8_t> whole = Bytes(c["descriptor_hex"].toString().toLatin1());
        const bool singleCollection = c["tlc_count"].toInt() == 1;
        // Runs from the empty prefix to one byte short of the whole. With several collections, a
        // cut right after one of them can leave a valid descriptor, so there either answer is
        // allowed as long as it is coherent.
        for (std::size_t cut = 0; cut < whole.size(); ++cut) {
            const std::vector<std::uint8_t> prefix(whole.begin(), whole.begin() + cut);
            CHidReportDescriptor descriptor;
            // A one-collection descriptor cut anywhere lacks at least its End Collection.
            if (singleCollection)
                QVERIFY2(!descriptor.Parse(prefix), qPrintable(c["name"].toString()));
            else
                QVERIFY(check(prefix));
        }
        // The generator has a fixed seed, so a failing round comes back on the next run as long as
        // the cases and their order stay the same.
        for (int round = 0; round < 200; ++round) {
            std::vector<std::uint8_t> damaged = whole;
            // One to four bytes are overwritten. Positions may repeat and a new byte may equal the
            // old one, so a round can leave the descriptor unchanged; acceptance is therefore no
            // error.
            const int changes = 1 + int(random() % 4);
            for (int i = 0; i < changes; ++i)
                damaged[random() % damaged.size()] = static_cast<std::uint8_t>(random());
            QVERIFY2(check(damaged), qPrintable(c["name"].toString()));
        }
    }
    // Both outcomes must have occurred. A parser that refused everything would otherwise pass the
    // random rounds without one coherence check.
    QVERIFY(accepted > 0);
    QVERIFY(refused > 0);
}

QTEST_GUILESS_MAIN(TestHidReportDescriptor)
#include "tst_hidreportdescriptor.moc"
