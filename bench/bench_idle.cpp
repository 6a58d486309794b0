// CPU time of the whole process per minute in the two states the tool spends its life in:
// searching for a display that is absent (a rescan every 2 s among a desktop's other HID
// devices) and connected to one that sends levels ten times a second (plus heartbeats twice a
// second and readings once a second). Each is measured over a window of real time and scaled
// to a minute.

#include "BenchSupport.h"
#include "CBenchDisplayRig.h"
#include "CBenchSupervisor.h"

#include <benchmark/benchmark.h>

namespace {
constexpr int WINDOW_MS = 10000;
constexpr int OTHER_DEVICES = 7;
constexpr double MS_PER_MINUTE = 60000.0;

void Report(benchmark::State& state, double cpuSeconds, double wallSeconds)
{
    state.counters["cpu_ms_per_min"] = cpuSeconds * 1000.0 * MS_PER_MINUTE / (wallSeconds * 1000.0);
    state.counters["cpu_percent"] = 100.0 * cpuSeconds / wallSeconds;
}

void BM_IdleSearching(benchmark::State& state)
{
    CBenchDisplayRig rig;
    rig.AddOtherDevices(OTHER_DEVICES);
    for (auto _ : state) {
        CBenchSupervisor supervisor;
        const double cpuStart = BenchProcessCpuSeconds();
        BenchRunEventLoopFor(WINDOW_MS);
        Report(state, BenchProcessCpuSeconds() - cpuStart, WINDOW_MS / 1000.0);
        state.counters["attempts"] = supervisor.Attempts();
    }
}

void BM_IdleConnected(benchmark::State& state)
{
    sim_display_config_t config; // the default clock: levels every 100 ms
    config.logCapacity = 16;
    CBenchDisplayRig rig(config);
    rig.AddOtherDevices(OTHER_DEVICES);
    if (!rig.AttachDisplay()) {
        state.SkipWithError("display not attached");
        return;
    }
    rig.Firmware().Start();
    for (auto _ : state) {
        CBenchSupervisor supervisor;
        // Connect first (the first tick comes after 2 s); the window measured is the connected
        // state alone.
        if (!BenchRunEventLoopUntil([&] { return supervisor.Connected(); },
                                    3 * CBenchSupervisor::CONNECT_INTERVAL_MS)) {
            state.SkipWithError("not connected");
            break;
        }
        const quint64 eventsBefore = supervisor.Receiver().events;
        const double cpuStart = BenchProcessCpuSeconds();
        BenchRunEventLoopFor(WINDOW_MS);
        Report(state, BenchProcessCpuSeconds() - cpuStart, WINDOW_MS / 1000.0);
        state.counters["events_per_s"] =
            static_cast<double>(supervisor.Receiver().events - eventsBefore) / (WINDOW_MS / 1000.0);
        if (!supervisor.Connected()) {
            state.SkipWithError("connection lost during the window");
        }
    }
    rig.Firmware().Stop();
}

// The simulated display's own clock, with no tool connected: its share of the connected
// figure, which a real display spends on its own processor.
void BM_IdleDisplayAlone(benchmark::State& state)
{
    sim_display_config_t config;
    config.logCapacity = 16;
    CBenchDisplayRig rig(config);
    if (!rig.AttachDisplay()) {
        state.SkipWithError("display not attached");
        return;
    }
    rig.Firmware().Start();
    for (auto _ : state) {
        const double cpuStart = BenchProcessCpuSeconds();
        BenchRunEventLoopFor(WINDOW_MS);
        Report(state, BenchProcessCpuSeconds() - cpuStart, WINDOW_MS / 1000.0);
    }
    rig.Firmware().Stop();
}
} // namespace

BENCHMARK(BM_IdleSearching)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_IdleConnected)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_IdleDisplayAlone)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
