// SPDX-License-Identifier: GPL-3.0-or-later
#include "usbhid/CUsbHidPipe.h"

#include "platform/PlatformApi.h"
#include "usbhid/CUsbHidDeviceInfo.h"
#include "usbhid/CUsbHidPipeDataHandler.h"
#include "usbhid/CUsbHidReport.h"
#include "usbhid/HidServicesLoader.h"

#include <memory>

namespace {

// The loop learns of a completed read from the alertable wait; the routine has nothing to do.
void OnReadCompleted(DWORD, DWORD, OVERLAPPED*) {}

// Clears a record for its next transfer; its event stays.
void PrepareOverlapped(OVERLAPPED& overlapped)
{
    const HANDLE event = overlapped.hEvent;
    overlapped = OVERLAPPED{};
    overlapped.hEvent = event;
    ResetEvent(event);
}

// Waits up to timeoutMs for a transfer that went pending: USBHID_OK when it completed without
// error, failed when it ended with one (cancelled, the device gone meanwhile), timedOut when
// the time ran out. A transfer that did not complete in time is cancelled, and waited for: it
// still owns its buffer and record until the platform has finished with it.
int AwaitTransfer(HANDLE file, OVERLAPPED& overlapped, unsigned int timeoutMs, int failed,
                  int timedOut)
{
    DWORD bytes = 0;
    const DWORD waitResult = WaitForSingleObject(overlapped.hEvent, timeoutMs);
    if (waitResult == WAIT_OBJECT_0) {
        return GetOverlappedResult(file, &overlapped, &bytes, FALSE) ? USBHID_OK : failed;
    }
    CancelIo(file);
    GetOverlappedResult(file, &overlapped, &bytes, TRUE);
    return waitResult == WAIT_TIMEOUT ? timedOut : USBHID_WAIT_FAILED;
}

} // namespace

CUsbHidPipe::CUsbHidPipe() = default;

CUsbHidPipe::~CUsbHidPipe()
{
    Stop();
    EndLoan();
}

void CUsbHidPipe::Lend(CUsbHidPipeDataHandler* handler)
{
    EndLoan();
    borrower = handler;
    borrower->pipe = this;
}

void CUsbHidPipe::EndLoan()
{
    if (borrower) {
        borrower->pipe = nullptr;
        borrower = nullptr;
    }
}

bool CUsbHidPipe::Start(CUsbHidPipeDataHandler* handler)
{
    if (!handler || readThread.isRunning())
        return false;
    dataHandler = handler;
    stopEvent.Reset(CreateEventA(nullptr, FALSE, FALSE, nullptr));
    stopRequested = false;
    readThread.SetPipe(this);
    if (!stopEvent.IsValid()) {
        Stop();
        return false;
    }
    readThread.start();
    return true;
}

void CUsbHidPipe::Stop()
{
    if (dataHandler && dataHandler == borrower)
        EndLoan();
    if (readThread.isRunning()) {
        stopRequested = true;
        SetEvent(stopEvent.Get());
        readThread.wait();
    }
    // Closed before the receiver is forgotten: the reader thread's last use of the receiver
    // came before its last call into the platform, whose lock the close takes too, so the
    // thread sanitizer sees the order (it cannot see the end of a QThread).
    stopEvent.Reset();
    dataHandler = nullptr;
}

bool CUsbHidPipe::IsRunning() const
{
    return readThread.isRunning();
}

void CUsbHidPipe::OnOpened()
{
    // Open, Start and Stop all run on the GUI thread: stopEvent cannot change meanwhile.
    if (readThread.isRunning() && stopEvent.IsValid())
        SetEvent(stopEvent.Get());
}

int CUsbHidPipe::ReadLoop()
{
    // The length is taken once: the report is sized to it for the whole run (a reopen opens
    // the same interface again), and no read asks for more than the report holds.
    const quint16 inputLength = caps.InputReportByteLength;
    auto report = std::make_unique<CUsbHidReport>();
    report->Allocate(inputLength);
    const DWORD readLength = qMin<DWORD>(inputLength, report->GetBufferSize());
    OVERLAPPED overlapped{};
    // The handle the pending read went out on: after a close and a reopen readHandle is
    // another one.
    HANDLE issuedOn = nullptr;
    bool readPending = false;

    for (;;) {
        if (!readPending) {
            // A read that cannot be issued (device gone, channel closed) leaves the thread
            // asleep in the wait below until it is stopped or the channel is reopened.
            issuedOn = readHandle.Get();
            readPending = ReadFileEx(issuedOn, report->GetBuffer(), readLength, &overlapped,
                                     OnReadCompleted) != FALSE;
        }

        const DWORD waitResult = WaitForSingleObjectEx(stopEvent.Get(), INFINITE, TRUE);
        if (waitResult == WAIT_IO_COMPLETION) {
            readPending = false;
            // The read may have completed just before a close on another thread: its result
            // is in the record, whatever became of the handle.
            DWORD bytes = 0;
            const BOOL completed = GetOverlappedResult(issuedOn, &overlapped, &bytes, TRUE);
            if (completed && bytes != 0 && dataHandler)
                dataHandler->OnReportReceived(*report);
            continue;
        }
        if (waitResult != WAIT_OBJECT_0)
            continue;
        // Woken without a stop: the channel was reopened. A read still pending (its handle's
        // close cancels it) finishes first; otherwise the next read goes out on the new handle.
        if (!stopRequested)
            continue;

        // Cancelled also when no read is pending: the call comes after this thread's last use
        // of the pipe's members, and the lock it takes is one that Stop takes afterwards, which
        // orders the two for the thread sanitizer (the end of a QThread does not).
        CancelIo(issuedOn);
        // The cancelled read still writes into the report: let its completion run first.
        while (readPending) {
            const DWORD result = WaitForSingleObjectEx(stopEvent.Get(), INFINITE, TRUE);
            if (result == WAIT_IO_COMPLETION) {
                readPending = false;
            } else if (result == WAIT_FAILED) {
                // Cannot wait for it: better to lose the report than to free it under the
                // platform.
                report.release();
                return 0;
            }
        }
        return 0;
    }
}

