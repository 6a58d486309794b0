// SPDX-License-Identifier: GPL-3.0-or-later
// Shared set-up of the platform tests: the shared fixtures, and opening an interface by path.
#pragma once

#include "platform/PlatformApi.h"
#include "tests/common/CScopedVirtualHost.h"
#include "tests/common/DisplayInterfaceConfig.h"

#include <string>

inline HANDLE OpenPath(const std::string& path, DWORD access, bool overlapped)
{
    return CreateFileA(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       OPEN_EXISTING, overlapped ? FILE_FLAG_OVERLAPPED : 0, nullptr);
}
