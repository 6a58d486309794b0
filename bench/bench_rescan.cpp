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
void BM_Rescan(benchmark::State& state)
{
    const int interfaces = static_cast<int>(state.range(0));
    CBenchDisplayRig rig;
    if (!rig.AttachDisplay()) {
        state.SkipWithError("display not attached");
        return;
    }
    rig.AddOtherDevices(interfaces - 1);
    CUsbHidManager manager;
    manager.SetFilter(DISPLAY_VENDOR_ID, DISPLAY_PRODUCT_ID, QString(), QString(), -1);
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        manager.RemoveAllDevices();
        if (manager.Rescan() != 0 || manager.GetDeviceCount() != 1) {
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

[[maybe_unused]] const bool ratiosDeclared =
    (CBenchRatioReporter::AddRatio("rescan: 64 interfaces over 16", "BM_Rescan/64", "BM_Rescan/16"),
     CBenchRatioReporter::AddRatio("rescan: 256 interfaces over 16", "BM_Rescan/256",
                                   "BM_Rescan/16"),
     true);
} // namespace

BENCHMARK(BM_Rescan)->Arg(16)->Arg(64)->Arg(256)->Unit(benchmark::kMicrosecond)->UseRealTime();
