// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/CIoRequest.h"

void CIoRequest::Begin()
{
    std::lock_guard<std::mutex> lock(CThreadContext::SyncMutex());
    if (overlapped) {
        overlapped->Internal = IO_STATUS_PENDING;
        overlapped->InternalHigh = 0;
    }
    if (event)
        event->ResetLocked();
}

void CIoRequest::Complete(DWORD error, DWORD bytes)
{
    {
        std::lock_guard<std::mutex> lock(CThreadContext::SyncMutex());
        done = true;
        resultError = error;
        resultBytes = bytes;
        if (overlapped) {
            overlapped->Internal = error;
            overlapped->InternalHigh = bytes;
        }
        if (event)
            event->SetLocked();
        if (routine) {
            // A thread that has ended gets no completion routines.
            if (std::shared_ptr<CThreadContext> thread = issuer.lock()) {
                LPOVERLAPPED_COMPLETION_ROUTINE call = routine;
                OVERLAPPED* record = overlapped;
                thread->QueueApcLocked(
                    [call, error, bytes, record]() { call(error, bytes, record); });
            }
        }
    }
    // Announced once the lock is released, so that a woken waiter does not at once block on
    // it; waiters re-check their state under the lock, so none misses the change.
    CThreadContext::AnnounceChange();
}

void CIoRequest::Fail(DWORD error)
{
    std::lock_guard<std::mutex> lock(CThreadContext::SyncMutex());
    if (overlapped) {
        overlapped->Internal = error;
        overlapped->InternalHigh = 0;
    }
}

void CIoRequest::WaitDone(DWORD& error, DWORD& bytes)
{
    std::unique_lock<std::mutex> lock(CThreadContext::SyncMutex());
    while (!done)
        CThreadContext::WaitLocked(lock);
    error = resultError;
    bytes = resultBytes;
}
