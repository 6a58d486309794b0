// SPDX-License-Identifier: GPL-3.0-or-later
// The protocol handler on a real pipe against the simulated display: requests on the wire,
// the reply rules, the reply queue, and the sorting of event and debug reports.
#include "tests/protocol/ProtocolRig.h"

#include "protocol/AppProtocol.h"
#include "protocol/CParameterList.h"
#include "simulator/SimLayout.h"

#include <QtTest>

#include <chrono>
#include <functional>
#include <thread>

using Command = std::function<bool(CAppDataHandler&)>;
// Registers std::function<bool(CAppDataHandler&)> with Qt's meta-type system, so that a test row
// can hold a call in its QVariant and QFETCH can take it out again.
Q_DECLARE_METATYPE(Command)

namespace {
QByteArray Hex(const char* hex)
{
    return QByteArray::fromHex(hex);
}

// The output report expected on the wire: report ID 0, the application bytes, zeros.
QByteArray WireReport(const QByteArray& applicationBytes, int outputLength)
{
    // The report starts as zeros at its full length, and the bytes are laid over it from index 1,
    // since index 0 is the report ID. The length holds only while 1 + applicationBytes.size() is
    // at most outputLength. The eight bytes of a lamp test just fill a 9-byte report.
    QByteArray report(outputLength, '\0');
    report.replace(1, applicationBytes.size(), applicationBytes);
    return report;
}

// Waits until a marker event has come through, so that every signal emitted before it has
// been delivered too (queued deliveries keep their order).
bool Drain(CProtocolRig& rig, CSignalReceiver& receiver, quint8 markerCode)
{
    rig.Firmware().SendEvent(markerCode, 0);
    // HasEvent searches all events the receiver has kept, so a marker code it already holds ends
    // the wait at once. Use a fresh receiver or another code for a second drain. False means the
    // marker did not come within five seconds.
    return QTest::qWaitFor([&] { return receiver.HasEvent(markerCode); }, 5000);
}

// Must differ from the event codes a test sends itself. EventReports fills a 65-byte report with
// codes from 0x40 up to 0x55, well below this one.
constexpr quint8 MARKER_EVENT = 0x99;
} // namespace

class TestAppDataHandler : public QObject
{
    Q_OBJECT

private slots:
    void RequestsOnTheWire_data();
    void RequestsOnTheWire();
    void RequestsThatDoNotFitAreRefused();
    void ReplyRules_data();
    void ReplyRules();
    void BlockReplyLength();
    void StaleRepliesAreCleared();
    void LateRepliesAnswerNoOtherRequest();
    void WaitOfZero();
    void QueueOverflow_data();
    void QueueOverflow();
    void EventReports_data();
    void EventReports();
    void DebugReportsStayOutOfTheQueue();
    void SecondConnectReceiverDeliversOnce();
    void ShortInputReportsAreIgnored();
    void NothingSentWhenTheDisplayIsGone();
    void NothingSentWithoutAPipe();
};

