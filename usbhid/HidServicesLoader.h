// SPDX-License-Identifier: GPL-3.0-or-later
// The run-time loader of the HID class, device-setup and configuration-manager services, and
// the guarded calls through the entry points it resolves.
#pragma once

#include "platform/HidEntryPoints.h"

#include <QtGlobal>

// Takes one reference; the first one loads the service libraries and resolves every entry point,
// all or nothing. False when something is missing: the count and the libraries are then as
// before.
bool LoadHidServices();
// Drops one reference; the last one unloads. Does nothing without a holder.
void ReleaseHidServices();
// Frees the service libraries and forgets every entry point.
void UnloadHidServices();
// True when any of the service libraries is loaded.
bool AreHidServicesLoaded();
namespace TestHooks {
// The number of holders of the services, for tests that check references are given back.
quint32 HidServicesRefCount();
} // namespace TestHooks

// Calls through the resolved entry points, one for each entry point of
// platform/HidEntryPoints.h, under its name and with its parameters. Each one checks that its
// entry point is resolved and fails without calling anything when it is not: it gives the
// listed failure value (FALSE, a zeroed GUID, CR_NO_SUCH_DEVNODE, INVALID_HANDLE_VALUE or
// HIDP_STATUS_INVALID_PREPARSED_DATA), with the last error set to ERROR_PROC_NOT_FOUND.
//
// The calls that give text (HID_RESULT_TEXT) turn the UTF-16 text the platform wrote into
// UTF-8 text in the same buffer, ending in a zero byte; every character survives (a text whose
// UTF-8 needs more than the buffer is cut after a whole character). Byte 0 of the buffer is 0
// before the call, so a failed call leaves an empty text when nothing was written.
namespace HidServices {

#define LX40_DECLARE_HID_SERVICE(library, result, type, name, parameters, arguments, failure)      \
    type name parameters;
LX40_HID_ENTRY_POINTS(LX40_DECLARE_HID_SERVICE)
#undef LX40_DECLARE_HID_SERVICE

} // namespace HidServices
