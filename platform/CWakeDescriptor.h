// SPDX-License-Identifier: GPL-3.0-or-later
// An eventfd that wakes a thread out of poll(): Wake makes it readable until Drain.
#pragma once

class CWakeDescriptor
{
public:
    // IsValid is false when the eventfd cannot be made.
    CWakeDescriptor();
    ~CWakeDescriptor();
    CWakeDescriptor(const CWakeDescriptor&) = delete;
    CWakeDescriptor& operator=(const CWakeDescriptor&) = delete;

    bool IsValid() const { return fd >= 0; }
    // To poll for POLLIN.
    int Fd() const { return fd; }
    void Wake() const;
    void Drain() const;

private:
    const int fd;
};
