// SPDX-License-Identifier: GPL-3.0-or-later
// The parameter table and the identity record, read and written through the real pipe on the
// virtual host against the simulated display.
#include "tests/protocol/ProtocolRig.h"

#include "protocol/AppProtocol.h"
#include "protocol/CParameterList.h"
#include "simulator/SimLayout.h"

#include <QtTest>

namespace {
QString ExpectedName(const sim_parameter_t& parameter, int inputLength)
{
    // What is left for the name after the 4 header bytes and the fixed part of the descriptor.
    // Longer names are cut by the display, so the expectation is cut at the same place.
    const int room = inputLength - 4 - PARAM_DESC_NAME_OFFSET;
    return QString::fromLatin1(parameter.name.c_str()).left(room);
}

sim_parameter_t Parameter(const char* name, quint8 type, quint16 value)
{
    sim_parameter_t parameter;
    parameter.name = name;
    parameter.type = type;
    parameter.value = value;
    // The limits span both the signed and the unsigned reading of 16 bits, so that -120 and 0xFF88
    // both lie between them.
    parameter.minimum = -32768;
    parameter.maximum = 65535;
    return parameter;
}
} // namespace

// Each test starts a CProtocolRig with given input and output report lengths and waits for Ready
// before it does anything else. It then prepares the simulated display through Firmware(), with a
// table, an identity or faults, calls rig.handler, and checks the result against the list, the
// display's own state and the requests the display received. Reading and writing parameters goes
// through a CParameterList, which must be filled first because it supplies the type codes and
// holds the cached values.
class TestParameterTable : public QObject
{
    Q_OBJECT

private slots:
    void ReadTable_data();
    void ReadTable();
    void TableSizes_data();
    void TableSizes();
    void Descriptors_data();
    void Descriptors();
    void RefusedDescriptorEndsTheRead();
    void ReadParameter();
    void ReadParameterFallsBackToTwoBytes_data();
    void ReadParameterFallsBackToTwoBytes();
    void WriteParameter_data();
    void WriteParameter();
    void RefusedWriteKeepsTheCachedValue();
    void WriteParameterRaw();
    void Identity_data();
    void Identity();
    void IdentityRefused_data();
    void IdentityRefused();
};

void TestParameterTable::ReadTable_data()
{
    QTest::addColumn<int>("input");
    QTest::addColumn<int>("output");
    // One row per pair of report lengths, since the input length decides how much of a name
    // arrives and the output length how far a request is padded.
    for (const report_lengths_t& lengths : REPORT_LENGTHS) {
        QTest::newRow(lengths.name) << int(lengths.input) << int(lengths.output);
    }
}

// Every descriptor decoded: value, type, the seven extra bytes and the name.
void TestParameterTable::ReadTable()
{
    QFETCH(int, input);
    QFETCH(int, output);
    CProtocolRig rig(static_cast<quint16>(input), static_cast<quint16>(output));
    QVERIFY(rig.Ready());
    CParameterList list;
    QVERIFY(rig.handler.ReadParameterList(list));
    const std::vector<sim_parameter_t> table = rig.Firmware().Parameters();
    QCOMPARE(list.Count(), int(table.size()));
    for (int i = 0; i < list.Count(); ++i) {
        const CParameter& parameter = *list.At(i);
        const sim_parameter_t& expected = table[size_t(i)];
        QVERIFY(parameter.valid);
        QCOMPARE(parameter.value, expected.value);
        QCOMPARE(parameter.type, expected.type);
        // Extra bytes 0 and 1 carry the minimum and bytes 2 and 3 the maximum, low byte first.
        // Both sides go through quint16 so that a negative limit compares by its bits: -120 is
        // 0xFF88, or 65416, on either side.
        QCOMPARE(int(quint16(parameter.extra[0] | parameter.extra[1] << 8)),
                 int(quint16(expected.minimum)));
        QCOMPARE(int(quint16(parameter.extra[2] | parameter.extra[3] << 8)),
                 int(quint16(expected.maximum)));
        QCOMPARE(parameter.name, ExpectedName(expected, input));
    }
    // One request per descriptor and one for the empty reply that ends the table.
    QCOMPARE(rig.Firmware().ReceivedCount(), table.size() + 1);
}

