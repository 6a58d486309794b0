// A virtual host for a benchmark: a hub with the simulated display (attached on demand) and
// any number of unrelated HID devices beside it, installed as the platform's device host.
#pragma once

#include "simulator/CSimVirtualDisplay.h"
#include "tests/common/CScopedVirtualHost.h"
#include "usbhid/CUsbHidPipe.h"

#include <memory>
#include <vector>

class CBenchDisplayRig
{
public:
    // A display whose clock sends nothing unless asked: the figures measure one thing at a time.
    static sim_display_config_t QuietConfig();

    explicit CBenchDisplayRig(const sim_display_config_t& config = QuietConfig());
    ~CBenchDisplayRig();

    CBenchDisplayRig(const CBenchDisplayRig&) = delete;
    CBenchDisplayRig& operator=(const CBenchDisplayRig&) = delete;

    bool AttachDisplay();
    // Opens a channel on the attached display, as the enumerator would.
    bool OpenDisplayPipe(CUsbHidPipe& pipe);
    // Plugs in count further HID devices of another vendor, each a USB device of its own.
    void AddOtherDevices(int count);

    CSimFirmware& Firmware() { return display.Firmware(); }

    CScopedVirtualHost host;
    DEVINST hub = 0;
    CSimVirtualDisplay display;

private:
    std::vector<std::shared_ptr<CVirtualHidInterface>> others;
};
