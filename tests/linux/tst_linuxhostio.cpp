// SPDX-License-Identifier: GPL-3.0-or-later
// Transfers through the Linux host on emulated hidraw nodes: reads with the report ID in
// front, reads through the platform's ReadFileEx completed on arrival whatever their issuer is
// doing, exact writes on their own descriptor, feature reports, cancellation, a device that goes
// away (once "gone", never a spinning reader), replug as a new node, hotplug notices.
#include "platform/PlatformApi.h"
#include "platform/linux/CLinuxHidFile.h"
#include "platform/linux/CLinuxHost.h"
#include "tests/common/CTransfer.h"
#include "tests/linux/CLinuxHostFixture.h"
#include "tests/linux/LinuxTestDevices.h"

#include <QScopeGuard>
#include <QtTest>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

using namespace lx40test;

namespace {

using Report = CUmockdevHidDevice::Report;

DWORD Read(CHostFile& file, CTransfer& transfer)
{
    DWORD bytes = 0;
    return file.SubmitRead(transfer.Io(), &bytes);
}

DWORD Write(CHostFile& file, CTransfer& transfer)
{
    DWORD bytes = 0;
    return file.SubmitWrite(transfer.Io(), &bytes);
}

// An LX-40 input report: byte 0 = report ID 0, then a reply to command 0x06.
Report Lx40Report(BYTE marker)
{
    Report report(1 + DISPLAY_REPORT_BYTES, 0);
    report[1] = 0x06;
    report[2] = 0x01;
    report[3] = 0x01;
    report[4] = marker;
    report[DISPLAY_REPORT_BYTES] = 0x5A; // the last byte too
    return report;
}

Report Sequence(BYTE id, std::size_t length)
{
    Report report(length);
    report[0] = id;
    for (std::size_t i = 1; i < length; ++i)
        report[i] = BYTE(i);
    return report;
}

struct change_log_t
{
    std::mutex mutex; // guards entries
    std::vector<std::pair<host_change_t, std::string>> entries;

    CDeviceHost::ChangeListener Listener()
    {
        return [this](host_change_t change, const std::string& path) {
            std::lock_guard<std::mutex> lock(mutex);
            entries.emplace_back(change, path);
        };
    }
    std::size_t Count()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return entries.size();
    }
    std::pair<host_change_t, std::string> At(std::size_t i)
    {
        std::lock_guard<std::mutex> lock(mutex);
        return entries.at(i);
    }
};

} // namespace

Q_DECLARE_METATYPE(Report)

class TestLinuxHostIo : public QObject, private CLinuxHostFixture
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();
    void readsPutTheReportIdInFront_data();
    void readsPutTheReportIdInFront();
    void readsKeepReportBoundariesAndOrder();
    void writeGoesOutExactlyWhileAReadWaits_data();
    void writeGoesOutExactlyWhileAReadWaits();
    void requestsCheckAccessAndRoom();
    void featureReports_data();
    void featureReports();
    void readFileExEndsInTheIssuersWait_data();
    void readFileExEndsInTheIssuersWait();
    void readFileExCompletesOnArrivalWhileItsIssuerIsBusy_data();
    void readFileExCompletesOnArrivalWhileItsIssuerIsBusy();
    void aBusyReaderHoldsUpNoOtherReader();
    void cancelEndsPendingReadsAndLosesNoReport();
    void cancelOfOneIssuerSparesTheOthers();
    void destroyEndsPendingReadsBeforeReturning();
    void unplugIsGoneOnceWithoutSpinning_data();
    void unplugIsGoneOnceWithoutSpinning();
    void writeToUnpluggedDeviceFails();
    void replugComesBackAsNewConnection();
    void hotplugNotices();
    void removalNoticeMakesTheInterfaceAbsent();
    void fileOutlivesHost();

private:
    std::unique_ptr<CHostFile> Open(const std::shared_ptr<CUmockdevHidDevice>& device,
                                    DWORD access);
    std::shared_ptr<CUmockdevHidDevice> PlugLx40(int port = 2);
    std::shared_ptr<CUmockdevHidDevice> PlugNumbered(int port = 5);
};

void TestLinuxHostIo::initTestCase()
{
    BeginTestCase();
}

void TestLinuxHostIo::cleanupTestCase()
{
    EndTestCase();
}

void TestLinuxHostIo::init()
{
    QVERIFY(MakeHost());
}

void TestLinuxHostIo::cleanup()
{
    EndTest();
}

std::unique_ptr<CHostFile> TestLinuxHostIo::Open(const std::shared_ptr<CUmockdevHidDevice>& device,
                                                 DWORD access)
{
    std::unique_ptr<CHostFile> file;
    if (!device || host->Open(device->InterfacePath(), access, file) != ERROR_SUCCESS)
        return nullptr;
    return file;
}

