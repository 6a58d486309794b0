// SPDX-License-Identifier: GPL-3.0-or-later
// The writer of one open hidraw node: a thread of its own, started by the first write, makes
// the write() calls in order and completes each transfer.
//
// hidraw's write() to a USB device returns only once the transfer is done, after up to the USB
// core's time-out (5 s) when the device does not take the report, and no flag makes it return
// earlier. So the writer owns its descriptor and its state, and its thread ends by itself: a
// cancel takes a write out at once (the kernel's call finishes unseen), and letting the writer go
// never waits for a write() still in the kernel; the thread finishes that call, closes the
// descriptor and ends. (hidraw itself holds a lock of all its nodes through such a call, which
// every open() and close() of a hidraw node takes too: those wait for the held write in the
// kernel, whoever makes them.)
#pragma once

#include "platform/CDeviceHost.h"

#include <functional>
#include <memory>

class CLinuxHidWriter
{
public:
    // Takes the descriptor (open for writing); it stays open as long as this object lives.
    explicit CLinuxHidWriter(int fd);
    // Ends every write not yet completed (ERROR_OPERATION_ABORTED) before it returns; a write()
    // still in the kernel finishes on the thread, which then closes the descriptor.
    ~CLinuxHidWriter();
    CLinuxHidWriter(const CLinuxHidWriter&) = delete;
    CLinuxHidWriter& operator=(const CLinuxHidWriter&) = delete;

    int Fd() const;
    // ERROR_IO_PENDING (Complete follows on the thread), or ERROR_DEVICE_NOT_CONNECTED once a
    // write found the device gone.
    DWORD Submit(const std::shared_ptr<CHostIo>& io);
    // Completes the writes for which which() holds with ERROR_OPERATION_ABORTED; when it
    // returns (off the thread), no completion of this writer is running any more.
    void Cancel(const std::function<bool(const CHostIo&)>& which);
    bool IsGone() const;

    // Test hook: writer threads of the process still running, for tests that check a writer
    // ends by itself.
    static int TestHookRunningThreads();

private:
    struct Shared;
    static void Run(std::shared_ptr<Shared> shared);

    const std::shared_ptr<Shared> shared;
};
