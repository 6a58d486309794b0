// SPDX-License-Identifier: GPL-3.0-or-later
// Parameter descriptors, and the encoding and decoding of parameter values.
#include "protocol/AppProtocol.h"
#include "protocol/CAppSendReport.h"
#include "protocol/CParameter.h"
#include "protocol/CParameterList.h"

#include <QtTest>

namespace {
// A reply of bufferSize bytes with the given command, status 1, length byte and data.
CAppSendReport Reply(int bufferSize, quint8 command, int lengthByte, const QByteArray& data)
{
    CAppSendReport reply;
    reply.Allocate(static_cast<quint16>(bufferSize));
    reply.SetCommand(command);
    reply.SetArgument(APP_STATUS_OK);
    // The length byte is set apart from the data, so a row can claim more or fewer bytes than the
    // reply carries.
    reply.SetDataLength(static_cast<quint8>(lengthByte));
    // PutBytes drops a block that doesn't fit as a whole, so the size is first limited to the room
    // in the report.
    reply.PutBytes(0, data.constData(), qMin(data.size(), reply.GetMaxDataLength()));
    return reply;
}

// Value, type, seven extra bytes, then the name bytes as given.
QByteArray DescriptorBytes(quint16 value, quint8 type, const QByteArray& name)
{
    QByteArray bytes;
    // The value goes low byte first, 0x1234 as 34 12. With the type and the seven extra bytes the
    // fixed part is 2 + 1 + 7 = 10 bytes, and the name starts at offset 10.
    bytes.append(char(value & 0xFF)).append(char(value >> 8)).append(char(type));
    bytes.append(QByteArray::fromHex("01020304050607"));
    return bytes + name;
}

// Builds a list from type codes alone, without decoding descriptors. The cached values start at 0,
// so a test can tell whether an encode or decode call changed them.
CParameterList ListOfTypes(const QList<quint8>& types)
{
    CParameterList list;
    for (quint8 type : types) {
        CParameter parameter;
        parameter.valid = true;
        parameter.type = type;
        parameter.value = 0;
        list.Append(parameter);
    }
    return list;
}

// Copies count bytes whatever the length byte says, which lets a test see data bytes behind the
// claimed length. There is no range check, so count must not exceed the data room of the report.
QByteArray DataBytes(const CAppSendReport& report, int count)
{
    return QByteArray(reinterpret_cast<const char*>(report.GetData()), count);
}
} // namespace

// Covers the three ways between reports and parameters: a CParameter is constructed from a
// descriptor reply, a CParameterList encodes a value into a set request, and it decodes a value
// from a get reply. The list keeps a cached value per entry, so the encode and decode tests check
// both the report and the cache.
class TestParameters : public QObject
{
    Q_OBJECT

private slots:
    void Descriptor_data();
    void Descriptor();
    void AllValid();
    void EncodeSetTyped_data();
    void EncodeSetTyped();
    void EncodeSetRawAndCache();
    void EncodeRefusesAReportWithoutRoom();
    void DecodeGet_data();
    void DecodeGet();
};

void TestParameters::Descriptor_data()
{
    QTest::addColumn<int>("bufferSize");
    QTest::addColumn<int>("lengthByte");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("name");

    const QByteArray fixed = DescriptorBytes(0x1234, 3, QByteArray());
    // One byte less than the fixed part. Value and type would be complete in these 9 bytes, but
    // the descriptor counts as a whole or not at all.
    QTest::newRow("9 bytes: invalid") << 65 << 9 << fixed.left(9) << false << QString();
    QTest::newRow("10 bytes: valid, no name") << 65 << 10 << fixed << true << QString();
    // The explicit size 6 keeps the two zeros in the byte array, as a plain string literal would
    // end at the first one. The length is 10 + 6 = 16, and the decoded name stops before the
    // zeros.
    QTest::newRow("name ended by zero")
        << 65 << 16 << DescriptorBytes(0x1234, 3, QByteArray("Gain\0\0", 6)) << true << "Gain";
    QTest::newRow("name without zero keeps every byte")
        << 65 << 14 << DescriptorBytes(0x1234, 3, "Gain") << true << "Gain";
    QTest::newRow("Latin-1 name") << 65 << 13
                                  << DescriptorBytes(0x1234, 3, QByteArray("\xC4\xDF\x00", 3))
                                  << true << QString::fromLatin1("\xC4\xDF");
    // 20-byte reports hold 16 data bytes.
    QTest::newRow("name fills a short report")
        << 20 << 16 << DescriptorBytes(0x1234, 3, "Filter") << true << "Filter";
    // The same data as in the row above and all of it present; the claim of 17 bytes against room
    // for 16 is enough to refuse it.
    QTest::newRow("length beyond the report: invalid")
        << 20 << 17 << DescriptorBytes(0x1234, 3, "Filter") << false << QString();
    QTest::newRow("length 255 in a 65-byte report: invalid")
        << 65 << 255 << DescriptorBytes(0x1234, 3, "X") << false << QString();
}