// Pairs each handler call with the bytes it must put on the wire, then repeats the list for both
// pairs of report lengths. The bytes read command, argument, data length, data, with words low
// byte first: SendCommand50(0x1234) gives 50 00 02 34 12.
void TestAppDataHandler::RequestsOnTheWire_data()
{
    QTest::addColumn<int>("input");
    QTest::addColumn<int>("output");
    QTest::addColumn<Command>("command");
    QTest::addColumn<QByteArray>("expected");

    // The hex text leaves out the report ID in front and the zero padding behind, since WireReport
    // adds both. One text therefore serves both output lengths.
    struct row_t
    {
        const char* name;
        Command command;
        const char* hex;
    };
    // The lambda below captures this array by value. The calls run later, from RequestsOnTheWire,
    // when the locals of this function are gone.
    const quint8 block[5] = {0x10, 0x20, 0x30, 0x40, 0x50};
    const std::vector<row_t> rows = {
        {"ReadSystemInfo", [](CAppDataHandler& h) { return h.ReadSystemInfo(); }, "000000"},
        {"SendCommand30 truncates 0x1FF", [](CAppDataHandler& h) { return h.SendCommand30(0x1FF); },
         "300001ff"},
        {"SendCommand50", [](CAppDataHandler& h) { return h.SendCommand50(0x1234); }, "5000023412"},
        {"SendCommand51", [](CAppDataHandler& h) { return h.SendCommand51(0x0102); }, "5100020201"},
        {"SendCommand52 truncates to 16 bits",
         [](CAppDataHandler& h) { return h.SendCommand52(0x12345); }, "5200024523"},
        {"SendCommand60", [](CAppDataHandler& h) { return h.SendCommand60(7); }, "60000107"},
        {"SendCommand61", [](CAppDataHandler& h) { return h.SendCommand61(0x80); }, "61000180"},
        {"SendCommand62", [](CAppDataHandler& h) { return h.SendCommand62(0); }, "62000100"},
        {"SendCommand63", [](CAppDataHandler& h) { return h.SendCommand63(-2); }, "630002feff"},
        {"SendCommand64 with flag", [](CAppDataHandler& h) { return h.SendCommand64(0x123, true); },
         "6400022381"},
        {"SendCommand64 without flag",
         [](CAppDataHandler& h) { return h.SendCommand64(0x123, false); }, "6400022301"},
        {"SendCommand64 keeps a set bit 15",
         [](CAppDataHandler& h) { return h.SendCommand64(0x8123, false); }, "6400022381"},
        {"SendCommandB0", [](CAppDataHandler& h) { return h.SendCommandB0(1); }, "b0000101"},
        {"SendCommandB1", [](CAppDataHandler& h) { return h.SendCommandB1(2); }, "b1000102"},
        {"SendCommandB2", [](CAppDataHandler& h) { return h.SendCommandB2(3); }, "b2000103"},
        {"SendCommandB3", [](CAppDataHandler& h) { return h.SendCommandB3(0xFE); }, "b30001fe"},
        {"SendCommandB4 word and byte",
         [](CAppDataHandler& h) { return h.SendCommandB4(0x102, 7); }, "b40003020107"},
        {"SendCommandB5", [](CAppDataHandler& h) { return h.SendCommandB5(0xBEEF); }, "b50002efbe"},
        {"LampTest on", [](CAppDataHandler& h) { return h.LampTest(1); }, "b600053034584c01"},
        {"LampTest off carries the same key", [](CAppDataHandler& h) { return h.LampTest(0); },
         "b600053034584c00"},
        {"SendCommandB7", [](CAppDataHandler& h) { return h.SendCommandB7(0x0A0B); }, "b700020b0a"},
        {"SendCommandB8 as the debug panel sends it",
         [](CAppDataHandler& h) { return h.SendCommandB8(0); }, "b8000100"},
        {"SendCommandB9", [](CAppDataHandler& h) { return h.SendCommandB9(1); }, "b900020100"},
        {"SendByteCommand with an argument",
         [](CAppDataHandler& h) { return h.SendByteCommand(0x30, 0x41, 0x09); }, "30090141"},
        {"SendWordCommand with an argument",
         [](CAppDataHandler& h) { return h.SendWordCommand(0x50, 0x4142, 0x0A); }, "500a024241"},
        {"TransferBlock of five bytes",
         [block](CAppDataHandler& h) {
             // The simulated display sends the block back, so the fifth data byte of the reply
             // must be the last byte sent, 0x50.
             CAppReplyReport reply;
             return h.TransferBlock(block, 5, reply) && reply.GetByte(4) == 0x50;
         },
         "1f00051020304050"},
        {"TransferBlock of no bytes",
         [](CAppDataHandler& h) {
             // A null pointer is accepted together with a length of 0: the request goes out with
             // its header alone.
             CAppReplyReport reply;
             return h.TransferBlock(nullptr, 0, reply);
         },
         "1f0000"},
        {"ReadParameterList asks position 12 last",
         [](CAppDataHandler& h) {
             // The list is read by one request per position. Positions 0 to 11 fill the twelve
             // records, and the request for position 12 finds the end. Only this last request is
             // compared with the hex text.
             CParameterList list;
             return h.ReadParameterList(list) && list.Count() == 12;
         },
         "040c00"},
        {"ReadParameter",
         [](CAppDataHandler& h) {
             // The parameter calls need a list that was read before. Its requests go out first, so
             // the last report on the wire is still the one of the call under test.
             CParameterList list;
             quint16 value = 0;
             return h.ReadParameterList(list) && h.ReadParameter(list, 3, value) && value == 1000;
         },
         "050300"},
        {"WriteParameter of -70 to a 16-bit record",
         [](CAppDataHandler& h) {
             // -70 is 0xFFBA as a 16-bit number, sent low byte first as ba ff behind a data length
             // of 2.
             CParameterList list;
             return h.ReadParameterList(list) && h.WriteParameter(list, 2, -70);
         },
         "060202baff"},
        {"WriteParameter of 0xAA to an 8-bit record",
         [](CAppDataHandler& h) {
             // The record's width sets the data length to 1. The 00 after aa lies outside that
             // length and checks that no second byte of the value was written there.
             CParameterList list;
             return h.ReadParameterList(list) && h.WriteParameter(list, 0, 0xAA);
         },
         "060001aa00"},
    };
    // The casts to int matter: Qt Test checks each value against the type of its column and aborts
    // on a quint16 in an int column.
    for (const report_lengths_t& lengths : REPORT_LENGTHS) {
        for (const row_t& row : rows) {
            QTest::addRow("%s, %s", row.name, lengths.name)
                << int(lengths.input) << int(lengths.output) << row.command << Hex(row.hex);
        }
    }
}

