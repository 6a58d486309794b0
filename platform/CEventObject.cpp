// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/CEventObject.h"

void CEventObject::SetLocked()
{
    signalled = true;
}

bool CEventObject::TryConsumeLocked()
{
    if (!signalled)
        return false;
    if (!manualReset)
        signalled = false;
    return true;
}
