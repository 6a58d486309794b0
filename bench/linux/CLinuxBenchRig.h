// SPDX-License-Identifier: GPL-3.0-or-later
// The one testbed of the benchmark process (umockdev allows one) with the LX-40 plugged in:
// an emulated /dev/hidraw node with the simulated display's firmware answering behind it. It
// serves this process and the programs it starts, which inherit umockdev's preload.
#pragma once

#include "bench/BenchDisplay.h"
#include "simulator/CSimFirmware.h"
#include "tests/linux/CUmockdevHidTestbed.h"
#include "tests/linux/LinuxTestDevices.h"

#include <memory>

class CLinuxBenchRig
{
public:
    static CLinuxBenchRig& Instance()
    {
        static CLinuxBenchRig rig;
        return rig;
    }

    bool Ready() const { return device != nullptr; }

    std::unique_ptr<CUmockdevHidTestbed> testbed;
    std::shared_ptr<CUmockdevHidDevice> device;
    CSimFirmware firmware{BenchQuietDisplayConfig()};

private:
    CLinuxBenchRig() : testbed(std::make_unique<CUmockdevHidTestbed>())
    {
        if (!testbed->InMockEnvironment()) {
            return;
        }
        const auto interfaces = testbed->AddUsbDevice(lx40test::Lx40UsbDevice(), 2);
        if (interfaces.size() != 1 || !interfaces[0]->IsReady()) {
            return;
        }
        device = interfaces[0];
        CUmockdevHidDevice* raw = device.get();
        firmware.SetInputSink(
            [raw](const CSimFirmware::Report& report) { raw->PushInput(report); });
        device->SetOutputHandler([this](const CUmockdevHidDevice::Report& report) {
            firmware.HandleOutputReport(report);
        });
    }
};
