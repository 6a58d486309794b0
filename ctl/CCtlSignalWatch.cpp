// SPDX-License-Identifier: GPL-3.0-or-later
#include "ctl/CCtlSignalWatch.h"

#include <QSocketNotifier>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {
// The self-pipe: the handler may only do async-signal-safe work, so it writes the signal's
// number here and the event loop reads it. Made once and never closed: a handler still running
// on another thread while a watch ends must not write into a descriptor that was closed and
// handed to someone else meanwhile.
int pipeEnds[2] = {-1, -1};
bool watching = false;
} // namespace

void CCtlSignalWatch::OnSignal(int signalNumber)
{
    const int savedErrno = errno;
    const unsigned char number = static_cast<unsigned char>(signalNumber);
    // A full pipe already holds a wake-up; losing this one changes nothing.
    [[maybe_unused]] const ssize_t written = write(pipeEnds[1], &number, 1);
    errno = savedErrno;
}

CCtlSignalWatch::CCtlSignalWatch()
{
    if (watching) {
        return;
    }
    if (pipeEnds[0] < 0 && pipe2(pipeEnds, O_CLOEXEC | O_NONBLOCK) != 0) {
        return;
    }
    // Signals caught by an earlier watch after its loop ended are not this watch's business.
    unsigned char stale = 0;
    while (read(pipeEnds[0], &stale, 1) == 1) {
    }
    notifier = new QSocketNotifier(pipeEnds[0], QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, [this] {
        unsigned char number = 0;
        while (read(pipeEnds[0], &number, 1) == 1) {
            emit sig_Caught(number);
        }
    });
    struct sigaction action = {};
    action.sa_handler = &CCtlSignalWatch::OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, &previousInterrupt);
    sigaction(SIGTERM, &action, &previousTerminate);
    watching = true;
    active = true;
}

CCtlSignalWatch::~CCtlSignalWatch()
{
    if (!active) {
        return;
    }
    sigaction(SIGINT, &previousInterrupt, nullptr);
    sigaction(SIGTERM, &previousTerminate, nullptr);
    delete notifier;
    watching = false;
}
