// SPDX-License-Identifier: GPL-3.0-or-later
// File handles over the virtual host: opening, overlapped and plain transfers, completion
// routines on the issuing thread, cancellation and the end of pending transfers at close.
#include "platform/CScopedDeviceHost.h"
#include "platform/PlatformTestHooks.h"
#include "tests/platform/PlatformTestSupport.h"

#include <QtTest>

#include <atomic>
#include <cstring>
#include <thread>

namespace {
// What completion routines saw; each test thread runs its own.
struct routine_record_t
{
    int calls = 0;
    DWORD error = 0;
    DWORD bytes = 0;
    std::thread::id thread;
};
// The record whose routines this thread may run. It is null in a thread that sets none, so a
// routine run there counts as foreign.
thread_local routine_record_t* currentRecord = nullptr;
routine_record_t* lastRecord = nullptr;
// Atomic because a routine that strays may run on a thread other than the test's.
std::atomic<int> foreignCalls{0};

// Finds its record through hEvent and compares it with the running thread's own; a mismatch means
// the routine ran on a thread that did not issue the read. The outcome is stored either way, for
// the test to check after its wait.
void RecordingRoutine(DWORD error, DWORD bytes, OVERLAPPED* overlapped)
{
    auto* record = static_cast<routine_record_t*>(static_cast<void*>(overlapped->hEvent));
    // hEvent is free for the caller's use with ReadFileEx; the test keeps its record there.
    if (record != currentRecord)
        ++foreignCalls;
    ++record->calls;
    record->error = error;
    record->bytes = bytes;
    record->thread = std::this_thread::get_id();
    lastRecord = record;
}

// Builds a full-length report of 65 bytes: the report ID in byte 0, one byte of content in byte 1
// and zeros after it. Tests recognise a report by these first two bytes.
std::vector<BYTE> Report(BYTE id, BYTE first)
{
    std::vector<BYTE> report(65, 0);
    report[0] = id;
    report[1] = first;
    return report;
}
} // namespace

// Each test runs against a fresh virtual host with a single device attached, and drives both ends:
// the file calls on one side, PushInput, the output handler and the fault switches on the other.
// Buffers filled with 0xEE show whether a transfer wrote to them, since no report here starts with
// that byte.
class TestPlatformFiles : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void openRefusedByFault_data();
    void openRefusedByFault();
    void openUnknownPathFails();
    void accessZeroHandleAllowsClassRequestsOnly();
    void overlappedReadPendsUntilInput();
    void plainReadAndWriteBlockUntilDone();
    void everyReadHandleGetsItsOwnCopy();
    void inputQueueIsBoundedAndDropsOldest();
    void completionRoutineRunsOnIssuingThreadOnly();
    void alertableWaitPrefersSignalledObject();
    void cancelIoAbortsPendingReadAndSparesBuffer();
    void cancelIoEndsOnlyTheCallersTransfers();
    void closeFromAnotherThreadEndsPendingRead();
    void completedResultOutlivesItsHandle();
    void threadEndAbortsItsPendingReads();
    void readOnGoneDeviceFailsAtIssue();
    void detachCompletesPendingReadAsNotConnected();
    void writeReachesDeviceOnWriterThread();
    void writePendingThenCancel();
    void writeRefusedAndWrongLength_data();
    void writeRefusedAndWrongLength();
    void handleCountReturnsAfterManyCycles();

private:
    std::unique_ptr<CScopedVirtualHost> host;
    std::shared_ptr<CVirtualHidInterface> device;
    int startHandles = 0;
    // Shared by the tests that issue ReadFileEx on the main thread; reader threads bring a record
    // of their own.
    routine_record_t record;
};

// Takes the handle count before the host exists, so that anything the host or device leaves open
// is counted too. The record is reset and made current for the main thread, on which the test
// function runs.
void TestPlatformFiles::init()
{
    startHandles = TestHooks::OpenHandleCount();
    host.reset(new CScopedVirtualHost);
    device = (*host)->Attach((*host)->Root(), DisplayInterfaceConfig("\\\\?\\hid#test#1"));
    QVERIFY(device);
    record = routine_record_t();
    currentRecord = &record;
    foreignCalls = 0;
}

// Drops the device reference and then the host before comparing, so the count is taken with both
// released.
void TestPlatformFiles::cleanup()
{
    device.reset();
    host.reset();
    currentRecord = nullptr;
    QCOMPARE(TestHooks::OpenHandleCount(), startHandles);
}

void TestPlatformFiles::openRefusedByFault_data()
{
    // An index into the switches array of the test; the row order and the array order must stay
    // the same.
    QTest::addColumn<int>("fault");
    QTest::addColumn<DWORD>("refusedAccess");
    QTest::newRow("read/write open refused") << 0 << (GENERIC_READ | GENERIC_WRITE);
    QTest::newRow("read-only open refused") << 1 << GENERIC_READ;
    QTest::newRow("write-only open refused") << 2 << GENERIC_WRITE;
}

