// SPDX-License-Identifier: GPL-3.0-or-later
// The report buffer: sizing, the rules of copying, and the payload view.
#include "usbhid/CUsbHidReport.h"

#include <QtTest>

#include <cstring>

namespace {

// Writes first, first + 1 and so on over the whole buffer, the report ID byte included, so that a
// byte's value tells its offset. The cast wraps past 255: a 300-byte buffer filled from 0x10 holds
// 0x10 again at offset 256.
void Fill(CUsbHidReport& report, quint8 first)
{
    for (int i = 0; i < report.GetBufferSize(); ++i)
        report.GetBuffer()[i] = static_cast<quint8>(first + i);
}

// Goes by the buffer size, not the payload length, so a report ID left behind fails the check too.
bool AllZero(const CUsbHidReport& report)
{
    for (int i = 0; i < report.GetBufferSize(); ++i) {
        if (report.GetBuffer()[i] != 0)
            return false;
    }
    return true;
}

} // namespace

class TestUsbHidReport : public QObject
{
    Q_OBJECT

private slots:
    void construction_data();
    void construction();
    void payloadView();
    void resizing();
    void allocateZeroKeepsReportIdByte();
    void copy_data();
    void copy();
    void copyConstructedOfDefault();
    void selfAssignment();
};

void TestUsbHidReport::construction_data()
{
    QTest::addColumn<int>("payloadLength"); // -1: default constructor
    QTest::addColumn<int>("bufferSize");
    // A buffer is the payload plus one byte for the report ID. The last row is the largest payload
    // a quint8 can ask for; its 256 bytes no longer fit in 8 bits, so the size has to be held in a
    // wider type.
    QTest::newRow("default") << -1 << 1;
    QTest::newRow("payload 0") << 0 << 1;
    QTest::newRow("payload 64") << 64 << 65;
    QTest::newRow("payload 255") << 255 << 256;
}

void TestUsbHidReport::construction()
{
    QFETCH(int, payloadLength);
    QFETCH(int, bufferSize);
    // The sign is tested before the cast, since -1 as a quint8 would be 255 and ask for a full
    // payload.
    const CUsbHidReport report =
        payloadLength < 0 ? CUsbHidReport() : CUsbHidReport(static_cast<quint8>(payloadLength));
    QCOMPARE(int(report.GetBufferSize()), bufferSize);
    QCOMPARE(report.GetPayloadLength(), bufferSize - 1);
    QCOMPARE(report.GetReportId(), quint8(0));
    QVERIFY(AllZero(report));
}

void TestUsbHidReport::payloadView()
{
    CUsbHidReport report(8);
    report.SetReportId(0x07);
    report[0] = 0xAA;
    report[7] = 0xBB;
    // The index operator counts from the payload, the buffer from the report ID: index 7 is buffer
    // byte 8, the last of the nine.
    QCOMPARE(&report[0], report.GetPayload());
    QCOMPARE(report.GetPayload(), report.GetBuffer() + 1);
    QCOMPARE(report.GetBuffer()[0], quint8(0x07));
    QCOMPARE(report.GetBuffer()[1], quint8(0xAA));
    QCOMPARE(report.GetBuffer()[8], quint8(0xBB));
    QCOMPARE(report.GetReportId(), quint8(0x07));
}

void TestUsbHidReport::resizing()
{
    CUsbHidReport report(64);
    Fill(report, 1);
    const quint8* block = report.GetBuffer();

    // Asking for the length it already has must neither move nor clear the block: byte 64 still
    // holds 1 + 64 = 65.
    report.SetPayloadLength(64);
    QCOMPARE(report.GetBuffer(), block);
    QCOMPARE(report.GetBuffer()[64], quint8(65));

    // Allocate counts the report ID byte and SetPayloadLength does not, so 65 here is the same
    // size again and the contents stay.
    report.Allocate(65);
    QCOMPARE(report.GetBuffer()[0], quint8(1));

    // A real change of size clears everything, the report ID too. The block pointer taken above is
    // not to be used from here on.
    report.SetPayloadLength(10);
    QCOMPARE(int(report.GetBufferSize()), 11);
    QVERIFY(AllZero(report));

    // Filled anew because the buffer is all zero by now; without this the last check could not
    // tell clearing from leaving alone.
    Fill(report, 1);
    report.Allocate(1000);
    QCOMPARE(int(report.GetBufferSize()), 1000);
    QCOMPARE(report.GetPayloadLength(), 999);
    QVERIFY(AllZero(report));
}

