// SPDX-License-Identifier: GPL-3.0-or-later
// The platform layer's hooks for tests: counts that leak checks compare, and faults a test
// puts into the service libraries. No program calls them.
#pragma once

#include <string>

namespace TestHooks {

// Number of open handles of every kind (files, events, mutexes, interface sets,
// registrations).
int OpenHandleCount();

// Makes GetProcAddress fail for one entry point of one library ("hid.dll", "setupapi.dll",
// "cfgmgr32.dll"), or makes LoadLibraryA fail for the library when procName is null.
void WithholdEntryPoint(const char* library, const char* procName, bool withhold);
// Number of currently loaded service libraries (0 to 3).
int LoadedLibraryCount();
// Number of preparsed-data blocks handed out by HidD_GetPreparsedData and not yet freed.
int PreparsedDataCount();
// The folders in which the named mutexes' place is looked for instead of /run/user (the
// user's runtime directory <runtimeBase>/<uid>) and /tmp (the fallback); empty restores each.
void SetNamedObjectPlaces(const std::string& runtimeBase, const std::string& fallbackBase);

} // namespace TestHooks