void TestParameters::Descriptor()
{
    QFETCH(int, bufferSize);
    QFETCH(int, lengthByte);
    QFETCH(QByteArray, data);
    QFETCH(bool, valid);
    QFETCH(QString, name);

    const CParameter parameter(Reply(bufferSize, CMD_PARAMETER_INFO, lengthByte, data));
    QCOMPARE(parameter.valid, valid);
    QCOMPARE(parameter.name, name);
    if (valid) {
        QCOMPARE(parameter.value, quint16(0x1234));
        QCOMPARE(parameter.type, quint8(3));
        // The first and the last of the seven extra bytes, 01 and 07, show that the whole run was
        // copied from the right offset.
        QCOMPARE(parameter.extra[0], quint8(1));
        QCOMPARE(parameter.extra[6], quint8(7));
    } else {
        // A refused descriptor leaves the presets in place, even where the reply held a readable
        // value and type.
        QCOMPARE(parameter.value, CParameter::PRESET_VALUE);
        QCOMPARE(parameter.type, CParameter::PRESET_TYPE);
        QCOMPARE(parameter.extra[0], quint8(0));
    }
}

void TestParameters::AllValid()
{
    CParameterList list;
    // An empty list has no invalid entry and so counts as valid; callers that need entries must
    // look at Count as well.
    QVERIFY(list.AllValid());
    list.Append(CParameter(Reply(65, CMD_PARAMETER_INFO, 10, DescriptorBytes(1, 1, ""))));
    QVERIFY(list.AllValid());
    // An invalid descriptor still takes its place in the list, which keeps the index of an entry
    // equal to its parameter number.
    list.Append(CParameter(Reply(65, CMD_PARAMETER_INFO, 9, DescriptorBytes(1, 1, ""))));
    QVERIFY(!list.AllValid());
    QCOMPARE(list.Count(), 2);
    QVERIFY(list.At(2) == nullptr);
    QVERIFY(list.At(-1) == nullptr);
}

void TestParameters::EncodeSetTyped_data()
{
    QTest::addColumn<quint8>("type");
    QTest::addColumn<int>("value");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<int>("dataLength");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<quint16>("cached");

    // -120 as an unsigned 16-bit value is 0xFF88, sent as 88 ff.
    QTest::newRow("signed correction, 16-bit type 3")
        << quint8(3) << -120 << true << 2 << QByteArray::fromHex("88ff") << quint16(0xFF88);
    QTest::newRow("signed correction, 16-bit type 4")
        << quint8(4) << -120 << true << 2 << QByteArray::fromHex("88ff") << quint16(0xFF88);
    // An 8-bit type keeps only the low byte, 0xFF88 becoming 0x88. The length is 1, the second
    // data byte is written as zero, and the cache takes the narrowed value.
    QTest::newRow("signed correction, 8-bit type 2")
        << quint8(2) << -120 << true << 1 << QByteArray::fromHex("8800") << quint16(0x88);
    QTest::newRow("0xAA to a type-1 record")
        << quint8(1) << 170 << true << 1 << QByteArray::fromHex("aa00") << quint16(0xAA);
    QTest::newRow("threshold 1200, 16-bit")
        << quint8(3) << 1200 << true << 2 << QByteArray::fromHex("b004") << quint16(1200);
    QTest::newRow("type 0 keeps the low byte")
        << quint8(0) << 0x1FF << true << 1 << QByteArray::fromHex("ff00") << quint16(0xFF);
    QTest::newRow("type 8 keeps the low byte")
        << quint8(8) << 0x1FF << true << 1 << QByteArray::fromHex("ff00") << quint16(0xFF);
    QTest::newRow("type 255 keeps the low byte")
        << quint8(255) << 0x102 << true << 1 << QByteArray::fromHex("0200") << quint16(0x02);
    // Typed writes refuse types 5 and 6 and leave length, data and cache at zero.
    QTest::newRow("type 5 is refused")
        << quint8(5) << 3 << false << 0 << QByteArray(2, '\0') << quint16(0);
    QTest::newRow("type 6 is refused")
        << quint8(6) << 3 << false << 0 << QByteArray(2, '\0') << quint16(0);
}

