// SPDX-License-Identifier: GPL-3.0-or-later
// The Windows build: the services that the HID and discovery layers call are the operating
// system's own, declared by its headers under the names those layers are written against.
// platform/PlatformTypes.h and platform/PlatformApi.h stand for this header there.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cfgmgr32.h>
#include <dbt.h>
#include <setupapi.h>

// The HID class headers declare C functions without saying so to C++.
extern "C" {
#include <hidsdi.h>
}
