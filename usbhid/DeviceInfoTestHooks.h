// SPDX-License-Identifier: GPL-3.0-or-later
// The device information record's hooks for tests. No program calls them.
#pragma once

#include <QtGlobal>

#include <functional>

namespace TestHooks {

// Milliseconds on a monotonic clock, read by CUsbHidDeviceInfo::Query at its start and its end
// in place of its QElapsedTimer, so that a test can place a query exactly on the slow-query
// limit. An empty function puts the timer back.
using QueryClock = std::function<qint64()>;
void SetDeviceInfoQueryClock(QueryClock clock);

} // namespace TestHooks
