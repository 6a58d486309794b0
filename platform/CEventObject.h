// SPDX-License-Identifier: GPL-3.0-or-later
// An event: a flag with waiters. A manual-reset event stays set until ResetEvent; an
// auto-reset event is cleared by the one wait that it satisfies.
#pragma once

#include "platform/CHandleObject.h"

class CEventObject : public CHandleObject
{
public:
    CEventObject(bool manualReset, bool initialState)
        : CHandleObject(HANDLE_KIND_EVENT), manualReset(manualReset), signalled(initialState)
    {}

    // All with CThreadContext::SyncMutex held. The caller announces a set on
    // CThreadContext::Changed once it has released the lock.
    void SetLocked();
    void ResetLocked() { signalled = false; }
    // Satisfies one wait when the event is set; clears an auto-reset event.
    bool TryConsumeLocked();

private:
    const bool manualReset;
    bool signalled; // guarded by CThreadContext::SyncMutex
};