// Runs one call on a fresh rig and compares the whole last report, report ID and padding included,
// so a stray byte behind the data fails too. For calls that send several requests, the count of
// rejected reports also covers the earlier ones.
void TestAppDataHandler::RequestsOnTheWire()
{
    QFETCH(int, input);
    QFETCH(int, output);
    QFETCH(Command, command);
    QFETCH(QByteArray, expected);

    CProtocolRig rig(static_cast<quint16>(input), static_cast<quint16>(output));
    QVERIFY(rig.Ready());
    QVERIFY(command(rig.handler));
    QCOMPARE(rig.LastRequest(), WireReport(expected, output));
    QCOMPARE(rig.Firmware().RejectedCount(), size_t(0));
}

// A request whose data does not fit the output report is refused before anything is written.
void TestAppDataHandler::RequestsThatDoNotFitAreRefused()
{
    // Of the 8 bytes, one is the report ID and three are the header.
    CProtocolRig rig(65, 8); // four data bytes per request
    QVERIFY(rig.Ready());
    CAppReplyReport reply;
    const QByteArray bytes(300, 'x');
    // The lamp test carries five data bytes, a four-byte key and the on/off byte, so it is one
    // byte too long here.
    QVERIFY(!rig.handler.LampTest(1));
    QVERIFY(!rig.handler.TransferBlock(bytes.constData(), 5, reply));
    QVERIFY(!rig.handler.SendData(bytes.constData(), 5, 200));
    // A negative length is refused like one that is too large.
    QVERIFY(!rig.handler.TransferBlock(bytes.constData(), -1, reply));
    // Has to stand before the accepted calls below, which raise the count. Zero shows that the
    // four refusals sent nothing, not even a cut report.
    QCOMPARE(rig.Firmware().ReceivedCount(), size_t(0));
    QVERIFY(rig.handler.TransferBlock(bytes.constData(), 4, reply));
    QVERIFY(rig.handler.SendData(bytes.constData(), 4, 200));
    // Only the data area is filled: command, argument and length stay 0.
    QCOMPARE(rig.LastRequest(), QByteArray("\0\0\0\0xxxx", 8));

    // A block must also fit the 8-bit length byte, however large the report.
    CProtocolRig wide(65, 300);
    QVERIFY(wide.Ready());
    // The 300-byte report has room for 296 data bytes, so 256 would fit the report; the refusal
    // comes from the length byte, which ends at 255.
    QVERIFY(!wide.handler.TransferBlock(bytes.constData(), 256, reply));
    QCOMPARE(wide.Firmware().ReceivedCount(), size_t(0));
    // SendData leaves the length byte at 0, so the 8-bit limit does not apply and the data area
    // can be filled to its end: 300 - 4 = 296 bytes.
    QVERIFY(wide.handler.SendData(bytes.constData(), 296, 200));
    QCOMPARE(wide.LastRequest().mid(4), bytes.left(296));
}

// The fault is a plain C string in these rows; Qt Test turns it into the QString that the column
// holds.
void TestAppDataHandler::ReplyRules_data()
{
    QTest::addColumn<int>("input");
    QTest::addColumn<QString>("fault");
    for (const report_lengths_t& lengths : REPORT_LENGTHS) {
        for (const char* fault : {"wrong echo", "wrong status", "no reply"}) {
            QTest::addRow("%s, %s", fault, lengths.name) << int(lengths.input) << fault;
        }
    }
}

