// SPDX-License-Identifier: GPL-3.0-or-later
// The one owner of a platform handle: closes it when it goes out of scope or is reset, so
// that no exit path of its owner can leak the handle or close it twice. Move-only. A null
// handle and INVALID_HANDLE_VALUE both mean "holds nothing", as the services that hand out
// handles use either.
#pragma once

#include "platform/PlatformApi.h"
#include "platform/PlatformTypes.h"

#include <utility>

class CScopedHandle
{
public:
    CScopedHandle() = default;
    explicit CScopedHandle(HANDLE handle) : handle(handle) {}
    ~CScopedHandle() { Reset(); }

    CScopedHandle(const CScopedHandle&) = delete;
    CScopedHandle& operator=(const CScopedHandle&) = delete;
    CScopedHandle(CScopedHandle&& other) noexcept : handle(other.Release()) {}
    CScopedHandle& operator=(CScopedHandle&& other) noexcept
    {
        if (this != &other)
            Reset(other.Release());
        return *this;
    }

    HANDLE Get() const { return handle; }
    bool IsValid() const { return handle != nullptr && handle != INVALID_HANDLE_VALUE; }
    explicit operator bool() const { return IsValid(); }

    // Closes the handle held (if any) and takes the new one.
    void Reset(HANDLE newHandle = nullptr)
    {
        HANDLE old = std::exchange(handle, newHandle);
        if (old != nullptr && old != INVALID_HANDLE_VALUE)
            CloseHandle(old);
    }
    // Gives the handle up without closing it.
    HANDLE Release() { return std::exchange(handle, nullptr); }

private:
    HANDLE handle = nullptr;
};