std::shared_ptr<CUmockdevHidDevice> TestLinuxHostIo::PlugLx40(int port)
{
    const auto plugged = testbed->AddUsbDevice(Lx40UsbDevice(), port);
    return plugged.size() == 1 ? plugged[0] : nullptr;
}

std::shared_ptr<CUmockdevHidDevice> TestLinuxHostIo::PlugNumbered(int port)
{
    const auto plugged = testbed->AddUsbDevice(NumberedUsbDevice(), port);
    return plugged.size() == 1 ? plugged[0] : nullptr;
}

void TestLinuxHostIo::readsPutTheReportIdInFront_data()
{
    QTest::addColumn<bool>("numbered");
    QTest::addColumn<Report>("sent");     // by the device, byte 0 = report ID
    QTest::addColumn<Report>("received"); // by the reader, InputReportByteLength bytes
    QTest::newRow("unnumbered: ID 0 put in front") << false << Lx40Report(7) << Lx40Report(7);
    QTest::newRow("numbered: longest report as sent") << true << Sequence(2, 17) << Sequence(2, 17);
    Report padded = Sequence(1, 9);
    padded.resize(17, 0);
    QTest::newRow("numbered: shorter report padded with zeros") << true << Sequence(1, 9) << padded;
}

void TestLinuxHostIo::readsPutTheReportIdInFront()
{
    QFETCH(bool, numbered);
    QFETCH(Report, sent);
    QFETCH(Report, received);
    const auto device = numbered ? PlugNumbered() : PlugLx40();
    auto file = Open(device, GENERIC_READ);
    QVERIFY(file);
    CTransfer read(received.size());
    QCOMPARE(Read(*file, read), ERROR_IO_PENDING);
    device->PushInput(sent);
    QTRY_COMPARE(read.Completions(), 1);
    QCOMPARE(read.Error(), ERROR_SUCCESS);
    QCOMPARE(read.Bytes(), DWORD(received.size()));
    QCOMPARE(read.buffer, received);
}

void TestLinuxHostIo::readsKeepReportBoundariesAndOrder()
{
    const auto device = PlugLx40();
    auto file = Open(device, GENERIC_READ);
    QVERIFY(file);
    // Queued before anyone reads: still three reports, not one stream of bytes.
    for (BYTE marker = 1; marker <= 3; ++marker)
        device->PushInput(Lx40Report(marker));
    for (BYTE marker = 1; marker <= 3; ++marker) {
        CTransfer read(DISPLAY_INPUT_REPORT_LENGTH);
        QCOMPARE(Read(*file, read), ERROR_IO_PENDING);
        QTRY_COMPARE(read.Completions(), 1);
        QCOMPARE(read.Bytes(), DWORD(DISPLAY_INPUT_REPORT_LENGTH));
        QCOMPARE(read.buffer, Lx40Report(marker));
    }
    QCOMPARE(device->ReadsServed(), 3ull);
    QCOMPARE(device->QueuedInputCount(), std::size_t(0));
}

void TestLinuxHostIo::writeGoesOutExactlyWhileAReadWaits_data()
{
    QTest::addColumn<bool>("numbered");
    QTest::addColumn<Report>("report");
    QTest::addColumn<int>("inputLength");
    Report request(DISPLAY_OUTPUT_REPORT_LENGTH, 0); // ID 0, set parameter 2 to -70
    request[1] = 0x06;
    request[2] = 0x02;
    request[3] = 0x02;
    request[4] = 0xBA;
    request[5] = 0xFF;
    QTest::newRow("unnumbered: ID byte 0 goes to hidraw")
        << false << request << int(DISPLAY_OUTPUT_REPORT_LENGTH);
    QTest::newRow("numbered: report 3") << true << Report{3, 0xDE, 0xAD, 0xBE, 0xEF} << 17;
}

void TestLinuxHostIo::writeGoesOutExactlyWhileAReadWaits()
{
    QFETCH(bool, numbered);
    QFETCH(Report, report);
    QFETCH(int, inputLength);
    const auto device = numbered ? PlugNumbered() : PlugLx40();
    auto file = Open(device, GENERIC_READ | GENERIC_WRITE);
    QVERIFY(file);
    CTransfer read(inputLength);
    QCOMPARE(Read(*file, read), ERROR_IO_PENDING);

    CTransfer write(report);
    const DWORD issued = Write(*file, write);
    QVERIFY(issued == ERROR_IO_PENDING || issued == ERROR_SUCCESS);
    if (issued == ERROR_IO_PENDING)
        QTRY_COMPARE(write.Completions(), 1);
    QCOMPARE(write.Error(), ERROR_SUCCESS);
    QCOMPARE(write.Bytes(), DWORD(report.size()));
    QCOMPARE(device->Outputs(), std::vector<Report>{report});
    QCOMPARE(read.Completions(), 0);

    device->PushInput(numbered ? Sequence(2, 17) : Lx40Report(1));
    QTRY_COMPARE(read.Completions(), 1);
    QCOMPARE(read.Error(), ERROR_SUCCESS);
}