void TestUsbHidReport::allocateZeroKeepsReportIdByte()
{
    // A device without reports of one kind has length 0 for it; the report stays readable.
    CUsbHidReport report(4);
    // The size is raised to one byte, because GetReportId reads byte 0 whatever the payload
    // length.
    report.Allocate(0);
    QCOMPARE(int(report.GetBufferSize()), 1);
    QCOMPARE(report.GetPayloadLength(), 0);
    QCOMPARE(report.GetReportId(), quint8(0));
}

void TestUsbHidReport::copy_data()
{
    // The expected size is the larger of the two in each row: a copy grows the destination where
    // needed and never shrinks it.
    QTest::addColumn<int>("destinationSize");
    QTest::addColumn<int>("sourceSize");
    QTest::addColumn<int>("expectedSize");
    QTest::newRow("65 into default") << 1 << 65 << 65;
    QTest::newRow("9 into 65 keeps the tail") << 65 << 9 << 65;
    QTest::newRow("equal sizes") << 65 << 65 << 65;
    QTest::newRow("256 into 255") << 255 << 256 << 256;
    // Beyond 256 bytes the 8-bit payload lengths would wrap (299 reads as 43): the copy must
    // still end large enough.
    QTest::newRow("300 into 65") << 65 << 300 << 300;
    QTest::newRow("300 into 257") << 257 << 300 << 300;
    // A payload of 512 reads as 0 in 8 bits, less than the destination's 1, so a wrapped
    // comparison would find two bytes enough.
    QTest::newRow("513 into 2") << 2 << 513 << 513;
    // The wrap the other way round: the destination's 299 would read as 43, less than the source's
    // 64, and the larger buffer would be replaced by a smaller one.
    QTest::newRow("65 into 300 keeps the tail") << 300 << 65 << 300;
}

void TestUsbHidReport::copy()
{
    QFETCH(int, destinationSize);
    QFETCH(int, sourceSize);
    QFETCH(int, expectedSize);

    // Sized through Allocate, since the constructor's 8-bit length cannot reach the rows above 256
    // bytes.
    CUsbHidReport source;
    source.Allocate(static_cast<quint16>(sourceSize));
    Fill(source, 0x10);

    // Assignment, CopyFrom and a copy of an existing report behave alike.
    for (int way = 0; way < 2; ++way) {
        CUsbHidReport destination;
        destination.Allocate(static_cast<quint16>(destinationSize));
        // Starts at 0x80 against the source's 0x10, so the two differ at every offset and a copied
        // byte cannot pass for a kept one.
        Fill(destination, 0x80);
        std::vector<quint8> before(destination.GetBuffer(),
                                   destination.GetBuffer() + destination.GetBufferSize());
        if (way == 0)
            destination = source;
        else
            destination.CopyFrom(source);

        QCOMPARE(int(destination.GetBufferSize()), expectedSize);
        QCOMPARE(destination.GetPayloadLength(), expectedSize - 1);
        QVERIFY(std::memcmp(destination.GetBuffer(), source.GetBuffer(), sourceSize) == 0);
        // With 9 bytes into 65, offsets 0 to 8 come from the source and the 56 from offset 9 on
        // must be the old ones, beginning with 0x89.
        if (expectedSize > sourceSize) {
            QVERIFY(std::memcmp(destination.GetBuffer() + sourceSize, before.data() + sourceSize,
                                expectedSize - sourceSize) == 0);
        }
        QVERIFY(destination.GetBuffer() != source.GetBuffer());
    }

    // A new report has no earlier buffer to keep, so its size is exactly the source's.
    const CUsbHidReport copied(source);
    QCOMPARE(int(copied.GetBufferSize()), sourceSize);
    QVERIFY(std::memcmp(copied.GetBuffer(), source.GetBuffer(), sourceSize) == 0);
    QVERIFY(copied.GetBuffer() != source.GetBuffer());
}

void TestUsbHidReport::copyConstructedOfDefault()
{
    CUsbHidReport source;
    source.SetReportId(0x42);
    CUsbHidReport copied(source);
    QCOMPARE(int(copied.GetBufferSize()), 1);
    QCOMPARE(copied.GetReportId(), quint8(0x42));
    // Nothing is shared.
    copied.SetReportId(0x01);
    QCOMPARE(source.GetReportId(), quint8(0x42));
}

void TestUsbHidReport::selfAssignment()
{
    CUsbHidReport report(3);
    Fill(report, 5);
    CUsbHidReport& alias = report;
    // Both sides are one object. An assignment that released or cleared its buffer before reading
    // the source would lose the bytes 5, 6, 7, 8.
    report = alias;
    QCOMPARE(int(report.GetBufferSize()), 4);
    QCOMPARE(report.GetBuffer()[3], quint8(8));
}

QTEST_GUILESS_MAIN(TestUsbHidReport)
#include "tst_usbhidreport.moc"
