// SPDX-License-Identifier: GPL-3.0-or-later
// The LX-40 as the tests know it: its USB ids and report lengths (for every host the tests
// emulate, and the fuzz targets), and its HID interface as the virtual host serves it.
#pragma once

#include "platform/virtual/CVirtualHost.h"

#include <cstdint>
#include <string>

constexpr std::uint16_t DISPLAY_VENDOR_ID = 0x3E71;
constexpr std::uint16_t DISPLAY_PRODUCT_ID = 0x0011;
// Its input and output reports carry 64 bytes, without report IDs; the lengths count the
// report ID byte in front, as a HID program reads and writes them.
constexpr std::uint16_t DISPLAY_REPORT_BYTES = 64;
constexpr std::uint16_t DISPLAY_INPUT_REPORT_LENGTH = DISPLAY_REPORT_BYTES + 1;
constexpr std::uint16_t DISPLAY_OUTPUT_REPORT_LENGTH = DISPLAY_REPORT_BYTES + 1;
constexpr std::uint16_t DISPLAY_FEATURE_REPORT_LENGTH = 9;

// The display's identity and strings (string 2 is the product, string 5 the description), its
// report lengths and its vendor-defined usage page, at the given path.
inline virtual_interface_config_t
DisplayInterfaceConfig(const std::string& path, const std::u16string& serialNumber = u"000123")
{
    virtual_interface_config_t config;
    config.path = path;
    config.vendorId = DISPLAY_VENDOR_ID;
    config.productId = DISPLAY_PRODUCT_ID;
    config.versionNumber = 0x0102;
    config.manufacturer = u"Lumora";
    config.product = u"LX-40";
    config.serialNumber = serialNumber;
    config.indexedStrings = {{2, u"LX-40"}, {5, u"Sound level display"}};
    config.inputReportLength = DISPLAY_INPUT_REPORT_LENGTH;
    config.outputReportLength = DISPLAY_OUTPUT_REPORT_LENGTH;
    config.featureReportLength = DISPLAY_FEATURE_REPORT_LENGTH;
    config.usagePage = 0xFF00;
    config.usage = 0x01;
    return config;
}
