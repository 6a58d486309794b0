// SPDX-License-Identifier: GPL-3.0-or-later
// The firmware model answers requests built by hand from the report layout, with the reply
// bytes checked one by one. Codes are written as numbers on purpose: they check the
// firmware's own constants as well.
#include "tests/simulator/SimTestSupport.h"

#include <QtTest>

#include <random>

// Feeds hand-built output reports to a firmware model in the same process and compares the input
// reports it sends back. Each test builds its own Rig, so parameters, counters and logs start
// fresh for each data row. A request is report ID, command, index, data length, data; a reply has
// the status in place of the index, so four bytes come before the data in both directions. Replies
// are collected by the capture sink, while stored values, counters and logs are read straight from
// the firmware object. Bytes is registered as a metatype here because the data tables use it as a
// column type.
Q_DECLARE_METATYPE(Bytes)

namespace {

// The name starts at offset 10, behind the fixed part of the descriptor. Reading stops at a zero
// or at the end of the data, because a name cut to fit a short report has no terminating zero.
std::string NameOf(const Bytes& descriptor)
{
    std::string name;
    for (std::size_t i = 10; i < descriptor.size() && descriptor[i] != 0; ++i) {
        name.push_back(static_cast<char>(descriptor[i]));
    }
    return name;
}

} // namespace

// Qt Test runs each private slot as a test. A slot with the suffix _data runs first and fills the
// rows, and the slot without it then runs once per row, so the two names must stay in step.
class TestSimFirmware : public QObject
{
    Q_OBJECT

private slots:
    void identityReply_data();
    void identityReply();
    void identityFaults_data();
    void identityFaults();
    void parameterTableWalk_data();
    void parameterTableWalk();
    void descriptorLayout();
    void getParameter();
    void setParameter_data();
    void setParameter();
    void setParameterRanges();
    void filterEventOnChange();
    void plainCommands_data();
    void plainCommands();
    void lampTest_data();
    void lampTest();
    void blockLoopback_data();
    void blockLoopback();
    void unknownAndDeviceCodes();
    void malformedReports_data();
    void malformedReports();
    void randomReportsStayInBounds_data();
    void randomReportsStayInBounds();
    void logsKeepEveryReport();
};

void TestSimFirmware::identityReply_data()
{
    QTest::addColumn<int>("inputLength");
    QTest::newRow("64-byte reports") << 65;
    // Lengths include the report ID byte, so 65 means 64 bytes of payload. With 20, the four
    // header bytes and the 16-byte record fit exactly and no padding is left.
    QTest::newRow("20-byte reports, record fills the data room") << 20;
}

void TestSimFirmware::identityReply()
{
    QFETCH(int, inputLength);
    CSimFirmwareRig rig(QuietConfig(static_cast<std::uint16_t>(inputLength), 9));
    const Bytes reply = rig.AskOne(Request(0x00, 0, {}, 9));

    Bytes expected(static_cast<std::size_t>(inputLength), 0);
    const Bytes head = {0x00, 0x00, 0x01, 16, 0, 23, 12, 0, 42, 0, 4, 61};
    std::copy(head.begin(), head.end(), expected.begin());
    QCOMPARE(reply, expected);
}

void TestSimFirmware::identityFaults_data()
{
    QTest::addColumn<int>("fault");
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("length");
    // A refusal has status 0 and no data. The two wrong lengths keep status 1, so a host can
    // notice them only by the length byte.
    QTest::newRow("refused") << int(SIM_IDENTITY_REFUSED) << 0x00 << 0;
    QTest::newRow("15 bytes") << int(SIM_IDENTITY_SHORT) << 0x01 << 15;
    QTest::newRow("17 bytes") << int(SIM_IDENTITY_LONG) << 0x01 << 17;
}

