// SPDX-License-Identifier: GPL-3.0-or-later
// The pipe: its reader thread and its transfers, against the virtual host.
#include "tests/usbhid/VirtualDisplay.h"

#include "platform/PlatformTestHooks.h"
#include "usbhid/CUsbHidPipe.h"
#include "usbhid/CUsbHidPipeDataHandler.h"
#include "usbhid/CUsbHidReport.h"

#include <QtTest>

#include <mutex>
#include <thread>

namespace {

// Every Open() in these tests uses this path, so an attached interface has to be reachable under
// it.
const char* const PATH = "virtual/lx40/0";

using Bytes = std::vector<BYTE>;

// Keeps a copy of every report it receives, with the thread it arrived on.
class CRecordingHandler : public CUsbHidPipeDataHandler
{
public:
    // Runs on the pipe's reader thread while the test thread polls Count(), so both sides take the
    // mutex.
    bool OnReportReceived(CUsbHidReport& report) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        // The copy starts at the report id byte, so in Reports()[n] index 0 is the id and index 1
        // the first payload byte.
        reports.emplace_back(report.GetBuffer(), report.GetBuffer() + report.GetBufferSize());
        if (QThread::currentThread() != creator)
            onOtherThread++;
        return true;
    }
    int Count() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return int(reports.size());
    }
    // Returns a copy, so a test can index the reports after the lock is released while deliveries
    // go on.
    std::vector<Bytes> Reports() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return reports;
    }
    int OnOtherThread() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return onOtherThread;
    }

private:
    mutable std::mutex mutex;
    std::vector<Bytes> reports;
    // Taken at construction, so a handler has to be created on the test thread for onOtherThread
    // to count reader thread deliveries.
    QThread* const creator = QThread::currentThread();
    int onOtherThread = 0;
};

// Builds a full-length report that shows truncation or mix-ups: the last byte is the complement of
// the sequence number. InputReport(1, 7) has 0x07 in byte 1 and 0xF8 in its last byte.
Bytes InputReport(BYTE id, BYTE sequence)
{
    Bytes report(CVirtualDisplay::INPUT_LENGTH, 0);
    report[0] = id;
    report[1] = sequence;
    report[CVirtualDisplay::INPUT_LENGTH - 1] = static_cast<BYTE>(~sequence);
    return report;
}

// Records the output reports that reach the device.
struct output_log_t
{
    // The handler keeps a plain pointer to this log, so the log has to outlive every write that
    // can still reach the interface.
    void Attach(const std::shared_ptr<CVirtualHidInterface>& hidInterface)
    {
        hidInterface->SetOutputHandler([this](const Bytes& report) {
            std::lock_guard<std::mutex> lock(mutex);
            reports.push_back(report);
        });
    }
    std::vector<Bytes> Reports()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return reports;
    }
    std::mutex mutex;
    std::vector<Bytes> reports;
};

} // namespace

class TestUsbHidPipe : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void startRules();
    void stopWithoutStart();
    void linkEndsOnEitherSide();
    void deliveryInOrder();
    void zeroByteReportNotDelivered();
    void unplugWhileRunning();
    void closeEndsPendingRead();
    void writeReport_data();
    void writeReport();
    void writeEndedByUnplug();
    void writeReportBlocking();
    void undersizedReportsRefused();
    void readReport_data();
    void readReport();
    void featureReports();
    void featureReportsRefused();
    void reportSizing();

private:
    std::unique_ptr<CVirtualDisplay> display;
    // The interface that pushes and faults act on. A test that plugs the device in again must
    // store the new one here.
    std::shared_ptr<CVirtualHidInterface> hidInterface;
    std::unique_ptr<CUsbHidPipe> pipe;
    // Receivers outlive the pipe's run: the fixture deletes the pipe (which stops it) first.
    std::unique_ptr<CRecordingHandler> first;
    std::unique_ptr<CRecordingHandler> second;
    // Sampled before the pipe exists; once the pipe is deleted the count must be back at this
    // value.
    int handlesBefore = 0;
};

