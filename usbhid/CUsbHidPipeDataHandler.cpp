/*
 * Ties a receiver to a pipe it does not own; the pipe's Stop clears the link, so StartPipe then
 * needs a new SetPipe.
 */
#include "usbhid/CUsbHidPipeDataHandler.h"

#include "usbhid/CUsbHidPipe.h"

void CUsbHidPipeDataHandler::SetPipe(CUsbHidPipe* newPipe)
{
    pipe = newPipe;
}

CUsbHidPipe* CUsbHidPipeDataHandler::GetPipe() const
{
    return pipe;
}

bool CUsbHidPipeDataHandler::StartPipe()
{
    if (!pipe)
        return false;
    return pipe->Start(this);
}

void CUsbHidPipeDataHandler::DetachPipe()
{
    pipe = nullptr;
}
