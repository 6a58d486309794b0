// SPDX-License-Identifier: GPL-3.0-or-later
// The application report layout, read and written through CAppReplyReport / CAppSendReport.
#include "protocol/AppProtocol.h"
#include "protocol/CAppReplyReport.h"
#include "protocol/CAppSendReport.h"

#include <QtTest>

#include <memory>

namespace {
// Allocate fixes the buffer size, report ID included, so a request of 9 bytes has room for 9 - 4 =
// 5 data bytes. The report goes back by value and each caller owns its own.
CAppSendReport SizedRequest(quint16 bufferSize)
{
    CAppSendReport report;
    report.Allocate(bufferSize);
    return report;
}

// Takes the whole buffer from the report ID on, not just the claimed data, so a comparison also
// catches stray bytes behind the data.
QByteArray Bytes(const CUsbHidReport& report)
{
    return QByteArray(reinterpret_cast<const char*>(report.GetBuffer()), report.GetBufferSize());
}
} // namespace

// Each test builds reports in memory, without a device, fills them through the setters or the raw
// buffer, and compares what the getters return. Qt runs a slot once per row of the slot with the
// same name and the suffix _data, so a row's columns must match the QFETCH names and types.
class TestAppReports : public QObject
{
    Q_OBJECT

private slots:
    void RequestLayout_data();
    void RequestLayout();
    void ChainedWritersReadBack_data();
    void ChainedWritersReadBack();
    void ReadersStayInsideTheReport();
    void WritersStayInsideTheReport();
    void ReportTooShortForHeader();
    void CopyOwnsItsBuffer();
    void AssignmentIsExact();
};

void TestAppReports::RequestLayout_data()
{
    QTest::addColumn<int>("bufferSize");
    QTest::newRow("9-byte reports") << 9;
    QTest::newRow("65-byte reports") << 65;
}

// A request without data: report ID 0, command, argument, length 0, zeros to the end; and the
// PutWord(0, 300) example.
void TestAppReports::RequestLayout()
{
    QFETCH(int, bufferSize);
    CAppSendReport empty = SizedRequest(static_cast<quint16>(bufferSize));
    empty.SetCommand(0x30);
    empty.SetDataLength(0);
    QByteArray expected(bufferSize, '\0');
    expected[1] = char(0x30);
    QCOMPARE(Bytes(empty), expected);
    // Four bytes go to report ID, command, argument and length: 9 - 4 = 5 and 65 - 4 = 61.
    QCOMPARE(empty.GetMaxDataLength(), bufferSize - 4);

    CAppSendReport word = SizedRequest(static_cast<quint16>(bufferSize));
    word.SetCommand(0x50);
    QCOMPARE(word.PutWord(0, 300), 2);
    word.SetDataLength(2);
    // 300 is 0x012C and the low byte goes first. The payload starts behind the report ID, so its
    // index 3 is data byte 0, after command, argument and length.
    QCOMPARE(word.GetPayload()[3], quint8(0x2C));
    QCOMPARE(word.GetPayload()[4], quint8(0x01));
    QCOMPARE(word.GetDataLength(), quint8(2));
    QCOMPARE(word.GetReportId(), quint8(0));
    QCOMPARE(word.GetWord(0), quint16(300));
}

void TestAppReports::ChainedWritersReadBack_data()
{
    QTest::addColumn<int>("bufferSize");
    // 15 - 4 = 11 is exactly the 1 + 2 + 4 + 4 bytes written by the test, so the last block must
    // fit up to the final byte.
    QTest::newRow("report with 11 data bytes") << 15;
    QTest::newRow("report with 61 data bytes") << 65;
}

