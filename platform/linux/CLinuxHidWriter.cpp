// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/linux/CLinuxHidWriter.h"

#include "platform/linux/CLinuxHidFile.h"

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {
std::atomic<int> runningThreads{0};
} // namespace

// Everything the thread uses: it holds it as well, so that the writer may go while the thread
// is still inside write().
struct CLinuxHidWriter::Shared
{
    explicit Shared(int fd) : fd(fd) {}

    struct pending_t
    {
        std::shared_ptr<CHostIo> io;
        std::vector<BYTE> data; // a copy: a cancelled write may still be in the kernel
    };

    const int fd;
    std::mutex mutex; // guards everything below
    std::condition_variable changed;
    std::deque<pending_t> queue;
    std::shared_ptr<CHostIo> inFlight; // in the kernel, until completed or cancelled
    std::thread::id thread;            // once started
    bool started = false;
    bool stop = false;
    bool gone = false;
    int completing = 0; // completions running outside the lock
};

CLinuxHidWriter::CLinuxHidWriter(int fd) : shared(std::make_shared<Shared>(fd)) {}

int CLinuxHidWriter::Fd() const
{
    return shared->fd;
}

CLinuxHidWriter::~CLinuxHidWriter()
{
    Cancel([](const CHostIo&) { return true; });
    bool started;
    {
        std::lock_guard<std::mutex> lock(shared->mutex);
        shared->stop = true;
        started = shared->started;
    }
    shared->changed.notify_all();
    if (!started && shared->fd >= 0)
        close(shared->fd); // else the thread closes it once its last write() has returned
}

DWORD CLinuxHidWriter::Submit(const std::shared_ptr<CHostIo>& io)
{
    std::lock_guard<std::mutex> lock(shared->mutex);
    if (shared->gone)
        return ERROR_DEVICE_NOT_CONNECTED;
    shared->queue.push_back(
        Shared::pending_t{io, std::vector<BYTE>(io->buffer, io->buffer + io->length)});
    if (!shared->started) {
        shared->started = true;
        ++runningThreads;
        std::thread(&CLinuxHidWriter::Run, shared).detach();
    }
    shared->changed.notify_all();
    return ERROR_IO_PENDING;
}

void CLinuxHidWriter::Run(std::shared_ptr<Shared> shared)
{
    std::unique_lock<std::mutex> lock(shared->mutex);
    shared->thread = std::this_thread::get_id();
    for (;;) {
        shared->changed.wait(lock, [&shared] { return shared->stop || !shared->queue.empty(); });
        if (shared->stop)
            break; // the writer has gone; its cancel emptied the queue
        Shared::pending_t next = std::move(shared->queue.front());
        shared->queue.pop_front();
        shared->inFlight = next.io;
        const bool alreadyGone = shared->gone;
        lock.unlock();

        DWORD error = ERROR_DEVICE_NOT_CONNECTED;
        DWORD bytes = 0;
        if (!alreadyGone) {
            ssize_t written;
            do {
                written = write(shared->fd, next.data.data(), next.data.size());
            } while (written < 0 && errno == EINTR);
            const int writeErrno = errno;
            if (written >= 0) {
                error = ERROR_SUCCESS;
                bytes = static_cast<DWORD>(written);
            } else {
                error = CLinuxHidFile::ErrorFromErrno(writeErrno);
            }
        }

        lock.lock();
        if (error == ERROR_DEVICE_NOT_CONNECTED)
            shared->gone = true;
        if (shared->inFlight != next.io)
            continue; // cancelled while in the kernel: already completed as aborted
        shared->inFlight.reset();
        ++shared->completing;
        lock.unlock();
        next.io->Complete(error, bytes);
        lock.lock();
        --shared->completing;
        shared->changed.notify_all();
    }
    lock.unlock();
    close(shared->fd);
    --runningThreads;
}

void CLinuxHidWriter::Cancel(const std::function<bool(const CHostIo&)>& which)
{
    std::unique_lock<std::mutex> lock(shared->mutex);
    std::vector<std::shared_ptr<CHostIo>> ios;
    for (auto write = shared->queue.begin(); write != shared->queue.end();) {
        if (which(*write->io)) {
            ios.push_back(write->io);
            write = shared->queue.erase(write);
        } else {
            ++write;
        }
    }
    if (shared->inFlight && which(*shared->inFlight)) {
        ios.push_back(shared->inFlight);
        shared->inFlight.reset();
    }
    if (!ios.empty()) {
        shared->completing += static_cast<int>(ios.size());
        lock.unlock();
        for (const std::shared_ptr<CHostIo>& io : ios)
            io->Complete(ERROR_OPERATION_ABORTED, 0);
        lock.lock();
        shared->completing -= static_cast<int>(ios.size());
        shared->changed.notify_all();
    }
    // A completion on the thread may itself cancel: it must not wait for itself.
    if (std::this_thread::get_id() != shared->thread)
        shared->changed.wait(lock, [this] { return shared->completing == 0; });
}

bool CLinuxHidWriter::IsGone() const
{
    std::lock_guard<std::mutex> lock(shared->mutex);
    return shared->gone;
}

int CLinuxHidWriter::TestHookRunningThreads()
{
    return runningThreads.load();
}