// Qt Test calls this before each test function and each data row, so no fault flag or open channel
// carries over. The interface has to be attached before Open() can find it.
void TestUsbHidPipe::init()
{
    display = std::make_unique<CVirtualDisplay>();
    hidInterface = display->Attach();
    handlesBefore = TestHooks::OpenHandleCount();
    pipe = std::make_unique<CUsbHidPipe>();
    first = std::make_unique<CRecordingHandler>();
    second = std::make_unique<CRecordingHandler>();
    QCOMPARE(pipe->Open(PATH, CVirtualDisplay::DevInfoOf(hidInterface)), USBHID_OK);
}

// Deleting the pipe comes first, as its thread may still be calling a receiver. The handle count
// is compared before the interface and the display go, so that their release cannot affect it.
void TestUsbHidPipe::cleanup()
{
    pipe.reset();
    first.reset();
    second.reset();
    QCOMPARE(TestHooks::OpenHandleCount(), handlesBefore);
    hidInterface.reset();
    display.reset();
}

void TestUsbHidPipe::startRules()
{
    // These references hide the members of the same name, hence the explicit this.
    CRecordingHandler& first = *this->first;
    CRecordingHandler& second = *this->second;
    const int openHandles = TestHooks::OpenHandleCount();

    // A start without a receiver is refused and leaves no stop event behind, which the unchanged
    // handle count shows.
    QVERIFY(!pipe->Start(nullptr));
    QVERIFY(!pipe->IsRunning());
    QCOMPARE(TestHooks::OpenHandleCount(), openHandles);

    // StartPipe() starts the pipe set here; the handler without a pipe at the end of this test
    // cannot start anything.
    first.SetPipe(pipe.get());
    QVERIFY(first.StartPipe());
    QVERIFY(pipe->IsRunning());
    QCOMPARE(TestHooks::OpenHandleCount(), openHandles + 1); // the stop event
    // A second start is refused during a run and must not replace the receiver: the next report
    // still goes to first.
    QVERIFY(!pipe->Start(&second));

    hidInterface->PushInput(InputReport(1, 1));
    // Delivery happens on the reader thread, so the count is polled rather than compared once.
    QTRY_COMPARE(first.Count(), 1);
    QCOMPARE(second.Count(), 0);

    // Stopping ends the run, unlinks the receiver from the pipe and gives back the stop event. The
    // second Stop() below finds nothing to do.
    pipe->Stop();
    QVERIFY(!pipe->IsRunning());
    QCOMPARE(first.GetPipe(), nullptr);
    QCOMPARE(TestHooks::OpenHandleCount(), openHandles);
    pipe->Stop();
    QCOMPARE(TestHooks::OpenHandleCount(), openHandles);

    // A new run of the same thread, for another receiver.
    QVERIFY(pipe->Start(&second));
    hidInterface->PushInput(InputReport(1, 2));
    QTRY_COMPARE(second.Count(), 1);
    QCOMPARE(second.Reports().front()[1], BYTE(2));
    // The former receiver gets nothing from the new run.
    QCOMPARE(first.Count(), 1);

    CRecordingHandler unattached;
    QVERIFY(!unattached.StartPipe());
}

// Stop() on a pipe that never ran leaves the handler's link alone, unlike a stop that ends a run,
// and does not close the channel.
void TestUsbHidPipe::stopWithoutStart()
{
    CRecordingHandler& handler = *first;
    handler.SetPipe(pipe.get());
    const int openHandles = TestHooks::OpenHandleCount();
    pipe->Stop();
    QCOMPARE(handler.GetPipe(), pipe.get());
    QVERIFY(!pipe->IsRunning());
    QCOMPARE(TestHooks::OpenHandleCount(), openHandles);
    QVERIFY(pipe->IsOpen());
}

