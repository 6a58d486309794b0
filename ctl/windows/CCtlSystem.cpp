// SPDX-License-Identifier: GPL-3.0-or-later
// The system services of lx40ctl on Windows.
#include "ctl/CCtlSystem.h"

#include "platform/PlatformTypes.h"

#include <QFileDevice>

#include <io.h>

void CCtlSystem::IgnoreFileSizeSignal()
{
    // Nothing to do: Windows has no such signal, a write beyond a limit fails with its reason.
}

bool CCtlSystem::SyncToStorage(QFileDevice& file, QString& reason)
{
    const int descriptor = file.handle();
    if (descriptor < 0) {
        reason = QStringLiteral("the file is not open");
        return false;
    }
    const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(descriptor));
    if (handle == INVALID_HANDLE_VALUE) {
        reason = QStringLiteral("the file is not open");
        return false;
    }
    if (!FlushFileBuffers(handle)) {
        const DWORD error = GetLastError();
        // A console or a pipe has nothing on storage to lose.
        if (error == ERROR_INVALID_HANDLE || error == ERROR_INVALID_FUNCTION)
            return true;
        reason = qt_error_string(static_cast<int>(error));
        return false;
    }
    return true;
}