void TestAppReports::ChainedWritersReadBack()
{
    QFETCH(int, bufferSize);
    CAppSendReport report = SizedRequest(static_cast<quint16>(bufferSize));
    const quint8 tail[4] = {0xA1, 0xB2, 0xC3, 0xD4};
    // Each writer returns the offset just behind what it wrote, and that is passed to the next
    // one: 0, 1, 3, 7, 11. The last value doubles as the data length. The writers don't set the
    // length byte, so SetDataLength has to follow.
    int offset = report.PutByte(0, 0x7F);
    QCOMPARE(offset, 1);
    offset = report.PutWord(offset, 0xBEEF);
    QCOMPARE(offset, 3);
    offset = report.PutDWord(offset, 0x12345678u);
    QCOMPARE(offset, 7);
    offset = report.PutBytes(offset, tail, 4);
    QCOMPARE(offset, 11);
    report.SetDataLength(static_cast<quint8>(offset));

    QCOMPARE(report.GetDataLength(), quint8(11));
    QCOMPARE(report.GetByte(0), quint8(0x7F));
    QCOMPARE(report.GetWord(1), quint16(0xBEEF));
    QCOMPARE(report.GetDWord(3), quint32(0x12345678u));
    // Little-endian on the wire.
    QCOMPARE(report.GetPayload()[APP_HEADER_SIZE + 3], quint8(0x78));
    QCOMPARE(report.GetPayload()[APP_HEADER_SIZE + 6], quint8(0x12));
    quint8 copied[4] = {};
    QVERIFY(report.GetBytes(7, copied, 4));
    QCOMPARE(QByteArray(reinterpret_cast<char*>(copied), 4),
             QByteArray(reinterpret_cast<const char*>(tail), 4));
    QCOMPARE(report.GetDataAt(7), report.GetData() + 7);
}

// A device controls lengths and offsets; no reader may leave the buffer whatever it claims.
void TestAppReports::ReadersStayInsideTheReport()
{
    CAppReplyReport reply;
    reply.Allocate(9); // 5 data bytes
    // Overwriting the whole buffer gives a length byte of 255 in a report with 5 data bytes.
    // GetDataLength hands back that claim unchanged, and DataLengthFits is what tells it from a
    // usable length.
    std::fill(reply.GetBuffer(), reply.GetBuffer() + 9, quint8(0xFF));
    QCOMPARE(reply.GetMaxDataLength(), 5);
    QCOMPARE(reply.GetDataLength(), quint8(0xFF)); // claimed, not held
    QVERIFY(!reply.DataLengthFits());

    QCOMPARE(reply.GetByte(4), quint8(0xFF));
    QCOMPARE(reply.GetByte(5), quint8(0));
    QCOMPARE(reply.GetByte(-1), quint8(0));
    // A read counts only if its last byte is inside. With 5 data bytes a word at 3 uses bytes 3
    // and 4, while one at 4 would need byte 5 and gives 0, not half a value. In the same way a
    // double word fits at 1 but not at 2.
    QCOMPARE(reply.GetWord(3), quint16(0xFFFF));
    QCOMPARE(reply.GetWord(4), quint16(0));
    QCOMPARE(reply.GetDWord(1), quint32(0xFFFFFFFFu));
    QCOMPARE(reply.GetDWord(2), quint32(0));
    QVERIFY(reply.GetDataAt(5) == nullptr);
    quint8 target[8] = {};
    // 2 + 4 = 6 exceeds the 5 data bytes, so the copy is refused and the target keeps its zeros.
    QVERIFY(!reply.GetBytes(2, target, 4));
    QCOMPARE(target[0], quint8(0));
    QVERIFY(reply.GetBytes(1, target, 4));
}

void TestAppReports::WritersStayInsideTheReport()
{
    CAppSendReport report = SizedRequest(9); // 5 data bytes
    const QByteArray before = Bytes(report);
    // The offsets still advance, so a builder can see that its request did not fit.
    QCOMPARE(report.PutDWord(2, 0xFFFFFFFFu), 6);
    QCOMPARE(report.PutWord(4, 0xFFFF), 6);
    QCOMPARE(report.PutByte(5, 0xFF), 6);
    const quint8 block[6] = {1, 2, 3, 4, 5, 6};
    QCOMPARE(report.PutBytes(0, block, 6), 6);
    // A write that doesn't fit is dropped whole: PutWord at 4 must not leave its low byte in the
    // last data byte.
    QCOMPARE(Bytes(report), before);
    QVERIFY(!report.DataFits(0, 6));
    QVERIFY(report.DataFits(0, 5));
}

