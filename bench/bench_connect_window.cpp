// SPDX-License-Identifier: GPL-3.0-or-later
// A full connection through the real window: the time of one connect tick that finds the
// display, reads its identity and its twelve-entry table and fills the controls. The window's
// timers are taken over so that each tick comes when the benchmark says; between measured
// ticks (time paused) the display is unplugged, the window notices through its heartbeat
// check and a failed tick, and the display is plugged in again.

#include "bench/CBenchDisplayRig.h"

#include "app/MainWindow.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QStatusBar>
#include <QTimerEvent>

#include <benchmark/benchmark.h>

namespace {
constexpr int TABLE_ENTRIES = 12;
constexpr int OTHER_DEVICES = 7;

void Tick(MainWindow& window, int timerId)
{
    QTimerEvent tick(timerId);
    QCoreApplication::sendEvent(&window, &tick);
}

bool Connected(const MainWindow& window)
{
    return window.statusBar()->currentMessage().startsWith(QStringLiteral("Connected to LX-40."));
}

void BM_ConnectWindowTick(benchmark::State& state)
{
    CBenchDisplayRig rig;
    rig.Firmware().SetParameters(SimDefaultParameters(TABLE_ENTRIES));
    rig.AddOtherDevices(OTHER_DEVICES);
    if (!rig.AttachDisplay()) {
        state.SkipWithError("display not attached");
        return;
    }
    MainWindow window;
    window.show();
    int connectTimerId = 0;
    int heartbeatTimerId = 0;
    for (const QAbstractEventDispatcher::TimerInfo& timer :
         QAbstractEventDispatcher::instance()->registeredTimers(&window)) {
        if (timer.interval == MainWindow::CONNECT_INTERVAL_MS) {
            connectTimerId = timer.timerId;
        } else if (timer.interval == MainWindow::HEARTBEAT_CHECK_INTERVAL_MS) {
            heartbeatTimerId = timer.timerId;
        }
    }
    if (connectTimerId == 0 || heartbeatTimerId == 0) {
        state.SkipWithError("the window's timers were not found");
        return;
    }
    window.killTimer(connectTimerId);
    window.killTimer(heartbeatTimerId);

    for (auto _ : state) {
        Tick(window, connectTimerId);
        QCoreApplication::processEvents();
        if (!Connected(window)) {
            state.SkipWithError("not connected");
            break;
        }
        state.PauseTiming();
        rig.display.Detach();
        // The quiet display misses two heartbeat checks; the next tick finds nothing.
        Tick(window, heartbeatTimerId);
        Tick(window, heartbeatTimerId);
        Tick(window, connectTimerId);
        rig.display.Replug();
        state.ResumeTiming();
    }
}
} // namespace

BENCHMARK(BM_ConnectWindowTick)->Unit(benchmark::kMicrosecond)->UseRealTime();
