// SPDX-License-Identifier: GPL-3.0-or-later
// The one owner of a platform handle that other threads read while the owner may replace or
// close it (a reader thread that issues its reads on the handle of a channel that the GUI
// thread closes). Get is safe from any thread; Reset and Release belong to the owner's
// thread. Replacing takes the old handle out before closing it: a thread that still loaded
// the old value finds it closed (handle values are never reused), never a newer object.
#pragma once

#include "platform/PlatformApi.h"
#include "platform/PlatformTypes.h"

#include <atomic>

class CAtomicScopedHandle
{
public:
    CAtomicScopedHandle() = default;
    ~CAtomicScopedHandle() { Reset(); }

    CAtomicScopedHandle(const CAtomicScopedHandle&) = delete;
    CAtomicScopedHandle& operator=(const CAtomicScopedHandle&) = delete;

    HANDLE Get() const { return handle.load(); }
    bool IsValid() const
    {
        const HANDLE held = handle.load();
        return held != nullptr && held != INVALID_HANDLE_VALUE;
    }

    // Closes the handle held (if any) and takes the new one.
    void Reset(HANDLE newHandle = nullptr)
    {
        const HANDLE old = handle.exchange(newHandle);
        if (old != nullptr && old != INVALID_HANDLE_VALUE)
            CloseHandle(old);
    }
    // Gives the handle up without closing it.
    HANDLE Release() { return handle.exchange(nullptr); }

private:
    std::atomic<HANDLE> handle{nullptr};
};