int CUsbHidPipe::WriteReport(CUsbHidReport& report, unsigned int timeoutMs)
{
    if (!IsOpen())
        return USBHID_NOT_OPEN;
    const DWORD length = caps.OutputReportByteLength;
    if (report.GetBufferSize() < length)
        return USBHID_WRITE_FAILED;

    const HANDLE writer = writeHandle.Get();
    PrepareOverlapped(writeOverlapped);
    DWORD written = 0;
    if (WriteFile(writer, report.GetBuffer(), length, &written, &writeOverlapped))
        return USBHID_OK;
    if (GetLastError() != ERROR_IO_PENDING)
        return USBHID_WRITE_FAILED;
    return AwaitTransfer(writer, writeOverlapped, timeoutMs, USBHID_WRITE_FAILED,
                         USBHID_WRITE_TIMEOUT);
}

int CUsbHidPipe::WriteReportBlocking(CUsbHidReport& report)
{
    if (!IsOpen())
        return USBHID_NOT_OPEN;
    const DWORD length = caps.OutputReportByteLength;
    if (report.GetBufferSize() < length)
        return USBHID_WRITE_FAILED;
    DWORD written = 0;
    if (!WriteFile(controlHandle.Get(), report.GetBuffer(), length, &written, nullptr))
        return USBHID_WRITE_FAILED;
    return USBHID_OK;
}

int CUsbHidPipe::ReadReport(CUsbHidReport& report, unsigned int timeoutMs)
{
    if (!IsOpen())
        return USBHID_NOT_OPEN;
    const DWORD length = caps.InputReportByteLength;
    if (report.GetBufferSize() < length)
        return USBHID_READ_FAILED;

    const HANDLE reader = readHandle.Get();
    PrepareOverlapped(readOverlapped);
    DWORD bytes = 0;
    if (ReadFile(reader, report.GetBuffer(), length, &bytes, &readOverlapped))
        return USBHID_OK;
    const DWORD error = GetLastError();
    if (error == ERROR_DEVICE_NOT_CONNECTED) {
        CancelIo(reader);
        Close();
        return USBHID_NOT_CONNECTED;
    }
    // Refused at once for another reason: nothing is pending, so there is nothing to wait for
    // and no time-out to report.
    if (error != ERROR_IO_PENDING)
        return USBHID_READ_FAILED;
    return AwaitTransfer(reader, readOverlapped, timeoutMs, USBHID_READ_FAILED,
                         USBHID_READ_TIMEOUT);
}

int CUsbHidPipe::GetFeatureReport(CUsbHidReport& report)
{
    if (!IsOpen())
        return USBHID_NOT_OPEN;
    const ULONG length = caps.FeatureReportByteLength;
    if (report.GetBufferSize() < length)
        return USBHID_READ_FAILED;
    if (!HidServices::HidD_GetFeature(controlHandle.Get(), report.GetBuffer(), length))
        return USBHID_READ_FAILED;
    return USBHID_OK;
}

int CUsbHidPipe::SetFeatureReport(CUsbHidReport& report)
{
    if (!IsOpen())
        return USBHID_NOT_OPEN;
    const ULONG length = caps.FeatureReportByteLength;
    if (report.GetBufferSize() < length)
        return USBHID_WRITE_FAILED;
    if (!HidServices::HidD_SetFeature(controlHandle.Get(), report.GetBuffer(), length))
        return USBHID_WRITE_FAILED;
    return USBHID_OK;
}

quint16 CUsbHidPipe::AllocInputReport(CUsbHidReport* report)
{
    if (report)
        report->Allocate(caps.InputReportByteLength);
    return caps.InputReportByteLength;
}

quint16 CUsbHidPipe::AllocOutputReport(CUsbHidReport* report)
{
    if (report)
        report->Allocate(caps.OutputReportByteLength);
    return caps.OutputReportByteLength;
}

quint16 CUsbHidPipe::AllocFeatureReport(CUsbHidReport* report)
{
    if (report)
        report->Allocate(caps.FeatureReportByteLength);
    return caps.FeatureReportByteLength;
}

void CUsbHidPipe::QueryDeviceInfo(CUsbHidDeviceInfo& info)
{
    info.Query(controlHandle.Get());
}
