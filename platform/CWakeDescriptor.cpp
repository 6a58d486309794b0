// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/CWakeDescriptor.h"

#include <cerrno>
#include <cstdint>
#include <sys/eventfd.h>
#include <unistd.h>

CWakeDescriptor::CWakeDescriptor() : fd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

CWakeDescriptor::~CWakeDescriptor()
{
    if (fd >= 0)
        close(fd);
}

void CWakeDescriptor::Wake() const
{
    const std::uint64_t one = 1;
    ssize_t written;
    do {
        written = write(fd, &one, sizeof one);
    } while (written < 0 && errno == EINTR);
}

void CWakeDescriptor::Drain() const
{
    // One read takes the whole counter, so three wakes clear together; the next read fails and
    // ends the loop.
    std::uint64_t count;
    while (read(fd, &count, sizeof count) > 0) {
    }
}
