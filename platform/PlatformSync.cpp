// SPDX-License-Identifier: GPL-3.0-or-later
// Handles, events, waits, Sleep and the per-thread last error.
#include "platform/CEventObject.h"
#include "platform/CHandleTable.h"
#include "platform/CThreadContext.h"
#include "platform/PlatformApi.h"

#include <chrono>
#include <thread>

namespace {
std::shared_ptr<CEventObject> EventOf(HANDLE handle)
{
    return CHandleTable::Instance().GetAs<CEventObject>(handle, HANDLE_KIND_EVENT);
}
} // namespace

DWORD GetLastError()
{
    return CThreadContext::Current()->LastError();
}

void SetLastError(DWORD error)
{
    CThreadContext::Current()->SetLastError(error);
}

BOOL CloseHandle(HANDLE handle)
{
    // Interface sets and device-change registrations have their own release calls.
    CHandleTable& table = CHandleTable::Instance();
    std::shared_ptr<CHandleObject> object = table.Remove(handle, HANDLE_KIND_FILE);
    if (!object)
        object = table.Remove(handle, HANDLE_KIND_EVENT);
    if (!object)
        object = table.Remove(handle, HANDLE_KIND_MUTEX);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    object->OnClose();
    return TRUE;
}

HANDLE CreateEventA(void* /*securityAttributes*/, BOOL manualReset, BOOL initialState,
                    const char* name)
{
    // Named events would have to be shared between processes; nothing here needs them, so a
    // name is refused rather than silently ignored.
    if (name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return CHandleTable::Instance().Add(
        std::make_shared<CEventObject>(manualReset != FALSE, initialState != FALSE));
}

BOOL SetEvent(HANDLE event)
{
    std::shared_ptr<CEventObject> object = EventOf(event);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    {
        std::lock_guard<std::mutex> lock(CThreadContext::SyncMutex());
        object->SetLocked();
    }
    CThreadContext::AnnounceChange();
    return TRUE;
}

BOOL ResetEvent(HANDLE event)
{
    std::shared_ptr<CEventObject> object = EventOf(event);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    std::lock_guard<std::mutex> lock(CThreadContext::SyncMutex());
    object->ResetLocked();
    return TRUE;
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds)
{
    return WaitForSingleObjectEx(handle, milliseconds, FALSE);
}

DWORD WaitForSingleObjectEx(HANDLE handle, DWORD milliseconds, BOOL alertable)
{
    // Only events are waited on here; the other kinds are refused.
    std::shared_ptr<CEventObject> object = EventOf(handle);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
    std::shared_ptr<CThreadContext> self = CThreadContext::Current();
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);

    std::unique_lock<std::mutex> lock(CThreadContext::SyncMutex());
    for (;;) {
        // The object comes first: a stream of completions must not starve a stop request.
        if (object->TryConsumeLocked())
            return WAIT_OBJECT_0;
        if (alertable && self->HasApcsLocked()) {
            std::vector<std::function<void()>> routines = self->TakeApcsLocked();
            lock.unlock();
            for (std::function<void()>& routine : routines)
                routine();
            return WAIT_IO_COMPLETION;
        }
        if (milliseconds == INFINITE) {
            CThreadContext::WaitLocked(lock);
        } else if (!CThreadContext::WaitLocked(lock, &deadline)) {
            // One last look: the state may have changed together with the time-out.
            if (object->TryConsumeLocked())
                return WAIT_OBJECT_0;
            if (!(alertable && self->HasApcsLocked()))
                return WAIT_TIMEOUT;
        }
    }
}

void Sleep(DWORD milliseconds)
{
    if (milliseconds == 0)
        std::this_thread::yield();
    else
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}
