// SPDX-License-Identifier: GPL-3.0-or-later
// The simulated display plugged into the in-process virtual host: a USB device node (with a
// USB interface node under it, as Linux shows one, or without, as Windows shows a
// single-interface device) and the HID interface, whose reports go to and from the firmware
// model. Unplugging and replugging keep the firmware and its table, as a real display keeps
// its settings.
//
// The host must outlive the attachment: detach (or destroy the display) before the host goes.
#pragma once

#include "platform/virtual/CVirtualHost.h"
#include "simulator/CSimFirmware.h"
#include "simulator/SimDisplayConfig.h"

#include <memory>
#include <mutex>
#include <string>

enum sim_node_shape_t
{
    SIM_SHAPE_INTERFACE_NODE, // USB device -> USB interface -> HID interface
    SIM_SHAPE_DIRECT          // USB device -> HID interface
};

class CSimVirtualDisplay
{
public:
    explicit CSimVirtualDisplay(const sim_display_config_t& config = sim_display_config_t(),
                                sim_node_shape_t shape = SIM_SHAPE_INTERFACE_NODE);
    ~CSimVirtualDisplay();
    CSimVirtualDisplay(const CSimVirtualDisplay&) = delete;
    CSimVirtualDisplay& operator=(const CSimVirtualDisplay&) = delete;

    CSimFirmware& Firmware() { return *firmware; }

    // Builds the device's nodes under parent and attaches the HID interface. False when already
    // attached or when the host refuses the interface.
    bool Attach(CVirtualHost& host, DEVINST parent);
    // Unplugs: the HID interface leaves the host (the nodes stay for a replug). Also run by the
    // firmware's unplugOnRequest switch, on the writer's thread.
    void Detach();
    // Plugs the device in again under the same nodes. False when never attached, already
    // attached, or refused by the host.
    bool Replug();

    bool IsAttached() const;
    // The present HID interface (null while unplugged) and its path (kept while unplugged: a
    // replug brings the same path back).
    std::shared_ptr<CVirtualHidInterface> Interface() const;
    std::string Path() const;
    DEVINST UsbDeviceNode() const;

private:
    // Shared with the callbacks, which may still run on another thread while the display is
    // being destroyed.
    struct link_t
    {
        std::mutex mutex; // guards every field; never held while calling the host
        CVirtualHost* host = nullptr;
        DEVINST usbDeviceNode = 0;
        DEVINST hidParentNode = 0;
        std::string path; // kept over an unplug, so a replug comes back as the same interface
        bool plugging = false;
        std::shared_ptr<CVirtualHidInterface> hidInterface;
    };

    static void DetachLink(link_t& link);
    bool Plug();

    const sim_node_shape_t shape;
    std::shared_ptr<CSimFirmware> firmware;
    std::shared_ptr<link_t> link;
};
