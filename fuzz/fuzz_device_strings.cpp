// SPDX-License-Identifier: GPL-3.0-or-later
// Device strings as the device record reads them: any UTF-16 text a device may give (any unit,
// zeros and unpaired surrogates too), through the platform's string calls, the services'
// conversion to UTF-8 and the record's reading of it. Every character before the first U+0000
// must arrive as the device sent it, an unpaired surrogate as U+FFFD; a text whose UTF-8 does
// not fit the record's buffer is cut after a whole character, never inside one.
//
// Input: four texts (manufacturer, product string, string 2, serial number), each a count of
// units (a byte) and that many little-endian 16-bit units.

#include "fuzz/CFuzzInput.h"
#include "fuzz/FuzzCheck.h"

#include "platform/Platform.h"
#include "platform/PlatformApi.h"
#include "platform/virtual/CVirtualHost.h"
#include "tests/common/DisplayInterfaceConfig.h"
#include "usbhid/CUsbHidDeviceInfo.h"
#include "usbhid/HidServicesLoader.h"

#include <memory>
#include <string>

namespace {
// The record's buffer holds this many bytes of UTF-8 and the terminating zero.
constexpr int UTF8_ROOM = 511;

std::u16string Text(CFuzzInput& input)
{
    const std::size_t count = input.Byte();
    std::u16string text;
    for (std::size_t i = 0; i < count && !input.Empty(); ++i) {
        text.push_back(static_cast<char16_t>(input.Word()));
    }
    return text;
}

// What the record must hold for a device text: the characters before the first U+0000, each
// unpaired surrogate as U+FFFD.
QString Expected(const std::u16string& text)
{
    QString expected;
    for (std::size_t i = 0; i < text.size() && text[i] != 0; ++i) {
        const char16_t unit = text[i];
        const bool high = unit >= 0xD800 && unit <= 0xDBFF;
        const bool low = unit >= 0xDC00 && unit <= 0xDFFF;
        if (high && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            expected.append(QChar(unit)).append(QChar(text[i + 1]));
            ++i;
        } else if (high || low) {
            expected.append(QChar(0xFFFD));
        } else {
            expected.append(QChar(unit));
        }
    }
    return expected;
}

void CheckField(const QString& recorded, const QString& expected)
{
    if (expected.toUtf8().size() <= UTF8_ROOM) {
        FUZZ_CHECK(recorded == expected);
        return;
    }
    // Cut: a prefix of whole characters that fits, to which the next character does not.
    FUZZ_CHECK(expected.startsWith(recorded));
    FUZZ_CHECK(recorded.toUtf8().size() <= UTF8_ROOM);
    const int next = expected.at(recorded.size()).isHighSurrogate() ? 2 : 1;
    FUZZ_CHECK(expected.left(recorded.size() + next).toUtf8().size() > UTF8_ROOM);
}

std::shared_ptr<CVirtualHost> Host()
{
    static const std::shared_ptr<CVirtualHost> host = [] {
        auto made = std::make_shared<CVirtualHost>();
        PlatformSetDeviceHost(made);
        FUZZ_CHECK(LoadHidServices());
        return made;
    }();
    return host;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::shared_ptr<CVirtualHost> host = Host();
    CFuzzInput input(data, size);
    virtual_interface_config_t config;
    config.path = "virtual/fuzz/strings";
    config.vendorId = DISPLAY_VENDOR_ID; // a vendor whose strings are asked
    config.productId = DISPLAY_PRODUCT_ID;
    config.inputReportLength = DISPLAY_INPUT_REPORT_LENGTH;
    config.manufacturer = Text(input);
    config.product = Text(input);
    config.indexedStrings[2] = Text(input);
    config.serialNumber = Text(input);
    const std::shared_ptr<CVirtualHidInterface> device = host->Attach(host->Root(), config);
    FUZZ_CHECK(device != nullptr);

    const HANDLE handle = CreateFileA(config.path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      nullptr, OPEN_EXISTING, 0, nullptr);
    FUZZ_CHECK(handle != INVALID_HANDLE_VALUE);
    CUsbHidDeviceInfo info;
    info.Query(handle);
    CloseHandle(handle);
    host->Detach(device);

    CheckField(info.manufacturer, Expected(config.manufacturer));
    CheckField(info.serialNumber, Expected(config.serialNumber));
    CheckField(info.product, Expected(config.indexedStrings[2]));
    // The product string is the description unless it equals string 2 (then string 5, which
    // this device lacks, leaves it empty); an empty product string leaves it empty too.
    const QString productText = Expected(config.product);
    if (!info.description.isEmpty()) {
        CheckField(info.description, productText);
    } else {
        FUZZ_CHECK(productText.isEmpty() || productText.startsWith(info.product));
    }
    return 0;
}
