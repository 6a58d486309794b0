// SPDX-License-Identifier: GPL-3.0-or-later
#include "usbhid/CUsbHidPipeDataHandler.h"

#include "usbhid/CUsbHidPipe.h"

CUsbHidPipeDataHandler::~CUsbHidPipeDataHandler()
{
    SetPipe(nullptr);
}

void CUsbHidPipeDataHandler::SetPipe(CUsbHidPipe* newPipe)
{
    // Setting the pipe already borrowed, or null when there is none, changes nothing; otherwise
    // the old link is ended before the new one is made.
    if (newPipe == pipe) {
        return;
    }
    if (pipe) {
        pipe->EndLoan();
    }
    if (newPipe) {
        newPipe->Lend(this);
    }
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
