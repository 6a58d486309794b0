// SPDX-License-Identifier: GPL-3.0-or-later
// One request and its reply on the Linux host, against hidapi's hid_write + hid_read_timeout,
// both on the same LX-40 emulated by umockdev with the simulated display's firmware behind the
// emulated /dev/hidraw node. Each emulated read and write is forwarded to umockdev's thread,
// so both sides pay that; our stack also makes a presence test before every request, which the
// host answers from its table of present interfaces (measured alone below).

#include "bench/BenchDisplay.h"
#include "bench/CBenchRatioReporter.h"
#include "bench/linux/CLinuxBenchRig.h"

#include "platform/CScopedDeviceHost.h"
#include "platform/linux/CLinuxHost.h"
#include "protocol/CAppDataHandler.h"
#include "usbhid/CUsbHidPipe.h"

#include <benchmark/benchmark.h>
#include <hidapi.h>

#include <memory>
#include <vector>

namespace {
constexpr int READ_TIMEOUT_MS = 1000;
constexpr std::size_t REQUEST_BYTES = DISPLAY_OUTPUT_REPORT_LENGTH;

void BM_LinuxRequestThroughStack(benchmark::State& state)
{
    CLinuxBenchRig& rig = CLinuxBenchRig::Instance();
    if (!rig.Ready()) {
        state.SkipWithError("not under umockdev-wrapper, or the emulated LX-40 is missing");
        return;
    }
    std::shared_ptr<CLinuxHost> host = CLinuxHost::Create();
    std::vector<host_interface_t> interfaces;
    if (!host || !host->ListInterfaces(interfaces) || interfaces.size() != 1) {
        state.SkipWithError("the Linux host does not list the LX-40");
        return;
    }
    {
        const CScopedDeviceHost installed(host);
        CUsbHidPipe pipe;
        SP_DEVINFO_DATA devInfo{};
        devInfo.cbSize = sizeof(devInfo);
        devInfo.DevInst = interfaces[0].devNode;
        if (pipe.Open(interfaces[0].path.c_str(), devInfo) == USBHID_OK) {
            BenchIdentityRequests(state, pipe);
        } else {
            state.SkipWithError("pipe not opened");
        }
    }
}

// The presence test that the handler makes before every request (a listing of the present
// HID interfaces, from the host's table), alone.
void BM_LinuxPresenceCheck(benchmark::State& state)
{
    CLinuxBenchRig& rig = CLinuxBenchRig::Instance();
    if (!rig.Ready()) {
        state.SkipWithError("not under umockdev-wrapper, or the emulated LX-40 is missing");
        return;
    }
    std::shared_ptr<CLinuxHost> host = CLinuxHost::Create();
    if (!host) {
        state.SkipWithError("no Linux host");
        return;
    }
    const CScopedDeviceHost installed(host);
    const std::string path = rig.device->InterfacePath();
    CUsbHidPipe channel; // closed: only its presence test is used
    for (auto _ : state) {
        if (channel.CheckInterfacePresent(path.c_str()) != USBHID_OK) {
            state.SkipWithError("the LX-40 is not present");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_LinuxRequestHidapi(benchmark::State& state)
{
    CLinuxBenchRig& rig = CLinuxBenchRig::Instance();
    if (!rig.Ready()) {
        state.SkipWithError("not under umockdev-wrapper, or the emulated LX-40 is missing");
        return;
    }
    hid_init();
    hid_device* device = hid_open_path(rig.device->Devnode().c_str());
    if (device == nullptr) {
        state.SkipWithError("hidapi cannot open the LX-40");
        hid_exit();
        return;
    }
    // Report ID 0, CMD_SYSTEM_INFO, argument 0, no data.
    const std::vector<unsigned char> request(REQUEST_BYTES, 0);
    std::vector<unsigned char> reply(REQUEST_BYTES, 0);
    for (auto _ : state) {
        if (hid_write(device, request.data(), request.size()) != int(request.size())) {
            state.SkipWithError("hid_write failed");
            break;
        }
        // An unnumbered device's report comes without the report ID byte: command first.
        const int read = hid_read_timeout(device, reply.data(), reply.size(), READ_TIMEOUT_MS);
        if (read < APP_HEADER_SIZE || reply[APP_COMMAND_OFFSET] != CMD_SYSTEM_INFO ||
            reply[APP_STATUS_OFFSET] != APP_STATUS_OK ||
            reply[APP_LENGTH_OFFSET] != CSystemInfo::RECORD_SIZE) {
            state.SkipWithError("no identity reply");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
    hid_close(device);
    hid_exit();
}

[[maybe_unused]] const bool ratioDeclared =
    (CBenchRatioReporter::AddRatio("Linux request: stack over hidapi",
                                   "BM_LinuxRequestThroughStack", "BM_LinuxRequestHidapi", 1.2),
     true);
} // namespace

BENCHMARK(BM_LinuxRequestHidapi)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_LinuxPresenceCheck)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_LinuxRequestThroughStack)->Unit(benchmark::kMicrosecond)->UseRealTime();