void TestSimFirmware::identityFaults()
{
    QFETCH(int, fault);
    QFETCH(int, status);
    QFETCH(int, length);
    CSimFirmwareRig rig;
    sim_faults_t faults;
    faults.identityFault = static_cast<sim_identity_fault_t>(fault);
    rig.firmware.SetFaults(faults);
    const Bytes reply = rig.AskOne(Request(0x00, 0));
    QCOMPARE(int(CommandOf(reply)), 0x00);
    QCOMPARE(int(StatusOf(reply)), status);
    QCOMPARE(int(LengthOf(reply)), length);
    if (length > 0) {
        QCOMPARE(int(DataOf(reply)[1]), 23); // the record itself is unchanged
    }
}

void TestSimFirmware::parameterTableWalk_data()
{
    QTest::addColumn<int>("inputLength");
    QTest::addColumn<bool>("namesCut");
    QTest::newRow("64-byte reports hold every name") << 65 << false;
    // The data room is 24 - 4 = 20 bytes. A descriptor takes 10 fixed bytes, the name and a zero,
    // so names of up to 9 characters stay whole: ILLUM_BAR needs 9 + 11 = 20 and just fits.
    QTest::newRow("24-byte reports cut long names") << 24 << true;
}

// The host reads the table by asking for 0, 1, 2 ... until an empty descriptor comes.
void TestSimFirmware::parameterTableWalk()
{
    QFETCH(int, inputLength);
    QFETCH(bool, namesCut);
    CSimFirmwareRig rig(QuietConfig(static_cast<std::uint16_t>(inputLength)));
    const char* const names[] = {
        "USA__DUMMY",          "MIC_FILTER",          "MIC_CORRECTION",
        "GREEN_RED_THRESHOLD", "BAR_RESPONSE_TIME",   "AUTO_LIGHT_CORRECTION",
        "ILLUM_NUMBERS",       "ILLUM_BAR",           "LIMITER_FUNCTION",
        "SANCTION_TIME",       "SANCTION_RESET_TIME", "SPL_REDUCTION_ON_BAR"};
    const std::size_t room = static_cast<std::size_t>(inputLength) - 4;
    int index = 0;
    for (;; ++index) {
        QVERIFY(index < 256);
        const Bytes reply = rig.AskOne(Request(0x04, static_cast<std::uint8_t>(index)));
        QCOMPARE(reply.size(), std::size_t(inputLength));
        QCOMPARE(int(CommandOf(reply)), 0x04);
        QCOMPARE(int(StatusOf(reply)), 0x01);
        if (LengthOf(reply) == 0) {
            break;
        }
        const Bytes d = DataOf(reply);
        QVERIFY(d.size() >= 10);
        QVERIFY(d.size() <= room);
        const std::string full = names[index];
        if (!namesCut || full.size() + 11 <= room) {
            QCOMPARE(NameOf(d), full);
            QCOMPARE(d.size(), full.size() + 11); // with its terminating zero
            QCOMPARE(int(d.back()), 0);
        } else {
            QCOMPARE(d.size(), room);
            QCOMPARE(NameOf(d), full.substr(0, std::min(full.size(), room - 10)));
        }
    }
    QCOMPARE(index, 12);
}

void TestSimFirmware::descriptorLayout()
{
    CSimFirmwareRig rig;
    // Microphone correction: +2.0 dB, signed 16-bit, range -120 ... 120.
    const Bytes d = DataOf(rig.AskOne(Request(0x04, 2)));
    const Bytes fixed(d.begin(), d.begin() + 10);
    QCOMPARE(fixed, Bytes({20, 0, 4, 0x88, 0xFF, 120, 0, 0, 0, 0}));
    // Threshold: 100.0 dB as unsigned 16-bit.
    const Bytes t = DataOf(rig.AskOne(Request(0x04, 3)));
    QCOMPARE(WordAt(t, 0), std::uint16_t(1000));
    QCOMPARE(int(t[2]), 3);
}

