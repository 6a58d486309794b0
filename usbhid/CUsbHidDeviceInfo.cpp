// SPDX-License-Identifier: GPL-3.0-or-later
#include "usbhid/CUsbHidDeviceInfo.h"

#include "usbhid/DeviceInfoLog.h"
#include "usbhid/DeviceInfoTestHooks.h"
#include "usbhid/HidServicesLoader.h"

#include <QElapsedTimer>

#include <algorithm>
#include <array>

namespace {

// Vendors whose devices are asked for their attributes only: their string requests are slow
// or useless, and every rescan asks every openable HID interface of the computer.
constexpr std::array<quint16, 51> STRING_QUERY_SKIPPED_VENDORS = {
    0x0000, 0x041E, 0x043D, 0x044E, 0x045E, 0x0461, 0x046A, 0x046D, 0x047F, 0x048D, 0x04B3,
    0x04B4, 0x04D9, 0x04E8, 0x04EB, 0x04F2, 0x04F3, 0x056A, 0x056D, 0x05A3, 0x05AC, 0x05B8,
    0x0603, 0x062A, 0x06CB, 0x0764, 0x0911, 0x0B05, 0x0B0E, 0x0C04, 0x0C40, 0x0C45, 0x0D62,
    0x0D8C, 0x0FD9, 0x1019, 0x145F, 0x17EF, 0x1A2C, 0x1B1C, 0x1D57, 0x203A, 0x248A, 0x2571,
    0x258A, 0x25A7, 0x3938, 0x413C, 0x8C00, 0xBEEF, 0xE0FF};

// The string calls hand back UTF-8, which takes up to three bytes for a character that UTF-16
// holds in one unit: the longest string a USB string descriptor holds (126 units) needs up
// to 378 bytes and the terminating zero, all of which fit here.
constexpr ULONG STRING_BUFFER_BYTES = 512;

TestHooks::QueryClock queryClock;

// The UTF-8 text of one string request; empty when the request failed.
template <typename Request> QString QueryString(Request request)
{
    char buffer[STRING_BUFFER_BYTES];
    if (!request(buffer))
        return QString();
    // QString::fromUtf8 takes a leading U+FEFF for a byte order mark and drops it; in a
    // device's text it is a character like any other.
    static const QByteArray FEFF_UTF8("\xEF\xBB\xBF");
    QByteArray bytes(buffer);
    QString text;
    while (bytes.startsWith(FEFF_UTF8)) {
        text.append(QChar(0xFEFF));
        bytes.remove(0, FEFF_UTF8.size());
    }
    return text + QString::fromUtf8(bytes);
}

// A millisecond timer that reads the test's clock when one is set.
class CQueryTimer
{
public:
    CQueryTimer()
    {
        if (queryClock)
            start = queryClock();
        else
            timer.start();
    }
    qint64 Elapsed() const { return queryClock ? queryClock() - start : timer.elapsed(); }

private:
    QElapsedTimer timer;
    qint64 start = 0;
};

} // namespace

CUsbHidDeviceInfo::CUsbHidDeviceInfo() : vendorId(0), productId(0), versionNumber(0) {}

CUsbHidDeviceInfo::~CUsbHidDeviceInfo() = default;

bool CUsbHidDeviceInfo::IsStringQuerySkipped(quint16 vendorId)
{
    return std::find(STRING_QUERY_SKIPPED_VENDORS.begin(), STRING_QUERY_SKIPPED_VENDORS.end(),
                     vendorId) != STRING_QUERY_SKIPPED_VENDORS.end();
}

void TestHooks::SetDeviceInfoQueryClock(QueryClock clock)
{
    queryClock = std::move(clock);
}

void CUsbHidDeviceInfo::Query(HANDLE handle)
{
    const CQueryTimer timer;

    // A failed request leaves the zeroed record, so a device that cannot be asked never passes
    // for another one's vendor and product (and vendor 0 asks no strings).
    HIDD_ATTRIBUTES attributes{};
    attributes.Size = sizeof attributes;
    if (!HidServices::HidD_GetAttributes(handle, &attributes)) {
        attributes.VendorID = 0;
        attributes.ProductID = 0;
        attributes.VersionNumber = 0;
    }
    vendorId = attributes.VendorID;
    productId = attributes.ProductID;
    versionNumber = attributes.VersionNumber;

    if (IsStringQuerySkipped(vendorId))
        return;

    manufacturer = QueryString([handle](char* buffer) {
        return HidServices::HidD_GetManufacturerString(handle, buffer, STRING_BUFFER_BYTES);
    });
    const QString productText = QueryString([handle](char* buffer) {
        return HidServices::HidD_GetProductString(handle, buffer, STRING_BUFFER_BYTES);
    });
    product = QueryString([handle](char* buffer) {
        return HidServices::HidD_GetIndexedString(handle, 2, buffer, STRING_BUFFER_BYTES);
    });
    if (productText == product) {
        description = QueryString([handle](char* buffer) {
            return HidServices::HidD_GetIndexedString(handle, 5, buffer, STRING_BUFFER_BYTES);
        });
    } else {
        description = productText;
    }
    serialNumber = QueryString([handle](char* buffer) {
        return HidServices::HidD_GetSerialNumberString(handle, buffer, STRING_BUFFER_BYTES);
    });

    const qint64 elapsedMs = timer.Elapsed();
    if (elapsedMs > SLOW_QUERY_LIMIT_MS) {
        // One pass over the placeholders: a device's text that itself contains "%4" must not
        // be filled in by a later argument.
        const QChar zero('0');
        qCInfo(lcDiscovery).noquote()
            << QStringLiteral("Get device information response time: %1 ms\n    %2\n    %3\n    "
                              "%4\n    VID=%5 (0x%6)\n    PID=%7 (0x%8)")
                   .arg(QString::number(elapsedMs), manufacturer, product,
                        description.isEmpty() ? QStringLiteral("<unknown>") : description,
                        QString::number(vendorId), QStringLiteral("%1").arg(vendorId, 4, 16, zero),
                        QString::number(productId),
                        QStringLiteral("%1").arg(productId, 4, 16, zero));
    }
}
