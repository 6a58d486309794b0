// SPDX-License-Identifier: GPL-3.0-or-later
// The receiver of the input reports that a started pipe reads.
#pragma once

class CUsbHidPipe;
class CUsbHidReport;

class CUsbHidPipeDataHandler
{
public:
    CUsbHidPipeDataHandler() = default;
    // Ends its link to the pipe, so that the pipe is not left pointing at it.
    virtual ~CUsbHidPipeDataHandler();

    CUsbHidPipeDataHandler(const CUsbHidPipeDataHandler&) = delete;
    CUsbHidPipeDataHandler& operator=(const CUsbHidPipeDataHandler&) = delete;

    // Called on the reader thread once for every input report. The report belongs to the pipe
    // and is reused as soon as the call returns: copy what is needed. The result is not used.
    virtual bool OnReportReceived(CUsbHidReport& report) = 0;

    // Borrows the pipe to talk through (null: none), giving up the one borrowed before. The
    // link is the pipe's to keep (CUsbHidPipe::Lend): it ends when the pipe stops serving this
    // receiver, when the pipe goes, or when this receiver goes.
    void SetPipe(CUsbHidPipe* pipe);
    CUsbHidPipe* GetPipe() const;
    // Start on the attached pipe with this receiver; false when no pipe is attached.
    bool StartPipe();

private:
    friend class CUsbHidPipe;
    // Written by the pipe alone, as it makes and ends the link.
    CUsbHidPipe* pipe = nullptr;
};
