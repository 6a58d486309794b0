// SPDX-License-Identifier: GPL-3.0-or-later
// The diagnostics of device discovery (category lx40.discovery), silent unless asked for, e.g.
// with QT_LOGGING_RULES="lx40.discovery.info=true". Its one report, a device whose record was
// slow to read, is made where the record is read: in this layer, beneath discovery.
#pragma once

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcDiscovery)
