// SPDX-License-Identifier: GPL-3.0-or-later
#include "simulator/CSimVirtualDisplay.h"

// Puts a firmware model behind a HID interface of a virtual host and carries reports both ways.
// Attach adds the device nodes and Plug creates the interface; reports written to it go to the
// firmware, and the firmware's input reports are pushed into the interface attached at that
// moment. The shared link keeps this state under its mutex, and the firmware's callbacks hold it
// only weakly, so they do nothing once it is gone. Detaching leaves host, node and path in the
// link, from which Replug creates the interface again.
CSimVirtualDisplay::CSimVirtualDisplay(const sim_display_config_t& config, sim_node_shape_t shape)
    : shape(shape), firmware(std::make_shared<CSimFirmware>(config)),
      link(std::make_shared<link_t>())
{
    std::weak_ptr<link_t> weakLink = link;
    firmware->SetInputSink([weakLink](const CSimFirmware::Report& report) {
        const std::shared_ptr<link_t> strong = weakLink.lock();
        if (!strong) {
            return;
        }
        // Copied out under the lock but used after it, so the mutex is not held while the
        // interface handles the report.
        std::shared_ptr<CVirtualHidInterface> hid;
        {
            std::lock_guard<std::mutex> lock(strong->mutex);
            hid = strong->hidInterface;
        }
        if (hid) {
            hid->PushInput(report);
        }
    });
    firmware->SetUnplugHook([weakLink] {
        if (const std::shared_ptr<link_t> strong = weakLink.lock()) {
            DetachLink(*strong);
        }
    });
}

CSimVirtualDisplay::~CSimVirtualDisplay()
{
    firmware->Stop();
    Detach();
    // After these return no sink or hook call is running or can start.
    firmware->SetInputSink(nullptr);
    firmware->SetUnplugHook(nullptr);
}

bool CSimVirtualDisplay::Attach(CVirtualHost& host, DEVINST parent)
{
    {
        std::lock_guard<std::mutex> lock(link->mutex);
        if (link->hidInterface || link->plugging) {
            return false;
        }
        // Reserves the link while the mutex is released, so another Attach or Replug is refused
        // until Plug has finished.
        link->plugging = true;
    }
    // The host is called without our lock: its writers call back into us holding theirs.
    const DEVINST usbDevice = host.AddNode(parent);
    // With SIM_SHAPE_INTERFACE_NODE the interface goes below a child of the USB node, otherwise
    // below the USB node itself. If the first AddNode gave 0, no child is added.
    const DEVINST hidParent =
        shape == SIM_SHAPE_INTERFACE_NODE && usbDevice ? host.AddNode(usbDevice) : usbDevice;
    {
        std::lock_guard<std::mutex> lock(link->mutex);
        link->host = &host;
        link->usbDeviceNode = usbDevice;
        link->hidParentNode = hidParent;
        // Forgets the path of an earlier attachment; Plug stores the one the new interface gets.
        link->path.clear();
    }
    return Plug();
}

// The caller must have set plugging and the link must have a host, which is used here without a
// check.
bool CSimVirtualDisplay::Plug()
{
    CVirtualHost* host = nullptr;
    const sim_display_config_t config = firmware->Config();
    virtual_interface_config_t hid;
    DEVINST parent = 0;
    {
        std::lock_guard<std::mutex> lock(link->mutex);
        host = link->host;
        parent = link->hidParentNode;
        hid.path = link->path;
    }
    hid.vendorId = config.vendorId;
    hid.productId = config.productId;
    hid.versionNumber = config.versionNumber;
    hid.manufacturer = config.manufacturer;
    hid.product = config.product;
    hid.serialNumber = config.serialNumber;
    hid.indexedStrings = {{2, config.product}, {5, config.description}};
    hid.inputReportLength = config.inputReportLength;
    hid.outputReportLength = config.outputReportLength;
    hid.featureReportLength = 0;

    std::shared_ptr<CVirtualHidInterface> attached = host->Attach(parent, hid);
    if (attached) {
        // The handler runs on the writer's thread; holding the firmware only weakly lets a
        // write that races with destruction end quietly.
        std::weak_ptr<CSimFirmware> weakFirmware = firmware;
        attached->SetOutputHandler([weakFirmware](const std::vector<BYTE>& report) {
            if (const std::shared_ptr<CSimFirmware> strong = weakFirmware.lock()) {
                strong->HandleOutputReport(report);
            }
        });
    }
    std::lock_guard<std::mutex> lock(link->mutex);
    // Cleared on failure too, or each later Attach and Replug would be refused.
    link->plugging = false;
    if (!attached) {
        return false;
    }
    link->hidInterface = attached;
    link->path = attached->Config().path;
    return true;
}

void CSimVirtualDisplay::DetachLink(link_t& l)
{
    std::shared_ptr<CVirtualHidInterface> hid;
    CVirtualHost* host = nullptr;
    {
        std::lock_guard<std::mutex> lock(l.mutex);
        // The swap empties the link under the lock, so of two threads detaching at once only one
        // gets the interface and calls the host.
        hid.swap(l.hidInterface);
        host = l.host;
    }
    if (hid && host) {
        host->Detach(hid);
    }
}

void CSimVirtualDisplay::Detach()
{
    DetachLink(*link);
}

bool CSimVirtualDisplay::Replug()
{
    {
        std::lock_guard<std::mutex> lock(link->mutex);
        // Without an earlier Attach there is no host to plug into.
        if (link->hidInterface || link->plugging || !link->host) {
            return false;
        }
        link->plugging = true;
    }
    return Plug();
}

bool CSimVirtualDisplay::IsAttached() const
{
    std::lock_guard<std::mutex> lock(link->mutex);
    return link->hidInterface != nullptr;
}

std::shared_ptr<CVirtualHidInterface> CSimVirtualDisplay::Interface() const
{
    std::lock_guard<std::mutex> lock(link->mutex);
    return link->hidInterface;
}

std::string CSimVirtualDisplay::Path() const
{
    std::lock_guard<std::mutex> lock(link->mutex);
    // Still the last path after Detach, which clears only the interface.
    return link->path;
}

DEVINST CSimVirtualDisplay::UsbDeviceNode() const
{
    std::lock_guard<std::mutex> lock(link->mutex);
    return link->usbDeviceNode;
}
