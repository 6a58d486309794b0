// SPDX-License-Identifier: GPL-3.0-or-later
// A virtual host with the shape of a USB tree for the HID access tests: root, hub, USB device,
// USB interface, and the HID interfaces attached below.
#pragma once

#include "tests/common/CScopedVirtualHost.h"
#include "tests/common/DisplayInterfaceConfig.h"

#include <QtGlobal>

#include <memory>

class CVirtualDisplay
{
public:
    static constexpr quint16 INPUT_LENGTH = DISPLAY_INPUT_REPORT_LENGTH;
    static constexpr quint16 OUTPUT_LENGTH = DISPLAY_OUTPUT_REPORT_LENGTH;
    static constexpr quint16 FEATURE_LENGTH = DISPLAY_FEATURE_REPORT_LENGTH;

    CVirtualDisplay()
    {
        hub = host->AddNode(host->Root());
        usbDevice = host->AddNode(hub);
        usbInterface = host->AddNode(usbDevice);
    }

    CVirtualDisplay(const CVirtualDisplay&) = delete;
    CVirtualDisplay& operator=(const CVirtualDisplay&) = delete;

    static virtual_interface_config_t Config() { return DisplayInterfaceConfig("virtual/lx40/0"); }

    std::shared_ptr<CVirtualHidInterface>
    Attach(const virtual_interface_config_t& config = Config())
    {
        return host->Attach(usbInterface, config);
    }

    static SP_DEVINFO_DATA DevInfoOf(const std::shared_ptr<CVirtualHidInterface>& hidInterface)
    {
        SP_DEVINFO_DATA devInfo{};
        devInfo.cbSize = sizeof devInfo;
        devInfo.DevInst = hidInterface->Node();
        return devInfo;
    }

    CScopedVirtualHost host;
    DEVINST hub = 0;
    DEVINST usbDevice = 0;
    DEVINST usbInterface = 0;
};