// Reports of fewer than four bytes cannot hold the header: nothing is read or written there.
void TestAppReports::ReportTooShortForHeader()
{
    CAppSendReport tiny;
    // A report that was never allocated holds one byte, the report ID, which makes the room for
    // data 1 - 4 = -3. Callers must therefore expect a negative maximum.
    QCOMPARE(tiny.GetBufferSize(), quint16(1));
    QCOMPARE(tiny.GetCommand(), quint8(0));
    QCOMPARE(tiny.GetStatus(), quint8(0));
    QCOMPARE(tiny.GetDataLength(), quint8(0));
    QCOMPARE(tiny.GetMaxDataLength(), -3);
    QVERIFY(tiny.GetData() == nullptr);
    tiny.SetCommand(0x12);
    tiny.SetArgument(0x34);
    tiny.SetDataLength(3);
    QCOMPARE(tiny.PutByte(0, 1), 1);
    // The setters above had no byte of their own to write to, and the only byte there is must not
    // be hit instead.
    QCOMPARE(tiny.GetBuffer()[0], quint8(0));

    CAppSendReport three = SizedRequest(3); // command and status, but no length byte
    three.SetCommand(0x12);
    three.SetDataLength(9);
    QCOMPARE(three.GetCommand(), quint8(0x12));
    QCOMPARE(three.GetDataLength(), quint8(0));
}

void TestAppReports::CopyOwnsItsBuffer()
{
    // The original lives on the heap so that it can be destroyed while the copy is still in use; a
    // shared buffer would show up in the reads after the reset.
    auto original = std::make_unique<CAppSendReport>(SizedRequest(65));
    original->SetCommand(0x05);
    original->PutWord(0, 0x1234);
    original->SetDataLength(2);

    CAppReplyReport copy(*original);
    original->PutWord(0, 0xAAAA);
    QCOMPARE(copy.GetWord(0), quint16(0x1234));
    original.reset();
    QCOMPARE(copy.GetCommand(), quint8(0x05));
    QCOMPARE(copy.GetBufferSize(), quint16(65));

    CUsbHidReport raw(8);
    // Index 0 of the raw report comes out as the command, so this index counts from behind the
    // report ID.
    raw[0] = CMD_DEBUG;
    CAppReplyReport fromRaw;
    fromRaw.AssignFrom(raw);
    QCOMPARE(fromRaw.GetCommand(), CMD_DEBUG);
    raw[0] = 0;
    QCOMPARE(fromRaw.GetCommand(), CMD_DEBUG);
}

// A reused report takes the size of what it is given, so bytes of a longer earlier report
// can never be read as data of a shorter one.
void TestAppReports::AssignmentIsExact()
{
    CAppSendReport longer = SizedRequest(65);
    longer.PutBytes(0, "0123456789", 10);
    CAppSendReport shorter = SizedRequest(9);
    shorter.SetCommand(0x04);
    shorter.SetDataLength(5);

    CAppReplyReport slot;
    // The slot goes from 65 bytes down to 9. If it kept the larger buffer, its maximum data length
    // would still be 61 and the digits of the longer report would lie within reach.
    slot = longer;
    QCOMPARE(slot.GetBufferSize(), quint16(65));
    slot = shorter;
    QCOMPARE(slot.GetBufferSize(), quint16(9));
    QCOMPARE(slot.GetMaxDataLength(), 5);
    QCOMPARE(Bytes(slot), Bytes(shorter));
    slot.AssignFrom(longer);
    QCOMPARE(Bytes(slot), Bytes(longer));
}

// The guiless main sets up a QCoreApplication, so the test runs without a display server. The moc
// include below is needed because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestAppReports)
#include "tst_appreports.moc"
