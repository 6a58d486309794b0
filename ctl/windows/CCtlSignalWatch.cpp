// SPDX-License-Identifier: GPL-3.0-or-later
// The watch on Windows: a console control handler. The system runs it on a thread of its own,
// one per event, so it only queues the signal to the watch's thread.
#include "ctl/CCtlSignalWatch.h"

#include "platform/PlatformTypes.h"

#include <QMetaObject>

#include <mutex>

namespace {
// Guards current: a handler may run on the system's thread while the watch ends on its own.
std::mutex& WatchMutex()
{
    static auto* mutex = new std::mutex;
    return *mutex;
}
CCtlSignalWatch* current = nullptr;

BOOL WINAPI OnControlEvent(DWORD event)
{
    const bool interrupt = event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT;
    {
        std::lock_guard<std::mutex> lock(WatchMutex());
        // No run to end: the system's own handling ends the program at once.
        if (current == nullptr)
            return FALSE;
        // Dropped by Qt should the watch be gone before its thread takes it.
        CCtlSignalWatch* watch = current;
        const int number = interrupt ? SIGINT : SIGTERM;
        QMetaObject::invokeMethod(
            watch, [watch, number] { emit watch->sig_Caught(number); }, Qt::QueuedConnection);
    }
    if (!interrupt) {
        // The system ends the process as soon as the handler returns from these, or a few
        // seconds after it was called: the run gets that time to write what it has, and the
        // program's own end ends this wait with the process.
        Sleep(INFINITE);
    }
    return TRUE;
}
} // namespace

CCtlSignalWatch::CCtlSignalWatch()
{
    std::lock_guard<std::mutex> lock(WatchMutex());
    if (current != nullptr || !SetConsoleCtrlHandler(&OnControlEvent, TRUE))
        return;
    current = this;
    active = true;
}

CCtlSignalWatch::~CCtlSignalWatch()
{
    if (!active)
        return;
    SetConsoleCtrlHandler(&OnControlEvent, FALSE);
    std::lock_guard<std::mutex> lock(WatchMutex());
    current = nullptr;
}
