// SPDX-License-Identifier: GPL-3.0-or-later
// A file-size limit for this process while the object lives.
#pragma once

#include <csignal>
#include <sys/resource.h>

// Writes of this process beyond `bytes` fail with EFBIG, as lx40ctl's main() lets them (it
// ignores SIGXFSZ): a disk that is full for whatever is written next.
class CScopedFileSizeLimit
{
public:
    explicit CScopedFileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &saved);
        previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = saved;
        limit.rlim_cur = bytes;
        active = setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    ~CScopedFileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, previousHandler);
    }
    bool IsActive() const { return active; }

private:
    rlimit saved{};
    void (*previousHandler)(int) = nullptr;
    bool active = false;
};
