// SPDX-License-Identifier: GPL-3.0-or-later
// A full connection as the window's connect tick makes it: the manager's filter and rescan,
// the handler's receiver and pipe, the identity record and a parameter table of twelve
// entries, and the queued reply signals delivered on the GUI thread. The next iteration's
// rescan drops the previous connection, as the next tick does.

#include "bench/CBenchDisplayRig.h"
#include "bench/CBenchReceiver.h"

#include "discovery/CUsbHidDevice.h"
#include "discovery/CUsbHidManager.h"
#include "protocol/CAppDataHandler.h"
#include "protocol/CParameterList.h"
#include "tests/common/DisplayInterfaceConfig.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

namespace {
constexpr int TABLE_ENTRIES = 12;
// A desktop's usual HID devices beside the display: keyboard, mouse, headset, hub controls...
constexpr int OTHER_DEVICES = 7;

void BM_Connect(benchmark::State& state)
{
    CBenchDisplayRig rig;
    rig.Firmware().SetParameters(SimDefaultParameters(TABLE_ENTRIES));
    if (!rig.AttachDisplay()) {
        state.SkipWithError("display not attached");
        return;
    }
    rig.AddOtherDevices(OTHER_DEVICES);
    CUsbHidManager manager;
    CAppDataHandler handler;
    CParameterList parameters;
    CBenchReceiver receiver;
    for (auto _ : state) {
        manager.SetFilter(DISPLAY_VENDOR_ID, DISPLAY_PRODUCT_ID, QString(), QString());
        manager.RemoveAllDevices();
        manager.Rescan();
        if (manager.GetDeviceCount() == 0) {
            state.SkipWithError("display not found");
            break;
        }
        receiver.ConnectTo(handler);
        handler.SetPipe(manager.GetDevice(0)->GetInterface(0));
        handler.StartPipe();
        if (!handler.ReadSystemInfo() || !handler.ReadParameterList(parameters) ||
            parameters.Count() != TABLE_ENTRIES) {
            state.SkipWithError("connection failed");
            break;
        }
        QCoreApplication::processEvents();
    }
    manager.RemoveAllDevices();
    QCoreApplication::processEvents();
}
} // namespace

BENCHMARK(BM_Connect)->Unit(benchmark::kMicrosecond)->UseRealTime();