// A reply must echo the command and carry status 1; an unanswered request fails after its
// wait. Each failing reply is consumed.
void TestAppDataHandler::ReplyRules()
{
    QFETCH(int, input);
    QFETCH(QString, fault);
    CProtocolRig rig(static_cast<quint16>(input), 9);
    QVERIFY(rig.Ready());
    sim_faults_t faults;
    // Just one of the three flags below is true per row, and the fault touches only this command,
    // so a failure has a single cause.
    faults.faultCommand = CMD_30;
    faults.wrongEcho = fault == "wrong echo";
    faults.wrongStatus = fault == "wrong status";
    faults.noReply = fault == "no reply";
    rig.Firmware().SetFaults(faults);

    QVERIFY(!rig.handler.SendCommand30(1));
    QVERIFY(rig.handler.SendCommand60(1)); // other commands still pass
    CAppReplyReport leftover;
    // With a wait of 0 this asks only whether something is still queued.
    QVERIFY(!rig.handler.ReadReply(leftover, 0));
    // Default faults switch the simulated failure off. The same command then passes, so a failed
    // request leaves nothing behind that blocks the next one.
    rig.Firmware().SetFaults(sim_faults_t());
    QVERIFY(rig.handler.SendCommand30(1));
}

// The block reply must carry exactly as many data bytes as were sent; the reply reaches the
// caller either way.
void TestAppDataHandler::BlockReplyLength()
{
    CProtocolRig rig(65, 65);
    QVERIFY(rig.Ready());
    const quint8 block[5] = {1, 2, 3, 4, 5};
    for (int delta : {-1, 1}) {
        sim_faults_t faults;
        faults.blockLengthDelta = delta;
        rig.Firmware().SetFaults(faults);
        CAppReplyReport reply;
        QVERIFY(!rig.handler.TransferBlock(block, 5, reply));
        QCOMPARE(reply.GetCommand(), CMD_BLOCK);
        QCOMPARE(reply.GetStatus(), APP_STATUS_OK);
        QCOMPARE(int(reply.GetDataLength()), 5 + delta);
    }

    // Regression: a reply whose length byte claims the block's 30 bytes in a report with room
    // for 20 was taken as the block.
    CProtocolRig narrow(24, 65);
    QVERIFY(narrow.Ready());
    const QByteArray bytes(30, 'b');
    narrow.Answer(CMD_BLOCK, narrow.InputReport(CMD_BLOCK, APP_STATUS_OK, 30, bytes));
    CAppReplyReport reply;
    QVERIFY(!narrow.handler.TransferBlock(bytes.constData(), 30, reply));
    QCOMPARE(int(reply.GetDataLength()), 30);
    QCOMPARE(reply.GetMaxDataLength(), 20);
}

// Replies that arrived before a request are stale: the request takes only its own.
void TestAppDataHandler::StaleRepliesAreCleared()
{
    CProtocolRig rig(65, 65);
    QVERIFY(rig.Ready());
    CSignalReceiver receiver;
    receiver.ConnectTo(rig.handler);
    // Both replies have the command, status and length that the block request below expects, so no
    // reply rule could sort them out; only clearing the queue before sending does.
    rig.Firmware().SendReply(CMD_BLOCK, SIM_STATUS_OK, {9, 9, 9});
    rig.Firmware().SendReply(CMD_BLOCK, SIM_STATUS_OK, {8, 8, 8});
    // Waits until both replies are queued. Without this they could arrive after the request had
    // cleared the queue and be taken for its answer.
    QTRY_COMPARE(receiver.dataAvailable, (QList<bool>{true, true}));

    const quint8 block[3] = {1, 2, 3};
    CAppReplyReport reply;
    QVERIFY(rig.handler.TransferBlock(block, 3, reply));
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(reply.GetData()), 3), Hex("010203"));

    // Stale replies cannot stand in for a reply that never comes.
    rig.Firmware().SendReply(CMD_30, SIM_STATUS_OK, {});
    // Four signals so far: the two stale block replies, the block request's own reply and this
    // one. A reply that a waiting request takes is signalled as well.
    QTRY_COMPARE(receiver.dataAvailable.size(), 4);
    sim_faults_t faults;
    faults.faultCommand = CMD_30;
    faults.noReply = true;
    rig.Firmware().SetFaults(faults);
    QVERIFY(!rig.handler.SendCommand30(1));
}