void TestParameters::EncodeSetTyped()
{
    QFETCH(quint8, type);
    QFETCH(int, value);
    QFETCH(bool, accepted);
    QFETCH(int, dataLength);
    QFETCH(QByteArray, data);
    QFETCH(quint16, cached);

    // The type under test sits at index 1, so an argument byte of 1 proves that the index was
    // written; on a refusal the byte stays 0.
    CParameterList list = ListOfTypes({1, type});
    CAppSendReport request;
    request.Allocate(65);
    request.SetCommand(CMD_SET_PARAMETER);
    QCOMPARE(list.EncodeSetTyped(request, 1, static_cast<quint16>(value)), accepted);
    QCOMPARE(int(request.GetDataLength()), dataLength);
    QCOMPARE(DataBytes(request, 2), data);
    // Encoding fills in argument, length and data only. The command is the caller's job and must
    // survive.
    QCOMPARE(request.GetCommand(), CMD_SET_PARAMETER);
    QCOMPARE(request.GetPayload()[APP_ARGUMENT_OFFSET], quint8(accepted ? 1 : 0));
    QCOMPARE(list.At(1)->value, cached);
}

void TestParameters::EncodeSetRawAndCache()
{
    CParameterList list = ListOfTypes({1, 5});
    CAppSendReport request;
    request.Allocate(9);
    // Raw writes send types 5 and 6 with two bytes, and never narrow.
    QVERIFY(list.EncodeSet(request, 1, 0x1234));
    QCOMPARE(request.GetDataLength(), quint8(2));
    QCOMPARE(request.GetWord(0), quint16(0x1234));
    QCOMPARE(list.At(1)->value, quint16(0x1234));
    // Type 1 sets the length to 1, yet both data bytes carry 0x1234 and the cache keeps the full
    // value. EncodeSetTyped would have cut it to 0x34.
    QVERIFY(list.EncodeSet(request, 0, 0x1234));
    QCOMPARE(request.GetDataLength(), quint8(1));
    QCOMPARE(request.GetWord(0), quint16(0x1234));
    QCOMPARE(list.At(0)->value, quint16(0x1234));
    // Indexes outside the list change nothing.
    QVERIFY(!list.EncodeSet(request, 2, 7));
    QVERIFY(!list.EncodeSet(request, -1, 7));
    QVERIFY(!list.EncodeSetTyped(request, 2, 7));
    QCOMPARE(request.GetWord(0), quint16(0x1234));
}

// Both value bytes are written, so a request with a single data byte of room cannot carry one.
void TestParameters::EncodeRefusesAReportWithoutRoom()
{
    CParameterList list = ListOfTypes({1});
    CAppSendReport request;
    // 5 - 4 = 1 data byte. Type 1 has a length of 1, but the zero high byte needs room too, so the
    // call fails before it touches cache or length.
    request.Allocate(5);
    QVERIFY(!list.EncodeSet(request, 0, 9));
    QCOMPARE(list.At(0)->value, quint16(0));
    QCOMPARE(request.GetDataLength(), quint8(0));
}

void TestParameters::DecodeGet_data()
{
    QTest::addColumn<int>("bufferSize");
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("lengthByte");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<quint16>("value");

    QTest::newRow("word") << 65 << 1 << 2 << true << quint16(0xFF88);
    QTest::newRow("longer data") << 65 << 1 << 5 << true << quint16(0xFF88);
    QTest::newRow("length 1 is too short") << 65 << 1 << 1 << false << quint16(2);
    QTest::newRow("length 0 is too short") << 65 << 1 << 0 << false << quint16(2);
    // A 9-byte report has 9 - 4 = 5 data bytes, so a claim of 6 is refused and one of 5, in the
    // next row, is accepted.
    QTest::newRow("length beyond the report") << 9 << 1 << 6 << false << quint16(2);
    QTest::newRow("length filling a short report") << 9 << 1 << 5 << true << quint16(0xFF88);
    QTest::newRow("index beyond the list") << 65 << 2 << 2 << false << quint16(2);
    QTest::newRow("negative index") << 65 << -1 << 2 << false << quint16(2);
}

void TestParameters::DecodeGet()
{
    QFETCH(int, bufferSize);
    QFETCH(int, index);
    QFETCH(int, lengthByte);
    QFETCH(bool, accepted);
    QFETCH(quint16, value);

    CParameterList list = ListOfTypes({1, 3});
    const CAppSendReport reply =
        Reply(bufferSize, CMD_GET_PARAMETER, lengthByte, QByteArray::fromHex("88ff0000"));
    // Starting from 0 shows that a refused decode sets the result to 2 itself and doesn't just
    // leave it alone.
    quint16 result = 0;
    QCOMPARE(list.DecodeGet(reply, index, result), accepted);
    QCOMPARE(result, value);
    // Only an accepted reply reaches the cache; the 2 handed out on a refusal must not replace the
    // cached 0.
    QCOMPARE(list.At(1)->value, accepted ? value : quint16(0));
}

QTEST_GUILESS_MAIN(TestParameters)
#include "tst_parameters.moc"
