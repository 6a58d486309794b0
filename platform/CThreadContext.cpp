// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/CThreadContext.h"

#include "platform/CFileObject.h"

#include <algorithm>

std::shared_ptr<CThreadContext> CThreadContext::Current()
{
    thread_local std::shared_ptr<CThreadContext> context = std::make_shared<CThreadContext>();
    return context;
}

CThreadContext::~CThreadContext()
{
    // Through the host, which takes the transfers out of its queues: a host that fills a read
    // from its own thread must not find it there afterwards.
    for (const issued_t& entry : issued) {
        if (entry.io.expired())
            continue;
        if (std::shared_ptr<CFileObject> file = entry.file.lock())
            file->Host().Cancel(this);
        // A file that is gone completed its transfers when it closed; a transfer that is
        // still around now is ended here, whatever its file.
        if (std::shared_ptr<CHostIo> io = entry.io.lock())
            io->Complete(ERROR_OPERATION_ABORTED, 0);
    }
}

void CThreadContext::TrackIo(const std::shared_ptr<CHostIo>& io,
                             const std::shared_ptr<CFileObject>& file)
{
    // The host drops a transfer once it has completed it; forget those.
    issued.erase(std::remove_if(issued.begin(), issued.end(),
                                [](const issued_t& entry) { return entry.io.expired(); }),
                 issued.end());
    issued.push_back(issued_t{io, file});
}

void CThreadContext::AnnounceChange()
{
    Changed().notify_all();
}

bool CThreadContext::WaitLocked(std::unique_lock<std::mutex>& lock,
                                const std::chrono::steady_clock::time_point* deadline)
{
    if (deadline == nullptr) {
        Changed().wait(lock);
        return true;
    }
    return Changed().wait_until(lock, *deadline) == std::cv_status::no_timeout;
}

std::mutex& CThreadContext::SyncMutex()
{
    // Never destroyed: other threads may still complete transfers while statics are torn down.
    static std::mutex* mutex = new std::mutex;
    return *mutex;
}

std::condition_variable& CThreadContext::Changed()
{
    static std::condition_variable* changed = new std::condition_variable;
    return *changed;
}

void CThreadContext::QueueApcLocked(std::function<void()> routine)
{
    apcs.push_back(std::move(routine));
}

std::vector<std::function<void()>> CThreadContext::TakeApcsLocked()
{
    std::vector<std::function<void()>> taken(std::make_move_iterator(apcs.begin()),
                                             std::make_move_iterator(apcs.end()));
    apcs.clear();
    return taken;
}
