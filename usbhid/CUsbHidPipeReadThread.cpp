// SPDX-License-Identifier: GPL-3.0-or-later
#include "usbhid/CUsbHidPipeReadThread.h"

#include "usbhid/CUsbHidPipe.h"

void CUsbHidPipeReadThread::run()
{
    // With no pipe set, the thread ends at once without reading.
    if (pipe)
        pipe->ReadLoop();
}