void TestLinuxHostIo::requestsCheckAccessAndRoom()
{
    const auto device = PlugLx40();
    auto readOnly = Open(device, GENERIC_READ);
    auto writeOnly = Open(device, GENERIC_WRITE);
    QVERIFY(readOnly && writeOnly);
    CTransfer write(Lx40Report(1));
    QCOMPARE(Write(*readOnly, write), ERROR_ACCESS_DENIED);
    CTransfer read(DISPLAY_INPUT_REPORT_LENGTH);
    QCOMPARE(Read(*writeOnly, read), ERROR_ACCESS_DENIED);
    // As on Windows a read takes a whole input report (report ID and 64 bytes here).
    CTransfer shortRead(64);
    QCOMPARE(Read(*readOnly, shortRead), ERROR_INVALID_USER_BUFFER);
    CTransfer empty(0);
    QCOMPARE(Write(*writeOnly, empty), ERROR_INVALID_USER_BUFFER);
    QCOMPARE(read.Completions() + shortRead.Completions() + write.Completions(), 0);

    // hidraw keeps 63 reports per reader, a number it cannot be asked to change (the real
    // kernel's queue is tested in the uhid tests).
    for (const ULONG other : {200u, 128u, 64u, 62u, 2u})
        QCOMPARE(readOnly->SetNumInputBuffers(other), ERROR_INVALID_PARAMETER);
    QCOMPARE(readOnly->SetNumInputBuffers(63), ERROR_SUCCESS);
    ULONG count = 0;
    QCOMPARE(readOnly->GetNumInputBuffers(count), ERROR_SUCCESS);
    QCOMPARE(count, ULONG(63));
}

void TestLinuxHostIo::featureReports_data()
{
    QTest::addColumn<int>("access");
    QTest::newRow("read/write handle") << int(GENERIC_READ | GENERIC_WRITE);
    QTest::newRow("handle for class requests only (access 0)") << 0;
}

void TestLinuxHostIo::featureReports()
{
    QFETCH(int, access);
    const auto device = PlugNumbered();
    QVERIFY(device);
    std::mutex mutex;
    Report stored = {4, 10, 11, 12, 13, 14, 15};
    bool refuse = false;
    device->SetFeatureHandlers(
        [&](Report& report) {
            std::lock_guard<std::mutex> lock(mutex);
            if (refuse || report.empty() || report[0] != 4)
                return false;
            report = stored;
            return true;
        },
        [&](const Report& report) {
            std::lock_guard<std::mutex> lock(mutex);
            if (refuse)
                return false;
            stored = report;
            return true;
        });
    auto file = Open(device, DWORD(access));
    QVERIFY(file);
    HIDP_CAPS caps{};
    QCOMPARE(file->GetCaps(caps), ERROR_SUCCESS);
    QCOMPARE(caps.FeatureReportByteLength, USHORT(7));

    Report buffer(caps.FeatureReportByteLength, 0);
    buffer[0] = 4;
    QCOMPARE(file->GetFeature(buffer.data(), DWORD(buffer.size())), ERROR_SUCCESS);
    QCOMPARE(buffer, (Report{4, 10, 11, 12, 13, 14, 15}));

    const Report sent = {4, 1, 2, 3, 4, 5, 6};
    QCOMPARE(file->SetFeature(sent.data(), DWORD(sent.size())), ERROR_SUCCESS);
    {
        std::lock_guard<std::mutex> lock(mutex);
        QCOMPARE(stored, sent);
        refuse = true;
    }
    QCOMPARE(file->GetFeature(buffer.data(), DWORD(buffer.size())), ERROR_GEN_FAILURE);
    QCOMPARE(file->SetFeature(sent.data(), DWORD(sent.size())), ERROR_GEN_FAILURE);
    QCOMPARE(file->GetFeature(buffer.data(), 0), ERROR_INVALID_PARAMETER);
    device->SetFeatureHandlers(nullptr, nullptr); // the handlers refer to this frame
}

namespace {
// What a completion routine of ReadFileEx saw; the record comes first so the routine finds it.
struct routine_record_t
{
    OVERLAPPED overlapped{};
    int calls = 0;
    DWORD error = 0xFFFFFFFF;
    DWORD bytes = 0;
};

void RecordRoutine(DWORD error, DWORD bytes, OVERLAPPED* overlapped)
{
    auto* record = reinterpret_cast<routine_record_t*>(overlapped);
    ++record->calls;
    record->error = error;
    record->bytes = bytes;
}
} // namespace

