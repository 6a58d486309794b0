// The descriptive record of one HID device: its strings and its HID attributes.
#pragma once

#include "platform/PlatformTypes.h"

#include <QString>
#include <QStringList>

#include <functional>

// Reports of devices that answered slowly; emptied by the enumerator at every enumeration.
extern QStringList enumerationLog;

class CUsbHidDeviceInfo
{
public:
    // A query that takes longer than this leaves a report in enumerationLog.
    static constexpr qint64 SLOW_QUERY_LIMIT_MS = 1000;

    CUsbHidDeviceInfo();
    virtual ~CUsbHidDeviceInfo();

    // Fills the record from an open HID handle: the attributes always, the strings unless the
    // vendor is one whose strings are not asked.
    void Query(HANDLE handle);

    // True for the vendors whose strings Query does not ask.
    static bool IsStringQuerySkipped(quint16 vendorId);

    // Milliseconds on a monotonic clock. Query times itself with a QElapsedTimer; a test may
    // put its own clock in its place to place a query exactly on the slow-query limit. An empty
    // function restores the QElapsedTimer.
    using QueryClock = std::function<qint64()>;
    static void SetQueryClock(QueryClock clock);

    QString manufacturer;
    QString product;
    QString description;
    QString serialNumber;
    quint16 vendorId;
    quint16 productId;
    quint16 versionNumber;
};
