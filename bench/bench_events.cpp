// SPDX-License-Identifier: GPL-3.0-or-later
// The event path: event reports from the simulated display, read by the pipe's reader thread,
// sorted by the handler and delivered one signal per entry to a receiver slot on the GUI
// thread's event loop. Each iteration sends a batch of full event reports and runs the event
// loop until the receiver has seen every entry; the batch fits the input queue, so none is
// dropped.

#include "bench/BenchSupport.h"
#include "bench/CBenchDisplayRig.h"
#include "bench/CBenchReceiver.h"

#include "protocol/CAppDataHandler.h"
#include "usbhid/CUsbHidPipe.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {
constexpr int EVENTS_PER_BATCH = 1000; // 50 reports of 20 entries at 65 bytes
constexpr int DELIVERY_TIMEOUT_MS = 10000;

void BM_EventsToGuiSlot(benchmark::State& state)
{
    CBenchDisplayRig rig;
    CUsbHidPipe pipe;
    if (!rig.AttachAndOpen(state, pipe)) {
        return;
    }
    CAppDataHandler handler;
    CBenchReceiver receiver;
    receiver.ConnectTo(handler);
    handler.SetPipe(&pipe);
    handler.StartPipe();

    std::vector<sim_event_t> batch;
    for (int i = 0; i < EVENTS_PER_BATCH; ++i) {
        batch.push_back(sim_event_t{EV_SPL_LEVEL, static_cast<std::uint16_t>(600 + i % 400)});
    }
    const double cpuStart = BenchProcessCpuSeconds();
    for (auto _ : state) {
        const quint64 target = receiver.events + EVENTS_PER_BATCH;
        rig.Firmware().SendEvents(batch);
        if (!BenchRunEventLoopUntil([&] { return receiver.events >= target; },
                                    DELIVERY_TIMEOUT_MS)) {
            state.SkipWithError("events lost");
            break;
        }
    }
    const double cpuSeconds = BenchProcessCpuSeconds() - cpuStart;
    const double events = static_cast<double>(receiver.events);
    state.SetItemsProcessed(static_cast<std::int64_t>(receiver.events));
    state.counters["events_per_s"] = benchmark::Counter(events, benchmark::Counter::kIsRate);
    // All threads: the simulated display packing the reports (on this thread), the reader
    // thread, and the delivery on the GUI thread.
    state.counters["cpu_us_per_event"] = events > 0 ? cpuSeconds * 1e6 / events : 0.0;
    pipe.Stop();
}
} // namespace

BENCHMARK(BM_EventsToGuiSlot)->Unit(benchmark::kMillisecond)->UseRealTime();