enum read_end_t
{
    END_BY_REPORT,
    END_BY_CLOSE_ELSEWHERE,
    END_BY_UNPLUG
};
Q_DECLARE_METATYPE(read_end_t)

void TestLinuxHostIo::readFileExEndsInTheIssuersWait_data()
{
    QTest::addColumn<read_end_t>("end");
    QTest::addColumn<DWORD>("error");
    QTest::newRow("a report arrives") << END_BY_REPORT << DWORD(ERROR_SUCCESS);
    QTest::newRow("another thread closes the handle")
        << END_BY_CLOSE_ELSEWHERE << DWORD(ERROR_OPERATION_ABORTED);
    QTest::newRow("the device is unplugged") << END_BY_UNPLUG << DWORD(ERROR_DEVICE_NOT_CONNECTED);
}

// Through the platform: a thread issues ReadFileEx and waits alertably; however the read ends,
// its routine runs in that wait, on that thread, once.
void TestLinuxHostIo::readFileExEndsInTheIssuersWait()
{
    QFETCH(read_end_t, end);
    QFETCH(DWORD, error);
    const auto device = PlugLx40();
    QVERIFY(device);
    const CScopedDeviceHost installed(host);
    const std::string path = device->InterfacePath();
    std::atomic<HANDLE> file{INVALID_HANDLE_VALUE};
    std::atomic<bool> issued{false};
    HANDLE stop = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    QVERIFY(stop != nullptr);
    Report buffer(DISPLAY_INPUT_REPORT_LENGTH, 0xAA);
    routine_record_t record;
    DWORD waitResult = 0;
    std::atomic<bool> waited{false};
    std::thread issuer;
    // Whatever fails below, the thread is let go and joined.
    const auto release = qScopeGuard([&] {
        SetEvent(stop);
        if (issuer.joinable())
            issuer.join();
        if (file.load() != INVALID_HANDLE_VALUE)
            CloseHandle(file.load());
        CloseHandle(stop);
    });
    issuer = std::thread([&] {
        HANDLE opened = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
        file = opened;
        if (opened == INVALID_HANDLE_VALUE ||
            !ReadFileEx(opened, buffer.data(), DWORD(buffer.size()), &record.overlapped,
                        RecordRoutine)) {
            issued = true;
            return;
        }
        issued = true;
        // No time limit: only the read's end may end this wait (or the guard's stop).
        waitResult = WaitForSingleObjectEx(stop, INFINITE, TRUE);
        waited = true;
    });
    QTRY_VERIFY(issued.load());
    QVERIFY(file.load() != INVALID_HANDLE_VALUE);
    QTest::qWait(20); // into its wait, most likely; either way the routine must run there
    switch (end) {
    case END_BY_REPORT:
        device->PushInput(Lx40Report(3));
        break;
    case END_BY_CLOSE_ELSEWHERE:
        QVERIFY(CloseHandle(file.load()));
        file = INVALID_HANDLE_VALUE;
        break;
    case END_BY_UNPLUG:
        testbed->UnplugUsbDevice(2);
        break;
    }
    QTRY_VERIFY(waited.load());
    QCOMPARE(waitResult, DWORD(WAIT_IO_COMPLETION));
    QCOMPARE(record.calls, 1);
    QCOMPARE(record.error, error);
    if (end == END_BY_REPORT) {
        QCOMPARE(record.bytes, DWORD(DISPLAY_INPUT_REPORT_LENGTH));
        QCOMPARE(buffer, Lx40Report(3));
    } else {
        QCOMPARE(buffer, Report(DISPLAY_INPUT_REPORT_LENGTH, 0xAA));
    }
}

namespace {
// The host made the platform's and a device opened through it for overlapped reads, for one
// test.
class CPlatformFile
{
public:
    CPlatformFile(const std::shared_ptr<CLinuxHost>& host, const std::string& path)
        : installed(host)
    {
        file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OVERLAPPED, nullptr);
    }
    ~CPlatformFile() { Close(); }
    void Close()
    {
        if (file != INVALID_HANDLE_VALUE)
            CloseHandle(file);
        file = INVALID_HANDLE_VALUE;
    }

    HANDLE file = INVALID_HANDLE_VALUE;

private:
    const CScopedDeviceHost installed;
};

