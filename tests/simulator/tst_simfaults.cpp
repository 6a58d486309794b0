// SPDX-License-Identifier: GPL-3.0-or-later
// The misbehaviour switches of the firmware model, each against the request it bends.
#include "tests/simulator/SimTestSupport.h"

#include <QtTest>

// Lets Bytes be held in a QVariant, as a test data column requires. The macro has to stand outside
// any namespace.
Q_DECLARE_METATYPE(Bytes)

namespace {

// Walks the table as the host does; returns the descriptors' data up to the empty one.
std::vector<Bytes> WalkTable(CSimFirmwareRig& rig)
{
    std::vector<Bytes> table;
    // The counter is an int because a byte would wrap from 255 to 0 and never end the loop on a
    // full table.
    for (int i = 0; i < 256; ++i) {
        const std::vector<Bytes> out = rig.Ask(Request(0x04, static_cast<std::uint8_t>(i)));
        // The size is tested first, so out[0] exists. No reply, several reports, another command
        // or an empty descriptor all end the walk.
        if (out.size() != 1 || CommandOf(out[0]) != 0x04 || LengthOf(out[0]) == 0) {
            break;
        }
        table.push_back(DataOf(out[0]));
    }
    return table;
}

} // namespace

// Most tests set the switches on a quiet rig and send the request they bend, so whatever the
// capture holds afterwards was caused by that request. SetFaults replaces the whole set: a default
// sim_faults_t makes the display healthy again.
class TestSimFaults : public QObject
{
    Q_OBJECT

private slots:
    void replyFaults_data();
    void replyFaults();
    void replyFaultFilter();
    void lateReplyComesOnTheClock();
    void unplugInTheMiddleOfARequest();
    void noHeartbeat();
    void descriptorFaults_data();
    void descriptorFaults();
    void tableSizes_data();
    void tableSizes();
    void valueOutOfRange();
    void flood();
    void blockLengthBent();
};

void TestSimFaults::replyFaults_data()
{
    QTest::addColumn<int>("command");
    QTest::addColumn<Bytes>("data");
    QTest::addColumn<QString>("fault");
    QTest::addColumn<int>("replyCommand"); // -1: no reply
    QTest::addColumn<int>("replyStatus");
    QTest::addColumn<bool>("carriedOut");

    // The set writes 45 to parameter 10, which holds 30 before; the value found afterwards tells
    // whether the set was carried out.
    const Bytes set = {45};
    QTest::newRow("no reply: set not carried out") << 0x06 << set << "noReply" << -1 << 0 << false;
    QTest::newRow("wrong status: set not carried out")
        << 0x06 << set << "wrongStatus" << 0x06 << 0x09 << false;
    // The echo has its top bit flipped: 0x06 ^ 0x80 = 0x86. Only the reply is bent, so the value
    // is still written.
    QTest::newRow("wrong echo: set carried out") << 0x06 << set << "wrongEcho" << 0x86 << 1 << true;
    // 0x60 ^ 0x80 would be the event code: the echo must never read as an event report.
    QTest::newRow("wrong echo never reads as an event report")
        << 0x60 << Bytes{1} << "wrongEcho" << 0x20 << 1 << true;
    // 0x6F ^ 0x80 would be 0xEF, the debug report, so bit 6 is flipped instead: 0x6F ^ 0x40 =
    // 0x2F. The command is unknown to the firmware, hence its status and nothing carried out.
    QTest::newRow("wrong echo never reads as a debug report")
        << 0x6F << Bytes{} << "wrongEcho" << 0x2F << int(SIM_STATUS_UNKNOWN_COMMAND) << false;
}

