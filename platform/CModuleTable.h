// SPDX-License-Identifier: GPL-3.0-or-later
// The built-in service libraries behind LoadLibraryA/GetProcAddress/FreeLibrary: hid.dll,
// setupapi.dll and cfgmgr32.dll with their entry points. Loads are counted per library, as
// the platform does, and a test can withhold a library or one entry point.
#pragma once

#include "platform/PlatformTypes.h"

#include <mutex>
#include <set>
#include <string>
#include <vector>

class CModuleTable
{
public:
    static CModuleTable& Instance();

    // Null and error set when the library is unknown or withheld.
    HMODULE Load(const char* fileName, DWORD& error);
    FARPROC Resolve(HMODULE module, const char* procName, DWORD& error);
    bool Free(HMODULE module);

    void Withhold(const char* library, const char* procName, bool withhold);
    int LoadedCount() const;

private:
    struct entry_point_t
    {
        const char* name;
        FARPROC proc;
    };
    struct module_t
    {
        std::string name;
        std::vector<entry_point_t> entryPoints;
        unsigned loadCount = 0;
        bool withheld = false;
        std::set<std::string> withheldProcs;
    };

    CModuleTable();
    module_t* Find(const char* fileName);
    module_t* FromHandle(HMODULE module);

    mutable std::mutex mutex; // guards modules' counts and withholding
    std::vector<module_t> modules;
};
