// SPDX-License-Identifier: GPL-3.0-or-later
#include "bench/CBenchDisplayRig.h"

#include <string>

namespace {
// Builds a small device tree in the virtual host: a hub under the root, with the display and the
// other HID devices side by side on it. The display must be attached before a pipe is opened,
// since opening uses the attached interface's path and node. AttachAndOpen keeps that order and
// stops at the first failure.
constexpr std::uint16_t OTHER_VENDOR_ID = 0x046D;
constexpr std::uint16_t OTHER_PRODUCT_ID = 0xC077;
} // namespace

CBenchDisplayRig::CBenchDisplayRig(const sim_display_config_t& config) : display(config)
{
    hub = host->AddNode(host->Root());
}

// Members are destroyed after this body, host last, so it still exists for each Detach.
CBenchDisplayRig::~CBenchDisplayRig()
{
    display.Firmware().Stop();
    display.Detach();
    for (const std::shared_ptr<CVirtualHidInterface>& other : others) {
        host->Detach(other);
    }
}

bool CBenchDisplayRig::AttachDisplay()
{
    return display.Attach(*host, hub);
}

void CBenchDisplayRig::AddOtherDevices(int count)
{
    for (int i = 0; i < count; ++i) {
        virtual_interface_config_t config;
        // Numbered by others.size(), not i, so a second call continues: after 7 devices comes
        // virtual/other/7 with product 0xC07E.
        config.path = "virtual/other/" + std::to_string(others.size());
        config.vendorId = OTHER_VENDOR_ID;
        config.productId = static_cast<std::uint16_t>(OTHER_PRODUCT_ID + others.size());
        config.manufacturer = u"Other";
        config.product = u"Mouse";
        config.inputReportLength = 8;
        const DEVINST usbDevice = host->AddNode(hub);
        others.push_back(host->Attach(host->AddNode(usbDevice), config));
    }
}

bool CBenchDisplayRig::AttachAndOpen(benchmark::State& state, CUsbHidPipe& pipe)
{
    if (!AttachDisplay()) {
        state.SkipWithError("display not attached");
        return false;
    }
    if (!OpenDisplayPipe(pipe)) {
        state.SkipWithError("pipe not opened");
        return false;
    }
    return true;
}

bool CBenchDisplayRig::OpenDisplayPipe(CUsbHidPipe& pipe)
{
    SP_DEVINFO_DATA devInfo{};
    devInfo.cbSize = sizeof(devInfo);
    devInfo.DevInst = display.Interface()->Node();
    return pipe.Open(display.Path().c_str(), devInfo) == USBHID_OK;
}
