// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/CModuleTable.h"
#include "platform/PlatformNames.h"

#include "platform/ServiceEntryPoints.h"

#include <cctype>

namespace {
// Every entry point is stored as FARPROC and cast back by the caller to its own signature.
template <class F> FARPROC AsProc(F function)
{
    return reinterpret_cast<FARPROC>(function);
}

} // namespace

CModuleTable& CModuleTable::Instance()
{
    // Allocated once and never deleted, so code that runs during static destruction can still use
    // the table.
    static CModuleTable* table = new CModuleTable;
    return *table;
}

CModuleTable::CModuleTable()
{
// Modules come first because the entry point pass below looks each library up by name and needs to
// find it.
#define LX40_ADD_MODULE(library)                                                                   \
    modules.emplace_back();                                                                        \
    modules.back().name = LX40_HID_LIBRARY_FILE(library);
    LX40_HID_LIBRARIES(LX40_ADD_MODULE)
#undef LX40_ADD_MODULE

    // The cast to the listed signature picks the declared entry point, so that an
    // implementation whose parameters differ from the list fails to link instead of being
    // registered.
#define LX40_ADD_ENTRY_POINT(library, result, type, name, parameters, arguments, failure)          \
    Find(LX40_HID_LIBRARY_FILE(library))                                                           \
        ->entryPoints.push_back(                                                                   \
            {#name, AsProc(static_cast<PFN_##name>(&ServiceEntryPoints::name))});
    LX40_HID_ENTRY_POINTS(LX40_ADD_ENTRY_POINT)
#undef LX40_ADD_ENTRY_POINT
}

CModuleTable::module_t* CModuleTable::Find(const char* fileName)
{
    if (!fileName)
        return nullptr;
    // "hid.dll" and "hid" name the same library; case does not matter.
    const std::string name(fileName);
    for (module_t& module : modules) {
        // The second test drops the four-character extension: "hid.dll" has 7 characters, so the
        // first 3, "hid", are compared.
        if (EqualsIgnoringCase(module.name, name) ||
            EqualsIgnoringCase(module.name.substr(0, module.name.size() - 4), name))
            return &module;
    }
    return nullptr;
}

CModuleTable::module_t* CModuleTable::FromHandle(HMODULE handle)
{
    // A handle is the address of a table element, so elements must not move once handles are out.
    // Comparing addresses rejects a null or foreign handle without reading through it.
    for (module_t& module : modules) {
        if (reinterpret_cast<HMODULE>(&module) == handle)
            return &module;
    }
    return nullptr;
}

HMODULE CModuleTable::Load(const char* fileName, DWORD& error)
{
    std::lock_guard<std::mutex> lock(mutex);
    module_t* module = Find(fileName);
    if (!module || module->withheld) {
        error = ERROR_MOD_NOT_FOUND;
        return nullptr;
    }
    ++module->loadCount;
    error = ERROR_SUCCESS;
    return reinterpret_cast<HMODULE>(module);
}

FARPROC CModuleTable::Resolve(HMODULE handle, const char* procName, DWORD& error)
{
    std::lock_guard<std::mutex> lock(mutex);
    module_t* module = FromHandle(handle);
    // A freed library's entry points are gone until it is loaded again.
    if (!module || module->loadCount == 0) {
        error = ERROR_MOD_NOT_FOUND;
        return nullptr;
    }
    // A withheld name fails exactly as an unknown or null one does. Names match with regard to
    // case, unlike library names.
    if (procName && !module->withheldProcs.count(procName)) {
        for (const entry_point_t& entry : module->entryPoints) {
            if (std::string(entry.name) == procName) {
                error = ERROR_SUCCESS;
                return entry.proc;
            }
        }
    }
    error = ERROR_PROC_NOT_FOUND;
    return nullptr;
}

bool CModuleTable::Free(HMODULE handle)
{
    std::lock_guard<std::mutex> lock(mutex);
    module_t* module = FromHandle(handle);
    if (!module || module->loadCount == 0)
        return false;
    // Two loads and one free leave a count of 1, and the handle still resolves.
    --module->loadCount;
    return true;
}

void CModuleTable::Withhold(const char* library, const char* procName, bool withhold)
{
    std::lock_guard<std::mutex> lock(mutex);
    module_t* module = Find(library);
    if (!module)
        return;
    // Withholding a whole library stops later loads only; a handle already loaded keeps resolving.
    if (!procName)
        module->withheld = withhold;
    else if (withhold)
        module->withheldProcs.insert(procName);
    else
        module->withheldProcs.erase(procName);
}

int CModuleTable::LoadedCount() const
{
    std::lock_guard<std::mutex> lock(mutex);
    int count = 0;
    // Counts libraries, not loads: one loaded three times adds 1.
    for (const module_t& module : modules) {
        if (module.loadCount > 0)
            ++count;
    }
    return count;
}
