#include "usbhid/DeviceInfoLog.h"

// Warnings and above by default: the reports of slow devices are information.
Q_LOGGING_CATEGORY(lcDiscovery, "lx40.discovery", QtWarningMsg)
