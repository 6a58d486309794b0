// Process-wide set-up of the platform layer: which device host the services use, and the
// hooks through which tests look at and shape the services.
#pragma once

#include "platform/CDeviceHost.h"
#include "platform/CDeviceTree.h"

#include <memory>
#include <string>

// The device host behind every service; null (the start state) means no devices: the
// services then fail as on a computer without HID devices.
void PlatformSetDeviceHost(std::shared_ptr<CDeviceHost> host);
std::shared_ptr<CDeviceHost> PlatformGetDeviceHost();

// The host together with its device tree; both null without a host. Each host installed gets a
// tree of its own.
struct platform_devices_t
{
    std::shared_ptr<CDeviceHost> host;
    std::shared_ptr<CDeviceTree> tree;
};
platform_devices_t PlatformGetDevices();

// Number of open handles of every kind (files, events, mutexes, interface sets,
// registrations), for leak checks.
int PlatformOpenHandleCount();

// Makes GetProcAddress fail for one entry point of one library ("hid.dll", "setupapi.dll",
// "cfgmgr32.dll"), or makes LoadLibraryA fail for the library when procName is null.
void PlatformWithholdEntryPoint(const char* library, const char* procName, bool withhold);
// Number of currently loaded service libraries (0 to 3).
int PlatformLoadedLibraryCount();
// Named mutexes live in this directory instead of the user's one place; empty restores that.
// Tests keep their names apart from each other's with it.
void PlatformSetNamedObjectDirectory(const std::string& directory);
// Number of preparsed-data blocks handed out by HidD_GetPreparsedData and not yet freed.
int PlatformPreparsedDataCount();