void TestParameterTable::TableSizes_data()
{
    QTest::addColumn<int>("entries");
    QTest::addColumn<int>("requests");
    // Even an empty table costs one request, as only the empty reply tells the reader that there
    // is nothing.
    QTest::newRow("table of 0") << 0 << 1;
    QTest::newRow("table of 9") << 9 << 10;
    // Every index the argument byte can name is described: the read ends without an empty
    // reply.
    QTest::newRow("table of 256") << 256 << 256;
}

void TestParameterTable::TableSizes()
{
    QFETCH(int, entries);
    QFETCH(int, requests);
    CProtocolRig rig(24, 9);
    QVERIFY(rig.Ready());
    // The table must be replaced before the read, which asks for one descriptor after the other.
    rig.Firmware().SetParameters(SimDefaultParameters(size_t(entries)));
    CParameterList list;
    QVERIFY(rig.handler.ReadParameterList(list));
    QCOMPARE(list.Count(), entries);
    QCOMPARE(rig.Firmware().ReceivedCount(), size_t(requests));
    // Bytes 1 to 3 of the last request are command 04, the index and a length of 0. Indexes start
    // at 0, so the last one is requests - 1: 0 for the empty table, 9 for nine entries, 255 for
    // 256.
    QCOMPARE(rig.LastRequest().mid(1, 3), QByteArray::fromHex("04") + char(requests - 1) + '\0');
    if (entries == 256) {
        QCOMPARE(list.At(255)->name, QStringLiteral("RESERVED_2")); // cut to the data room
    }
}

void TestParameterTable::Descriptors_data()
{
    QTest::addColumn<int>("input");
    QTest::addColumn<int>("fault");
    QTest::addColumn<bool>("result");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("name");

    for (const report_lengths_t& lengths : REPORT_LENGTHS) {
        // 14 is the 4 header bytes plus the 10 fixed descriptor bytes. An input report of 24 bytes
        // leaves 10 characters, GREEN_RED_, while a 65-byte one has room for the whole name.
        const QString threshold = QStringLiteral("GREEN_RED_THRESHOLD").left(lengths.input - 14);
        QTest::addRow("9 data bytes: invalid, read goes on, %s", lengths.name)
            << int(lengths.input) << int(SIM_DESCRIPTOR_SHORT) << false << false << QString();
        QTest::addRow("length beyond the report: invalid, %s", lengths.name)
            << int(lengths.input) << int(SIM_DESCRIPTOR_OVERSIZE) << false << false << QString();
        QTest::addRow("10 data bytes: no name, %s", lengths.name)
            << int(lengths.input) << int(SIM_DESCRIPTOR_NO_NAME) << true << true << QString();
        QTest::addRow("name without a zero, %s", lengths.name)
            << int(lengths.input) << int(SIM_DESCRIPTOR_NO_TERMINATOR) << true << true << threshold;
    }
}

void TestParameterTable::Descriptors()
{
    QFETCH(int, input);
    QFETCH(int, fault);
    QFETCH(bool, result);
    QFETCH(bool, valid);
    QFETCH(QString, name);
    CProtocolRig rig(static_cast<quint16>(input), 9);
    QVERIFY(rig.Ready());
    sim_faults_t faults;
    faults.descriptorFault = static_cast<sim_descriptor_fault_t>(fault);
    // The fault hits a single descriptor, so the checks below can tell the damaged record from the
    // others.
    faults.descriptorFaultIndex = PARAM_GREEN_RED_THRESHOLD;
    rig.Firmware().SetFaults(faults);

    CParameterList list;
    QCOMPARE(rig.handler.ReadParameterList(list), result);
    // A malformed descriptor is stored as invalid and the read goes on to the end of the table.
    // The count stays 12, and only the return value and AllValid report the problem.
    QCOMPARE(list.Count(), 12);
    QCOMPARE(list.AllValid(), result);
    const CParameter& parameter = *list.At(PARAM_GREEN_RED_THRESHOLD);
    QCOMPARE(parameter.valid, valid);
    QCOMPARE(parameter.name, name);
    QCOMPARE(parameter.value, valid ? quint16(1000) : CParameter::PRESET_VALUE);
    QCOMPARE(parameter.type, valid ? quint8(SIM_TYPE_U16) : CParameter::PRESET_TYPE);
    QVERIFY(list.At(PARAM_BAR_RESPONSE_TIME)->valid);
}

