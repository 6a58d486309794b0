// SPDX-License-Identifier: GPL-3.0-or-later
// A device host that serves the platform (PlatformSetDeviceHost) for the lifetime of the
// object; the host that served before is put back at the end. The one way a program or a test
// installs a host: whatever reads from the host (a window, a session, a pipe's reader) is made
// after the guard and so goes before it.
#pragma once

#include "platform/Platform.h"

#include <memory>

class CScopedDeviceHost
{
public:
    // A null host leaves the platform without devices while the guard lives.
    explicit CScopedDeviceHost(std::shared_ptr<CDeviceHost> host)
        : previous(PlatformGetDeviceHost())
    {
        PlatformSetDeviceHost(std::move(host));
    }
    ~CScopedDeviceHost() { PlatformSetDeviceHost(previous); }

    CScopedDeviceHost(const CScopedDeviceHost&) = delete;
    CScopedDeviceHost& operator=(const CScopedDeviceHost&) = delete;

private:
    const std::shared_ptr<CDeviceHost> previous;
};
