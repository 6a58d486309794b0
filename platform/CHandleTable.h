// SPDX-License-Identifier: GPL-3.0-or-later
// The process-wide table of open handles. Handle values are never reused while the process
// runs, so a stale handle is refused instead of reaching a newer object.
#pragma once

#include "platform/CHandleObject.h"
#include "platform/PlatformTypes.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

class CHandleTable
{
public:
    static CHandleTable& Instance();

    HANDLE Add(std::shared_ptr<CHandleObject> object);
    // The object behind handle, when it is of the given kind; null otherwise.
    std::shared_ptr<CHandleObject> Get(HANDLE handle, handle_kind_t kind) const;
    template <class T> std::shared_ptr<T> GetAs(HANDLE handle, handle_kind_t kind) const
    {
        return std::static_pointer_cast<T>(Get(handle, kind));
    }
    // Takes the object out of the table; null when the handle is not open.
    std::shared_ptr<CHandleObject> Remove(HANDLE handle);
    // Removes the handle only when it is of the given kind.
    std::shared_ptr<CHandleObject> Remove(HANDLE handle, handle_kind_t kind);
    int Count() const;

private:
    CHandleTable() = default;

    mutable std::mutex mutex; // guards objects and nextValue
    std::map<std::uintptr_t, std::shared_ptr<CHandleObject>> objects;
    std::uintptr_t nextValue = 1;
};
