// SPDX-License-Identifier: GPL-3.0-or-later
// Receives the protocol handler's three signals on the GUI thread, as the window does, and
// counts them.
#pragma once

#include "protocol/CAppDataHandler.h"

#include <QObject>

#include <atomic>

class CBenchReceiver : public QObject
{
    Q_OBJECT

public:
    void ConnectTo(CAppDataHandler& handler)
    {
        handler.ConnectReceiver(this, &CBenchReceiver::slot_DataAvailable,
                                &CBenchReceiver::slot_pAsyncEvent,
                                &CBenchReceiver::slot_pAsyncDebug, true);
    }

    // Only the GUI thread reads and writes these.
    quint64 replies = 0;
    quint64 events = 0;
    quint64 debugReports = 0;
    quint64 heartbeats = 0;
    // A stand-in for what the window does with a level: keeps the work from being optimised out.
    quint32 lastLevel = 0;

public slots:
    void slot_DataAvailable(CAppDataHandler*, bool) { ++replies; }
    void slot_pAsyncEvent(CAppDataHandler*, ev_event_t event)
    {
        ++events;
        if (event.code == EV_HEARTBEAT) {
            ++heartbeats;
        } else if (event.code == EV_SPL_LEVEL) {
            lastLevel = event.value & 0x7FFF;
        }
    }
    void slot_pAsyncDebug(CAppDataHandler*, CAppReplyReport) { ++debugReports; }
};