void TestPlatformFiles::openRefusedByFault()
{
    QFETCH(int, fault);
    QFETCH(DWORD, refusedAccess);
    virtual_faults_t& faults = device->Faults();
    std::atomic<bool>* switches[] = {&faults.refuseReadWriteOpen, &faults.refuseReadOpen,
                                     &faults.refuseWriteOpen};
    *switches[fault] = true;

    const std::string path = device->Config().path;
    // Each row tries all four kinds of open with one switch on. Access 0 is refused in no row.
    const DWORD accesses[] = {GENERIC_READ | GENERIC_WRITE, GENERIC_READ, GENERIC_WRITE, 0};
    for (DWORD access : accesses) {
        SetLastError(ERROR_SUCCESS);
        HANDLE file = OpenPath(path, access, access != 0);
        if (access == refusedAccess) {
            QCOMPARE(file, INVALID_HANDLE_VALUE);
            QCOMPARE(GetLastError(), ERROR_ACCESS_DENIED);
        } else {
            // Only the one kind of open is refused.
            QVERIFY(file != INVALID_HANDLE_VALUE);
            CloseHandle(file);
        }
    }
    // Refused opens must not have been counted, and the successful ones are closed again.
    QCOMPARE(device->OpenFileCount(), 0);
}

void TestPlatformFiles::openUnknownPathFails()
{
    QCOMPARE(OpenPath("\\\\?\\hid#nothing", GENERIC_READ, true), INVALID_HANDLE_VALUE);
    QCOMPARE(GetLastError(), ERROR_FILE_NOT_FOUND);
    // Without a device host there are no devices at all.
    const CScopedDeviceHost noDevices(nullptr);
    // The path is the one the device was attached under, so the failure comes from the missing
    // host and not from a wrong name.
    QCOMPARE(OpenPath(device->Config().path, GENERIC_READ, true), INVALID_HANDLE_VALUE);
    QCOMPARE(GetLastError(), ERROR_FILE_NOT_FOUND);
}

void TestPlatformFiles::accessZeroHandleAllowsClassRequestsOnly()
{
    HANDLE file = OpenPath(device->Config().path, 0, false);
    QVERIFY(file != INVALID_HANDLE_VALUE);
    BYTE buffer[65] = {};
    DWORD bytes = 0;
    // The handle has neither read nor write access, so both transfers are refused, although the
    // buffer has the right length.
    QVERIFY(!ReadFile(file, buffer, sizeof(buffer), &bytes, nullptr));
    QCOMPARE(GetLastError(), ERROR_ACCESS_DENIED);
    QVERIFY(!WriteFile(file, buffer, sizeof(buffer), &bytes, nullptr));
    QCOMPARE(GetLastError(), ERROR_ACCESS_DENIED);
    // An access-0 handle takes no input reports either, so nothing queues up for it.
    device->PushInput(Report(0, 1));
    // Both transfers were turned away before they reached the device, so its counters stay at 0.
    QCOMPARE(device->ReadsIssued(), quint64(0));
    QCOMPARE(device->WritesIssued(), quint64(0));
    CloseHandle(file);
}

