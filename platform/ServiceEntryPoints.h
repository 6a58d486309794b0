// SPDX-License-Identifier: GPL-3.0-or-later
// The entry points of the built-in service libraries. They live in a namespace of their own
// and are reached only through LoadLibraryA/GetProcAddress, so that callers may name their
// resolved function pointers after them without a clash.
#pragma once

#include "platform/HidEntryPoints.h"
#include "platform/PlatformTypes.h"

namespace ServiceEntryPoints {

// The interface class GUID of HID devices (ours, fixed).
const GUID& HidGuid();

// Number of preparsed-data blocks not yet freed.
int PreparsedDataCount();

// Each one is implemented in the file of its library: HidClassServices.cpp (hid.dll),
// SetupServices.cpp (setupapi.dll) or ConfigManagerServices.cpp (cfgmgr32.dll).
#define LX40_DECLARE_SERVICE_ENTRY_POINT(library, result, type, name, parameters, arguments,       \
                                         failure)                                                  \
    type name parameters;
LX40_HID_ENTRY_POINTS(LX40_DECLARE_SERVICE_ENTRY_POINT)
#undef LX40_DECLARE_SERVICE_ENTRY_POINT

} // namespace ServiceEntryPoints