// A refused descriptor ends the read; the records read so far stay.
void TestParameterTable::RefusedDescriptorEndsTheRead()
{
    CProtocolRig rig(65, 65);
    QVERIFY(rig.Ready());
    sim_faults_t faults;
    faults.faultCommand = CMD_PARAMETER_INFO;
    // Descriptors 0 to 4 are read and the one with index 5 is refused, which gives 5 records after
    // 6 requests. Unlike a malformed descriptor, a refused one adds no record.
    faults.faultArgument = 5;
    faults.wrongStatus = true;
    rig.Firmware().SetFaults(faults);
    CParameterList list;
    QVERIFY(!rig.handler.ReadParameterList(list));
    QCOMPARE(list.Count(), 5);
    QCOMPARE(rig.Firmware().ReceivedCount(), size_t(6));
}

void TestParameterTable::ReadParameter()
{
    CProtocolRig rig(65, 65);
    QVERIFY(rig.Ready());
    CParameterList list;
    QVERIFY(rig.handler.ReadParameterList(list));
    // The value changes on the display after the table was read, so the cache is out of date and
    // 0xFF88 can only come from a fresh request.
    rig.Firmware().SetParameterValue(PARAM_MIC_CORRECTION, 0xFF88);
    quint16 value = 0;
    QVERIFY(rig.handler.ReadParameter(list, PARAM_MIC_CORRECTION, value));
    QCOMPARE(value, quint16(0xFF88));
    QCOMPARE(list.At(PARAM_MIC_CORRECTION)->value, quint16(0xFF88));

    // Beyond the list: the display refuses, and the value handed back is 2.
    QVERIFY(!rig.handler.ReadParameter(list, 12, value));
    QCOMPARE(value, CParameter::PRESET_VALUE);
    // 256 doesn't fit the argument byte. Cut to 8 bits it would name parameter 0, so the call has
    // to fail and not return another parameter's value.
    QVERIFY(!rig.handler.ReadParameter(list, 256, value));
    QCOMPARE(value, CParameter::PRESET_VALUE);
}

void TestParameterTable::ReadParameterFallsBackToTwoBytes_data()
{
    QTest::addColumn<int>("input");
    QTest::addColumn<int>("lengthByte");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("length 0") << 65 << 0 << true;
    QTest::newRow("length 1") << 65 << 1 << true;
    // 200 is more than the 65 - 4 = 61 data bytes, so the claim is useless, but the value is still
    // there in the first two.
    QTest::newRow("length beyond the report") << 65 << 200 << true;
    // Only one data byte: the fallback would read past the report, so it is refused.
    QTest::newRow("report without room for two bytes") << 5 << 0 << false;
}

// Displays that answer with a short length byte still carry the value in data bytes 0 and 1.
void TestParameterTable::ReadParameterFallsBackToTwoBytes()
{
    QFETCH(int, input);
    QFETCH(int, lengthByte);
    QFETCH(bool, accepted);
    CProtocolRig rig(static_cast<quint16>(input), 65);
    QVERIFY(rig.Ready());
    CParameterList list;
    CAppSendReport descriptor;
    descriptor.Allocate(65);
    // Ten zero bytes are the shortest valid descriptor. The list gets one entry with type 0, value
    // 0 and no name, without a table read.
    descriptor.SetDataLength(10);
    list.Append(CParameter(descriptor));
    // The reply is made by hand because its length byte must disagree with its data: 34 12 is the
    // value 0x1234 whatever the length claims. DecodeGet alone refuses such lengths; accepting
    // them is the work of ReadParameter.
    rig.Answer(CMD_GET_PARAMETER, rig.InputReport(CMD_GET_PARAMETER, APP_STATUS_OK,
                                                  quint8(lengthByte), QByteArray::fromHex("3412")));
    quint16 value = 0;
    QCOMPARE(rig.handler.ReadParameter(list, 0, value), accepted);
    QCOMPARE(value, accepted ? quint16(0x1234) : CParameter::PRESET_VALUE);
}

