// SPDX-License-Identifier: GPL-3.0-or-later
// A fixed ring of N items with its own lock: one thread pushes, another pops and may wait for
// an item. Bounded, so a device that floods replies cannot make it grow; a push never waits for
// room. The lock and the wait condition are the standard library's: their synchronisation is
// visible to the thread sanitizer, which cannot see inside the prebuilt Qt library's mutex.
#pragma once

#include <QtGlobal>

#include <array>
#include <chrono>
#include <condition_variable>
#include <mutex>

template <typename T, int N> class CSafeRingbuffer
{
    static_assert(N > 0 && N <= 0xFFFF, "the indexes are 16 bits wide");

public:
    CSafeRingbuffer() = default;
    virtual ~CSafeRingbuffer() = default;

    CSafeRingbuffer(const CSafeRingbuffer&) = delete;
    CSafeRingbuffer& operator=(const CSafeRingbuffer&) = delete;

    // Queues the item. False when the ring was full: the new item is dropped (dropWhenFull)
    // or it overwrote the oldest one. Waiters are woken in every case.
    bool Push(const T& item)
    {
        bool stored = false;
        {
            std::unique_lock<std::mutex> lock(mutex);
            if (count < N) {
                items[writeIndex] = item;
                writeIndex = Next(writeIndex);
                ++count;
                stored = true;
            } else if (!dropWhenFull) {
                items[writeIndex] = item;
                writeIndex = Next(writeIndex);
                readIndex = Next(readIndex);
            }
        }
        // Woken after the lock is released, so that a waiter does not wake only to block on
        // the lock this thread still holds. It misses nothing: it re-checks count under the
        // lock, and the item was stored before.
        notEmpty.notify_all();
        return stored;
    }

    // Takes the oldest item. With waitMs 0 only an item already queued is taken; otherwise
    // waits up to waitMs for one. False when nothing came.
    bool Pop(T& item, unsigned int waitMs)
    {
        std::unique_lock<std::mutex> lock(mutex);
        if (count == 0) {
            if (waitMs == 0) {
                return false;
            }
            // A wait condition may wake without a push; keep waiting until the deadline so
            // that such a wake-up does not cut a request's wait short.
            if (!notEmpty.wait_for(lock, std::chrono::milliseconds(waitMs),
                                   [this] { return count > 0; })) {
                return false;
            }
        }
        item = items[readIndex];
        readIndex = Next(readIndex);
        --count;
        if (count == 0) {
            writeIndex = 0;
            readIndex = 0;
        }
        return true;
    }

    // Forgets every queued item; the slots keep their buffers for reuse.
    void Clear()
    {
        std::unique_lock<std::mutex> lock(mutex);
        count = 0;
        writeIndex = 0;
        readIndex = 0;
    }

    void SetDropWhenFull(bool flag)
    {
        std::unique_lock<std::mutex> lock(mutex);
        dropWhenFull = flag;
    }

    bool GetDropWhenFull() const
    {
        std::unique_lock<std::mutex> lock(mutex);
        return dropWhenFull;
    }

    quint16 GetCount() const
    {
        std::unique_lock<std::mutex> lock(mutex);
        return count;
    }

    quint16 GetWriteIndex() const
    {
        std::unique_lock<std::mutex> lock(mutex);
        return writeIndex;
    }

    quint16 GetReadIndex() const
    {
        std::unique_lock<std::mutex> lock(mutex);
        return readIndex;
    }

private:
    static quint16 Next(quint16 index)
    {
        return index + 1 > N - 1 ? 0 : static_cast<quint16>(index + 1);
    }

    std::array<T, N> items{};
    quint16 count = 0;
    quint16 writeIndex = 0;
    quint16 readIndex = 0;
    bool dropWhenFull = true;
    // Guards every field above (and the contents of the slots).
    mutable std::mutex mutex;
    std::condition_variable notEmpty;
};
