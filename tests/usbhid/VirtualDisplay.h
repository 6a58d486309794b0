// A virtual host with the shape of a USB tree for the HID access tests: root, hub, USB device,
// USB interface, and the HID interfaces attached below.
#pragma once

#include "platform/Platform.h"
#include "platform/virtual/CVirtualHost.h"

#include <QtGlobal>

#include <memory>

class CVirtualDisplay
{
public:
    static constexpr quint16 INPUT_LENGTH = 65;
    static constexpr quint16 OUTPUT_LENGTH = 65;
    static constexpr quint16 FEATURE_LENGTH = 9;

    CVirtualDisplay() : host(std::make_shared<CVirtualHost>())
    {
        PlatformSetDeviceHost(host);
        hub = host->AddNode(host->Root());
        usbDevice = host->AddNode(hub);
        usbInterface = host->AddNode(usbDevice);
    }
    ~CVirtualDisplay() { PlatformSetDeviceHost(nullptr); }

    CVirtualDisplay(const CVirtualDisplay&) = delete;
    CVirtualDisplay& operator=(const CVirtualDisplay&) = delete;

    static virtual_interface_config_t Config()
    {
        virtual_interface_config_t config;
        config.path = "virtual/lx40/0";
        config.vendorId = 0x3E71;
        config.productId = 0x0011;
        config.versionNumber = 0x0102;
        config.manufacturer = u"Lumora";
        config.product = u"LX-40";
        config.serialNumber = u"000123";
        config.indexedStrings[2] = u"LX-40";
        config.indexedStrings[5] = u"Sound level display";
        config.inputReportLength = INPUT_LENGTH;
        config.outputReportLength = OUTPUT_LENGTH;
        config.featureReportLength = FEATURE_LENGTH;
        return config;
    }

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

    std::shared_ptr<CVirtualHost> host;
    DEVINST hub = 0;
    DEVINST usbDevice = 0;
    DEVINST usbInterface = 0;
};
