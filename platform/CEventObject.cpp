#include "platform/CEventObject.h"

#include "platform/CThreadContext.h"

void CEventObject::SetLocked()
{
    signalled = true;
    CThreadContext::Changed().notify_all();
}

bool CEventObject::TryConsumeLocked()
{
    if (!signalled)
        return false;
    if (!manualReset)
        signalled = false;
    return true;
}