// A thread that issues one ReadFileEx on a handle and, where told, stays busy outside the
// platform (as a reader inside its receiver) until let go; then it waits alertably until its
// routine has run or it is stopped.
class CBusyReader
{
public:
    CBusyReader(HANDLE file, bool busy)
        : buffer(65, 0xAA), stop(CreateEventA(nullptr, FALSE, FALSE, nullptr)), busy(busy)
    {
        thread = std::thread([this, file] {
            const bool ok = ReadFileEx(file, buffer.data(), DWORD(buffer.size()),
                                       &record.overlapped, RecordRoutine) != FALSE;
            issued = ok ? 1 : -1;
            {
                std::unique_lock<std::mutex> lock(mutex);
                letGo.wait(lock, [this] { return !this->busy; });
            }
            waitResult = WaitForSingleObjectEx(stop, INFINITE, TRUE);
            waited = true;
        });
    }
    ~CBusyReader()
    {
        LetGo();
        SetEvent(stop);
        thread.join();
        CloseHandle(stop);
    }
    void LetGo()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            busy = false;
        }
        letGo.notify_all();
    }
    bool Issued() const { return issued.load() != 0; }
    bool IssuedOk() const { return issued.load() == 1; }
    bool Waited() const { return waited.load(); }

    Report buffer;
    routine_record_t record;
    DWORD waitResult = 0; // read once Waited()

private:
    const HANDLE stop;
    std::mutex mutex; // guards busy
    std::condition_variable letGo;
    bool busy;
    std::atomic<int> issued{0};
    std::atomic<bool> waited{false};
    std::thread thread;
};
} // namespace

void TestLinuxHostIo::readFileExCompletesOnArrivalWhileItsIssuerIsBusy_data()
{
    readFileExEndsInTheIssuersWait_data();
}

// A read's buffer and record are done when the report arrives (or the device goes), as another
// thread sees through GetOverlappedResult, while the issuer is busy elsewhere; only the routine
// waits for the issuer's next alertable wait. Broke: the record stayed pending until the issuer
// waited again, because the issuer made the read itself in its waits.
void TestLinuxHostIo::readFileExCompletesOnArrivalWhileItsIssuerIsBusy()
{
    QFETCH(read_end_t, end);
    QFETCH(DWORD, error);
    const auto device = PlugLx40();
    QVERIFY(device);
    CPlatformFile opened(host, device->InterfacePath());
    QVERIFY(opened.file != INVALID_HANDLE_VALUE);
    CBusyReader reader(opened.file, true);
    QTRY_VERIFY(reader.Issued());
    QVERIFY(reader.IssuedOk());

    switch (end) {
    case END_BY_REPORT:
        device->PushInput(Lx40Report(5));
        break;
    case END_BY_CLOSE_ELSEWHERE:
        opened.Close();
        break;
    case END_BY_UNPLUG:
        testbed->UnplugUsbDevice(2);
        break;
    }
    // The record alone tells; its handle may be closed.
    OVERLAPPED* record = &reader.record.overlapped;
    DWORD bytes = 0;
    QTRY_VERIFY(GetOverlappedResult(opened.file, record, &bytes, FALSE) ||
                GetLastError() != ERROR_IO_INCOMPLETE);
    QCOMPARE(GetOverlappedResult(opened.file, record, &bytes, TRUE) != FALSE,
             error == ERROR_SUCCESS);
    QCOMPARE(DWORD(record->Internal), error);
    if (end == END_BY_REPORT) {
        QCOMPARE(bytes, DWORD(65));
        QCOMPARE(reader.buffer, Lx40Report(5));
    }
    QVERIFY(!reader.Waited());
    QCOMPARE(reader.record.calls, 0); // the issuer has not waited since

    reader.LetGo();
    QTRY_VERIFY(reader.Waited());
    QCOMPARE(reader.waitResult, DWORD(WAIT_IO_COMPLETION));
    QCOMPARE(reader.record.calls, 1);
    QCOMPARE(reader.record.error, error);
}

// Two threads read one handle; the first is busy. Reports go to the reads in the order they were
// issued, and the second's routine runs in its own wait at once. Broke: the second's read waited
// until the busy first one waited again.
void TestLinuxHostIo::aBusyReaderHoldsUpNoOtherReader()
{
    const auto device = PlugLx40();
    QVERIFY(device);
    CPlatformFile opened(host, device->InterfacePath());
    QVERIFY(opened.file != INVALID_HANDLE_VALUE);
    CBusyReader first(opened.file, true);
    QTRY_VERIFY(first.Issued());
    CBusyReader second(opened.file, false);
    QTRY_VERIFY(second.Issued());
    QVERIFY(first.IssuedOk() && second.IssuedOk());

    device->PushInput(Lx40Report(1));
    device->PushInput(Lx40Report(2));
    QTRY_VERIFY(second.Waited());
    QCOMPARE(second.waitResult, DWORD(WAIT_IO_COMPLETION));
    QCOMPARE(second.record.calls, 1);
    QCOMPARE(second.buffer, Lx40Report(2));
    DWORD bytes = 0;
    QVERIFY(GetOverlappedResult(opened.file, &first.record.overlapped, &bytes, FALSE));
    QCOMPARE(first.buffer, Lx40Report(1));
    QVERIFY(!first.Waited());

    first.LetGo();
    QTRY_VERIFY(first.Waited());
    QCOMPARE(first.record.calls, 1);
}

