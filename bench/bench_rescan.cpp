// SPDX-License-Identifier: GPL-3.0-or-later
// A rescan (the device manager's list rebuilt from the present HID interfaces) against the
// number of interfaces present: the display and unrelated devices beside it. Every connection
// attempt makes one, every two seconds while no display is connected.

#include "bench/CBenchDisplayRig.h"
#include "bench/CBenchRatioReporter.h"

#include "discovery/CUsbHidManager.h"
#include "tests/common/DisplayInterfaceConfig.h"

#include <benchmark/benchmark.h>

#include <chrono>

namespace {
void Rescan(benchmark::State& state, bool everyDevice)
{
    const int interfaces = static_cast<int>(state.range(0));
    CBenchDisplayRig rig;
    if (!rig.AttachDisplay()) {
        state.SkipWithError("display not attached");
        return;
    }
    rig.AddOtherDevices(interfaces - 1);
    CUsbHidManager manager;
    if (everyDevice)
        manager.SetFilter(0, 0, QString(), QString());
    else
        manager.SetFilter(DISPLAY_VENDOR_ID, DISPLAY_PRODUCT_ID, QString(), QString());
    const int expected = everyDevice ? interfaces : 1;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        manager.RemoveAllDevices();
        if (manager.Rescan() != 0 || manager.GetDeviceCount() != expected) {
            state.SkipWithError("display not found");
            break;
        }
    }
    const std::chrono::duration<double, std::micro> elapsed =
        std::chrono::steady_clock::now() - start;
    manager.RemoveAllDevices();
    state.counters["interfaces"] = interfaces;
    if (state.iterations() > 0) {
        state.counters["us_per_interface"] =
            elapsed.count() / static_cast<double>(state.iterations()) / interfaces;
    }
}

void BM_Rescan(benchmark::State& state)
{
    Rescan(state, false);
}

// Every interface in the list (no filter): the enumerator's own grouping and ordering of
// many devices, on top of the listing and opening that BM_Rescan measures.
void BM_RescanEveryDevice(benchmark::State& state)
{
    Rescan(state, true);
}

[[maybe_unused]] const bool ratiosDeclared =
    (CBenchRatioReporter::AddRatio("rescan: 64 interfaces over 16", "BM_Rescan/64", "BM_Rescan/16"),
     // Linear growth would be 16; the tree steps are constant-time, so only the layers' own
     // work per interface remains.
     CBenchRatioReporter::AddRatio("rescan: 256 interfaces over 16", "BM_Rescan/256",
                                   "BM_Rescan/16", 20.0),
     CBenchRatioReporter::AddRatio("rescan, every device listed: 240 over 16",
                                   "BM_RescanEveryDevice/240", "BM_RescanEveryDevice/16"),
     CBenchRatioReporter::AddLimit("rescan: 256 interfaces", "BM_Rescan/256", 3e-3), true);
} // namespace

BENCHMARK(BM_Rescan)->Arg(16)->Arg(64)->Arg(256)->Unit(benchmark::kMicrosecond)->UseRealTime();
// The list holds at most 255 devices.
BENCHMARK(BM_RescanEveryDevice)->Arg(16)->Arg(240)->Unit(benchmark::kMicrosecond)->UseRealTime();
