#include "platform/CThreadContext.h"

#include "platform/CFileObject.h"

#include <algorithm>
#include <climits>
#ifndef _WIN32
#include <poll.h>
#endif

#ifndef _WIN32
namespace {
using wake_list_t = std::vector<std::shared_ptr<const CWakeDescriptor>>;

// The wake descriptors of the threads waiting in poll() now, each registered with SyncMutex held
// before its thread lets go of the lock, so that no change announced after its last look at the
// state is missed.
std::mutex& PollWaitersMutex()
{
    static std::mutex* mutex = new std::mutex;
    return *mutex;
}

wake_list_t& PollWaiters()
{
    static auto* waiters = new wake_list_t;
    return *waiters;
}
} // namespace
#endif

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

bool CThreadContext::CanServeReads()
{
#ifdef _WIN32
    // A thread serves its own reads by poll() on the host's descriptors, which only the Linux
    // host has; the Windows build of this layer carries the in-process host alone.
    return false;
#else
    if (!wake) {
        auto made = std::make_shared<const CWakeDescriptor>();
        if (!made->IsValid())
            return false;
        wake = std::move(made);
    }
    return true;
#endif
}

void CThreadContext::AnnounceChange()
{
    Changed().notify_all();
#ifndef _WIN32
    // Written outside the lock: a woken thread takes it at once to leave the list, and must not
    // find it held by the writer and sleep again.
    wake_list_t waking;
    {
        std::lock_guard<std::mutex> lock(PollWaitersMutex());
        if (PollWaiters().empty())
            return;
        waking = PollWaiters();
    }
    for (const std::shared_ptr<const CWakeDescriptor>& waiter : waking)
        waiter->Wake();
#endif
}

std::vector<std::shared_ptr<CFileObject>> CThreadContext::FilesToServe() const
{
    std::vector<std::shared_ptr<CFileObject>> files;
    if (!wake)
        return files; // issued no read it serves itself
    for (const issued_t& entry : issued) {
        const std::shared_ptr<CHostIo> io = entry.io.lock();
        if (!io || !io->servedByIssuer)
            continue;
        std::shared_ptr<CFileObject> file = entry.file.lock();
        if (file && std::find(files.begin(), files.end(), file) == files.end())
            files.push_back(std::move(file));
    }
    return files;
}

bool CThreadContext::WaitLocked(std::unique_lock<std::mutex>& lock,
                                const std::chrono::steady_clock::time_point* deadline)
{
#ifndef _WIN32
    // Taken under SyncMutex, which is fine (no host is called); let go without it.
    std::vector<std::shared_ptr<CFileObject>> files = FilesToServe();
    if (!files.empty()) {
        {
            std::lock_guard<std::mutex> waiters(PollWaitersMutex());
            PollWaiters().push_back(wake);
        }
        lock.unlock();
        const bool inTime = PollAndServe(std::move(files), deadline);
        {
            std::lock_guard<std::mutex> waiters(PollWaitersMutex());
            wake_list_t& all = PollWaiters();
            all.erase(std::find(all.begin(), all.end(), wake));
        }
        lock.lock();
        return inTime;
    }
#endif
    if (deadline == nullptr) {
        Changed().wait(lock);
        return true;
    }
    return Changed().wait_until(lock, *deadline) == std::cv_status::no_timeout;
}

#ifndef _WIN32

bool CThreadContext::PollAndServe(std::vector<std::shared_ptr<CFileObject>> files,
                                  const std::chrono::steady_clock::time_point* deadline)
{
    // Without SyncMutex: the hosts are asked and served here. The files are held until the end,
    // so their descriptors stay open while polled; a file closed meanwhile has completed its
    // transfers, which announced the change and so woke this thread.
    std::vector<pollfd> fds{pollfd{wake->Fd(), POLLIN, 0}};
    std::vector<CFileObject*> polled;
    for (const std::shared_ptr<CFileObject>& file : files) {
        const int fd = file->Host().IssuerPollFd(this);
        if (fd >= 0) {
            fds.push_back(pollfd{fd, POLLIN, 0});
            polled.push_back(file.get());
        }
    }
    int timeoutMs = -1;
    if (deadline != nullptr) {
        const auto left = *deadline - std::chrono::steady_clock::now();
        // Rounded up: waking before the deadline would only poll again.
        const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
        timeoutMs = ms <= 0 ? 0 : static_cast<int>(std::min<decltype(ms)>(ms, INT_MAX));
    }
    const int ready = poll(fds.data(), fds.size(), timeoutMs);
    if (ready > 0) {
        for (std::size_t i = 1; i < fds.size(); ++i) {
            if (fds[i].revents != 0)
                polled[i - 1]->Host().ServeIssuer(this, fds[i].revents);
        }
        if (fds[0].revents != 0)
            wake->Drain();
    }
    // A file whose last holder this was closes here, with SyncMutex free as it needs.
    files.clear();
    return deadline == nullptr || std::chrono::steady_clock::now() < *deadline;
}
#endif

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
