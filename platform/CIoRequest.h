// SPDX-License-Identifier: GPL-3.0-or-later
// One read or write as the file services see it: where its result goes (the caller's
// OVERLAPPED record, its event, a completion routine queued to the issuing thread) and, for
// transfers on handles without overlapped I/O, the result that the blocked caller waits for.
#pragma once

#include "platform/CEventObject.h"
#include "platform/CThreadContext.h"
#include "platform/PlatformTypes.h"

#include <memory>

// OVERLAPPED.Internal while the transfer is in progress.
constexpr std::uintptr_t IO_STATUS_PENDING = ERROR_IO_PENDING;

class CIoRequest
{
public:
    CIoRequest(OVERLAPPED* overlapped, std::shared_ptr<CEventObject> event,
               LPOVERLAPPED_COMPLETION_ROUTINE routine, std::weak_ptr<CThreadContext> issuer)
        : overlapped(overlapped), event(std::move(event)), routine(routine),
          issuer(std::move(issuer))
    {}

    // Marks the caller's record as in progress and resets its event, before the transfer is
    // handed to the host.
    void Begin();
    // Records the result; called by the host exactly once, from any thread.
    void Complete(DWORD error, DWORD bytes);
    // Records a transfer refused at issue in the caller's record, so that a later
    // GetOverlappedResult does not wait for it; no event and no routine.
    void Fail(DWORD error);
    // Blocks (not alertable) until Complete has run.
    void WaitDone(DWORD& error, DWORD& bytes);

private:
    OVERLAPPED* const overlapped;
    const std::shared_ptr<CEventObject> event;
    const LPOVERLAPPED_COMPLETION_ROUTINE routine;
    const std::weak_ptr<CThreadContext> issuer;
    // Guarded by CThreadContext::SyncMutex.
    bool done = false;
    DWORD resultError = ERROR_SUCCESS;
    DWORD resultBytes = 0;
};
