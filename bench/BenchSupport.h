// SPDX-License-Identifier: GPL-3.0-or-later
// Small helpers shared by the benchmarks.
#pragma once

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <ctime>
#include <functional>

// CPU time of the whole process (every thread), in seconds.
inline double BenchProcessCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Runs the GUI thread's event loop until done() holds or timeoutMs passes; false on time-out.
// done() is checked after every batch of events, so no fixed wait is involved.
inline bool BenchRunEventLoopUntil(const std::function<bool()>& done, int timeoutMs)
{
    QEventLoop loop;
    bool timedOut = false;
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, [&] {
        timedOut = true;
        loop.quit();
    });
    deadline.start(timeoutMs);
    while (!done() && !timedOut) {
        loop.processEvents(QEventLoop::WaitForMoreEvents);
    }
    return !timedOut || done();
}

// Runs the event loop for exactly this long (the idle measurements).
inline void BenchRunEventLoopFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}
