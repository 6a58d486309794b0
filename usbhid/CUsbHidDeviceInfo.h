// SPDX-License-Identifier: GPL-3.0-or-later
// The descriptive record of one HID device: its strings and its HID attributes.
#pragma once

#include "platform/PlatformTypes.h"

#include <QString>

class CUsbHidDeviceInfo
{
public:
    // A query that takes longer than this is reported in the discovery log (DeviceInfoLog.h):
    // every rescan asks every openable HID interface, so one slow device delays them all.
    static constexpr qint64 SLOW_QUERY_LIMIT_MS = 1000;

    CUsbHidDeviceInfo();
    virtual ~CUsbHidDeviceInfo();

    // Fills the record from an open HID handle: the attributes always, the strings unless the
    // vendor is one whose strings are not asked.
    void Query(HANDLE handle);

    // True for the vendors whose strings Query does not ask.
    static bool IsStringQuerySkipped(quint16 vendorId);

    QString manufacturer;
    QString product;
    QString description;
    QString serialNumber;
    quint16 vendorId;
    quint16 productId;
    quint16 versionNumber;
};