// Regression: stopping a pipe cut the link of its receiver to the pipe it had moved to, and a
// pipe deleted while a receiver borrowed it left the receiver pointing at it.
void TestUsbHidPipe::linkEndsOnEitherSide()
{
    CRecordingHandler& handler = *first;
    handler.SetPipe(pipe.get());
    QVERIFY(handler.StartPipe());
    CUsbHidPipe other;
    handler.SetPipe(&other);
    pipe->Stop();
    QCOMPARE(handler.GetPipe(), &other);

    {
        CUsbHidPipe gone;
        second->SetPipe(&gone);
        QCOMPARE(second->GetPipe(), &gone);
    }
    QCOMPARE(second->GetPipe(), nullptr);

    // Lent to one receiver at a time: the next borrower takes it from the one before.
    second->SetPipe(&other);
    QCOMPARE(second->GetPipe(), &other);
    QCOMPARE(handler.GetPipe(), nullptr);
}

void TestUsbHidPipe::deliveryInOrder()
{
    CRecordingHandler& handler = *first;
    QVERIFY(pipe->Start(&handler));
    // All sequence numbers, 0 to 149, fit in a byte, so each report is distinct. The ids cycle
    // through 1, 2 and 3; the last report has id 3 and sequence 149.
    constexpr int COUNT = 150;
    for (int i = 0; i < COUNT; ++i)
        hidInterface->PushInput(InputReport(static_cast<BYTE>(1 + i % 3), static_cast<BYTE>(i)));
    QTRY_COMPARE(handler.Count(), COUNT);
    pipe->Stop();

    const auto reports = handler.Reports();
    QCOMPARE(int(reports.size()), COUNT);
    // Comparing index by index catches loss, duplication and reordering, as well as damaged
    // contents.
    for (int i = 0; i < COUNT; ++i)
        QCOMPARE(reports[i], InputReport(static_cast<BYTE>(1 + i % 3), static_cast<BYTE>(i)));
    QCOMPARE(handler.OnOtherThread(), COUNT);
}

void TestUsbHidPipe::zeroByteReportNotDelivered()
{
    CRecordingHandler& handler = *first;
    QVERIFY(pipe->Start(&handler));
    hidInterface->PushInput(Bytes());
    // This report follows the empty one as a marker: once it has arrived, the empty one has been
    // passed over.
    hidInterface->PushInput(InputReport(1, 7));
    QTRY_COMPARE(handler.Count(), 1);
    // The polled count could also be met by a wrongly delivered empty report. The extra wait gives
    // a second delivery time to show up.
    QTest::qWait(50);
    QCOMPARE(handler.Count(), 1);
    QCOMPARE(handler.Reports().front()[1], BYTE(7));
}

