#include "platform/CThreadContext.h"

#include <algorithm>

std::shared_ptr<CThreadContext> CThreadContext::Current()
{
    thread_local std::shared_ptr<CThreadContext> context = std::make_shared<CThreadContext>();
    return context;
}

CThreadContext::~CThreadContext()
{
    for (const std::weak_ptr<CHostIo>& entry : issued) {
        if (std::shared_ptr<CHostIo> io = entry.lock())
            io->Complete(ERROR_OPERATION_ABORTED, 0);
    }
}

void CThreadContext::TrackIo(const std::shared_ptr<CHostIo>& io)
{
    // The host drops a transfer once it has completed it; forget those.
    issued.erase(
        std::remove_if(issued.begin(), issued.end(),
                       [](const std::weak_ptr<CHostIo>& entry) { return entry.expired(); }),
        issued.end());
    issued.push_back(io);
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