void TestSimFaults::replyFaults()
{
    QFETCH(int, command);
    QFETCH(Bytes, data);
    QFETCH(QString, fault);
    QFETCH(int, replyCommand);
    QFETCH(int, replyStatus);
    QFETCH(bool, carriedOut);
    CSimFirmwareRig rig;
    sim_faults_t faults;
    faults.noReply = fault == "noReply";
    faults.wrongStatus = fault == "wrongStatus";
    // Given in every row, but it takes effect only together with wrongStatus.
    faults.wrongStatusValue = 0x09;
    faults.wrongEcho = fault == "wrongEcho";
    rig.firmware.SetFaults(faults);

    const std::vector<Bytes> out = rig.Ask(Request(static_cast<std::uint8_t>(command), 10, data));
    if (replyCommand < 0) {
        QVERIFY(out.empty());
    } else {
        QCOMPARE(out.size(), std::size_t(1));
        QCOMPARE(int(CommandOf(out[0])), replyCommand);
        QCOMPARE(int(StatusOf(out[0])), replyStatus);
    }
    // A set is judged by the stored value. For other commands LastCommandData tells whether the
    // firmware kept their data, which it does only for a command it carried out.
    if (command == 0x06) {
        std::uint16_t value = 0;
        QVERIFY(rig.firmware.ParameterValue(10, value));
        QCOMPARE(int(value), carriedOut ? 45 : 30);
    } else {
        Bytes last;
        QCOMPARE(rig.firmware.LastCommandData(static_cast<std::uint8_t>(command), last),
                 carriedOut);
    }
    QCOMPARE(rig.firmware.ReceivedCount(), std::size_t(1)); // logged either way
}

// Command and argument narrow a fault together: with both given, a request must match both to be
// bent.
void TestSimFaults::replyFaultFilter()
{
    CSimFirmwareRig rig;
    sim_faults_t faults;
    faults.faultCommand = 0x05;
    faults.faultArgument = 5;
    faults.noReply = true;
    rig.firmware.SetFaults(faults);
    QVERIFY(rig.Ask(Request(0x05, 5)).empty());
    QCOMPARE(rig.Ask(Request(0x05, 4)).size(), std::size_t(1));      // other index
    QCOMPARE(rig.Ask(Request(0x06, 5, {1})).size(), std::size_t(1)); // other command
    QCOMPARE(rig.Ask(Request(0x00, 0)).size(), std::size_t(1));

    // A failing identity alone, the rest of the display healthy.
    faults = sim_faults_t();
    // With no argument given, the command alone selects the requests. Starting from a fresh set
    // also drops noReply and the argument 5 used above.
    faults.faultCommand = 0x00;
    faults.wrongStatus = true;
    rig.firmware.SetFaults(faults);
    // The reply still arrives, but with status 0 where a healthy one has 1.
    QCOMPARE(int(StatusOf(rig.Ask(Request(0x00, 0)).at(0))), 0);
    QCOMPARE(int(StatusOf(rig.Ask(Request(0x04, 0)).at(0))), 1);
}

void TestSimFaults::lateReplyComesOnTheClock()
{
    CSimFirmwareRig rig;
    sim_faults_t faults;
    faults.faultCommand = 0x05;
    faults.replyDelayMs = 1500;
    rig.firmware.SetFaults(faults);
    // The delay runs on the firmware's clock, not in real time. Both requests are made at 0 ms, so
    // both replies fall due at 1500 ms: nothing at 1499, both with the next millisecond.
    QVERIFY(rig.Ask(Request(0x05, 3)).empty());
    QCOMPARE(rig.Ask(Request(0x05, 9)).size(), std::size_t(0));
    rig.firmware.Tick(1499);
    QVERIFY(rig.capture.Take().empty());
    QCOMPARE(rig.Ask(Request(0x00, 0)).size(), std::size_t(1)); // not delayed: other command
    rig.firmware.Tick(1);
    std::vector<Bytes> late = rig.capture.Take();
    QCOMPARE(late.size(), std::size_t(2)); // both came due together, in request order
    // The default values of parameters 3 and 9, low byte first: 0xE8, 0x03 is 1000. Their
    // difference shows which reply came first.
    QCOMPARE(DataOf(late[0]), Bytes({0xE8, 0x03}));
    QCOMPARE(DataOf(late[1]), Bytes({15, 0}));
}

void TestSimFaults::unplugInTheMiddleOfARequest()
{
    CSimFirmwareRig rig;
    int unplugged = 0;
    // The hook runs inside HandleOutputReport, on the calling thread, so its calls go back into
    // the firmware while the request is still being handled.
    rig.firmware.SetUnplugHook([&] {
        ++unplugged;
        // The hook runs with no lock of the firmware held.
        rig.firmware.SetFaults(sim_faults_t());
        rig.firmware.SendEvent(0x01, 0);
    });
    sim_faults_t faults;
    faults.faultCommand = 0x04;
    faults.faultArgument = 3;
    faults.unplugOnRequest = true;
    rig.firmware.SetFaults(faults);
    // Indexes 0 to 2 are answered as usual. At 3 the walk does not get a lone 0x04 reply, since
    // the hook sends an event report, and it stops with three descriptors.
    QCOMPARE(WalkTable(rig).size(), std::size_t(3)); // the walk breaks off at index 3
    QCOMPARE(unplugged, 1);
    QCOMPARE(rig.firmware.Faults().unplugOnRequest, false);
}