void TestParameterTable::WriteParameter_data()
{
    QTest::addColumn<int>("output");
    QTest::addColumn<quint8>("type");
    QTest::addColumn<int>("value");
    QTest::addColumn<QByteArray>("sent");   // length byte and both data bytes; empty: none
    QTest::addColumn<quint16>("stored");    // in the cache
    QTest::addColumn<quint16>("displayed"); // as this display keeps it

    for (const report_lengths_t& lengths : REPORT_LENGTHS) {
        const int output = lengths.output;
        // The bytes sent are the length 02, then -120 as 0xFF88 with the low byte first.
        QTest::addRow("-120 to a 16-bit type 3, %s", lengths.name)
            << output << quint8(3) << -120 << QByteArray::fromHex("0288ff") << quint16(0xFF88)
            << quint16(0xFF88);
        QTest::addRow("-120 to a 16-bit type 4, %s", lengths.name)
            << output << quint8(4) << -120 << QByteArray::fromHex("0288ff") << quint16(0xFF88)
            << quint16(0xFF88);
        // One byte goes out, 0x88, and the cache keeps it as 0x0088. The display reads it as
        // signed and extends it to 0xFF88, so cache and display differ in their upper byte after a
        // successful write.
        QTest::addRow("-120 to an 8-bit type 2, %s", lengths.name)
            << output << quint8(2) << -120 << QByteArray::fromHex("018800") << quint16(0x88)
            << quint16(0xFF88); // a signed 8-bit type
        QTest::addRow("170 to a type-1 record, %s", lengths.name)
            << output << quint8(1) << 170 << QByteArray::fromHex("01aa00") << quint16(0xAA)
            << quint16(0xAA);
        // 1200 is 0x04B0; only B0 is left, in the request, in the cache and on the display.
        QTest::addRow("1200 to a type-7 record keeps the low byte, %s", lengths.name)
            << output << quint8(7) << 1200 << QByteArray::fromHex("01b000") << quint16(0xB0)
            << quint16(0xB0);
        // The empty byte array marks a write that must be refused before a request goes out, with
        // cache and display both staying at 0.
        QTest::addRow("type 5 is not written, %s", lengths.name)
            << output << quint8(5) << 3 << QByteArray() << quint16(0) << quint16(0);
        QTest::addRow("type 6 is not written, %s", lengths.name)
            << output << quint8(6) << 3 << QByteArray() << quint16(0) << quint16(0);
    }
}

