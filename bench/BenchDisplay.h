// SPDX-License-Identifier: GPL-3.0-or-later
// What the benchmarks on either host share about the display: a simulated display that sends
// nothing unless asked, so that a figure measures one thing at a time, and the request
// measured through the whole stack.
#pragma once

#include "protocol/CAppDataHandler.h"
#include "simulator/SimDisplayConfig.h"
#include "usbhid/CUsbHidPipe.h"

#include <benchmark/benchmark.h>

inline sim_display_config_t BenchQuietDisplayConfig()
{
    sim_display_config_t config;
    config.heartbeatIntervalMs = 0;
    config.levelIntervalMs = 0;
    config.micIntervalMs = 0;
    config.debugIntervalMs = 0;
    // The logs are for tests; a benchmark makes millions of requests.
    config.logCapacity = 16;
    return config;
}

// One identity request an iteration, as the window makes it: the handler writes through the
// opened pipe and takes the reply its reader thread queues.
inline void BenchIdentityRequests(benchmark::State& state, CUsbHidPipe& pipe)
{
    CAppDataHandler handler;
    handler.SetPipe(&pipe);
    if (!handler.StartPipe()) {
        state.SkipWithError("reader not started");
        return;
    }
    for (auto _ : state) {
        if (!handler.ReadSystemInfo()) {
            state.SkipWithError("request failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
    pipe.Stop();
}