void TestSimFaults::noHeartbeat()
{
    CSimFirmware firmware;
    CSimCapture capture;
    capture.Attach(firmware);
    sim_faults_t faults;
    faults.noHeartbeat = true;
    firmware.SetFaults(faults);
    firmware.Tick(3000);
    std::vector<sim_event_t> events = EventsIn(capture.Take());
    QVERIFY(ValuesOf(events, 0x01).empty());
    // 3000 ms at one level every 100 ms: the switch silences the heartbeats alone.
    QCOMPARE(ValuesOf(events, 0x34).size(), std::size_t(30)); // the rest goes on
    firmware.SetFaults(sim_faults_t());
    firmware.Tick(1000);
    // Only the beats at 3500 and 4000 ms; the six suppressed earlier are not sent afterwards.
    QCOMPARE(ValuesOf(EventsIn(capture.Take()), 0x01).size(), std::size_t(2));
}

// A descriptor is 10 fixed bytes, then the name and a zero: 10 + 10 + 1 = 21 for the entry tested.
void TestSimFaults::descriptorFaults_data()
{
    QTest::addColumn<int>("inputLength");
    QTest::addColumn<int>("fault");
    QTest::addColumn<int>("lengthByte");
    QTest::addColumn<bool>("lastByteZero");
    // "MIC_FILTER" is 10 characters.
    QTest::newRow("normal: name and zero") << 65 << int(SIM_DESCRIPTOR_NORMAL) << 21 << true;
    // The reserved descriptor bytes ahead of the name are zero.
    QTest::newRow("9 bytes") << 65 << int(SIM_DESCRIPTOR_SHORT) << 9 << true;
    QTest::newRow("exactly 10 bytes") << 65 << int(SIM_DESCRIPTOR_NO_NAME) << 10 << true;
    QTest::newRow("name without zero") << 65 << int(SIM_DESCRIPTOR_NO_TERMINATOR) << 20 << false;
    // One more than the report can hold: 65 - 4 + 1 = 62, and 20 - 4 + 1 = 17 in the next row. The
    // last column is not looked at in these two rows.
    QTest::newRow("length byte beyond the report")
        << 65 << int(SIM_DESCRIPTOR_OVERSIZE) << 62 << false;
    QTest::newRow("length byte beyond a short report")
        << 20 << int(SIM_DESCRIPTOR_OVERSIZE) << 17 << false;
}

void TestSimFaults::descriptorFaults()
{
    QFETCH(int, inputLength);
    QFETCH(int, fault);
    QFETCH(int, lengthByte);
    QFETCH(bool, lastByteZero);
    CSimFirmwareRig rig(QuietConfig(static_cast<std::uint16_t>(inputLength)));
    sim_faults_t faults;
    faults.descriptorFault = static_cast<sim_descriptor_fault_t>(fault);
    faults.descriptorFaultIndex = 1;
    rig.firmware.SetFaults(faults);

    const Bytes reply = rig.Ask(Request(0x04, 1)).at(0);
    QCOMPARE(reply.size(), std::size_t(inputLength));
    QCOMPARE(int(StatusOf(reply)), 1);
    QCOMPARE(int(LengthOf(reply)), lengthByte);
    // With a length byte beyond the report DataOf cuts the data at the report's end, so its last
    // byte would say nothing about the name's zero.
    if (lengthByte <= inputLength - 4) {
        QCOMPARE(DataOf(reply).back() == 0, lastByteZero);
        // The type is the third data byte, which even the 9-byte descriptor still contains.
        QCOMPARE(int(DataOf(reply)[2]), int(SIM_TYPE_ENUM)); // the fixed part stays right
    }
    // Other indexes stay whole ("USA__DUMMY" and its zero, as far as the report holds).
    QCOMPARE(int(LengthOf(rig.Ask(Request(0x04, 0)).at(0))), std::min(21, inputLength - 4));
}

