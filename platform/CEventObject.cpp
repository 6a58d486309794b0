#include "CEventObject.h"

#include "CThreadContext.h"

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
