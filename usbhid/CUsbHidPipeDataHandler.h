// The receiver of the input reports that a started pipe reads.
#pragma once

class CUsbHidPipe;
class CUsbHidReport;

class CUsbHidPipeDataHandler
{
public:
    CUsbHidPipeDataHandler() = default;
    virtual ~CUsbHidPipeDataHandler() = default;

    CUsbHidPipeDataHandler(const CUsbHidPipeDataHandler&) = delete;
    CUsbHidPipeDataHandler& operator=(const CUsbHidPipeDataHandler&) = delete;

    // Called on the reader thread once for every input report. The report belongs to the pipe
    // and is reused as soon as the call returns: copy what is needed. The result is not used.
    virtual bool OnReportReceived(CUsbHidReport& report) = 0;

    void SetPipe(CUsbHidPipe* pipe);
    CUsbHidPipe* GetPipe() const;
    // Start on the attached pipe with this receiver; false when no pipe is attached.
    bool StartPipe();
    // Called by the pipe's Stop.
    void DetachPipe();

private:
    CUsbHidPipe* pipe = nullptr;
};