// Regression: a reply that came after its request had timed out, and after the next request
// had emptied the queue, was taken as that next request's answer when the command codes
// matched: a read returned (and cached) another parameter's value, a refused write succeeded.
void TestAppDataHandler::LateRepliesAnswerNoOtherRequest()
{
    CProtocolRig rig(65, 65);
    QVERIFY(rig.Ready());
    CParameterList list;
    QVERIFY(rig.handler.ReadParameterList(list));
    std::uint16_t displayValue = 0;
    QVERIFY(rig.Firmware().ParameterValue(PARAM_GREEN_RED_THRESHOLD, displayValue));

    // The display's clock runs in real time. The late reply goes out 300 ms after its request
    // gave up, once the next request has emptied the queue; that request's own reply takes
    // 600 ms, so it can only come after the late one.
    constexpr quint32 LATE_MS = CAppDataHandler::REPLY_TIMEOUT_MS + 300;
    constexpr quint32 SLOW_MS = 600;
    rig.Firmware().Start();
    auto delay = [&rig](quint8 command, int argument, quint32 ms, bool refuse) {
        sim_faults_t faults;
        faults.faultCommand = command;
        faults.faultArgument = argument;
        faults.replyDelayMs = ms;
        faults.wrongStatus = refuse;
        rig.Firmware().SetFaults(faults);
    };
    CAppReplyReport leftover;

    delay(CMD_GET_PARAMETER, PARAM_MIC_CORRECTION, LATE_MS, false);
    quint16 value = 0;
    QVERIFY(!rig.handler.ReadParameter(list, PARAM_MIC_CORRECTION, value));
    delay(CMD_GET_PARAMETER, PARAM_GREEN_RED_THRESHOLD, SLOW_MS, false);
    QVERIFY(rig.handler.ReadParameter(list, PARAM_GREEN_RED_THRESHOLD, value));
    QCOMPARE(value, displayValue);
    QCOMPARE(list.At(PARAM_GREEN_RED_THRESHOLD)->value, displayValue);
    QVERIFY(!rig.handler.ReadReply(leftover, 0));

    delay(CMD_SET_PARAMETER, PARAM_ILLUM_NUMBERS, LATE_MS, false);
    QVERIFY(!rig.handler.WriteParameter(list, PARAM_ILLUM_NUMBERS, 50));
    delay(CMD_SET_PARAMETER, PARAM_ILLUM_BAR, SLOW_MS, true);
    QVERIFY(!rig.handler.WriteParameter(list, PARAM_ILLUM_BAR, 40));
    QVERIFY(!rig.handler.ReadReply(leftover, 0));

    // Nothing is owed any more: the next request takes its own reply.
    rig.Firmware().SetFaults(sim_faults_t());
    QVERIFY(rig.handler.WriteParameter(list, PARAM_ILLUM_BAR, 40));
    QVERIFY(!rig.handler.ReadReply(leftover, 0));
    rig.Firmware().Stop();
}

// A wait of 0 takes only a reply that is already queued; a late reply stays queued until
// the next request clears it.
void TestAppDataHandler::WaitOfZero()
{
    CProtocolRig rig(65, 65);
    QVERIFY(rig.Ready());
    CSignalReceiver receiver;
    receiver.ConnectTo(rig.handler);
    sim_faults_t faults;
    faults.faultCommand = CMD_30;
    faults.replyDelayMs = 40;
    rig.Firmware().SetFaults(faults);

    // Built by hand because Transfer lets the test choose the wait. The pipe allocates the report,
    // which gives it the output length of the display, and the result of PutByte becomes the data
    // length.
    CAppSendReport request;
    rig.pipe.AllocOutputReport(&request);
    request.SetCommand(CMD_30);
    request.SetDataLength(static_cast<quint8>(request.PutByte(0, 5)));
    CAppReplyReport reply;
    QVERIFY(!rig.handler.Transfer(request, reply, 0));

    // The simulated display holds its reply back until its clock is moved on, so the test decides
    // when the reply is late and does not depend on real time.
    rig.Firmware().Tick(40); // the display answers late
    QTRY_COMPARE(receiver.dataAvailable.size(), 1);
    QVERIFY(rig.handler.ReadReply(reply, 0));
    QCOMPARE(reply.GetCommand(), CMD_30);
    // The read above took the reply out of the queue, so a second read finds nothing.
    QVERIFY(!rig.handler.ReadReply(reply, 0));

    rig.Firmware().Tick(40);
    QVERIFY(!rig.handler.Transfer(request, reply, 0)); // the answer to this one is late again
    rig.Firmware().Tick(40);
    QTRY_COMPARE(receiver.dataAvailable.size(), 2);
    rig.Firmware().SetFaults(sim_faults_t());
    QVERIFY(rig.handler.SendCommand60(0)); // clears the late reply, takes its own
    QVERIFY(!rig.handler.ReadReply(reply, 0));
    // Two late replies and the one to SendCommand60. The late reply that was cleared had been
    // signalled when it arrived.
    QTRY_COMPARE(receiver.dataAvailable.size(), 3);
}