void TestLinuxHostIo::cancelEndsPendingReadsAndLosesNoReport()
{
    const auto device = PlugLx40();
    auto file = Open(device, GENERIC_READ);
    QVERIFY(file);
    CTransfer first(DISPLAY_INPUT_REPORT_LENGTH);
    CTransfer second(DISPLAY_INPUT_REPORT_LENGTH);
    QCOMPARE(Read(*file, first), ERROR_IO_PENDING);
    QCOMPARE(Read(*file, second), ERROR_IO_PENDING);
    file->CancelAll();
    // Done before CancelAll returned, each once.
    QCOMPARE(first.Completions(), 1);
    QCOMPARE(first.Error(), ERROR_OPERATION_ABORTED);
    QCOMPARE(second.Completions(), 1);
    QCOMPARE(second.Error(), ERROR_OPERATION_ABORTED);

    // A report that arrives afterwards waits for the next read.
    device->PushInput(Lx40Report(9));
    CTransfer next(DISPLAY_INPUT_REPORT_LENGTH);
    QCOMPARE(Read(*file, next), ERROR_IO_PENDING);
    QTRY_COMPARE(next.Completions(), 1);
    QCOMPARE(next.buffer, Lx40Report(9));
    QCOMPARE(first.Completions(), 1);
}

// The platform's CancelIo ends only the calling thread's transfers; another's read stays
// pending and takes the next report.
void TestLinuxHostIo::cancelOfOneIssuerSparesTheOthers()
{
    const auto device = PlugLx40();
    auto file = Open(device, GENERIC_READ);
    QVERIFY(file);
    int issuerA = 0;
    int issuerB = 0;
    CTransfer first(DISPLAY_INPUT_REPORT_LENGTH, 0xAA, &issuerA);
    CTransfer second(DISPLAY_INPUT_REPORT_LENGTH, 0xAA, &issuerB);
    QCOMPARE(Read(*file, first), ERROR_IO_PENDING);
    QCOMPARE(Read(*file, second), ERROR_IO_PENDING);
    file->Cancel(&issuerA);
    QCOMPARE(first.Completions(), 1);
    QCOMPARE(first.Error(), ERROR_OPERATION_ABORTED);
    QCOMPARE(second.Completions(), 0);

    device->PushInput(Lx40Report(7));
    QTRY_COMPARE(second.Completions(), 1);
    QCOMPARE(second.Error(), ERROR_SUCCESS);
    QCOMPARE(second.buffer, Lx40Report(7));
    QCOMPARE(first.buffer, Report(DISPLAY_INPUT_REPORT_LENGTH, 0xAA));
}

void TestLinuxHostIo::destroyEndsPendingReadsBeforeReturning()
{
    const auto device = PlugLx40();
    auto file = Open(device, GENERIC_READ | GENERIC_WRITE);
    QVERIFY(file);
    CTransfer read(DISPLAY_INPUT_REPORT_LENGTH);
    QCOMPARE(Read(*file, read), ERROR_IO_PENDING);
    file.reset();
    QCOMPARE(read.Completions(), 1);
    QCOMPARE(read.Error(), ERROR_OPERATION_ABORTED);
}

void TestLinuxHostIo::unplugIsGoneOnceWithoutSpinning_data()
{
    QTest::addColumn<bool>("readPending");
    QTest::newRow("read pending at the unplug") << true;
    QTest::newRow("no read pending at the unplug") << false;
}

