// SPDX-License-Identifier: GPL-3.0-or-later
// The LX-40s a search saw but could not open, told for people: where, why, and what to do about
// it. The window writes them to its log, lx40ctl to its standard error, in the same words. The
// commonest cause on Linux is a node the user may not read: the udev rule missing, the display
// plugged in before the rule was there, or a session that is not at the seat.
#pragma once

#include "discovery/CUsbHidManager.h"

#include <QString>
#include <QStringList>

#include <vector>

class CAppOpenFailures
{
public:
    // "an LX-40 at PATH (USB serial S) cannot be opened: REASON; REMEDY"
    static QString Describe(const hid_open_failure_t& failure);
    // What the platform's error means here, and what to do about it.
    static QString Reason(DWORD error);
    static QString Remedy(DWORD error);

    // Writes each failure that the last call did not (a display newly seen, or a new reason) to
    // the discovery log as a warning, so that a search repeated every few seconds says each
    // once; those no longer seen are forgotten.
    void LogChanges(const std::vector<hid_open_failure_t>& failures);

private:
    QStringList logged; // Describe of each failure of the last call
};
