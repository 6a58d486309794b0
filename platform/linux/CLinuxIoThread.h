// SPDX-License-Identifier: GPL-3.0-or-later
// The Linux host's one I/O thread: it waits in poll() on the file descriptors of its sources
// (hidraw nodes with reads pending, the udev monitor) and on an eventfd that wakes it when a
// source wants to be polled anew, and hands each ready descriptor back to its source.
//
// Sources are registered by raw pointer; Remove returns only when the thread no longer uses
// the source, so its owner may close its descriptors and free it right after. Completion
// routines and change listeners run on this thread: they must not remove sources of other
// threads' objects while those wait for them.
#pragma once

#include <memory>
#include <thread>

class CLinuxIoThread
{
public:
    class CSource
    {
    public:
        virtual ~CSource() = default;
        // The descriptor to poll now (for POLLIN), or -1 when nothing is wanted from it.
        virtual int PollFd() = 0;
        // Called on the I/O thread with the poll() result bits of PollFd.
        virtual void OnReady(short revents) = 0;
    };

    // Null when the thread or its eventfd cannot be made.
    static std::shared_ptr<CLinuxIoThread> Create();
    ~CLinuxIoThread();

    CLinuxIoThread(const CLinuxIoThread&) = delete;
    CLinuxIoThread& operator=(const CLinuxIoThread&) = delete;

    void Add(CSource* source);
    void Remove(CSource* source);
    // Makes the thread ask every source for its descriptor again.
    void Wake();
    bool IsCurrentThread() const;

    // Test hook: poll() returns so far, for tests that check the thread sleeps.
    unsigned long long TestHookPollCount() const;

private:
    struct Shared;
    explicit CLinuxIoThread(std::shared_ptr<Shared> shared);
    static void Run(std::shared_ptr<Shared> shared);

    std::shared_ptr<Shared> shared;
    std::thread thread;
};