void TestLinuxHostIo::unplugIsGoneOnceWithoutSpinning()
{
    QFETCH(bool, readPending);
    const auto device = PlugLx40();
    auto opened = Open(device, GENERIC_READ | GENERIC_WRITE);
    QVERIFY(opened);
    auto* file = dynamic_cast<CLinuxHidFile*>(opened.get());
    QVERIFY(file);
    CTransfer pending(DISPLAY_INPUT_REPORT_LENGTH);
    if (readPending)
        QCOMPARE(Read(*file, pending), ERROR_IO_PENDING);

    testbed->UnplugUsbDevice(2);
    if (readPending) {
        QTRY_COMPARE(pending.Completions(), 1);
        QCOMPARE(pending.Error(), ERROR_DEVICE_NOT_CONNECTED);
    }

    // A reader loop as the pipe's: issue, wait, issue again. It gets at most one failed
    // completion in all, then the read fails at issue, and so the loop goes to sleep.
    int failedCompletions = readPending ? 1 : 0;
    DWORD refusal = ERROR_SUCCESS;
    for (int issued = 0; issued < 5 && refusal == ERROR_SUCCESS; ++issued) {
        CTransfer read(DISPLAY_INPUT_REPORT_LENGTH);
        const DWORD result = Read(*file, read);
        if (result != ERROR_IO_PENDING) {
            refusal = result;
            break;
        }
        QTRY_COMPARE(read.Completions(), 1);
        QCOMPARE(read.Error(), ERROR_DEVICE_NOT_CONNECTED);
        ++failedCompletions;
    }
    QCOMPARE(refusal, ERROR_DEVICE_NOT_CONNECTED);
    // Without a read pending, the first read may already fail at issue (hidraw's poll says
    // POLLHUP alone) or complete failed once (the emulation adds POLLIN).
    if (readPending)
        QCOMPARE(failedCompletions, 1);
    else
        QVERIFY(failedCompletions <= 1);
    QVERIFY(file->IsGone());
    QVERIFY(file->TestHookReadCalls() <= 1);

    CTransfer write(Lx40Report(1));
    QCOMPARE(Write(*file, write), ERROR_DEVICE_NOT_CONNECTED);
    Report feature(8, 0);
    QCOMPARE(file->GetFeature(feature.data(), DWORD(feature.size())), ERROR_DEVICE_NOT_CONNECTED);

    // Nothing keeps the I/O thread awake now: over a tenth of a second it wakes a few times at
    // most (a spinning one would wake thousands of times), and it asks the node for nothing.
    const unsigned long long readRequests = device->ReadRequests();
    const unsigned long long wakes = host->TestHookIoWakeCount();
    QTest::qWait(100);
    QVERIFY2(host->TestHookIoWakeCount() - wakes <= 2,
             qPrintable(QString::number(host->TestHookIoWakeCount() - wakes)));
    QCOMPARE(device->ReadRequests(), readRequests);
}

void TestLinuxHostIo::writeToUnpluggedDeviceFails()
{
    const auto device = PlugLx40();
    auto file = Open(device, GENERIC_WRITE);
    QVERIFY(file);
    testbed->UnplugUsbDevice(2);
    CTransfer write(Lx40Report(1));
    const DWORD issued = Write(*file, write);
    if (issued == ERROR_IO_PENDING) {
        QTRY_COMPARE(write.Completions(), 1);
        QCOMPARE(write.Error(), ERROR_DEVICE_NOT_CONNECTED);
        CTransfer again(Lx40Report(2));
        QCOMPARE(Write(*file, again), ERROR_DEVICE_NOT_CONNECTED);
    } else {
        QCOMPARE(issued, ERROR_DEVICE_NOT_CONNECTED);
    }
    QCOMPARE(device->WriteCount(), 0ull);
}

void TestLinuxHostIo::replugComesBackAsNewConnection()
{
    const auto device = PlugLx40();
    auto oldFile = Open(device, GENERIC_READ | GENERIC_WRITE);
    QVERIFY(oldFile);
    testbed->UnplugUsbDevice(2);

    // A new connection, whatever node the kernel gives it: its path names the new HID device,
    // and the old path opens nothing.
    const auto replugged = PlugLx40();
    QVERIFY(replugged);
    QVERIFY(replugged->InterfacePath() != device->InterfacePath());
    std::vector<host_interface_t> interfaces;
    QVERIFY(host->ListInterfaces(interfaces));
    QCOMPARE(interfaces.size(), std::size_t(1));
    QCOMPARE(interfaces[0].path, replugged->InterfacePath());
    QVERIFY(!Open(device, GENERIC_READ | GENERIC_WRITE));

    // The old handle stays gone; a new one talks to the device: it answers each request.
    CTransfer oldRead(DISPLAY_INPUT_REPORT_LENGTH);
    const DWORD oldIssued = Read(*oldFile, oldRead);
    if (oldIssued == ERROR_IO_PENDING) {
        QTRY_COMPARE(oldRead.Completions(), 1);
        QCOMPARE(oldRead.Error(), ERROR_DEVICE_NOT_CONNECTED);
    } else {
        QCOMPARE(oldIssued, ERROR_DEVICE_NOT_CONNECTED);
    }
    CUmockdevHidDevice* display = replugged.get();
    replugged->SetOutputHandler([display](const Report& request) {
        Report reply(DISPLAY_INPUT_REPORT_LENGTH, 0);
        reply[1] = request.size() > 1 ? request[1] : 0;
        reply[2] = 0x01; // accepted
        display->PushInput(reply);
    });
    auto file = Open(replugged, GENERIC_READ | GENERIC_WRITE);
    QVERIFY(file);
    CTransfer read(DISPLAY_INPUT_REPORT_LENGTH);
    QCOMPARE(Read(*file, read), ERROR_IO_PENDING);
    Report request(DISPLAY_OUTPUT_REPORT_LENGTH, 0);
    request[1] = 0x11;
    CTransfer write(request);
    const DWORD issued = Write(*file, write);
    QVERIFY(issued == ERROR_IO_PENDING || issued == ERROR_SUCCESS);
    QTRY_COMPARE(read.Completions(), 1);
    QCOMPARE(read.Error(), ERROR_SUCCESS);
    QCOMPARE(read.buffer[1], BYTE(0x11));
    QCOMPARE(read.buffer[2], BYTE(0x01));
    replugged->SetOutputHandler(nullptr);
}

