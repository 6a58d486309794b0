// SPDX-License-Identifier: GPL-3.0-or-later
// One request and its reply. Through the whole stack: the handler writes through the pipe, the
// virtual host hands the report to the simulated display, whose reply the pipe's reader thread
// reads and puts in the reply queue, where the waiting request takes it. Two floors beneath it,
// with the bare platform calls on the same host and display: the exchange on one thread, and
// the exchange as the design must make it, the reply read on a reader thread and handed to the
// waiting caller with one wake.

#include "bench/BenchSupport.h"
#include "bench/CBenchDisplayRig.h"
#include "bench/CBenchRatioReporter.h"

#include "platform/PlatformApi.h"
#include "protocol/CAppDataHandler.h"
#include "usbhid/CUsbHidPipe.h"

#include <benchmark/benchmark.h>

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {
constexpr DWORD WAIT_MS = 1000;

// The identity reply, read in a whole input report.
bool IsIdentityReply(const std::vector<BYTE>& reply)
{
    return reply[APP_REPORT_COMMAND_BYTE] == CMD_SYSTEM_INFO &&
           reply[APP_REPORT_STATUS_BYTE] == APP_STATUS_OK &&
           reply[APP_REPORT_LENGTH_BYTE] == CSystemInfo::RECORD_SIZE;
}

void BM_RequestThroughStack(benchmark::State& state)
{
    CBenchDisplayRig rig;
    CUsbHidPipe pipe;
    if (rig.AttachAndOpen(state, pipe)) {
        BenchIdentityRequests(state, pipe);
    }
}

// Waits for an overlapped transfer that did not complete at once.
bool Finish(HANDLE file, OVERLAPPED& overlapped, BOOL started, DWORD& bytes)
{
    if (started) {
        return GetOverlappedResult(file, &overlapped, &bytes, FALSE) != FALSE;
    }
    if (GetLastError() != ERROR_IO_PENDING) {
        return false;
    }
    if (WaitForSingleObject(overlapped.hEvent, WAIT_MS) != WAIT_OBJECT_0) {
        CancelIo(file);
        return false;
    }
    return GetOverlappedResult(file, &overlapped, &bytes, FALSE) != FALSE;
}

void BM_RequestFloor(benchmark::State& state)
{
    CBenchDisplayRig rig;
    if (!rig.AttachDisplay()) {
        state.SkipWithError("display not attached");
        return;
    }
    const HANDLE file = CreateFileA(rig.display.Path().c_str(), GENERIC_READ | GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_OVERLAPPED, nullptr);
    const HANDLE writeEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    const HANDLE readEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (file == INVALID_HANDLE_VALUE || writeEvent == nullptr || readEvent == nullptr) {
        state.SkipWithError("platform handles not created");
        return;
    }
    const std::size_t length = rig.Firmware().OutputReportLength();
    std::vector<BYTE> request(length, 0); // report ID 0, CMD_SYSTEM_INFO, argument 0, no data
    std::vector<BYTE> reply(rig.Firmware().InputReportLength(), 0);
    for (auto _ : state) {
        OVERLAPPED writeOverlapped{};
        writeOverlapped.hEvent = writeEvent;
        ResetEvent(writeEvent);
        DWORD written = 0;
        BOOL started = WriteFile(file, request.data(), static_cast<DWORD>(request.size()), nullptr,
                                 &writeOverlapped);
        if (!Finish(file, writeOverlapped, started, written) || written != request.size()) {
            state.SkipWithError("write failed");
            break;
        }
        OVERLAPPED readOverlapped{};
        readOverlapped.hEvent = readEvent;
        ResetEvent(readEvent);
        DWORD read = 0;
        started = ReadFile(file, reply.data(), static_cast<DWORD>(reply.size()), nullptr,
                           &readOverlapped);
        if (!Finish(file, readOverlapped, started, read) || !IsIdentityReply(reply)) {
            state.SkipWithError("no identity reply");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
    CloseHandle(readEvent);
    CloseHandle(writeEvent);
    CloseHandle(file);
}

// The smallest wake of a waiting thread: a word and the futex that waits on it.
class CFutexWord
{
public:
    std::uint32_t Load() const { return word.load(std::memory_order_acquire); }
    void Publish(std::uint32_t value)
    {
        word.store(value, std::memory_order_release);
        syscall(SYS_futex, &word, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
    }
    // Returns once the word differs from seen.
    void WaitWhile(std::uint32_t seen)
    {
        while (Load() == seen)
            syscall(SYS_futex, &word, FUTEX_WAIT_PRIVATE, seen, nullptr, nullptr, 0);
    }

private:
    std::atomic<std::uint32_t> word{0};
};

void NoRoutine(DWORD, DWORD, OVERLAPPED*) {}

// The reader of the hand-off floor: the pipe's platform calls (ReadFileEx, an alertable wait
// on the stop event, GetOverlappedResult), and each report copied to the caller with one wake.
void HandOffReader(HANDLE file, HANDLE stopEvent, std::size_t length, std::vector<BYTE>& slot,
                   CFutexWord& published)
{
    std::vector<BYTE> report(length, 0);
    std::uint32_t count = 0;
    for (;;) {
        OVERLAPPED overlapped{};
        if (!ReadFileEx(file, report.data(), static_cast<DWORD>(report.size()), &overlapped,
                        NoRoutine)) {
            return;
        }
        DWORD waited;
        while ((waited = WaitForSingleObjectEx(stopEvent, INFINITE, TRUE)) != WAIT_IO_COMPLETION) {
            if (waited == WAIT_OBJECT_0) {
                CancelIo(file);
                while (WaitForSingleObjectEx(stopEvent, INFINITE, TRUE) != WAIT_IO_COMPLETION) {
                }
                return;
            }
        }
        DWORD bytes = 0;
        if (GetOverlappedResult(file, &overlapped, &bytes, TRUE) && bytes != 0) {
            std::memcpy(slot.data(), report.data(), slot.size());
            published.Publish(++count);
        }
    }
}

void BM_RequestHandOffFloor(benchmark::State& state)
{
    CBenchDisplayRig rig;
    if (!rig.AttachDisplay()) {
        state.SkipWithError("display not attached");
        return;
    }
    const std::string path = rig.display.Path();
    const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE;
    const HANDLE reader = CreateFileA(path.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_OVERLAPPED, nullptr);
    const HANDLE writer = CreateFileA(path.c_str(), GENERIC_WRITE, share, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_OVERLAPPED, nullptr);
    const HANDLE writeEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    const HANDLE stopEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    if (reader == INVALID_HANDLE_VALUE || writer == INVALID_HANDLE_VALUE || !writeEvent ||
        !stopEvent) {
        state.SkipWithError("platform handles not created");
        return;
    }
    std::vector<BYTE> request(rig.Firmware().OutputReportLength(), 0); // CMD_SYSTEM_INFO
    std::vector<BYTE> slot(rig.Firmware().InputReportLength(), 0);
    std::vector<BYTE> reply(slot.size(), 0);
    CFutexWord published;
    std::thread thread(HandOffReader, reader, stopEvent, slot.size(), std::ref(slot),
                       std::ref(published));
    for (auto _ : state) {
        const std::uint32_t seen = published.Load();
        OVERLAPPED overlapped{};
        overlapped.hEvent = writeEvent;
        ResetEvent(writeEvent);
        DWORD written = 0;
        const BOOL started = WriteFile(writer, request.data(), static_cast<DWORD>(request.size()),
                                       nullptr, &overlapped);
        if (!Finish(writer, overlapped, started, written) || written != request.size()) {
            state.SkipWithError("write failed");
            break;
        }
        published.WaitWhile(seen);
        std::memcpy(reply.data(), slot.data(), reply.size());
        if (!IsIdentityReply(reply)) {
            state.SkipWithError("no identity reply");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
    SetEvent(stopEvent);
    thread.join();
    CloseHandle(stopEvent);
    CloseHandle(writeEvent);
    CloseHandle(writer);
    CloseHandle(reader);
}

[[maybe_unused]] const bool ratioDeclared =
    (CBenchRatioReporter::AddRatio("request: stack over floor", "BM_RequestThroughStack",
                                   "BM_RequestFloor"),
     CBenchRatioReporter::AddRatio("request: stack over hand-off floor", "BM_RequestThroughStack",
                                   "BM_RequestHandOffFloor", 1.5),
     true);

// A request lasts a few microseconds, most of them two threads waking each other: on a shared
// machine a run is easily slowed several times over by other load. Each runs nine times, and
// the fastest run (the one least disturbed) stands for it in the ratios; the median is shown
// beside it.
double Fastest(const std::vector<double>& times)
{
    return *std::min_element(times.begin(), times.end());
}

void RequestBenchmark(benchmark::internal::Benchmark* benchmark)
{
    benchmark->Unit(benchmark::kMicrosecond)
        ->UseRealTime()
        ->Repetitions(9)
        ->ReportAggregatesOnly(true)
        ->ComputeStatistics("min", Fastest);
}
} // namespace

BENCHMARK(BM_RequestFloor)->Apply(RequestBenchmark);
BENCHMARK(BM_RequestHandOffFloor)->Apply(RequestBenchmark);
BENCHMARK(BM_RequestThroughStack)->Apply(RequestBenchmark);