void TestAppDataHandler::QueueOverflow_data()
{
    QTest::addColumn<bool>("dropWhenFull");
    QTest::addColumn<int>("first");
    QTest::newRow("drop when full keeps replies 1 to 100") << true << 1;
    QTest::newRow("overwrite keeps replies 2 to 101") << false << 2;
}

// Sends one reply more than the queue's 100 places, each carrying its own number as data, so that
// reading them back shows which one was lost.
void TestAppDataHandler::QueueOverflow()
{
    QFETCH(bool, dropWhenFull);
    QFETCH(int, first);
    CProtocolRig rig(24, 9);
    QVERIFY(rig.Ready());
    CSignalReceiver receiver;
    receiver.ConnectTo(rig.handler, dropWhenFull);
    for (int i = 1; i <= 101; ++i) {
        rig.Firmware().SendReply(CMD_30, SIM_STATUS_OK, {static_cast<std::uint8_t>(i)});
    }
    QTRY_COMPARE(receiver.dataAvailable.size(), 101);
    // The signal's flag is true for replies 1 to 100 and false for reply 101, in both modes. When
    // overwriting, false therefore means that an older reply was lost, while the new one is
    // queued.
    QCOMPARE(receiver.dataAvailable.count(true), 100);
    QCOMPARE(receiver.dataAvailable.last(), false);

    CAppReplyReport reply;
    // Expects 1 to 100 when dropping and 2 to 101 when overwriting, oldest first, with no gap.
    for (int expected = first; expected < first + 100; ++expected) {
        QVERIFY(rig.handler.ReadReply(reply, 0));
        QCOMPARE(int(reply.GetByte(0)), expected);
    }
    QVERIFY(!rig.handler.ReadReply(reply, 0));
    // Emptied, the queue is usable again at once.
    QVERIFY(rig.handler.SendCommand30(1));
    QTRY_COMPARE(receiver.dataAvailable.size(), 102);
    QCOMPARE(receiver.dataAvailable.last(), true);
}

// An entry takes three bytes behind the four bytes of report ID and header, so the count is
// min(lengthByte, input - 4) / 3, rounded down. Length 255 in a 20-byte report gives min(255, 16)
// / 3 = 5; length 3 in a 6-byte report gives min(3, 2) / 3 = 0.
void TestAppDataHandler::EventReports_data()
{
    QTest::addColumn<int>("input");
    QTest::addColumn<int>("lengthByte");
    QTest::addColumn<int>("entries");
    QTest::newRow("length 0: none") << 65 << 0 << 0;
    QTest::newRow("length 2: none") << 65 << 2 << 0;
    QTest::newRow("length 3: one") << 65 << 3 << 1;
    QTest::newRow("length 4: one") << 65 << 4 << 1;
    QTest::newRow("length 5: one") << 65 << 5 << 1;
    QTest::newRow("length 7: two") << 65 << 7 << 2;
    QTest::newRow("full 65-byte report: twenty") << 65 << 61 << 20;
    QTest::newRow("length 255 in a 65-byte report: twenty") << 65 << 255 << 20;
    QTest::newRow("length 255 in a 20-byte report: five") << 20 << 255 << 5;
    QTest::newRow("length 16 in a 20-byte report: five") << 20 << 16 << 5;
    QTest::newRow("length 3 in a 6-byte report: none") << 6 << 3 << 0;
}

