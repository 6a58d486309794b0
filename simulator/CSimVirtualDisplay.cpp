#include "CSimVirtualDisplay.h"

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
    std::lock_guard<std::mutex> lock(link->mutex);
    if (link->hidInterface) {
        return false;
    }
    link->host = &host;
    link->usbDeviceNode = host.AddNode(parent);
    link->hidParentNode =
        shape == SIM_SHAPE_INTERFACE_NODE ? host.AddNode(link->usbDeviceNode) : link->usbDeviceNode;
    return PlugLocked(*link);
}

bool CSimVirtualDisplay::PlugLocked(link_t& l)
{
    const sim_display_config_t config = firmware->Config();
    virtual_interface_config_t hid;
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

    // The handler runs on the writer's thread; holding the firmware only weakly lets a write
    // that races with destruction end quietly.
    std::weak_ptr<CSimFirmware> weakFirmware = firmware;
    std::shared_ptr<CVirtualHidInterface> attached = l.host->Attach(l.hidParentNode, hid);
    if (!attached) {
        return false;
    }
    attached->SetOutputHandler([weakFirmware](const std::vector<BYTE>& report) {
        if (const std::shared_ptr<CSimFirmware> strong = weakFirmware.lock()) {
            strong->HandleOutputReport(report);
        }
    });
    l.hidInterface = attached;
    return true;
}

void CSimVirtualDisplay::DetachLink(link_t& l)
{
    std::shared_ptr<CVirtualHidInterface> hid;
    CVirtualHost* host = nullptr;
    {
        std::lock_guard<std::mutex> lock(l.mutex);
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
    std::lock_guard<std::mutex> lock(link->mutex);
    if (link->hidInterface || !link->host) {
        return false;
    }
    return PlugLocked(*link);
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
    return link->hidInterface ? link->hidInterface->Config().path : std::string();
}

DEVINST CSimVirtualDisplay::UsbDeviceNode() const
{
    std::lock_guard<std::mutex> lock(link->mutex);
    return link->usbDeviceNode;
}
