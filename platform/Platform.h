// SPDX-License-Identifier: GPL-3.0-or-later
// Process-wide set-up of the platform layer: which device host the services use, and where
// named objects live. The hooks for tests are in PlatformTestHooks.h.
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

// Named mutexes live in this directory instead of the user's one place; empty restores that.
// A process whose devices are its own (a test, a simulation) keeps its claims apart from
// every other process's with it: its device numbers mean nothing elsewhere.
void PlatformSetNamedObjectDirectory(const std::string& directory);
