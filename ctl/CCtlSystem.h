// SPDX-License-Identifier: GPL-3.0-or-later
// The few operating-system services lx40ctl needs beyond Qt, in one small place that a Windows
// build can give a twin of its own.
#pragma once

#include <QString>

class QFileDevice;

class CCtlSystem
{
public:
    // A write past the file-size limit then fails with its reason instead of ending the
    // process, so that the command can say what was lost. Once, at the start of the program.
    static void IgnoreFileSizeSignal();
    // Waits until what was written to file is on its storage: a full disk or a quota may only
    // show here. False with the system's reason.
    static bool SyncToStorage(QFileDevice& file, QString& reason);
};
