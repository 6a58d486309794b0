// SPDX-License-Identifier: GPL-3.0-or-later
// RegisterDeviceNotificationA and UnregisterDeviceNotification.
#include "platform/CHandleTable.h"
#include "platform/CNotificationObject.h"
#include "platform/PlatformApi.h"

HDEVNOTIFY RegisterDeviceNotificationA(HWND recipient, void* notificationFilter, DWORD flags)
{
    // Only a recipient on this thread with a device-interface filter is supported.
    const auto* filter = static_cast<const DEV_BROADCAST_DEVICEINTERFACE_A*>(notificationFilter);
    // The null test on filter must come before its fields are read. A dbcc_size above the record's
    // own size passes, because dbcc_name may run on past the declared end; only a smaller one is
    // refused.
    if (!recipient || !filter || flags != DEVICE_NOTIFY_WINDOW_HANDLE ||
        filter->dbcc_devicetype != DBT_DEVTYP_DEVICEINTERFACE ||
        filter->dbcc_size < sizeof(DEV_BROADCAST_DEVICEINTERFACE_A)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto object = std::make_shared<CNotificationObject>(recipient, filter->dbcc_classguid);
    object->Activate();
    return CHandleTable::Instance().Add(object);
}

BOOL UnregisterDeviceNotification(HDEVNOTIFY handle)
{
    // The static cast relies on Remove matching the handle's kind. The local pointer keeps the
    // object alive for Deactivate after the table has let go of it.
    std::shared_ptr<CNotificationObject> object = std::static_pointer_cast<CNotificationObject>(
        CHandleTable::Instance().Remove(handle, HANDLE_KIND_NOTIFICATION));
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    object->Deactivate();
    return TRUE;
}