void TestSimFirmware::getParameter()
{
    CSimFirmwareRig rig;
    const Bytes reply = rig.AskOne(Request(0x05, 3));
    QCOMPARE(int(StatusOf(reply)), 0x01);
    QCOMPARE(DataOf(reply), Bytes({0xE8, 0x03}));

    const Bytes beyond = rig.AskOne(Request(0x05, 12));
    QCOMPARE(int(CommandOf(beyond)), 0x05);
    QCOMPARE(int(StatusOf(beyond)), int(SIM_STATUS_BAD_INDEX));
    QCOMPARE(int(LengthOf(beyond)), 0);
}

// The stored column holds the raw 16-bit pattern as an unsigned number, so -120 appears as 0xFF88.
// For refused rows it is the value the parameter had before, which must survive.
void TestSimFirmware::setParameter_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<Bytes>("data");
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("stored");

    QTest::newRow("signed 16-bit correction -120") << 2 << Bytes{0x88, 0xFF} << 1 << 0xFF88;
    QTest::newRow("16-bit threshold 1200") << 3 << Bytes{0xB0, 0x04} << 1 << 1200;
    // One byte is accepted for a 16-bit type and fills the low half, giving 0x007F.
    QTest::newRow("16-bit type given one byte") << 3 << Bytes{0x7F} << 1 << 0x7F;
    // The word is 0x012C, or 300. Only 0x2C, or 44, is kept, and the request still succeeds.
    QTest::newRow("8-bit type keeps the low byte of a word") << 6 << Bytes{0x2C, 0x01} << 1 << 0x2C;
    QTest::newRow("8-bit 0xAA on the test parameter") << 0 << Bytes{0xAA} << 1 << 0xAA;
    QTest::newRow("no data refused") << 6 << Bytes{} << int(SIM_STATUS_BAD_LENGTH) << 80;
    QTest::newRow("three bytes refused") << 6 << Bytes{1, 2, 3} << int(SIM_STATUS_BAD_LENGTH) << 80;
}

void TestSimFirmware::setParameter()
{
    QFETCH(int, index);
    QFETCH(Bytes, data);
    QFETCH(int, status);
    QFETCH(int, stored);
    CSimFirmwareRig rig;
    const Bytes reply = rig.AskOne(Request(0x06, static_cast<std::uint8_t>(index), data));
    QCOMPARE(int(CommandOf(reply)), 0x06);
    QCOMPARE(int(StatusOf(reply)), status);
    std::uint16_t value = 0;
    QVERIFY(rig.firmware.ParameterValue(static_cast<std::size_t>(index), value));
    QCOMPARE(int(value), stored);
    // What is read back is what was stored.
    QCOMPARE(int(WordAt(DataOf(rig.AskOne(Request(0x05, static_cast<std::uint8_t>(index)))), 0)),
             stored);
}

void TestSimFirmware::setParameterRanges()
{
    std::vector<sim_parameter_t> table = SimDefaultParameters();
    table[2].type = SIM_TYPE_S8; // correction as a signed byte
    table[4].type = SIM_TYPE_RO_U16;
    sim_display_config_t config = QuietConfig();
    config.parameters = table;
    config.enforceRanges = true;
    CSimFirmwareRig rig(config);

    // A signed byte is widened with its sign and checked as signed.
    QCOMPARE(int(StatusOf(rig.AskOne(Request(0x06, 2, {0x88})))), 1);
    std::uint16_t value = 0;
    QVERIFY(rig.firmware.ParameterValue(2, value));
    QCOMPARE(value, std::uint16_t(0xFF88));
    QCOMPARE(int(StatusOf(rig.AskOne(Request(0x06, 2, {0x7F})))), int(SIM_STATUS_OUT_OF_RANGE));
    // Sanction time 10 ... 30.
    QCOMPARE(int(StatusOf(rig.AskOne(Request(0x06, 9, {31})))), int(SIM_STATUS_OUT_OF_RANGE));
    QCOMPARE(int(StatusOf(rig.AskOne(Request(0x06, 9, {30})))), 1);
    QCOMPARE(int(StatusOf(rig.AskOne(Request(0x06, 4, {1, 0})))), int(SIM_STATUS_READ_ONLY));
    QCOMPARE(int(StatusOf(rig.AskOne(Request(0x06, 12, {1})))), int(SIM_STATUS_BAD_INDEX));
    QVERIFY(rig.firmware.ParameterValue(9, value));
    QCOMPARE(value, std::uint16_t(30));
}

