// SPDX-License-Identifier: GPL-3.0-or-later
// A virtual host for a benchmark: a hub with the simulated display (attached on demand) and
// any number of unrelated HID devices beside it, installed as the platform's device host.
#pragma once

#include "bench/BenchDisplay.h"
#include "simulator/CSimVirtualDisplay.h"
#include "tests/common/CScopedVirtualHost.h"
#include "usbhid/CUsbHidPipe.h"

#include <memory>
#include <vector>

class CBenchDisplayRig
{
public:
    explicit CBenchDisplayRig(const sim_display_config_t& config = BenchQuietDisplayConfig());
    ~CBenchDisplayRig();

    CBenchDisplayRig(const CBenchDisplayRig&) = delete;
    CBenchDisplayRig& operator=(const CBenchDisplayRig&) = delete;

    bool AttachDisplay();
    // Opens a channel on the attached display, as the enumerator would.
    bool OpenDisplayPipe(CUsbHidPipe& pipe);
    // Both, or the benchmark skipped with the step that failed.
    bool AttachAndOpen(benchmark::State& state, CUsbHidPipe& pipe);
    // Plugs in count further HID devices of another vendor, each a USB device of its own.
    void AddOtherDevices(int count);

    CSimFirmware& Firmware() { return display.Firmware(); }

    CScopedVirtualHost host;
    DEVINST hub = 0;
    CSimVirtualDisplay display;

private:
    std::vector<std::shared_ptr<CVirtualHidInterface>> others;
};