void TestUsbHidPipe::unplugWhileRunning()
{
    CRecordingHandler& handler = *first;
    QVERIFY(pipe->Start(&handler));
    hidInterface->PushInput(InputReport(1, 1));
    QTRY_COMPARE(handler.Count(), 1);

    display->host->Detach(hidInterface);
    // Pushed after the unplug, so it must never be delivered; the count below stays at 1.
    hidInterface->PushInput(InputReport(1, 2));

    // The thread settles without a pending read and sleeps: no read is issued while it idles.
    QTest::qWait(100);
    // Sampled only after the settling time, since the read that was pending at the unplug may
    // still be ending. From here on the number must not move.
    const auto readsIssued = hidInterface->ReadsIssued();
    QTest::qWait(300);
    QCOMPARE(hidInterface->ReadsIssued(), readsIssued);
    QVERIFY(pipe->IsRunning());
    QCOMPARE(handler.Count(), 1);

    // Regression: a run whose channel was reopened stayed idle for good. Reopening wakes it
    // and it reads the reopened interface.
    QCOMPARE(pipe->OnDeviceChange(0x8004), USBHID_NOT_CONNECTED);
    hidInterface = display->Attach();
    // The arrival reopens the last device path, which is kept across Close().
    QCOMPARE(pipe->OnDeviceChange(0x8000), USBHID_REOPENED);
    hidInterface->PushInput(InputReport(1, 3));
    QTRY_COMPARE(handler.Count(), 2);
    // Sequence 3 comes directly after 1: the report pushed to the detached interface does not turn
    // up late.
    QCOMPARE(handler.Reports()[1][1], BYTE(3));

    // A stop and a new start go on with the same interface.
    pipe->Stop();
    QVERIFY(!pipe->IsRunning());
    QVERIFY(pipe->Start(&handler));
    hidInterface->PushInput(InputReport(1, 4));
    QTRY_COMPARE(handler.Count(), 3);
    QCOMPARE(handler.Reports()[2][1], BYTE(4));

    // A pipe is deleted in any state; its destructor stops the thread.
    display->host->Detach(hidInterface);
    // Gives the reader thread time to notice the unplug, so the pipe is deleted while its thread
    // idles without a device.
    QTest::qWait(50);
    pipe.reset();
    // The handler still exists here, and the destructor has cleared its link, so it holds no
    // pointer to the deleted pipe.
    QCOMPARE(handler.GetPipe(), nullptr);
}

void TestUsbHidPipe::closeEndsPendingRead()
{
    CRecordingHandler& handler = *first;
    QVERIFY(pipe->Start(&handler));
    hidInterface->PushInput(InputReport(1, 1));
    QTRY_COMPARE(handler.Count(), 1);
    const auto readsIssued = hidInterface->ReadsIssued();

    // Closed from this thread while the reader thread waits on its read: the read ends as
    // cancelled, and a report arriving afterwards is not delivered.
    QCOMPARE(pipe->Close(), USBHID_OK);
    hidInterface->PushInput(InputReport(1, 2));
    QTest::qWait(100);
    QCOMPARE(handler.Count(), 1);
    // Close() ends the read but not the run, so a later Open() resumes delivery without another
    // Start().
    QVERIFY(pipe->IsRunning());
    QCOMPARE(hidInterface->ReadsIssued(), readsIssued);

    // Reopened at once (a close and an open while the cancelled read may still be finishing):
    // the run reads the new handle, once.
    QCOMPARE(pipe->Open(PATH, CVirtualDisplay::DevInfoOf(hidInterface)), USBHID_OK);
    hidInterface->PushInput(InputReport(1, 3));
    QTRY_COMPARE(handler.Count(), 2);
    // The report pushed while the channel was closed is not handed to the new handle.
    QCOMPARE(handler.Reports()[1][1], BYTE(3));

    pipe->Stop();
    QVERIFY(!pipe->IsRunning());
}

// The fault column names the condition the test sets up, with an empty string for none. The
// delivered column is the number of reports that must have reached the device after the first
// write.
void TestUsbHidPipe::writeReport_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<int>("result");
    QTest::addColumn<int>("delivered");
    QTest::newRow("completed") << "" << USBHID_OK << 1;
    QTest::newRow("refused") << "writeRefused" << USBHID_WRITE_FAILED << 0;
    QTest::newRow("timed out") << "writePending" << USBHID_WRITE_TIMEOUT << 0;
    QTest::newRow("not open") << "closed" << USBHID_NOT_OPEN << 0;
}

