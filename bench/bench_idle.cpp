// SPDX-License-Identifier: GPL-3.0-or-later
// CPU time of the whole process per minute in the two states the tool spends its life in, with
// the real window (offscreen, shown) on its own timers: searching for a display that is absent
// (a rescan every 2 s among a desktop's other HID devices) and connected to one that sends
// levels ten times a second (plus heartbeats twice a second and readings once a second). Each
// is measured over a window of real time and scaled to a minute. The simulated display's own
// clock thread is measured alone as well: a real display spends that on its own processor.

#include "bench/BenchSupport.h"
#include "bench/CBenchDisplayRig.h"

#include "app/MainWindow.h"

#include <QStatusBar>

#include <benchmark/benchmark.h>

namespace {
constexpr int WINDOW_MS = 10000;
constexpr int CONNECT_WAIT_MS = 3 * MainWindow::CONNECT_INTERVAL_MS;
constexpr int OTHER_DEVICES = 7;
constexpr double MS_PER_MINUTE = 60000.0;

void Report(benchmark::State& state, double cpuSeconds)
{
    const double wallSeconds = WINDOW_MS / 1000.0;
    state.counters["cpu_ms_per_min"] = cpuSeconds * MS_PER_MINUTE / wallSeconds;
    state.counters["cpu_percent"] = 100.0 * cpuSeconds / wallSeconds;
}

bool Connected(const MainWindow& window)
{
    return window.statusBar()->currentMessage().startsWith(QStringLiteral("Connected to LX-40."));
}

sim_display_config_t ClockConfig()
{
    sim_display_config_t config; // the default clock: levels every 100 ms
    config.logCapacity = 16;
    return config;
}

void BM_IdleSearching(benchmark::State& state)
{
    CBenchDisplayRig rig;
    rig.AddOtherDevices(OTHER_DEVICES);
    for (auto _ : state) {
        MainWindow window;
        window.show();
        const double cpuStart = BenchProcessCpuSeconds();
        BenchRunEventLoopFor(WINDOW_MS);
        Report(state, BenchProcessCpuSeconds() - cpuStart);
        if (Connected(window)) {
            state.SkipWithError("connected to a display that is not there");
        }
    }
}

void BM_IdleConnected(benchmark::State& state)
{
    CBenchDisplayRig rig(ClockConfig());
    rig.AddOtherDevices(OTHER_DEVICES);
    if (!rig.AttachDisplay()) {
        state.SkipWithError("display not attached");
        return;
    }
    rig.Firmware().Start();
    for (auto _ : state) {
        MainWindow window;
        window.show();
        // The first tick comes after 2 s; the window measured is the connected state alone.
        if (!BenchRunEventLoopUntil([&] { return Connected(window); }, CONNECT_WAIT_MS)) {
            state.SkipWithError("not connected");
            break;
        }
        const double cpuStart = BenchProcessCpuSeconds();
        BenchRunEventLoopFor(WINDOW_MS);
        Report(state, BenchProcessCpuSeconds() - cpuStart);
        if (!Connected(window)) {
            state.SkipWithError("connection lost during the window");
        }
    }
    rig.Firmware().Stop();
}

void BM_IdleDisplayAlone(benchmark::State& state)
{
    CBenchDisplayRig rig(ClockConfig());
    if (!rig.AttachDisplay()) {
        state.SkipWithError("display not attached");
        return;
    }
    rig.Firmware().Start();
    for (auto _ : state) {
        const double cpuStart = BenchProcessCpuSeconds();
        BenchRunEventLoopFor(WINDOW_MS);
        Report(state, BenchProcessCpuSeconds() - cpuStart);
    }
    rig.Firmware().Stop();
}
} // namespace

BENCHMARK(BM_IdleSearching)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_IdleConnected)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_IdleDisplayAlone)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
