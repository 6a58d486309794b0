// The discovery layer's diagnostics, silent unless asked for, e.g. with
// QT_LOGGING_RULES="lx40.discovery.info=true".
#pragma once

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcDiscovery)