void TestUsbHidPipe::writeReport()
{
    QFETCH(QString, fault);
    QFETCH(int, result);
    QFETCH(int, delivered);
    output_log_t output;
    output.Attach(hidInterface);
    if (fault == "writeRefused")
        hidInterface->Faults().writeRefused = true;
    if (fault == "writePending")
        hidInterface->Faults().writePending = true;
    if (fault == "closed")
        pipe->Close();

    // The reader runs meanwhile: one write and one read may be in progress on one pipe.
    CRecordingHandler& handler = *first;
    // Starting succeeds in the "not open" row too: a run does not need an open channel.
    QVERIFY(pipe->Start(&handler));

    CUsbHidReport report;
    // The length is also right after Close(), because closing keeps the capabilities read at the
    // last open.
    QCOMPARE(pipe->AllocOutputReport(&report), CVirtualDisplay::OUTPUT_LENGTH);
    report.SetReportId(0x02);
    // Indexing a report counts from the payload, one byte behind the id: report[0] is buffer byte
    // 1 and report[63] is buffer byte 64.
    report[0] = 0x06;
    report[63] = 0x5A;
    constexpr unsigned int TIMEOUT_MS = 60;
    QElapsedTimer timer;
    timer.start();
    QCOMPARE(pipe->WriteReport(report, TIMEOUT_MS), result);
    // Only the lower bound is checked, as a loaded machine may take longer than the 60 ms.
    if (result == USBHID_WRITE_TIMEOUT)
        QVERIFY(timer.elapsed() >= TIMEOUT_MS);

    const auto written = output.Reports();
    QCOMPARE(int(written.size()), delivered);
    if (delivered) {
        QCOMPARE(written.front(),
                 Bytes(report.GetBuffer(), report.GetBuffer() + report.GetBufferSize()));
    }

    // A refused or timed-out write leaves nothing behind: the next one goes through.
    if (pipe->IsOpen()) {
        hidInterface->Faults().writeRefused = false;
        hidInterface->Faults().writePending = false;
        QCOMPARE(pipe->WriteReport(report, 1000), USBHID_OK);
        // Exactly one more report: after a time-out the count goes from 0 to 1, so the cancelled
        // write must not reach the device late.
        QCOMPARE(int(output.Reports().size()), delivered + 1);
    }
}

void TestUsbHidPipe::writeEndedByUnplug()
{
    // A write that ends with an error while it is awaited did not succeed.
    hidInterface->Faults().writePending = true;
    CUsbHidReport report;
    pipe->AllocOutputReport(&report);
    std::thread unplug([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        display->host->Detach(hidInterface);
    });
    // The limit of 10 seconds lies far beyond the unplug, so the failure has to come from the
    // ended write and not from a time-out.
    const int result = pipe->WriteReport(report, 10000);
    // Joined before the comparison, because a failing QCOMPARE returns from the function and
    // destroying a joinable std::thread ends the program.
    unplug.join();
    QCOMPARE(result, USBHID_WRITE_FAILED);
}

void TestUsbHidPipe::writeReportBlocking()
{
    output_log_t output;
    output.Attach(hidInterface);
    CUsbHidReport report;
    pipe->AllocOutputReport(&report);
    report.SetReportId(0x02);
    report[5] = 0x77;
    QCOMPARE(pipe->WriteReportBlocking(report), USBHID_OK);
    QCOMPARE(int(output.Reports().size()), 1);
    // Payload index 5 is byte 6 of the report on the wire, after the id byte.
    QCOMPARE(output.Reports().front()[6], BYTE(0x77));

    hidInterface->Faults().writeRefused = true;
    QCOMPARE(pipe->WriteReportBlocking(report), USBHID_WRITE_FAILED);
    // The refusal is still switched on, yet a closed pipe has to answer USBHID_NOT_OPEN.
    pipe->Close();
    QCOMPARE(pipe->WriteReportBlocking(report), USBHID_NOT_OPEN);
    // Still the one report from the first write: neither failed call reached the device.
    QCOMPARE(int(output.Reports().size()), 1);
}

