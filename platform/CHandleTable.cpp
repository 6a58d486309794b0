// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/CHandleTable.h"

namespace {
// Handle values are multiples of four, as on the platform this layer stands in for; they are
// never 0 and never INVALID_HANDLE_VALUE.
constexpr std::uintptr_t HANDLE_STEP = 4;

std::uintptr_t ValueOf(HANDLE handle)
{
    return reinterpret_cast<std::uintptr_t>(handle);
}
} // namespace

CHandleTable& CHandleTable::Instance()
{
    // Never destroyed: handles may still be closed by static destructors at exit.
    static CHandleTable* table = new CHandleTable;
    return *table;
}

HANDLE CHandleTable::Add(std::shared_ptr<CHandleObject> object)
{
    std::lock_guard<std::mutex> lock(mutex);
    std::uintptr_t value = nextValue++ * HANDLE_STEP;
    objects.emplace(value, std::move(object));
    return reinterpret_cast<HANDLE>(value);
}

std::shared_ptr<CHandleObject> CHandleTable::Get(HANDLE handle, handle_kind_t kind) const
{
    std::lock_guard<std::mutex> lock(mutex);
    auto it = objects.find(ValueOf(handle));
    if (it == objects.end() || it->second->Kind() != kind)
        return nullptr;
    return it->second;
}

std::shared_ptr<CHandleObject> CHandleTable::Remove(HANDLE handle)
{
    std::lock_guard<std::mutex> lock(mutex);
    auto it = objects.find(ValueOf(handle));
    if (it == objects.end())
        return nullptr;
    std::shared_ptr<CHandleObject> object = std::move(it->second);
    objects.erase(it);
    return object;
}

std::shared_ptr<CHandleObject> CHandleTable::Remove(HANDLE handle, handle_kind_t kind)
{
    std::lock_guard<std::mutex> lock(mutex);
    auto it = objects.find(ValueOf(handle));
    if (it == objects.end() || it->second->Kind() != kind)
        return nullptr;
    std::shared_ptr<CHandleObject> object = std::move(it->second);
    objects.erase(it);
    return object;
}

int CHandleTable::Count() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return static_cast<int>(objects.size());
}
