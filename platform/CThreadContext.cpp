#include "CThreadContext.h"

std::shared_ptr<CThreadContext> CThreadContext::Current()
{
    thread_local std::shared_ptr<CThreadContext> context = std::make_shared<CThreadContext>();
    return context;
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