// Each whole entry inside both the length byte and the report becomes one signal, in order;
// nothing is read past the report, and the reply queue is not touched.
void TestAppDataHandler::EventReports()
{
    QFETCH(int, input);
    QFETCH(int, lengthByte);
    QFETCH(int, entries);
    CProtocolRig rig(static_cast<quint16>(input), 9);
    QVERIFY(rig.Ready());
    CSignalReceiver receiver;
    receiver.ConnectTo(rig.handler);

    // Makes more bytes than the report can hold; InputReport cuts the rest. The area behind the
    // length byte is thus filled as well, and an entry read from there would show up as an extra
    // event.
    QByteArray data;
    for (int i = 0; i < input; ++i) {
        data.append(char(i % 3 == 0 ? 0x40 + i / 3 : i)); // code, then the value's bytes
    }
    rig.Firmware().SendInputReport(rig.InputReport(CMD_ASYNC_EVENTS, 0, quint8(lengthByte), data));
    // Seven bytes are the least that hold an entry: four for report ID and header, three for the
    // code and its 16-bit value.
    if (input >= 7) {
        QVERIFY(Drain(rig, receiver, MARKER_EVENT));
        // Deliveries keep their order, so the marker is the last event and the list is left with
        // those of the report under test.
        receiver.events.removeLast();
    } else {
        // Too small for a marker entry: wait for a reply behind the report instead.
        rig.Firmware().SendReply(CMD_30, SIM_STATUS_OK, {});
        QTRY_COMPARE(receiver.dataAvailable.size(), 1);
        CAppReplyReport reply;
        QVERIFY(rig.handler.ReadReply(reply, 0));
    }
    QCOMPARE(receiver.events.size(), entries);
    for (int i = 0; i < entries; ++i) {
        QCOMPARE(int(receiver.events[i].code), 0x40 + i);
        // The value is stored low byte first: entry 1 has the bytes 0x41, 4, 5, which gives code
        // 0x41 and value 4 + 5 * 256 = 1284.
        QCOMPARE(int(receiver.events[i].value), (3 * i + 1) | ((3 * i + 2) << 8));
    }
    QVERIFY(receiver.allOnOwnThread);
    CAppReplyReport reply;
    QVERIFY(!rig.handler.ReadReply(reply, 0));
}

// A debug report neither enters the queue nor wakes a request that waits.
void TestAppDataHandler::DebugReportsStayOutOfTheQueue()
{
    // The display is told not to answer the command, so within the wait of the request only the
    // debug report arrives. If it counted as a reply or ended the wait with success, Transfer
    // would return true.
    CProtocolRig rig(65, 65);
    QVERIFY(rig.Ready());
    CSignalReceiver receiver;
    receiver.ConnectTo(rig.handler);
    sim_faults_t faults;
    faults.faultCommand = CMD_30;
    faults.noReply = true;
    rig.Firmware().SetFaults(faults);

    // Sent while the request below waits for its reply.
    CSimFirmware& firmware = rig.Firmware();
    // Transfer blocks the test's own thread, so a second thread has to send the report. The 50 ms
    // pause places it inside the 400 ms wait.
    std::thread sender([&firmware] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        firmware.SendDebugReport({0xDE, 0xAD});
    });
    CAppSendReport request;
    rig.pipe.AllocOutputReport(&request);
    request.SetCommand(CMD_30);
    request.SetDataLength(static_cast<quint8>(request.PutByte(0, 5)));
    CAppReplyReport reply;
    QVERIFY(!rig.handler.Transfer(request, reply, 400));
    sender.join();

    QTRY_COMPARE(receiver.debugReports.size(), 1);
    const CAppReplyReport& debug = receiver.debugReports.first();
    QCOMPARE(debug.GetCommand(), CMD_DEBUG);
    // The debug report is handed over at the full input length, not cut to its two data bytes.
    QCOMPARE(debug.GetBufferSize(), quint16(65));
    // Words are read low byte first, so DE AD becomes 0xADDE.
    QCOMPARE(debug.GetWord(0), quint16(0xADDE));
    QVERIFY(receiver.dataAvailable.isEmpty());
    QVERIFY(!rig.handler.ReadReply(reply, 0));
}

