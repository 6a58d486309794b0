// SPDX-License-Identifier: GPL-3.0-or-later
#include "ctl/CCtlSystem.h"

#include <QFileDevice>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <unistd.h>

void CCtlSystem::IgnoreFileSizeSignal()
{
    std::signal(SIGXFSZ, SIG_IGN);
}

bool CCtlSystem::SyncToStorage(QFileDevice& file, QString& reason)
{
    const int descriptor = file.handle();
    if (descriptor < 0) {
        reason = QStringLiteral("the file is not open");
        return false;
    }
    int result = 0;
    do {
        result = fsync(descriptor);
    } while (result != 0 && errno == EINTR);
    // A file system that cannot sync (a pipe, some special files) has nothing left to lose.
    if (result != 0 && errno != EINVAL && errno != EROFS) {
        reason = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    return true;
}
