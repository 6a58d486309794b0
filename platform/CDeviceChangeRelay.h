// SPDX-License-Identifier: GPL-3.0-or-later
// Carries device-change messages to a recipient on the thread that registered it. The
// relay lives on that thread; any thread may queue a message, and the relay's event loop
// turn hands the queued messages to the recipient. The messages travel through a queue of
// our own under a mutex rather than inside the posted call, which keeps the hand-over
// visible to thread checkers.
#pragma once

#include "platform/PlatformTypes.h"

#include <QObject>

#include <deque>
#include <memory>
#include <mutex>
#include <vector>

class CDeviceChangeRelay : public QObject
{
    Q_OBJECT

public:
    explicit CDeviceChangeRelay(HWND recipient);
    ~CDeviceChangeRelay() override;

    // Any thread. data is a DEV_BROADCAST_DEVICEINTERFACE_A record, kept alive for the call.
    void Enqueue(WPARAM eventType, std::shared_ptr<std::vector<char>> data);
    // Any thread: drops the queued messages; the recipient is not called any more.
    void Stop();
    // Any thread, after Stop: destroys the relay now or, when that is not safe here, later.
    void Dispose();

public slots:
    void Drain();

private:
    struct message_t
    {
        WPARAM eventType;
        std::shared_ptr<std::vector<char>> data;
    };

    const HWND recipient;
    std::mutex mutex; // guards messages and stopped
    std::deque<message_t> messages;
    bool stopped = false;
    bool draining = false; // touched on the relay's own thread only
};