void TestUsbHidPipe::undersizedReportsRefused()
{
    // A transfer of the device's length from a smaller report would run past its buffer.
    output_log_t output;
    output.Attach(hidInterface);
    bool featureAsked = false;
    // Both handlers grant the request and set the flag, so a failure below can only come from the
    // pipe's own size check.
    hidInterface->SetFeatureHandlers([&featureAsked](Bytes&) { return featureAsked = true; },
                                     [&featureAsked](const Bytes&) { return featureAsked = true; });
    // Three payload bytes make a buffer of 4, shorter than the device's input, output and feature
    // reports.
    CUsbHidReport small(3);
    QCOMPARE(pipe->WriteReport(small, 100), USBHID_WRITE_FAILED);
    QCOMPARE(pipe->WriteReportBlocking(small), USBHID_WRITE_FAILED);
    QCOMPARE(pipe->ReadReport(small, 10), USBHID_READ_FAILED);
    QCOMPARE(pipe->SetFeatureReport(small), USBHID_WRITE_FAILED);
    // A default report is the smallest there is, with the id byte alone.
    CUsbHidReport tiny;
    QCOMPARE(pipe->GetFeatureReport(tiny), USBHID_READ_FAILED);
    QVERIFY(output.Reports().empty());
    QVERIFY(!featureAsked);
}

// Among the reads on an open channel, only "device not connected" closes it; a time-out or a
// refusal leaves it open for the next attempt.
void TestUsbHidPipe::readReport_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<int>("result");
    QTest::addColumn<bool>("openAfter");
    QTest::newRow("report waiting") << "report" << USBHID_OK << true;
    QTest::newRow("timed out") << "" << USBHID_READ_TIMEOUT << true;
    QTest::newRow("device not connected") << "notConnected" << USBHID_NOT_CONNECTED << false;
    // Regression: a read refused at once was reported as a time-out after the wait.
    QTest::newRow("refused at once") << "readRefused" << USBHID_READ_FAILED << true;
    QTest::newRow("not open") << "closed" << USBHID_NOT_OPEN << false;
}

void TestUsbHidPipe::readReport()
{
    QFETCH(QString, setup);
    QFETCH(int, result);
    QFETCH(bool, openAfter);
    // Pushed before the read is issued, so the report has to be waiting in the interface's queue.
    // No reader thread runs in this test to take it first.
    if (setup == "report")
        hidInterface->PushInput(InputReport(3, 42));
    if (setup == "notConnected")
        hidInterface->Faults().notConnected = true;
    if (setup == "readRefused")
        hidInterface->Faults().readRefused = true;
    if (setup == "closed")
        pipe->Close();

    CUsbHidReport report;
    pipe->AllocInputReport(&report);
    constexpr unsigned int TIMEOUT_MS = 60;
    QElapsedTimer timer;
    timer.start();
    QCOMPARE(pipe->ReadReport(report, TIMEOUT_MS), result);
    if (result == USBHID_READ_TIMEOUT)
        QVERIFY(timer.elapsed() >= TIMEOUT_MS);
    if (result == USBHID_OK)
        QCOMPARE(Bytes(report.GetBuffer(), report.GetBuffer() + report.GetBufferSize()),
                 InputReport(3, 42));
    QCOMPARE(pipe->IsOpen(), openAfter);
    // Close() clears the path together with the handles, so it is empty exactly when the channel
    // is closed.
    QCOMPARE(pipe->GetDevicePath().isEmpty(), !openAfter);

    // After a time-out the cancelled read is finished with: a later report is read whole.
    if (result == USBHID_READ_TIMEOUT) {
        hidInterface->PushInput(InputReport(4, 43));
        QCOMPARE(pipe->ReadReport(report, 5000), USBHID_OK);
        QCOMPARE(report.GetReportId(), BYTE(4));
        QCOMPARE(report[0], BYTE(43));
    }
}

