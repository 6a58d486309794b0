// SPDX-License-Identifier: GPL-3.0-or-later
// CreateMutexA. The mutexes serve as named markers (a claim is the existence of the name);
// nothing waits on them, so they are not waitable here.
#include "platform/CHandleTable.h"
#include "platform/CMutexObject.h"
#include "platform/PlatformApi.h"

HANDLE CreateMutexA(void* /*securityAttributes*/, BOOL /*initialOwner*/, const char* name)
{
    if (!name || !*name) {
        SetLastError(ERROR_SUCCESS);
        return CHandleTable::Instance().Add(std::make_shared<CMutexObject>());
    }
    bool created = false;
    DWORD error = ERROR_SUCCESS;
    std::shared_ptr<CMutexObject> object = CMutexObject::OpenNamed(name, created, error);
    if (!object) {
        SetLastError(error);
        return nullptr;
    }
    HANDLE handle = CHandleTable::Instance().Add(object);
    // A handle to an existing mutex is returned together with this error, as on the platform.
    SetLastError(created ? ERROR_SUCCESS : ERROR_ALREADY_EXISTS);
    return handle;
}