void TestSimFirmware::filterEventOnChange()
{
    CSimFirmwareRig rig;
    const std::vector<Bytes> out = rig.Ask(Request(0x06, 1, {2}));
    QCOMPARE(out.size(), std::size_t(2));
    QCOMPARE(int(CommandOf(out[0])), 0x06); // the reply comes first
    QCOMPARE(int(CommandOf(out[1])), 0xE0);
    QCOMPARE(DataOf(out[1]), Bytes({0x36, 2, 0}));
    // The same filter again changes nothing and sends no event.
    QCOMPARE(rig.Ask(Request(0x06, 1, {2})).size(), std::size_t(1));
}

// Commands are grouped by the data length they accept: one byte, one word, or three bytes for
// 0xB4. Each code is also sent with a wrong length, so moving a code to another group makes both
// of its rows fail.
void TestSimFirmware::plainCommands_data()
{
    QTest::addColumn<int>("command");
    QTest::addColumn<Bytes>("data");
    QTest::addColumn<int>("status");
    const Bytes byte = {0xFF};
    const Bytes word = {0x23, 0x81};
    for (int code : {0x30, 0x60, 0x61, 0x62, 0xB0, 0xB1, 0xB2, 0xB3, 0xB8}) {
        QTest::addRow("0x%02X one byte", code) << code << byte << 1;
        QTest::addRow("0x%02X refuses a word", code) << code << word << int(SIM_STATUS_BAD_LENGTH);
    }
    for (int code : {0x50, 0x51, 0x52, 0x63, 0x64, 0xB5, 0xB7, 0xB9}) {
        QTest::addRow("0x%02X one word", code) << code << word << 1;
        QTest::addRow("0x%02X refuses a byte", code) << code << byte << int(SIM_STATUS_BAD_LENGTH);
    }
    QTest::newRow("0xB4 word and byte") << 0xB4 << Bytes{0x02, 0x01, 0x07} << 1;
    QTest::newRow("0xB4 refuses a word") << 0xB4 << word << int(SIM_STATUS_BAD_LENGTH);
}

void TestSimFirmware::plainCommands()
{
    QFETCH(int, command);
    QFETCH(Bytes, data);
    QFETCH(int, status);
    CSimFirmwareRig rig;
    const Bytes reply = rig.AskOne(Request(static_cast<std::uint8_t>(command), 0, data));
    QCOMPARE(int(CommandOf(reply)), command);
    QCOMPARE(int(StatusOf(reply)), status);
    QCOMPARE(int(LengthOf(reply)), 0);
    Bytes last;
    QCOMPARE(rig.firmware.LastCommandData(static_cast<std::uint8_t>(command), last), status == 1);
    if (status == 1) {
        QCOMPARE(last, data);
    }
}

// The request is four key bytes in a fixed order followed by the state byte, five bytes in all. In
// the refused rows the state 0xFF is only a filler and is not compared.
void TestSimFirmware::lampTest_data()
{
    QTest::addColumn<Bytes>("data");
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("state");
    QTest::newRow("key and state 1") << Bytes{0x30, 0x34, 0x58, 0x4C, 1} << 1 << 1;
    QTest::newRow("key and state 0") << Bytes{0x30, 0x34, 0x58, 0x4C, 0} << 1 << 0;
    // The length is right here, so the refusal comes from the key. The next row has the wrong
    // length and gets the length status, not the key status.
    QTest::newRow("key in the wrong order")
        << Bytes{0x4C, 0x58, 0x34, 0x30, 1} << int(SIM_STATUS_BAD_KEY) << 0xFF;
    QTest::newRow("state without key") << Bytes{1} << int(SIM_STATUS_BAD_LENGTH) << 0xFF;
}