void TestUsbHidPipe::featureReports()
{
    Bytes received;
    hidInterface->SetFeatureHandlers(
        [](Bytes& report) {
            // The request has to arrive with the full feature length and the id already in byte 0;
            // otherwise the device refuses it.
            if (report.size() != CVirtualDisplay::FEATURE_LENGTH || report[0] != 0x05)
                return false;
            // Starts at 1 to leave the id alone. Byte 1 becomes 0xF1 and byte 8 becomes 0xF8,
            // which the test reads back as report[0] and report[7].
            for (size_t i = 1; i < report.size(); ++i)
                report[i] = static_cast<BYTE>(0xF0 + i);
            return true;
        },
        [&received](const Bytes& report) {
            received = report;
            return true;
        });

    // Also through a control handle opened with access 0.
    for (const bool accessZero : {false, true}) {
        // Open() refuses a channel that is already open, so each pass closes it first.
        pipe->Close();
        // In the second pass the read-write open fails and CUsbHid::OpenControlHandle() falls back
        // to access 0.
        hidInterface->Faults().refuseReadWriteOpen = accessZero;
        QCOMPARE(pipe->Open(PATH, CVirtualDisplay::DevInfoOf(hidInterface)), USBHID_OK);

        CUsbHidReport report;
        QCOMPARE(pipe->AllocFeatureReport(&report), CVirtualDisplay::FEATURE_LENGTH);
        report.SetReportId(0x05);
        QCOMPARE(pipe->GetFeatureReport(report), USBHID_OK);
        QCOMPARE(report.GetReportId(), BYTE(0x05));
        QCOMPARE(report[0], BYTE(0xF1));
        QCOMPARE(report[7], BYTE(0xF8));

        report[0] = 0x11;
        QCOMPARE(pipe->SetFeatureReport(report), USBHID_OK);
        // Nine bytes are the id and the 8 payload bytes.
        QCOMPARE(received, Bytes(report.GetBuffer(), report.GetBuffer() + 9));
    }

    pipe->Close();
    // Long enough for the device's feature report, so the buffer size is no reason to refuse it.
    CUsbHidReport report(8);
    QCOMPARE(pipe->GetFeatureReport(report), USBHID_NOT_OPEN);
    QCOMPARE(pipe->SetFeatureReport(report), USBHID_NOT_OPEN);
}

void TestUsbHidPipe::featureReportsRefused()
{
    // The handlers would accept both requests, so the failures come from the fault flag alone.
    hidInterface->SetFeatureHandlers([](Bytes&) { return true; },
                                     [](const Bytes&) { return true; });
    hidInterface->Faults().featureRefused = true;
    CUsbHidReport report;
    pipe->AllocFeatureReport(&report);
    QCOMPARE(pipe->GetFeatureReport(report), USBHID_READ_FAILED);
    QCOMPARE(pipe->SetFeatureReport(report), USBHID_WRITE_FAILED);
}

void TestUsbHidPipe::reportSizing()
{
    // Without a report to size, the calls just return the device's length.
    QCOMPARE(pipe->AllocOutputReport(nullptr), CVirtualDisplay::OUTPUT_LENGTH);
    QCOMPARE(pipe->AllocInputReport(nullptr), CVirtualDisplay::INPUT_LENGTH);
    QCOMPARE(pipe->AllocFeatureReport(nullptr), CVirtualDisplay::FEATURE_LENGTH);

    CUsbHidReport report;
    pipe->AllocOutputReport(&report);
    QCOMPARE(report.GetBufferSize(), CVirtualDisplay::OUTPUT_LENGTH);
    report[10] = 0x99;
    pipe->AllocOutputReport(&report); // same length: contents kept
    QCOMPARE(report[10], BYTE(0x99));
    pipe->AllocFeatureReport(&report);
    QCOMPARE(report.GetBufferSize(), CVirtualDisplay::FEATURE_LENGTH);
    QCOMPARE(report[0], BYTE(0));
}

// Runs under a QCoreApplication without a GUI. The moc include after it is needed because the
// Q_OBJECT class is defined in this .cpp file.
QTEST_GUILESS_MAIN(TestUsbHidPipe)
#include "tst_usbhidpipe.moc"
