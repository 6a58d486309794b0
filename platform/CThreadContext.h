// SPDX-License-Identifier: GPL-3.0-or-later
// What the platform keeps per thread: the last error and the queue of completion routines
// (asynchronous procedure calls) that run only on this thread, during its alertable waits.
//
// Every waitable state (event flags, transfer results, these queues) is guarded by one
// process-wide lock, SyncMutex, and every change to it is announced on one condition
// variable, Changed (AnnounceChange). Waiters re-check their own condition. There are only a
// few threads, and one lock keeps the wait logic free of lock-ordering questions: the services
// never call a device host while holding it.
#pragma once

#include "platform/CDeviceHost.h"
#include "platform/PlatformTypes.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class CFileObject;

class CThreadContext
{
public:
    CThreadContext() = default;
    // Cancels the overlapped transfers this thread issued and left pending, as the platform
    // does when a thread ends: no buffer of a thread that is gone is written afterwards.
    ~CThreadContext();
    CThreadContext(const CThreadContext&) = delete;
    CThreadContext& operator=(const CThreadContext&) = delete;

    // The calling thread's context, made on first use and dropped when the thread ends
    // (routines still queued to it then are discarded, as the platform does).
    static std::shared_ptr<CThreadContext> Current();

    static std::mutex& SyncMutex();
    // Wakes every waiting thread; called after a change made under SyncMutex.
    static void AnnounceChange();

    // With SyncMutex held through lock: waits for the next announced change, or until deadline
    // (none: no limit); false when the deadline has passed.
    static bool WaitLocked(std::unique_lock<std::mutex>& lock,
                           const std::chrono::steady_clock::time_point* deadline = nullptr);

    DWORD LastError() const { return lastError; }
    void SetLastError(DWORD error) { lastError = error; }

    // Own thread only: remembers an overlapped transfer issued by this thread on file.
    void TrackIo(const std::shared_ptr<CHostIo>& io, const std::shared_ptr<CFileObject>& file);

    // Both with SyncMutex held.
    void QueueApcLocked(std::function<void()> routine);
    std::vector<std::function<void()>> TakeApcsLocked();
    bool HasApcsLocked() const { return !apcs.empty(); }

private:
    static std::condition_variable& Changed();

    DWORD lastError = ERROR_SUCCESS;        // touched by the own thread only
    std::deque<std::function<void()>> apcs; // guarded by SyncMutex
    struct issued_t
    {
        std::weak_ptr<CHostIo> io; // expired once the host has completed and dropped it
        std::weak_ptr<CFileObject> file;
    };
    std::vector<issued_t> issued; // own thread only
};
