// Shared set-up of the platform tests: a virtual host installed as the device host, and a
// typical interface configuration.
#pragma once

#include "platform/Platform.h"
#include "platform/PlatformApi.h"
#include "platform/virtual/CVirtualHost.h"

#include <memory>

inline virtual_interface_config_t TestInterfaceConfig(const std::string& path = std::string())
{
    virtual_interface_config_t config;
    config.path = path;
    config.vendorId = 0x3E71;
    config.productId = 0x0011;
    config.versionNumber = 0x0102;
    config.manufacturer = u"Lumora";
    config.product = u"LX-40";
    config.serialNumber = u"0042";
    config.indexedStrings = {{2, u"LX-40"}, {5, u"Firmware"}};
    config.inputReportLength = 65;
    config.outputReportLength = 65;
    config.featureReportLength = 9;
    config.usagePage = 0xFF00;
    config.usage = 0x01;
    return config;
}

// Installs a fresh virtual host for one test and removes it afterwards.
class CTestHost
{
public:
    CTestHost() : host(std::make_shared<CVirtualHost>()) { PlatformSetDeviceHost(host); }
    ~CTestHost() { PlatformSetDeviceHost(nullptr); }
    CVirtualHost& operator*() { return *host; }
    CVirtualHost* operator->() { return host.get(); }

    std::shared_ptr<CVirtualHost> host;
};

inline HANDLE OpenPath(const std::string& path, DWORD access, bool overlapped)
{
    return CreateFileA(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       OPEN_EXISTING, overlapped ? FILE_FLAG_OVERLAPPED : 0, nullptr);
}
