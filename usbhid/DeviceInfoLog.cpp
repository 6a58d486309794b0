// SPDX-License-Identifier: GPL-3.0-or-later
#include "usbhid/DeviceInfoLog.h"

// Warnings and above by default: the reports of slow devices are information.
Q_LOGGING_CATEGORY(lcDiscovery, "lx40.discovery", QtWarningMsg)
