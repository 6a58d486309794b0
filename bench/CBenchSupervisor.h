// The window's connection supervision without the window: a connect tick every 2 s while no
// display is connected (or after a missed heartbeat) and a heartbeat check every 3 s, driving
// the same manager and handler calls. Used where the figure is about the layers beneath the
// widgets.
#pragma once

#include "CBenchReceiver.h"

#include "discovery/CUsbHidManager.h"
#include "protocol/CAppDataHandler.h"
#include "protocol/CParameterList.h"

#include <QObject>

class CBenchSupervisor : public QObject
{
    Q_OBJECT

public:
    static constexpr int CONNECT_INTERVAL_MS = 2000;
    static constexpr int HEARTBEAT_CHECK_INTERVAL_MS = 3000;

    CBenchSupervisor();
    ~CBenchSupervisor() override;

    bool Connected() const { return handler.connected && !connectionLost; }
    int Attempts() const { return attempts; }
    const CBenchReceiver& Receiver() const { return receiver; }

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    bool ConnectToDevice();

    CBenchReceiver receiver;
    CAppDataHandler handler;
    CParameterList parameters;
    // After the handler, so that it goes first: its devices' reader threads call the handler.
    CUsbHidManager manager;
    int connectTimerId = 0;
    int heartbeatTimerId = 0;
    quint64 heartbeatsAtLastCheck = 0;
    bool connectionLost = false;
    int attempts = 0;
};
