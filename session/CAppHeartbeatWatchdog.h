// SPDX-License-Identifier: GPL-3.0-or-later
// The display sends a heartbeat event by itself; a check that finds none since the previous
// check takes the display for lost. Checked every CHECK_INTERVAL_MS by its user's timer, so a
// display that stops is noticed between one and two intervals after its last heartbeat.
// NoteHeartbeat may be called on any thread (the channel's reader notes a heartbeat the moment
// it arrives, however late the event reaches its receiver); Check on the thread that drives the
// timer.
#pragma once

#include <atomic>

class CAppHeartbeatWatchdog
{
public:
    static constexpr int CHECK_INTERVAL_MS = 3000;

    void NoteHeartbeat() { seen.store(true, std::memory_order_relaxed); }
    // True when a heartbeat came since the previous check; forgets it.
    bool Check() { return seen.exchange(false, std::memory_order_relaxed); }

private:
    std::atomic<bool> seen{false};
};
