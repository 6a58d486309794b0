/*
 * Runs the attached pipe's read loop; with no pipe set, the thread ends at once.
 */
#include "usbhid/CUsbHidPipeReadThread.h"

#include "usbhid/CUsbHidPipe.h"

void CUsbHidPipeReadThread::run()
{
    if (pipe)
        pipe->ReadLoop();
}