void TestLinuxHostIo::hotplugNotices()
{
    change_log_t first;
    change_log_t second;
    host->SetChangeListener(first.Listener());

    const auto device = PlugLx40();
    QVERIFY(device);
    QTRY_COMPARE(first.Count(), std::size_t(1));
    QCOMPARE(first.At(0), std::make_pair(HOST_CHANGE_ARRIVAL, device->InterfacePath()));

    // A composite device: one notice per interface, none for its USB or HID devices.
    const auto receiver = testbed->AddUsbDevice(LogitechReceiver(), 7);
    QCOMPARE(receiver.size(), std::size_t(2));
    QTRY_COMPARE(first.Count(), std::size_t(3));
    QCOMPARE(first.At(1), std::make_pair(HOST_CHANGE_ARRIVAL, receiver[0]->InterfacePath()));
    QCOMPARE(first.At(2), std::make_pair(HOST_CHANGE_ARRIVAL, receiver[1]->InterfacePath()));

    testbed->UnplugUsbDevice(2);
    QTRY_COMPARE(first.Count(), std::size_t(4));
    QCOMPARE(first.At(3), std::make_pair(HOST_CHANGE_REMOVAL, device->InterfacePath()));

    // A new listener replaces the old one: once set, the old one hears nothing more.
    host->SetChangeListener(second.Listener());
    testbed->UnplugUsbDevice(7);
    QTRY_COMPARE(second.Count(), std::size_t(2));
    QCOMPARE(second.At(0).first, HOST_CHANGE_REMOVAL);
    QCOMPARE(first.Count(), std::size_t(4));
    host->SetChangeListener(nullptr);
}

void TestLinuxHostIo::removalNoticeMakesTheInterfaceAbsent()
{
    // The kernel announces a removal while sysfs may still show the device for a moment; once
    // the notice is out, the interface must be absent to whoever checks on hearing it.
    change_log_t log;
    host->SetChangeListener(log.Listener());
    const auto device = PlugLx40();
    QVERIFY(device);
    QTRY_COMPARE(log.Count(), std::size_t(1));
    testbed->SendUevent(device->Syspath(), "remove");
    QTRY_COMPARE(log.Count(), std::size_t(2));
    QCOMPARE(log.At(1), std::make_pair(HOST_CHANGE_REMOVAL, device->InterfacePath()));
    std::vector<host_interface_t> interfaces;
    QVERIFY(host->ListInterfaces(interfaces));
    QVERIFY(interfaces.empty());
    std::unique_ptr<CHostFile> file;
    QCOMPARE(host->Open(device->InterfacePath(), GENERIC_READ, file), ERROR_FILE_NOT_FOUND);

    // Announced again (bound anew): present again.
    testbed->SendUevent(device->Syspath(), "add");
    QTRY_COMPARE(log.Count(), std::size_t(3));
    QVERIFY(host->ListInterfaces(interfaces));
    QCOMPARE(interfaces.size(), std::size_t(1));
    host->SetChangeListener(nullptr);
}

void TestLinuxHostIo::fileOutlivesHost()
{
    const auto device = PlugLx40();
    auto file = Open(device, GENERIC_READ);
    QVERIFY(file);
    host.reset();
    CTransfer read(DISPLAY_INPUT_REPORT_LENGTH);
    QCOMPARE(Read(*file, read), ERROR_IO_PENDING);
    device->PushInput(Lx40Report(3));
    QTRY_COMPARE(read.Completions(), 1);
    QCOMPARE(read.buffer, Lx40Report(3));
    file.reset();
}

LX40_UMOCKDEV_TEST_MAIN(TestLinuxHostIo)
#include "tst_linuxhostio.moc"
