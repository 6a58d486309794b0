// SPDX-License-Identifier: GPL-3.0-or-later
// What the soak measures: open platform handles, threads of the process and heap bytes in use.
#pragma once

#include "platform/PlatformTestHooks.h"

#include <QDir>
#include <QSet>
#include <QString>
#include <QStringList>

#include <cstddef>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define LX40_SOAK_SANITIZER_HEAP 1
// From the sanitizer runtimes' allocator interface; gcc installs no header for it.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#else
#include <malloc.h>
#endif

struct soak_figures_t
{
    int handles = 0;
    int threads = 0;
    std::size_t heapBytes = 0;

    QString Text() const
    {
        return QStringLiteral("%1 open handles, %2 threads, %3 heap bytes in use")
            .arg(handles)
            .arg(threads)
            .arg(heapBytes);
    }
};

// The ids of this process's threads as the kernel lists them. A thread that another has just
// waited for may still be listed a while: QThread::wait returns once the thread has finished
// its run, before the thread itself has exited (measured: most times, for up to 16 ms on a
// loaded machine).
inline QSet<QString> SoakThreadIds()
{
    const QStringList ids =
        QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    return QSet<QString>(ids.cbegin(), ids.cend());
}

// Bytes handed out by the allocator and not yet freed. The sanitizers bring their own
// allocator, which glibc's statistics do not see.
inline std::size_t SoakHeapBytesInUse()
{
#ifdef LX40_SOAK_SANITIZER_HEAP
    return __sanitizer_get_current_allocated_bytes();
#else
    return mallinfo2().uordblks;
#endif
}

inline soak_figures_t SoakMeasure()
{
    soak_figures_t figures;
    figures.handles = TestHooks::OpenHandleCount();
    figures.threads = SoakThreadIds().size();
    figures.heapBytes = SoakHeapBytesInUse();
    return figures;
}