// The type code decides the width on the wire; the display and the cache take the value.
void TestParameterTable::WriteParameter()
{
    QFETCH(int, output);
    QFETCH(quint8, type);
    QFETCH(int, value);
    QFETCH(QByteArray, sent);
    QFETCH(quint16, stored);
    QFETCH(quint16, displayed);
    CProtocolRig rig(24, static_cast<quint16>(output));
    QVERIFY(rig.Ready());
    // The record under test is the second one, so its index 1 shows in the argument byte and can't
    // be mistaken for a byte left at zero.
    rig.Firmware().SetParameters({Parameter("A", 1, 0), Parameter("B", type, 0)});
    CParameterList list;
    QVERIFY(rig.handler.ReadParameterList(list));
    // The table read has already sent requests, so later counts are compared with this one and not
    // with zero.
    const size_t before = rig.Firmware().ReceivedCount();

    QCOMPARE(rig.handler.WriteParameter(list, 1, value), !sent.isEmpty());
    // A start value that no row expects, so a match proves that the lookup filled it in.
    quint16 onDisplay = 0xFFFF;
    QVERIFY(rig.Firmware().ParameterValue(1, onDisplay));
    QCOMPARE(onDisplay, displayed);
    QCOMPARE(list.At(1)->value, stored);
    if (sent.isEmpty()) {
        QCOMPARE(rig.Firmware().ReceivedCount(), before);
    } else {
        QByteArray expected(output, '\0');
        // Replaces five bytes by five, so the report keeps its length: command 06, index 01, then
        // length and data. For -120 to type 3 in a 9-byte report this gives 00 06 01 02 88 ff 00
        // 00 00.
        expected.replace(1, 2 + sent.size(), QByteArray::fromHex("0601") + sent);
        QCOMPARE(rig.LastRequest(), expected);
    }
    // Indexes outside the list are refused before anything is sent.
    const size_t afterWrite = rig.Firmware().ReceivedCount();
    QVERIFY(!rig.handler.WriteParameter(list, 2, 1));
    QVERIFY(!rig.handler.WriteParameter(list, -1, 1));
    QCOMPARE(rig.Firmware().ReceivedCount(), afterWrite);
}

// A refused set leaves the new value in the cache; the next table read brings it back.
void TestParameterTable::RefusedWriteKeepsTheCachedValue()
{
    CProtocolRig rig(65, 65);
    QVERIFY(rig.Ready());
    CParameterList list;
    QVERIFY(rig.handler.ReadParameterList(list));
    sim_faults_t faults;
    faults.faultCommand = CMD_SET_PARAMETER;
    faults.wrongStatus = true;
    rig.Firmware().SetFaults(faults);
    QVERIFY(!rig.handler.WriteParameter(list, PARAM_ILLUM_BAR, 33));
    // The cache is updated when the request is built, before the display has answered. After a
    // failed write it can't be taken for the display's value, which is still 60.
    QCOMPARE(list.At(PARAM_ILLUM_BAR)->value, quint16(33));
    quint16 onDisplay = 0;
    QVERIFY(rig.Firmware().ParameterValue(PARAM_ILLUM_BAR, onDisplay));
    QCOMPARE(onDisplay, quint16(60));
    rig.Firmware().SetFaults(sim_faults_t());
    // The same list is filled again. The read has to replace the old records, as appending would
    // leave the 33 at this index.
    QVERIFY(rig.handler.ReadParameterList(list));
    QCOMPARE(list.At(PARAM_ILLUM_BAR)->value, quint16(60));
}

// The raw write sends the value unchanged, two bytes for types 3 to 6.
void TestParameterTable::WriteParameterRaw()
{
    CProtocolRig rig(65, 65);
    QVERIFY(rig.Ready());
    rig.Firmware().SetParameters({Parameter("RO", 5, 0), Parameter("U8", 1, 0)});
    CParameterList list;
    QVERIFY(rig.handler.ReadParameterList(list));
    // This display refuses writes to read-only types; the request still went out.
    QVERIFY(!rig.handler.WriteParameterRaw(list, 0, 0x1234));
    // Command 06, index 0, length 2, then 0x1234 with the low byte first. The handler itself lets
    // type 5 pass here, whereas WriteParameter stops it before sending.
    QCOMPARE(rig.LastRequest().mid(1, 5), QByteArray::fromHex("0600023412"));
    QVERIFY(rig.handler.WriteParameterRaw(list, 1, 0x1234));
    // For the 8-bit type the length drops to 1, but the high byte 12 is still sent, and the cache
    // keeps the unnarrowed value.
    QCOMPARE(rig.LastRequest().mid(1, 5), QByteArray::fromHex("0601013412"));
    QCOMPARE(list.At(1)->value, quint16(0x1234));
}

