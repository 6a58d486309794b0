// SPDX-License-Identifier: GPL-3.0-or-later
// LoadLibraryA, GetProcAddress and FreeLibrary over the built-in module table.
#include "platform/CModuleTable.h"
#include "platform/PlatformApi.h"

HMODULE LoadLibraryA(const char* fileName)
{
    return LoadLibraryExA(fileName, nullptr, 0);
}

HMODULE LoadLibraryExA(const char* fileName, HANDLE file, DWORD flags)
{
    if (file != nullptr || (flags & ~LOAD_LIBRARY_SEARCH_SYSTEM32) != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    DWORD error = ERROR_SUCCESS;
    HMODULE module = CModuleTable::Instance().Load(fileName, error);
    if (!module)
        SetLastError(error);
    return module;
}

FARPROC GetProcAddress(HMODULE module, const char* procName)
{
    DWORD error = ERROR_SUCCESS;
    FARPROC proc = CModuleTable::Instance().Resolve(module, procName, error);
    if (!proc)
        SetLastError(error);
    return proc;
}

BOOL FreeLibrary(HMODULE module)
{
    // Free gives no error code of its own, so a refusal is reported as ERROR_INVALID_HANDLE.
    if (!CModuleTable::Instance().Free(module)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}
