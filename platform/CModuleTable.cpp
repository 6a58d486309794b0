#include "platform/CModuleTable.h"
#include "platform/PlatformNames.h"

#include "platform/ServiceEntryPoints.h"

#include <cctype>

namespace {
// Every entry point is stored as FARPROC and cast back by the caller to its own signature.
template <class F> FARPROC AsProc(F* function)
{
    return reinterpret_cast<FARPROC>(function);
}

} // namespace

CModuleTable& CModuleTable::Instance()
{
    static CModuleTable* table = new CModuleTable;
    return *table;
}

CModuleTable::CModuleTable()
{
    using namespace ServiceEntryPoints;
    module_t hid;
    hid.name = "hid.dll";
    hid.entryPoints = {
        {"HidD_GetAttributes", AsProc(&HidD_GetAttributes)},
        {"HidD_GetHidGuid", AsProc(&HidD_GetHidGuid)},
        {"HidD_GetPreparsedData", AsProc(&HidD_GetPreparsedData)},
        {"HidP_GetCaps", AsProc(&HidP_GetCaps)},
        {"HidD_FreePreparsedData", AsProc(&HidD_FreePreparsedData)},
        {"HidD_GetNumInputBuffers", AsProc(&HidD_GetNumInputBuffers)},
        {"HidD_SetNumInputBuffers", AsProc(&HidD_SetNumInputBuffers)},
        {"HidD_GetManufacturerString", AsProc(&HidD_GetManufacturerString)},
        {"HidD_GetSerialNumberString", AsProc(&HidD_GetSerialNumberString)},
        {"HidD_GetIndexedString", AsProc(&HidD_GetIndexedString)},
        {"HidD_GetProductString", AsProc(&HidD_GetProductString)},
        {"HidD_GetFeature", AsProc(&HidD_GetFeature)},
        {"HidD_SetFeature", AsProc(&HidD_SetFeature)},
    };
    module_t cfgmgr;
    cfgmgr.name = "cfgmgr32.dll";
    cfgmgr.entryPoints = {
        {"CM_Locate_DevNodeA", AsProc(&CM_Locate_DevNodeA)},
        {"CM_Get_Child", AsProc(&CM_Get_Child)},
        {"CM_Get_Sibling", AsProc(&CM_Get_Sibling)},
        {"CM_Get_Parent", AsProc(&CM_Get_Parent)},
    };
    module_t setup;
    setup.name = "setupapi.dll";
    setup.entryPoints = {
        {"SetupDiOpenDeviceInterfaceA", AsProc(&SetupDiOpenDeviceInterfaceA)},
        {"SetupDiGetDeviceInterfaceDetailA", AsProc(&SetupDiGetDeviceInterfaceDetailA)},
        {"SetupDiGetClassDevsA", AsProc(&SetupDiGetClassDevsA)},
        {"SetupDiEnumDeviceInterfaces", AsProc(&SetupDiEnumDeviceInterfaces)},
        {"SetupDiDestroyDeviceInfoList", AsProc(&SetupDiDestroyDeviceInfoList)},
    };
    modules.push_back(std::move(hid));
    modules.push_back(std::move(cfgmgr));
    modules.push_back(std::move(setup));
}

CModuleTable::module_t* CModuleTable::Find(const char* fileName)
{
    if (!fileName)
        return nullptr;
    // "hid.dll" and "hid" name the same library; case does not matter.
    const std::string name(fileName);
    for (module_t& module : modules) {
        if (EqualsIgnoringCase(module.name, name) ||
            EqualsIgnoringCase(module.name.substr(0, module.name.size() - 4), name))
            return &module;
    }
    return nullptr;
}

CModuleTable::module_t* CModuleTable::FromHandle(HMODULE handle)
{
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
    --module->loadCount;
    return true;
}

void CModuleTable::Withhold(const char* library, const char* procName, bool withhold)
{
    std::lock_guard<std::mutex> lock(mutex);
    module_t* module = Find(library);
    if (!module)
        return;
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
    for (const module_t& module : modules) {
        if (module.loadCount > 0)
            ++count;
    }
    return count;
}
