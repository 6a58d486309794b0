// SPDX-License-Identifier: GPL-3.0-or-later
// A fresh virtual host that serves the platform as its device host for the lifetime of the
// object; the host that served before is put back at the end.
#pragma once

#include "platform/CScopedDeviceHost.h"
#include "platform/virtual/CVirtualHost.h"

#include <memory>

class CScopedVirtualHost
{
public:
    CScopedVirtualHost() = default;

    CScopedVirtualHost(const CScopedVirtualHost&) = delete;
    CScopedVirtualHost& operator=(const CScopedVirtualHost&) = delete;

    CVirtualHost& operator*() const { return *host; }
    CVirtualHost* operator->() const { return host.get(); }

private:
    const std::shared_ptr<CVirtualHost> host = std::make_shared<CVirtualHost>();
    const CScopedDeviceHost installed{host};
};