void TestSimFirmware::lampTest()
{
    QFETCH(Bytes, data);
    QFETCH(int, status);
    QFETCH(int, state);
    CSimFirmwareRig rig;
    const Bytes reply = rig.AskOne(Request(0xB6, 0, data));
    QCOMPARE(int(CommandOf(reply)), 0xB6);
    QCOMPARE(int(StatusOf(reply)), status);
    QCOMPARE(rig.firmware.LampTestCount(), status == 1 ? 1u : 0u);
    if (status == 1) {
        QCOMPARE(int(rig.firmware.LampTestState()), state);
    }
}

void TestSimFirmware::blockLoopback_data()
{
    QTest::addColumn<int>("inputLength");
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("status");
    QTest::newRow("5 bytes") << 65 << 5 << 1;
    // 61 is the 65-byte report less its four header bytes, the longest block that can be returned.
    QTest::newRow("the whole data room") << 65 << 61 << 1;
    QTest::newRow("no bytes") << 65 << 0 << 1;
    // A 24-byte input report has room for 20 data bytes, so 21 is the first length that must be
    // refused. The block is not cut to fit.
    QTest::newRow("more than an input report holds") << 24 << 21 << int(SIM_STATUS_BAD_LENGTH);
}

void TestSimFirmware::blockLoopback()
{
    QFETCH(int, inputLength);
    QFETCH(int, count);
    QFETCH(int, status);
    CSimFirmwareRig rig(QuietConfig(static_cast<std::uint16_t>(inputLength)));
    Bytes block;
    for (int i = 0; i < count; ++i) {
        block.push_back(static_cast<std::uint8_t>(0xA0 + i));
    }
    const Bytes reply = rig.AskOne(Request(0x1F, 0, block));
    QCOMPARE(int(CommandOf(reply)), 0x1F);
    QCOMPARE(int(StatusOf(reply)), status);
    QCOMPARE(DataOf(reply), status == 1 ? block : Bytes());
}

void TestSimFirmware::unknownAndDeviceCodes()
{
    CSimFirmwareRig rig;
    const Bytes reply = rig.AskOne(Request(0x77, 3));
    QCOMPARE(int(CommandOf(reply)), 0x77);
    QCOMPARE(int(StatusOf(reply)), int(SIM_STATUS_UNKNOWN_COMMAND));
    // A reply with the event or debug code would be taken for an event or debug report.
    QVERIFY(rig.Ask(Request(0xE0, 0, {1, 0, 0})).empty());
    QVERIFY(rig.Ask(Request(0xEF, 0)).empty());
    QCOMPARE(rig.firmware.RejectedCount(), std::size_t(2));
}

void TestSimFirmware::malformedReports_data()
{
    QTest::addColumn<Bytes>("report");
    QTest::addColumn<bool>("answered");
    QTest::newRow("empty") << Bytes{} << false;
    QTest::newRow("report ID only") << Bytes{0} << false;
    // A request needs at least four bytes. Without the length byte it is dropped silently, as is
    // one with a wrong report ID.
    QTest::newRow("header without length byte") << Bytes{0, 0x00, 0} << false;
    Bytes wrongId = Request(0x00, 0);
    wrongId[0] = 5;
    QTest::newRow("wrong report ID") << wrongId << false;
    QTest::newRow("length byte beyond the report") << Bytes{0, 0x06, 2, 200, 1, 2} << true;
    // The report has six bytes, so two are left behind the header while the length byte claims
    // three. The header is complete, which is why this gets a refusal and not silence.
    QTest::newRow("length byte one beyond") << Bytes{0, 0x06, 2, 3, 1, 2} << true;
}