void TestSimFaults::tableSizes_data()
{
    QTest::addColumn<int>("count");
    QTest::newRow("empty table") << 0;
    QTest::newRow("8 entries, no limiter") << 8;
    QTest::newRow("9 entries, limiter only") << 9;
    QTest::newRow("the standard 12") << 12;
    QTest::newRow("every index up to 255") << 256;
}

void TestSimFaults::tableSizes()
{
    QFETCH(int, count);
    CSimFirmwareRig rig;
    rig.firmware.SetParameters(SimDefaultParameters(static_cast<std::size_t>(count)));
    const std::vector<Bytes> table = WalkTable(rig);
    QCOMPARE(int(table.size()), count);
    if (count == 256) {
        // No index is left to name an end: the host must stop by itself.
        QCOMPARE(std::string(table[255].begin() + 10, table[255].end() - 1),
                 std::string("RESERVED_255"));
    }
    // A table of 8 ends at index 7, so the limiter, at index 8, is first present with 9 entries.
    // The name lies between the 10 fixed bytes and the closing zero.
    if (count > 8) {
        QCOMPARE(std::string(table[8].begin() + 10, table[8].end() - 1),
                 std::string("LIMITER_FUNCTION"));
    }
    // The index after the last one must be refused. With 256 entries there is none: the cast to a
    // byte would turn 256 into index 0, which is valid.
    if (count < 256) {
        const Bytes beyond = rig.Ask(Request(0x05, static_cast<std::uint8_t>(count))).at(0);
        QCOMPARE(int(StatusOf(beyond)), int(SIM_STATUS_BAD_INDEX));
    }
}

void TestSimFaults::valueOutOfRange()
{
    CSimFirmwareRig rig;
    // Values that no control of the window can show: -30.0 dB and illumination 150.
    QVERIFY(rig.firmware.SetParameterValue(2, static_cast<std::uint16_t>(-300)));
    QVERIFY(rig.firmware.SetParameterValue(6, 150));
    // The default table has indexes 0 to 11, so 12 is refused.
    QVERIFY(!rig.firmware.SetParameterValue(12, 1));
    // Offset 4 counts from the start of the whole report, where the descriptor begins with the
    // value. -300 as 16 bits is 65536 - 300 = 65236, or 0xFED4.
    QCOMPARE(WordAt(rig.Ask(Request(0x04, 2)).at(0), 4), std::uint16_t(0xFED4));
    QCOMPARE(DataOf(rig.Ask(Request(0x05, 6)).at(0)), Bytes({150, 0}));
    QVERIFY(rig.capture.Take().empty()); // changed silently
}

void TestSimFaults::flood()
{
    sim_display_config_t config = QuietConfig(33);
    CSimFirmware firmware(config);
    CSimCapture capture;
    capture.Attach(firmware);
    sim_faults_t faults;
    // The flood is counted per call of Tick, not per millisecond: two calls with no time passing
    // still give 2 x 150 = 300 reports.
    faults.floodReportsPerTick = 150;
    firmware.SetFaults(faults);
    firmware.Tick(0);
    firmware.Tick(0);
    const std::vector<Bytes> reports = capture.Take();
    QCOMPARE(reports.size(), std::size_t(300));
    for (const Bytes& r : reports) {
        QCOMPARE(int(CommandOf(r)), 0xE0);
        // 33 - 4 = 29 bytes hold nine entries of 3.
        QCOMPARE(int(LengthOf(r)), 27); // as many whole entries as fit in 29 bytes
    }
}

void TestSimFaults::blockLengthBent()
{
    CSimFirmwareRig rig;
    sim_faults_t faults;
    faults.blockLengthDelta = -1;
    rig.firmware.SetFaults(faults);
    // Command 0x1F answers with the block it was sent. The delta shortens the reply by one, from 5
    // bytes to 4, and the status stays 1, so only the length gives the fault away.
    const Bytes reply = rig.Ask(Request(0x1F, 0, {1, 2, 3, 4, 5})).at(0);
    QCOMPARE(int(StatusOf(reply)), 1);
    QCOMPARE(DataOf(reply), Bytes({1, 2, 3, 4}));
}

QTEST_GUILESS_MAIN(TestSimFaults)
#include "tst_simfaults.moc"
