// SPDX-License-Identifier: GPL-3.0-or-later
// A channel that transfers reports and owns a reader thread, which hands every input report to
// a receiver.
#pragma once

#include "usbhid/CUsbHid.h"
#include "usbhid/CUsbHidPipeReadThread.h"

#include <atomic>

class CUsbHidDeviceInfo;
class CUsbHidPipeDataHandler;
class CUsbHidReport;

class CUsbHidPipe : public CUsbHid
{
public:
    CUsbHidPipe();
    ~CUsbHidPipe() override;

    // Starts the reader thread for the receiver; false for a null receiver, a running thread,
    // or when the stop event cannot be created.
    bool Start(CUsbHidPipeDataHandler* handler);
    // Ends the reader thread (synchronously) and forgets the receiver; a receiver that
    // borrowed this pipe (SetPipe) loses it.
    void Stop();
    bool IsRunning() const;

    // The reader thread's body; called only from CUsbHidPipeReadThread::run.
    int ReadLoop();

    // Each transfer moves the length of its kind; the report is sized first with the matching
    // Alloc...Report. A report smaller than that is refused without a transfer.
    int WriteReport(CUsbHidReport& report, unsigned int timeoutMs);
    int WriteReportBlocking(CUsbHidReport& report);
    // Only while the reader thread is not running. A read refused at once fails at once
    // (USBHID_READ_FAILED; USBHID_NOT_CONNECTED, closing the channel, when the device is gone).
    int ReadReport(CUsbHidReport& report, unsigned int timeoutMs);
    int GetFeatureReport(CUsbHidReport& report);
    int SetFeatureReport(CUsbHidReport& report);

    // Size the report (when given) to the length of its kind and return that length.
    quint16 AllocInputReport(CUsbHidReport* report);
    quint16 AllocOutputReport(CUsbHidReport* report);
    quint16 AllocFeatureReport(CUsbHidReport* report);

    void QueryDeviceInfo(CUsbHidDeviceInfo& info);

protected:
    // A reader thread left without a read since the channel closed reads again.
    void OnOpened() override;

private:
    // The link between this pipe and the one receiver that talks through it (the receiver's
    // GetPipe): both its pointers are written here alone. Lend makes it at the receiver's
    // SetPipe (ending the link of a receiver that borrowed the pipe before); EndLoan ends it,
    // called by Stop for the receiver it served, by the destructor, and by the receiver's
    // SetPipe and destructor. All on the thread that owns the pipe.
    friend class CUsbHidPipeDataHandler;
    void Lend(CUsbHidPipeDataHandler* handler);
    void EndLoan();

    CUsbHidPipeReadThread readThread;
    // The receiver of the running reader thread: set by Start, cleared by Stop once the thread
    // has ended.
    CUsbHidPipeDataHandler* dataHandler = nullptr;
    // The receiver that borrowed this pipe; null when none.
    CUsbHidPipeDataHandler* borrower = nullptr;
    // Created by Start, closed by Stop. The reader thread's one wait is on it: Stop signals it,
    // and so does a reopen of the channel, to wake a reader that has no read pending. Read by
    // the reader thread, closed by Stop once that thread has ended: atomic, since the end of a
    // QThread is no synchronisation that the thread sanitizer can see.
    CAtomicScopedHandle stopEvent;
    // Set by Stop before it signals stopEvent; a signal without it means a reopen.
    std::atomic<bool> stopRequested{false};
};
