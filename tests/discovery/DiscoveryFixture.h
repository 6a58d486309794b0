// SPDX-License-Identifier: GPL-3.0-or-later
// Shared set-up of the discovery tests: a virtual host installed for one test, the two tree
// shapes a HID interface can hang in, interface configurations, and a compact description of
// a manager's list.
#pragma once

#include "discovery/CUsbHidDevice.h"
#include "discovery/CUsbHidManager.h"
#include "tests/common/CScopedVirtualHost.h"
#include "tests/common/DisplayInterfaceConfig.h"
#include "usbhid/CUsbHidPipe.h"

#include <QString>
#include <QStringList>

#include <map>
#include <memory>
#include <string>

// A virtual host that serves the platform for the lifetime of the object, with the two tree
// shapes a HID interface can hang in.
class CVirtualHostScope
{
public:
    DEVINST Root() const { return host->Root(); }
    DEVINST Node(DEVINST parent) { return host->AddNode(parent); }

    // As Linux shows every HID interface, and Windows a composite device's: an interface node
    // between the USB device and the HID node, so the HID node's grandparent is the USB device.
    std::shared_ptr<CVirtualHidInterface>
    AttachBehindInterface(DEVINST usbDevice, const virtual_interface_config_t& config)
    {
        return host->Attach(host->AddNode(usbDevice), config);
    }
    // As Windows shows a single-interface device: the HID node sits right under the USB device,
    // so its grandparent is the hub.
    std::shared_ptr<CVirtualHidInterface> AttachDirect(DEVINST usbDevice,
                                                       const virtual_interface_config_t& config)
    {
        return host->Attach(usbDevice, config);
    }

    CScopedVirtualHost host;
};

// An interface whose strings give: product = string 2; description = the product string, or
// string 5 when the product string equals string 2.
inline virtual_interface_config_t HidConfig(const std::string& path, std::uint16_t vendorId,
                                            std::uint16_t productId, const std::u16string& string2,
                                            const std::u16string& productString,
                                            const std::u16string& string5 = u"")
{
    virtual_interface_config_t config;
    config.path = path;
    config.vendorId = vendorId;
    config.productId = productId;
    config.manufacturer = u"Lumora";
    config.product = productString;
    config.serialNumber = std::u16string(path.begin(), path.end());
    config.indexedStrings[2] = string2;
    if (!string5.empty())
        config.indexedStrings[5] = string5;
    config.inputReportLength = DISPLAY_INPUT_REPORT_LENGTH;
    config.outputReportLength = DISPLAY_OUTPUT_REPORT_LENGTH;
    return config;
}

// The display, with its path as serial number so that the tests tell displays apart.
inline virtual_interface_config_t DisplayConfig(const std::string& path)
{
    return DisplayInterfaceConfig(path, std::u16string(path.begin(), path.end()));
}

// "a,b|c": the devices in list order separated by '|', each as the paths of its channels in
// order.
inline QString Describe(const CUsbHidManager& manager)
{
    QStringList devices;
    for (int i = 0; i < manager.GetDeviceCount(); ++i) {
        const CUsbHidDevice* device = manager.GetDevice(static_cast<std::uint8_t>(i));
        QStringList channels;
        for (int j = 0; j < device->GetInterfaceCount(); ++j)
            channels << device->GetInterface(static_cast<std::uint8_t>(j))->GetLastDevicePath();
        devices << channels.join(',');
    }
    return devices.join('|');
}

inline void FilterForDisplay(CUsbHidManager& manager)
{
    manager.SetFilter(DISPLAY_VENDOR_ID, DISPLAY_PRODUCT_ID, QString(), QString());
}