// Connecting twice (as every connection attempt of the window does) never doubles a delivery.
void TestAppDataHandler::SecondConnectReceiverDeliversOnce()
{
    CProtocolRig rig(65, 65);
    QVERIFY(rig.Ready());
    CSignalReceiver receiver;
    receiver.ConnectTo(rig.handler);
    receiver.ConnectTo(rig.handler);
    // One report of each of the three kinds, so a doubled connection of any signal shows in its
    // own list.
    rig.Firmware().SendEvent(EV_HEARTBEAT, 0);
    rig.Firmware().SendDebugReport({1});
    rig.Firmware().SendReply(CMD_30, SIM_STATUS_OK, {});
    QVERIFY(Drain(rig, receiver, MARKER_EVENT));
    // The heartbeat and the marker, once each; a doubled event connection would deliver more.
    QCOMPARE(receiver.events.size(), 2);
    QCOMPARE(int(receiver.events[0].code), int(EV_HEARTBEAT));
    QCOMPARE(receiver.debugReports.size(), 1);
    QCOMPARE(receiver.dataAvailable, QList<bool>{true});
    QVERIFY(receiver.allOnOwnThread);
    for (CAppDataHandler* sender : receiver.senders) {
        QCOMPARE(sender, &rig.handler);
    }

    // A new receiver takes over; the old one hears nothing more.
    CSignalReceiver next;
    next.ConnectTo(rig.handler);
    // The same marker code works again because this receiver starts with an empty event list.
    QVERIFY(Drain(rig, next, MARKER_EVENT));
    QCOMPARE(receiver.events.size(), 2);
}

// A report too short for the header carries no command and is not taken for a reply.
void TestAppDataHandler::ShortInputReportsAreIgnored()
{
    // Feeds the handler directly, with no pipe. Reports passed to OnReportReceived start with the
    // command byte, without a report ID, so the header is three bytes long. Two bytes are refused
    // even though both look like a good reply, and three bytes are queued as a reply without data.
    CUsbHidReport tiny(2);
    tiny[0] = CMD_SYSTEM_INFO;
    tiny[1] = APP_STATUS_OK;
    CAppDataHandler handler;
    CSignalReceiver receiver;
    receiver.ConnectTo(handler);
    QVERIFY(!handler.OnReportReceived(tiny));
    CUsbHidReport headerOnly(3);
    headerOnly[0] = CMD_30;
    QVERIFY(handler.OnReportReceived(headerOnly));
    CAppReplyReport reply;
    QVERIFY(handler.ReadReply(reply, 0));
    QCOMPARE(reply.GetCommand(), CMD_30);
    QVERIFY(!handler.ReadReply(reply, 0));
}

void TestAppDataHandler::NothingSentWhenTheDisplayIsGone()
{
    CProtocolRig rig(65, 65);
    QVERIFY(rig.Ready());
    CParameterList list;
    // Read while the display is still there, so that WriteParameter below has a filled list and
    // fails because of the display, not because of an empty list.
    QVERIFY(rig.handler.ReadParameterList(list));
    QCOMPARE(list.Count(), 12);
    // Reading the list has already sent requests, so the check at the end compares with this count
    // and not with 0.
    const size_t before = rig.Firmware().ReceivedCount();
    rig.display.Detach();

    QVERIFY(!rig.handler.SendCommand30(1));
    QVERIFY(!rig.handler.ReadSystemInfo());
    QVERIFY(!rig.handler.WriteParameter(list, 1, 2));
    QVERIFY(!rig.handler.ReadParameterList(list));
    QCOMPARE(list.Count(), 0); // emptied first
    QCOMPARE(rig.Firmware().ReceivedCount(), before);
}

// Without a pipe each of these calls must return false at once or after its wait, and must not
// touch the missing pipe.
void TestAppDataHandler::NothingSentWithoutAPipe()
{
    CAppDataHandler handler;
    CParameterList list;
    CAppSendReport request;
    // Allocated by hand, since there is no pipe to supply the report length.
    request.Allocate(65);
    CAppReplyReport reply;
    quint16 value = 0;
    QVERIFY(!handler.SendCommand30(1));
    QVERIFY(!handler.LampTest(1));
    QVERIFY(!handler.ReadSystemInfo());
    QVERIFY(!handler.ReadParameter(list, 0, value));
    QVERIFY(!handler.Transfer(request, reply, 0));
    QVERIFY(!handler.SendReport(request, 200));
    QVERIFY(!handler.SendData("x", 1, 200));
}

// Runs the tests under a QCoreApplication: queued signals and the QTRY macros need an event loop,
// but no window system is needed.
QTEST_GUILESS_MAIN(TestAppDataHandler)
#include "tst_appdatahandler.moc"
