// One request and its reply. Through the whole stack: the handler writes through the pipe, the
// virtual host hands the report to the simulated display, whose reply the pipe's reader thread
// reads and puts in the reply queue, where the waiting request takes it. The floor: the same
// exchange with the bare platform calls on the same host and display, on one thread.

#include "bench/BenchSupport.h"
#include "bench/CBenchDisplayRig.h"
#include "bench/CBenchRatioReporter.h"

#include "platform/PlatformApi.h"
#include "protocol/CAppDataHandler.h"
#include "usbhid/CUsbHidPipe.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {
constexpr std::size_t COMMAND_BYTE = 1;
constexpr std::size_t STATUS_BYTE = 2;
constexpr std::size_t LENGTH_BYTE = 3;
constexpr DWORD WAIT_MS = 1000;

void BM_RequestThroughStack(benchmark::State& state)
{
    CBenchDisplayRig rig;
    if (!rig.AttachDisplay()) {
        state.SkipWithError("display not attached");
        return;
    }
    CUsbHidPipe pipe;
    CAppDataHandler handler;
    if (!rig.OpenDisplayPipe(pipe)) {
        state.SkipWithError("pipe not opened");
        return;
    }
    handler.SetPipe(&pipe);
    handler.StartPipe();
    for (auto _ : state) {
        if (!handler.ReadSystemInfo()) {
            state.SkipWithError("request failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
    pipe.Stop();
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
        if (!Finish(file, readOverlapped, started, read) || reply[COMMAND_BYTE] != 0 ||
            reply[STATUS_BYTE] != 1 || reply[LENGTH_BYTE] != 16) {
            state.SkipWithError("no identity reply");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
    CloseHandle(readEvent);
    CloseHandle(writeEvent);
    CloseHandle(file);
}

[[maybe_unused]] const bool ratioDeclared =
    (CBenchRatioReporter::AddRatio("request: stack over floor", "BM_RequestThroughStack",
                                   "BM_RequestFloor"),
     true);
} // namespace

BENCHMARK(BM_RequestFloor)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_RequestThroughStack)->Unit(benchmark::kMicrosecond)->UseRealTime();