void TestSimFirmware::malformedReports()
{
    QFETCH(Bytes, report);
    QFETCH(bool, answered);
    CSimFirmwareRig rig;
    const std::vector<Bytes> out = rig.Ask(report);
    QCOMPARE(out.size(), std::size_t(answered ? 1 : 0));
    QCOMPARE(rig.firmware.RejectedCount(), std::size_t(answered ? 0 : 1));
    if (answered) {
        // Echoed and refused, and nothing was set.
        QCOMPARE(int(CommandOf(out[0])), 0x06);
        QCOMPARE(int(StatusOf(out[0])), int(SIM_STATUS_BAD_LENGTH));
        std::uint16_t value = 0;
        QVERIFY(rig.firmware.ParameterValue(2, value));
        QCOMPARE(value, std::uint16_t(20));
    }
}

void TestSimFirmware::randomReportsStayInBounds_data()
{
    QTest::addColumn<int>("inputLength");
    QTest::newRow("64-byte reports") << 65;
    QTest::newRow("8-byte reports") << 9;
    // With three bytes there is no place for the length byte, so this row checks only the size of
    // what is sent.
    QTest::newRow("reports too short for a header") << 3;
}

// Whatever the host writes, every report the firmware sends has the declared length and never
// claims more data than it holds (the sanitizer builds check the reads).
void TestSimFirmware::randomReportsStayInBounds()
{
    QFETCH(int, inputLength);
    sim_display_config_t config = QuietConfig(static_cast<std::uint16_t>(inputLength));
    config.parameters = SimDefaultParameters(256);
    config.levelIntervalMs = 10;
    CSimFirmwareRig rig(config);
    std::mt19937 random(4711);
    const std::uint8_t commands[] = {0x00, 0x04, 0x05, 0x06, 0x1F, 0xB4, 0xB6, 0x30, 0x64};
    for (int i = 0; i < 3000; ++i) {
        Bytes report(random() % 80);
        for (std::uint8_t& b : report) {
            b = static_cast<std::uint8_t>(random());
        }
        if (report.size() > 1 && i % 2 == 0) {
            report[0] = 0;
            report[1] = commands[random() % sizeof(commands)];
        }
        rig.firmware.HandleOutputReport(report);
        rig.firmware.Tick(random() % 30);
        for (const Bytes& sent : rig.capture.Take()) {
            QCOMPARE(sent.size(), std::size_t(inputLength));
            if (inputLength > 4) {
                QVERIFY(LengthOf(sent) <= std::size_t(inputLength - 4));
            }
        }
    }
    QCOMPARE(rig.firmware.ReceivedCount(), std::size_t(3000));
}

void TestSimFirmware::logsKeepEveryReport()
{
    sim_display_config_t config = QuietConfig();
    config.logCapacity = 3;
    CSimFirmwareRig rig(config);
    const Bytes odd = {0, 0x05, 1, 0, 9, 9}; // a request in a 6-byte report
    rig.firmware.HandleOutputReport(odd);
    QCOMPARE(rig.firmware.ReceivedReports(), std::vector<Bytes>{odd}); // as it came, not padded
    for (std::uint8_t i = 0; i < 3; ++i) {
        rig.firmware.HandleOutputReport(Request(0x05, i));
    }
    const std::vector<Bytes> log = rig.firmware.ReceivedReports();
    QCOMPARE(rig.firmware.ReceivedCount(), std::size_t(4));
    QCOMPARE(log.size(), std::size_t(3)); // the oldest dropped at the capacity
    QCOMPARE(log.front(), Request(0x05, 0));
    QCOMPARE(rig.firmware.SentCount(), std::size_t(4));
    const std::vector<Bytes> sent = rig.firmware.SentReports();
    QCOMPARE(sent.size(), std::size_t(3));
    QCOMPARE(DataOf(sent.back()), Bytes({20, 0})); // the reply for index 2
    rig.firmware.ClearLogs();
    QVERIFY(rig.firmware.ReceivedReports().empty());
    QCOMPARE(rig.firmware.SentCount(), std::size_t(0));
}

// Provides a main without a GUI application. The moc include below is needed because the Q_OBJECT
// class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestSimFirmware)
#include "tst_simfirmware.moc"
