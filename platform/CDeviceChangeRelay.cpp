// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/CDeviceChangeRelay.h"

#include <QThread>

CDeviceChangeRelay::CDeviceChangeRelay(HWND recipient) : recipient(recipient) {}

CDeviceChangeRelay::~CDeviceChangeRelay() = default;

void CDeviceChangeRelay::Enqueue(WPARAM eventType, std::shared_ptr<std::vector<char>> data)
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (stopped)
            return;
        messages.push_back({eventType, std::move(data)});
    }
    QMetaObject::invokeMethod(this, "Drain", Qt::QueuedConnection);
}

void CDeviceChangeRelay::Stop()
{
    std::lock_guard<std::mutex> lock(mutex);
    stopped = true;
    messages.clear();
}

void CDeviceChangeRelay::Dispose()
{
    // Deleting on the own thread also drops the posted calls; from inside Drain (a recipient
    // that unregisters while handling a message) or from another thread, it must wait.
    if (thread() == QThread::currentThread() && !draining)
        delete this;
    else
        deleteLater();
}

void CDeviceChangeRelay::Drain()
{
    draining = true;
    for (;;) {
        message_t message;
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (stopped || messages.empty())
                break;
            message = std::move(messages.front());
            messages.pop_front();
        }
        recipient->OnDeviceChangeMessage(message.eventType,
                                         reinterpret_cast<LPARAM>(message.data->data()));
    }
    draining = false;
}