void TestParameterTable::Identity_data()
{
    QTest::addColumn<int>("input");
    QTest::addColumn<quint8>("siv");
    QTest::addColumn<QString>("serial");
    QTest::addColumn<quint8>("sw");
    for (const report_lengths_t& lengths : REPORT_LENGTHS) {
        QTest::addRow("siv 0, %s", lengths.name)
            << int(lengths.input) << quint8(0) << "0017-04-00042" << quint8(23);
        // With siv 1 the serial text and the version fall back to zeros although the record
        // carries other values.
        QTest::addRow("siv 1, %s", lengths.name)
            << int(lengths.input) << quint8(1) << "0000-00-00000" << quint8(0);
    }
}

void TestParameterTable::Identity()
{
    QFETCH(int, input);
    QFETCH(quint8, siv);
    QFETCH(QString, serial);
    QFETCH(quint8, sw);
    CProtocolRig rig(static_cast<quint16>(input), 9);
    QVERIFY(rig.Ready());
    // Starts from the display's own identity and changes byte 0 only, so differences between the
    // rows come from siv alone.
    std::array<std::uint8_t, SIM_IDENTITY_BYTES> identity = rig.Firmware().Config().identity;
    identity[0] = siv;
    rig.Firmware().SetIdentity(identity);
    QVERIFY(rig.handler.ReadSystemInfo());
    QCOMPARE(rig.handler.systemInfo.IsValid(), siv == 0);
    QCOMPARE(rig.handler.systemInfo.GetSwVersion(), sw);
    QCOMPARE(rig.handler.systemInfo.GetSerialText(), serial);
    // The raw record is stored in either case. Its version stays 23 while GetSwVersion returns 0
    // for siv 1, so code that reads GetRecord directly must check IsValid itself.
    QCOMPARE(rig.handler.systemInfo.GetRecord().siv, siv);
    QCOMPARE(rig.handler.systemInfo.GetRecord().swVersion, quint8(23));
}

void TestParameterTable::IdentityRefused_data()
{
    QTest::addColumn<int>("input");
    QTest::addColumn<int>("fault");
    QTest::addColumn<int>("lengthByte"); // for a hand-made reply when fault is -1
    // The record is accepted only at its exact length of 16 bytes; one byte less or one more is
    // refused.
    QTest::newRow("15 data bytes") << 65 << int(SIM_IDENTITY_SHORT) << 0;
    QTest::newRow("17 data bytes") << 65 << int(SIM_IDENTITY_LONG) << 0;
    QTest::newRow("status not 1") << 65 << int(SIM_IDENTITY_REFUSED) << 0;
    // The length byte says 16 but the report holds only 15 data bytes.
    QTest::newRow("16 claimed in a 19-byte report") << 19 << -1 << 16;
}

// A refused identity leaves the record that was read before.
void TestParameterTable::IdentityRefused()
{
    QFETCH(int, input);
    QFETCH(int, fault);
    QFETCH(int, lengthByte);
    CProtocolRig rig(static_cast<quint16>(input), 9);
    QVERIFY(rig.Ready());
    // The remaining bytes are zero. The first byte, siv, must be 0 here, as the getters would
    // otherwise hide the 12 and 34 that the test looks for at the end.
    const quint8 record[CSystemInfo::RECORD_SIZE] = {0, 12, 34};
    rig.handler.systemInfo.SetRecord(record);

    if (fault >= 0) {
        sim_faults_t faults;
        faults.identityFault = static_cast<sim_identity_fault_t>(fault);
        rig.Firmware().SetFaults(faults);
    } else {
        // The data bytes are 7, so a handler that took this reply would show up as version 7 in
        // place of 12.
        rig.Answer(CMD_SYSTEM_INFO, rig.InputReport(CMD_SYSTEM_INFO, APP_STATUS_OK,
                                                    quint8(lengthByte), QByteArray(15, '\x07')));
    }
    QVERIFY(!rig.handler.ReadSystemInfo());
    QCOMPARE(rig.handler.systemInfo.GetSwVersion(), quint8(12));
    QCOMPARE(rig.handler.systemInfo.GetHwVersion(), quint8(34));
}

QTEST_GUILESS_MAIN(TestParameterTable)
#include "tst_parametertable.moc"
