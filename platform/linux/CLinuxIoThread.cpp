// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/linux/CLinuxIoThread.h"

#include "platform/CWakeDescriptor.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <poll.h>
#include <vector>

// What the thread uses lives here, held by the thread as well, so that the last owner may
// even let go of the I/O thread from within a callback running on it.
struct CLinuxIoThread::Shared
{
    CWakeDescriptor wake;
    std::atomic<bool> stop{false};
    std::atomic<unsigned long long> polls{0};
    struct entry_t
    {
        CSource* source;
        unsigned long long id; // tells a new source apart from a freed one at the same address
    };
    std::mutex sourcesMutex; // guards sources and nextId
    std::vector<entry_t> sources;
    unsigned long long nextId = 1;
    // Held while sources are asked for descriptors and while one is served; Remove takes it
    // to wait until the thread is done with a source.
    std::recursive_mutex dispatchMutex;

    void Wake() const { wake.Wake(); }
    bool IsRegistered(const entry_t& entry)
    {
        std::lock_guard<std::mutex> lock(sourcesMutex);
        return std::any_of(sources.begin(), sources.end(), [&entry](const entry_t& e) {
            return e.source == entry.source && e.id == entry.id;
        });
    }
};

std::shared_ptr<CLinuxIoThread> CLinuxIoThread::Create()
{
    auto shared = std::make_shared<Shared>();
    if (!shared->wake.IsValid())
        return nullptr;
    return std::shared_ptr<CLinuxIoThread>(new CLinuxIoThread(std::move(shared)));
}

CLinuxIoThread::CLinuxIoThread(std::shared_ptr<Shared> sharedState)
    : shared(std::move(sharedState)), thread(&CLinuxIoThread::Run, shared)
{}

CLinuxIoThread::~CLinuxIoThread()
{
    shared->stop = true;
    shared->Wake();
    if (thread.get_id() == std::this_thread::get_id())
        thread.detach(); // the loop holds its own reference and ends after this callback
    else
        thread.join();
}

void CLinuxIoThread::Add(CSource* source)
{
    {
        std::lock_guard<std::mutex> lock(shared->sourcesMutex);
        shared->sources.push_back(Shared::entry_t{source, shared->nextId++});
    }
    shared->Wake();
}

void CLinuxIoThread::Remove(CSource* source)
{
    {
        std::lock_guard<std::mutex> lock(shared->sourcesMutex);
        auto& sources = shared->sources;
        sources.erase(
            std::remove_if(sources.begin(), sources.end(),
                           [source](const Shared::entry_t& e) { return e.source == source; }),
            sources.end());
    }
    // Once the dispatch lock is ours, the thread has finished whatever it was doing with the
    // source, and it checks the registry before every later use. On the thread itself the
    // lock is recursive and the caller is the one using the source.
    {
        std::lock_guard<std::recursive_mutex> wait(shared->dispatchMutex);
    }
    shared->Wake();
}

void CLinuxIoThread::Wake()
{
    shared->Wake();
}

bool CLinuxIoThread::IsCurrentThread() const
{
    return std::this_thread::get_id() == thread.get_id();
}

unsigned long long CLinuxIoThread::TestHookPollCount() const
{
    return shared->polls.load();
}

void CLinuxIoThread::Run(std::shared_ptr<Shared> shared)
{
    std::vector<pollfd> fds;
    std::vector<Shared::entry_t> polled;
    while (!shared->stop) {
        fds.clear();
        polled.clear();
        fds.push_back(pollfd{shared->wake.Fd(), POLLIN, 0});
        {
            std::lock_guard<std::recursive_mutex> dispatch(shared->dispatchMutex);
            std::vector<Shared::entry_t> sources;
            {
                std::lock_guard<std::mutex> lock(shared->sourcesMutex);
                sources = shared->sources;
            }
            for (const Shared::entry_t& entry : sources) {
                const int fd = entry.source->PollFd();
                if (fd >= 0) {
                    fds.push_back(pollfd{fd, POLLIN, 0});
                    polled.push_back(entry);
                }
            }
        }
        const int ready = poll(fds.data(), fds.size(), -1);
        ++shared->polls;
        if (ready < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            break; // EFAULT/EINVAL: nothing sensible left to wait for
        }
        if (fds[0].revents != 0)
            shared->wake.Drain();
        if (shared->stop)
            break;
        std::lock_guard<std::recursive_mutex> dispatch(shared->dispatchMutex);
        for (std::size_t i = 1; i < fds.size(); ++i) {
            if (fds[i].revents == 0)
                continue;
            const Shared::entry_t& entry = polled[i - 1];
            if (shared->IsRegistered(entry))
                entry.source->OnReady(fds[i].revents);
        }
    }
}