void TestPlatformFiles::overlappedReadPendsUntilInput()
{
    HANDLE file = OpenPath(device->Config().path, GENERIC_READ, true);
    // Created signalled on purpose: only then can the poll after ReadFile show that issuing the
    // read has reset it.
    HANDLE event = CreateEventA(nullptr, TRUE, TRUE, nullptr);
    OVERLAPPED overlapped = {};
    overlapped.hEvent = event;
    BYTE buffer[65] = {};
    DWORD bytes = 99;

    QVERIFY(!ReadFile(file, buffer, sizeof(buffer), &bytes, &overlapped));
    QCOMPARE(GetLastError(), ERROR_IO_PENDING);
    // The event was reset when the read was issued.
    QCOMPARE(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
    // Asked not to wait, the call reports an unfinished transfer as an error instead of blocking.
    QVERIFY(!GetOverlappedResult(file, &overlapped, &bytes, FALSE));
    QCOMPARE(GetLastError(), ERROR_IO_INCOMPLETE);

    device->PushInput(Report(7, 0xAB));
    QCOMPARE(WaitForSingleObject(event, 1000), WAIT_OBJECT_0);
    QVERIFY(GetOverlappedResult(file, &overlapped, &bytes, TRUE));
    QCOMPARE(bytes, DWORD(65));
    // The finished transfer leaves its error code in Internal and its byte count in InternalHigh;
    // the result must be readable there as well as through GetOverlappedResult.
    QCOMPARE(overlapped.Internal, std::uintptr_t(ERROR_SUCCESS));
    QCOMPARE(overlapped.InternalHigh, std::uintptr_t(65));
    QCOMPARE(buffer[0], BYTE(7));
    QCOMPARE(buffer[1], BYTE(0xAB));

    // A report waiting in the queue completes the next read at once.
    device->PushInput(Report(8, 0xCD));
    // The return value is left unchecked because the read may finish at once or be reported as
    // pending; the waiting GetOverlappedResult covers both.
    ReadFile(file, buffer, sizeof(buffer), &bytes, &overlapped);
    QVERIFY(GetOverlappedResult(file, &overlapped, &bytes, TRUE));
    QCOMPARE(buffer[0], BYTE(8));

    // A read shorter than the device's input report is refused.
    QVERIFY(!ReadFile(file, buffer, 10, &bytes, &overlapped));
    QCOMPARE(GetLastError(), ERROR_INVALID_USER_BUFFER);
    CloseHandle(event);
    CloseHandle(file);
}

void TestPlatformFiles::plainReadAndWriteBlockUntilDone()
{
    HANDLE file = OpenPath(device->Config().path, GENERIC_READ | GENERIC_WRITE, false);
    std::thread device_([this]() {
        // Gives the main thread time to block in ReadFile. A report pushed earlier would be queued
        // for the open handle, and the read would still succeed.
        Sleep(20);
        device->PushInput(Report(3, 0x33));
    });
    BYTE buffer[65] = {};
    DWORD bytes = 0;
    QVERIFY(ReadFile(file, buffer, sizeof(buffer), &bytes, nullptr));
    device_.join();
    QCOMPARE(bytes, DWORD(65));
    QCOMPARE(buffer[1], BYTE(0x33));
    // Sends back the report just read, which already has the 65 bytes a write needs.
    QVERIFY(WriteFile(file, buffer, sizeof(buffer), &bytes, nullptr));
    QCOMPARE(bytes, DWORD(65));
    CloseHandle(file);
}

void TestPlatformFiles::everyReadHandleGetsItsOwnCopy()
{
    HANDLE first = OpenPath(device->Config().path, GENERIC_READ, true);
    // A plain handle beside the overlapped one, so both kinds are shown to receive every report.
    HANDLE second = OpenPath(device->Config().path, GENERIC_READ | GENERIC_WRITE, false);
    device->PushInput(Report(1, 0x11));
    device->PushInput({2, 0x22}); // padded to the report length
    for (HANDLE file : {first, second}) {
        // Both handles must deliver report 1 and then report 2. The first handle empties its queue
        // before the second one reads, so a shared queue would leave the second without input.
        for (BYTE id : {BYTE(1), BYTE(2)}) {
            BYTE buffer[65];
            // With the buffer prefilled, the 0 expected in byte 64 proves that the padding of the
            // two-byte report was delivered and not merely left over.
            std::memset(buffer, 0xEE, sizeof(buffer));
            OVERLAPPED overlapped = {};
            DWORD bytes = 0;
            ReadFile(file, buffer, sizeof(buffer), &bytes, &overlapped);
            // The overlapped handle gets its byte count here. The plain handle has already blocked
            // in ReadFile until the count was filled in.
            if (file == first)
                QVERIFY(GetOverlappedResult(file, &overlapped, &bytes, TRUE));
            QCOMPARE(bytes, DWORD(65));
            QCOMPARE(buffer[0], id);
            QCOMPARE(buffer[64], BYTE(0));
        }
    }
    CloseHandle(first);
    CloseHandle(second);
}

void TestPlatformFiles::inputQueueIsBoundedAndDropsOldest()
{
    HANDLE file = OpenPath(device->Config().path, GENERIC_READ | GENERIC_WRITE, false);
    typedef BOOLEAN (*set_buffers_t)(HANDLE, ULONG);
    HMODULE hid = LoadLibraryA("hid.dll");
    // The function is looked up by name in hid.dll, as a program that loads the library at run
    // time does.
    auto setBuffers =
        reinterpret_cast<set_buffers_t>(GetProcAddress(hid, "HidD_SetNumInputBuffers"));
    // With room for 4 reports, the 6 pushed below overflow the queue by 2.
    QVERIFY(setBuffers(file, 4));
    for (BYTE i = 1; i <= 6; ++i)
        device->PushInput(Report(0, i));
    // Reports 1 and 2 were dropped; 3 to 6 are read in order.
    for (BYTE expected = 3; expected <= 6; ++expected) {
        BYTE buffer[65] = {};
        DWORD bytes = 0;
        // The handle is plain, so a read on an empty queue would block; the loop asks for exactly
        // the 4 reports that are left.
        QVERIFY(ReadFile(file, buffer, sizeof(buffer), &bytes, nullptr));
        QCOMPARE(buffer[1], expected);
    }
    FreeLibrary(hid);
    CloseHandle(file);
}

void TestPlatformFiles::completionRoutineRunsOnIssuingThreadOnly()
{
    HANDLE file = OpenPath(device->Config().path, GENERIC_READ, true);
    HANDLE stop = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    OVERLAPPED overlapped = {};
    // ReadFileEx does not signal hEvent, so the field can carry the record to the routine.
    overlapped.hEvent = static_cast<HANDLE>(static_cast<void*>(&record));
    BYTE buffer[65] = {};
    QVERIFY(ReadFileEx(file, buffer, sizeof(buffer), &overlapped, &RecordingRoutine));

    // Another thread waiting alertably gets nothing: the routine belongs to this thread.
    std::atomic<DWORD> otherResult{0};
    std::thread other([&]() {
        routine_record_t otherRecord;
        currentRecord = &otherRecord;
        // Nobody sets the stop event, so this wait can end only by its time-out or by a routine
        // run on the wrong thread.
        otherResult = WaitForSingleObjectEx(stop, 200, TRUE);
    });
    device->PushInput(Report(5, 0x55));
    other.join();
    QCOMPARE(otherResult.load(), WAIT_TIMEOUT);
    // The read is complete, but this thread has not yet waited alertably, so its routine must not
    // have run.
    QCOMPARE(record.calls, 0);

    // A wait that is not alertable leaves it queued, too.
    QCOMPARE(WaitForSingleObjectEx(stop, 0, FALSE), WAIT_TIMEOUT);
    QCOMPARE(record.calls, 0);

    // The alertable wait runs the queued routine on this thread and then returns
    // WAIT_IO_COMPLETION; the stop event is still unset.
    QCOMPARE(WaitForSingleObjectEx(stop, INFINITE, TRUE), WAIT_IO_COMPLETION);
    QCOMPARE(record.calls, 1);
    QCOMPARE(record.error, ERROR_SUCCESS);
    QCOMPARE(record.bytes, DWORD(65));
    QCOMPARE(record.thread, std::this_thread::get_id());
    QCOMPARE(foreignCalls.load(), 0);
    QCOMPARE(buffer[0], BYTE(5));
    DWORD bytes = 0;
    // Having run the routine does not use up the result: it can still be fetched from the
    // OVERLAPPED.
    QVERIFY(GetOverlappedResult(file, &overlapped, &bytes, TRUE));
    QCOMPARE(bytes, DWORD(65));
    CloseHandle(stop);
    CloseHandle(file);
}

void TestPlatformFiles::alertableWaitPrefersSignalledObject()
{
    // A stop request must be seen even while completions keep arriving.
    HANDLE file = OpenPath(device->Config().path, GENERIC_READ, true);
    HANDLE stop = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    OVERLAPPED overlapped = {};
    overlapped.hEvent = static_cast<HANDLE>(static_cast<void*>(&record));
    BYTE buffer[65] = {};
    // Pushed before the read, so the read finds its report waiting and the completion is already
    // queued when the stop event is set.
    device->PushInput(Report(1, 1));
    QVERIFY(ReadFileEx(file, buffer, sizeof(buffer), &overlapped, &RecordingRoutine));
    SetEvent(stop);
    // Both the event and the completion are ready, and the event wins. The routine stays queued
    // and has not run.
    QCOMPARE(WaitForSingleObjectEx(stop, INFINITE, TRUE), WAIT_OBJECT_0);
    QCOMPARE(record.calls, 0);
    // The first wait has taken the auto-reset signal, so this one finds only the completion and
    // runs the routine.
    QCOMPARE(WaitForSingleObjectEx(stop, INFINITE, TRUE), WAIT_IO_COMPLETION);
    QCOMPARE(record.calls, 1);
    CloseHandle(stop);
    CloseHandle(file);
}

void TestPlatformFiles::cancelIoAbortsPendingReadAndSparesBuffer()
{
    HANDLE file = OpenPath(device->Config().path, GENERIC_READ, true);
    HANDLE stop = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    OVERLAPPED overlapped = {};
    overlapped.hEvent = static_cast<HANDLE>(static_cast<void*>(&record));
    BYTE buffer[65];
    std::memset(buffer, 0xEE, sizeof(buffer));
    QVERIFY(ReadFileEx(file, buffer, sizeof(buffer), &overlapped, &RecordingRoutine));
    // Ends the read while no report has arrived, so the buffer must keep its 0xEE bytes.
    QVERIFY(CancelIo(file));
    // The cancelled read is over when CancelIo returns: its result is there at once.
    DWORD bytes = 99;
    // Called without waiting, so a cancellation still under way would show as ERROR_IO_INCOMPLETE.
    QVERIFY(!GetOverlappedResult(file, &overlapped, &bytes, FALSE));
    QCOMPARE(GetLastError(), ERROR_OPERATION_ABORTED);
    QCOMPARE(bytes, DWORD(0));
    // Input arriving afterwards is not written into the cancelled read's buffer.
    device->PushInput(Report(9, 9));
    QCOMPARE(buffer[0], BYTE(0xEE));
    // A cancelled read still owes its routine, which reports the abort. It has to run here, while
    // the OVERLAPPED and the record it points to are still in scope.
    QCOMPARE(WaitForSingleObjectEx(stop, INFINITE, TRUE), WAIT_IO_COMPLETION);
    QCOMPARE(record.calls, 1);
    QCOMPARE(record.error, ERROR_OPERATION_ABORTED);
    CloseHandle(stop);
    CloseHandle(file);
}

// Regression: CancelIo ended every transfer on the handle, another thread's read too; it ends
// the calling thread's alone.
void TestPlatformFiles::cancelIoEndsOnlyTheCallersTransfers()
{
    HANDLE file = OpenPath(device->Config().path, GENERIC_READ, true);
    HANDLE stop = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    std::atomic<bool> issued{false};
    std::atomic<DWORD> waitResult{0};
    routine_record_t readerRecord;
    BYTE readerBuffer[65];
    std::memset(readerBuffer, 0xEE, sizeof(readerBuffer));
    std::thread reader([&]() {
        // The routine compares against the record of the thread it runs on, so the reader must set
        // its own before it waits.
        currentRecord = &readerRecord;
        OVERLAPPED overlapped = {};
        overlapped.hEvent = static_cast<HANDLE>(static_cast<void*>(&readerRecord));
        ReadFileEx(file, readerBuffer, sizeof(readerBuffer), &overlapped, &RecordingRoutine);
        issued = true;
        waitResult = WaitForSingleObjectEx(stop, INFINITE, TRUE);
    });
    // Ensures that the reader's read is queued first; otherwise this thread's read could stand
    // ahead of it.
    QTRY_VERIFY(issued.load());

    // A read of this thread on the same handle, queued behind the reader's.
    OVERLAPPED own = {};
    BYTE ownBuffer[65];
    std::memset(ownBuffer, 0xEE, sizeof(ownBuffer));
    // No byte count is passed because the read is still pending on return; the count comes from
    // GetOverlappedResult.
    QVERIFY(!ReadFile(file, ownBuffer, sizeof(ownBuffer), nullptr, &own));
    QCOMPARE(GetLastError(), ERROR_IO_PENDING);
    QVERIFY(CancelIo(file));
    DWORD bytes = 99;
    QVERIFY(!GetOverlappedResult(file, &own, &bytes, FALSE));
    QCOMPARE(GetLastError(), ERROR_OPERATION_ABORTED);

    // The reader's read is still pending and takes the next report.
    device->PushInput(Report(5, 0x55));
    // The reader leaves its wait only when its routine runs. After the join its record and buffer
    // can be read without a race.
    reader.join();
    QCOMPARE(waitResult.load(), WAIT_IO_COMPLETION);
    QCOMPARE(readerRecord.calls, 1);
    QCOMPARE(readerRecord.error, ERROR_SUCCESS);
    QCOMPARE(readerBuffer[1], BYTE(0x55));
    // The report went to the reader alone; the cancelled read received none of it.
    QCOMPARE(ownBuffer[0], BYTE(0xEE));
    CloseHandle(stop);
    CloseHandle(file);
}

// Regression: a transfer that had completed just before its handle was closed (by another
// thread, say) lost its result: GetOverlappedResult refused the closed handle.
void TestPlatformFiles::completedResultOutlivesItsHandle()
{
    HANDLE file = OpenPath(device->Config().path, GENERIC_READ, true);
    OVERLAPPED overlapped = {};
    BYTE buffer[65] = {};
    QVERIFY(!ReadFile(file, buffer, sizeof(buffer), nullptr, &overlapped));
    // Completes the pending read before the close, so the result already exists when the handle
    // goes away.
    device->PushInput(Report(6, 0x66));
    QVERIFY(CloseHandle(file));
    DWORD bytes = 0;
    // The handle is closed by now, yet the finished transfer must still give its 65 bytes and no
    // error.
    QVERIFY(GetOverlappedResult(file, &overlapped, &bytes, TRUE));
    QCOMPARE(bytes, DWORD(65));
    QCOMPARE(buffer[1], BYTE(0x66));

    // One still pending at the close ends as cancelled, and waiting for it returns.
    file = OpenPath(device->Config().path, GENERIC_READ, true);
    // The same OVERLAPPED is used again, so the new read must replace the success left by the
    // first one.
    QVERIFY(!ReadFile(file, buffer, sizeof(buffer), nullptr, &overlapped));
    QVERIFY(CloseHandle(file));
    // Asked to wait, and it must still return: the close has ended the read, and no input could
    // complete it any more.
    QVERIFY(!GetOverlappedResult(file, &overlapped, &bytes, TRUE));
    QCOMPARE(GetLastError(), ERROR_OPERATION_ABORTED);
}

void TestPlatformFiles::closeFromAnotherThreadEndsPendingRead()
{
    HANDLE file = OpenPath(device->Config().path, GENERIC_READ, true);
    std::atomic<HANDLE> stop{nullptr};
    std::atomic<bool> issued{false};
    std::atomic<DWORD> waitResult{0};
    routine_record_t readerRecord;
    BYTE buffer[65];
    std::memset(buffer, 0xEE, sizeof(buffer));
    std::thread reader([&]() {
        currentRecord = &readerRecord;
        HANDLE ownStop = CreateEventA(nullptr, FALSE, FALSE, nullptr);
        stop = ownStop;
        OVERLAPPED overlapped = {};
        overlapped.hEvent = static_cast<HANDLE>(static_cast<void*>(&readerRecord));
        ReadFileEx(file, buffer, sizeof(buffer), &overlapped, &RecordingRoutine);
        issued = true;
        // Waits on another object; the close must still wake it.
        waitResult = WaitForSingleObjectEx(ownStop, INFINITE, TRUE);
        CloseHandle(ownStop);
    });
    QTRY_VERIFY(issued.load());
    // The pending read does not count as a second open file; only the handle does.
    QTRY_COMPARE(device->OpenFileCount(), 1);
    // Closes the handle under a reader that is asleep on a different object. The aborted read has
    // to be queued to the reader as a completion, or the join below would never return.
    QVERIFY(CloseHandle(file));
    reader.join();
    QCOMPARE(waitResult.load(), WAIT_IO_COMPLETION);
    QCOMPARE(readerRecord.calls, 1);
    QCOMPARE(readerRecord.error, ERROR_OPERATION_ABORTED);
    QCOMPARE(buffer[0], BYTE(0xEE));
    QCOMPARE(device->OpenFileCount(), 0);
    // The closed handle takes no further reads.
    OVERLAPPED overlapped = {};
    QVERIFY(!ReadFileEx(file, buffer, sizeof(buffer), &overlapped, &RecordingRoutine));
    QCOMPARE(GetLastError(), ERROR_INVALID_HANDLE);
}

void TestPlatformFiles::threadEndAbortsItsPendingReads()
{
    HANDLE file = OpenPath(device->Config().path, GENERIC_READ, true);
    BYTE exBuffer[65];
    BYTE plainBuffer[65];
    std::memset(exBuffer, 0xEE, sizeof(exBuffer));
    std::memset(plainBuffer, 0xEE, sizeof(plainBuffer));
    // Both structures and buffers belong to this function and not to the thread, so they remain
    // valid for the checks after the thread has ended.
    OVERLAPPED exOverlapped = {};
    OVERLAPPED plainOverlapped = {};
    exOverlapped.hEvent = static_cast<HANDLE>(static_cast<void*>(&record));
    bool exIssued = false;
    DWORD plainResult = 0;
    std::thread issuer([&]() {
        exIssued = ReadFileEx(file, exBuffer, sizeof(exBuffer), &exOverlapped, &RecordingRoutine);
        ReadFile(file, plainBuffer, sizeof(plainBuffer), nullptr, &plainOverlapped);
        // The last error is kept per thread, so it must be fetched here and not after the join.
        plainResult = GetLastError();
    });
    issuer.join();
    QVERIFY(exIssued);
    QCOMPARE(plainResult, ERROR_IO_PENDING);
    // Both reads ended with their thread: input afterwards goes to a later read instead.
    device->PushInput(Report(4, 0x44));
    QCOMPARE(exBuffer[0], BYTE(0xEE));
    QCOMPARE(plainBuffer[0], BYTE(0xEE));
    DWORD bytes = 0;
    // The issuing thread never waited alertably, but the abort must be recorded in the OVERLAPPED
    // all the same.
    QVERIFY(!GetOverlappedResult(file, &exOverlapped, &bytes, FALSE));
    QCOMPARE(GetLastError(), ERROR_OPERATION_ABORTED);
    QVERIFY(!GetOverlappedResult(file, &plainOverlapped, &bytes, FALSE));
    QCOMPARE(GetLastError(), ERROR_OPERATION_ABORTED);
    BYTE buffer[65] = {};
    OVERLAPPED overlapped = {};
    // This later read receives 0x44, which shows that neither of the two ended reads consumed the
    // report.
    ReadFile(file, buffer, sizeof(buffer), nullptr, &overlapped);
    QVERIFY(GetOverlappedResult(file, &overlapped, &bytes, TRUE));
    QCOMPARE(buffer[1], BYTE(0x44));
    CloseHandle(file);
}

void TestPlatformFiles::readOnGoneDeviceFailsAtIssue()
{
    HANDLE file = OpenPath(device->Config().path, GENERIC_READ, true);
    HANDLE stop = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    BYTE buffer[65] = {};
    OVERLAPPED overlapped = {};
    overlapped.hEvent = static_cast<HANDLE>(static_cast<void*>(&record));

    // The "not connected" fault and a detached device behave alike.
    device->Faults().notConnected = true;
    // The refusal comes from the call itself and not through a completion; the record must still
    // show no calls further down.
    QVERIFY(!ReadFileEx(file, buffer, sizeof(buffer), &overlapped, &RecordingRoutine));
    QCOMPARE(GetLastError(), ERROR_DEVICE_NOT_CONNECTED);
    device->Faults().notConnected = false;

    (*host)->Detach(device);
    QVERIFY(!ReadFileEx(file, buffer, sizeof(buffer), &overlapped, &RecordingRoutine));
    QCOMPARE(GetLastError(), ERROR_DEVICE_NOT_CONNECTED);
    // No completion is queued: a reader waiting now would sleep, not spin.
    QCOMPARE(WaitForSingleObjectEx(stop, 20, TRUE), WAIT_TIMEOUT);
    QCOMPARE(record.calls, 0);
    // Reads refused by a device that is gone still count as issued: one under the fault and one
    // after the detach.
    QCOMPARE(device->ReadsIssued(), quint64(2));
    OVERLAPPED plain = {};
    // The plain overlapped form is refused at once too, with the same error and not as pending.
    QVERIFY(!ReadFile(file, buffer, sizeof(buffer), nullptr, &plain));
    QCOMPARE(GetLastError(), ERROR_DEVICE_NOT_CONNECTED);
    DWORD bytes = 0;
    // The refused read left a result behind, so asking for it does not hang.
    QVERIFY(!GetOverlappedResult(file, &plain, &bytes, TRUE));
    QCOMPARE(GetLastError(), ERROR_DEVICE_NOT_CONNECTED);
    CloseHandle(stop);
    CloseHandle(file);
}

void TestPlatformFiles::detachCompletesPendingReadAsNotConnected()
{
    HANDLE file = OpenPath(device->Config().path, GENERIC_READ, true);
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    OVERLAPPED overlapped = {};
    overlapped.hEvent = event;
    BYTE buffer[65] = {};
    QVERIFY(!ReadFile(file, buffer, sizeof(buffer), nullptr, &overlapped));
    QCOMPARE(GetLastError(), ERROR_IO_PENDING);
    (*host)->Detach(device);
    // The detach ends the pending read and signals its event, so a reader waiting on it wakes with
    // an error instead of sleeping on.
    QCOMPARE(WaitForSingleObject(event, 1000), WAIT_OBJECT_0);
    DWORD bytes = 0;
    QVERIFY(!GetOverlappedResult(file, &overlapped, &bytes, FALSE));
    QCOMPARE(GetLastError(), ERROR_DEVICE_NOT_CONNECTED);
    // A gone device cannot be opened again.
    HANDLE writer = OpenPath(device->Config().path, GENERIC_WRITE, true);
    // The handle opened before the detach stays open until it is closed below, but the path no
    // longer leads to a device.
    QCOMPARE(writer, INVALID_HANDLE_VALUE);
    CloseHandle(event);
    CloseHandle(file);
}

void TestPlatformFiles::writeReachesDeviceOnWriterThread()
{
    HANDLE writer = OpenPath(device->Config().path, GENERIC_WRITE, true);
    // A plain handle opened before the write, so that the answer pushed by the handler is queued
    // for it.
    HANDLE reader = OpenPath(device->Config().path, GENERIC_READ | GENERIC_WRITE, false);
    std::vector<BYTE> seen;
    std::thread::id handlerThread;
    // The device answers from inside the handler, as the simulated display does.
    device->SetOutputHandler([&](const std::vector<BYTE>& report) {
        seen = report;
        handlerThread = std::this_thread::get_id();
        // Answers with the byte received plus one: the 0x41 written comes back as 0x42, which ties
        // the answer to this write.
        device->PushInput(Report(0, BYTE(report[1] + 1)));
    });
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    OVERLAPPED overlapped = {};
    overlapped.hEvent = event;
    std::vector<BYTE> report = Report(0, 0x41);
    BOOL done = WriteFile(writer, report.data(), DWORD(report.size()), nullptr, &overlapped);
    // The write may finish at once or be reported as pending; the event and the result below must
    // be the same either way.
    QVERIFY(done || GetLastError() == ERROR_IO_PENDING);
    QCOMPARE(WaitForSingleObject(event, 1000), WAIT_OBJECT_0);
    DWORD bytes = 0;
    QVERIFY(GetOverlappedResult(writer, &overlapped, &bytes, FALSE));
    QCOMPARE(bytes, DWORD(65));
    QCOMPARE(seen, report);
    // The handler ran on the thread that called WriteFile and not on one belonging to the device.
    QCOMPARE(handlerThread, std::this_thread::get_id());
    BYTE buffer[65] = {};
    QVERIFY(ReadFile(reader, buffer, sizeof(buffer), &bytes, nullptr));
    QCOMPARE(buffer[1], BYTE(0x42));
    // The handler holds references to local variables, so it is removed before they go out of
    // scope.
    device->SetOutputHandler(nullptr);
    CloseHandle(event);
    CloseHandle(reader);
    CloseHandle(writer);
}

void TestPlatformFiles::writePendingThenCancel()
{
    HANDLE writer = OpenPath(device->Config().path, GENERIC_WRITE, true);
    int handled = 0;
    device->SetOutputHandler([&](const std::vector<BYTE>&) { ++handled; });
    // Makes the device hold the write open, which leaves something for CancelIo to end.
    device->Faults().writePending = true;
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    OVERLAPPED overlapped = {};
    overlapped.hEvent = event;
    std::vector<BYTE> report = Report(0, 1);
    QVERIFY(!WriteFile(writer, report.data(), DWORD(report.size()), nullptr, &overlapped));
    QCOMPARE(GetLastError(), ERROR_IO_PENDING);
    QCOMPARE(WaitForSingleObject(event, 30), WAIT_TIMEOUT);
    QVERIFY(CancelIo(writer));
    // A zero time-out is enough because the cancelled write has signalled its event by the time
    // CancelIo returns.
    QCOMPARE(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    DWORD bytes = 0;
    QVERIFY(!GetOverlappedResult(writer, &overlapped, &bytes, TRUE));
    QCOMPARE(GetLastError(), ERROR_OPERATION_ABORTED);
    // A write that was held and then cancelled must not reach the output handler at all.
    QCOMPARE(handled, 0);
    device->SetOutputHandler(nullptr);
    CloseHandle(event);
    CloseHandle(writer);
}

void TestPlatformFiles::writeRefusedAndWrongLength_data()
{
    QTest::addColumn<bool>("refused");
    QTest::addColumn<int>("length");
    QTest::addColumn<DWORD>("error");
    // The length is right here, so the error can come only from the refusal; in the other rows
    // only the length is wrong, one byte to either side of 65.
    QTest::newRow("write refused by the device") << true << 65 << ERROR_GEN_FAILURE;
    QTest::newRow("shorter than the output report") << false << 64 << ERROR_INVALID_USER_BUFFER;
    QTest::newRow("longer than the output report") << false << 66 << ERROR_INVALID_USER_BUFFER;
}

void TestPlatformFiles::writeRefusedAndWrongLength()
{
    QFETCH(bool, refused);
    QFETCH(int, length);
    QFETCH(DWORD, error);
    device->Faults().writeRefused = refused;
    HANDLE writer = OpenPath(device->Config().path, GENERIC_WRITE, true);
    std::vector<BYTE> report(std::size_t(length), 0);
    OVERLAPPED overlapped = {};
    // Each of these writes fails in the call itself, with its own error and not ERROR_IO_PENDING.
    QVERIFY(!WriteFile(writer, report.data(), DWORD(report.size()), nullptr, &overlapped));
    QCOMPARE(GetLastError(), error);
    CloseHandle(writer);
}

void TestPlatformFiles::handleCountReturnsAfterManyCycles()
{
    // Counted inside the test, so that each cycle can be checked against it and not only the end
    // of the test.
    const int before = TestHooks::OpenHandleCount();
    for (int i = 0; i < 200; ++i) {
        HANDLE control = OpenPath(device->Config().path, GENERIC_READ | GENERIC_WRITE, false);
        HANDLE reader = OpenPath(device->Config().path, GENERIC_READ, true);
        HANDLE writer = OpenPath(device->Config().path, GENERIC_WRITE, true);
        HANDLE stop = CreateEventA(nullptr, FALSE, FALSE, nullptr);
        OVERLAPPED overlapped = {};
        overlapped.hEvent = static_cast<HANDLE>(static_cast<void*>(&record));
        BYTE buffer[65];
        QVERIFY(ReadFileEx(reader, buffer, sizeof(buffer), &overlapped, &RecordingRoutine));
        // Three file handles and one event are open. The pending read takes no handle of its own.
        QCOMPARE(TestHooks::OpenHandleCount(), before + 4);
        CloseHandle(writer);
        // Closing the handle aborts the pending read and queues its routine to this thread;
        // without a read in flight there would be no completion to wait for.
        CloseHandle(reader);
        CloseHandle(control);
        // The aborted read's routine runs before its record goes out of scope.
        QCOMPARE(WaitForSingleObjectEx(stop, 0, TRUE), WAIT_IO_COMPLETION);
        QCOMPARE(record.error, ERROR_OPERATION_ABORTED);
        CloseHandle(stop);
    }
    // The record is not reset between cycles: one routine call in each of the 200 cycles adds up
    // to 200, so none was lost or run twice.
    QCOMPARE(record.calls, 200);
    QCOMPARE(TestHooks::OpenHandleCount(), before);
    QCOMPARE(device->OpenFileCount(), 0);
}

QTEST_GUILESS_MAIN(TestPlatformFiles)
#include "tst_platformfiles.moc"
