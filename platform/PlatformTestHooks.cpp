// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/PlatformTestHooks.h"

#include "platform/CHandleTable.h"
#include "platform/CModuleTable.h"
#include "platform/CMutexObject.h"
#include "platform/ServiceEntryPoints.h"

int TestHooks::OpenHandleCount()
{
    return CHandleTable::Instance().Count();
}

void TestHooks::WithholdEntryPoint(const char* library, const char* procName, bool withhold)
{
    CModuleTable::Instance().Withhold(library, procName, withhold);
}

int TestHooks::LoadedLibraryCount()
{
    return CModuleTable::Instance().LoadedCount();
}

int TestHooks::PreparsedDataCount()
{
    return ServiceEntryPoints::PreparsedDataCount();
}

void TestHooks::SetNamedObjectPlaces(const std::string& runtimeBase,
                                     const std::string& fallbackBase)
{
    CMutexObject::SetNamePlaces(runtimeBase, fallbackBase);
}
