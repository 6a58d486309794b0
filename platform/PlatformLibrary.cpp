// SPDX-License-Identifier: GPL-3.0-or-later
// LoadLibraryA, GetProcAddress and FreeLibrary over the built-in module table.
#include "platform/CModuleTable.h"
#include "platform/PlatformApi.h"

HMODULE LoadLibraryA(const char* fileName)
{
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
    if (!CModuleTable::Instance().Free(module)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}
