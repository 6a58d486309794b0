// SPDX-License-Identifier: GPL-3.0-or-later
// The real window against the simulated display on the in-process device host. The test takes
// over the window's two timers and fires their ticks itself, so that every connection attempt
// happens exactly when the test says; the display's clock is not started unless a test does
// it, so events come only when the test sends them.
#pragma once

#include "app/MainWindow.h"
#include "simulator/CSimVirtualDisplay.h"
#include "tests/common/CQueuedCallCounter.h"
#include "tests/common/CScopedVirtualHost.h"

#include <QAbstractEventDispatcher>
#include <QByteArray>
#include <QCoreApplication>
#include <QLabel>
#include <QStatusBar>
#include <QTest>
#include <QTimerEvent>

#include <cstdint>
#include <memory>
#include <vector>

using Report = std::vector<std::uint8_t>;

// Output reports as the display received them: report ID 0, command, argument, length, data.
inline QByteArray Bytes(const Report& report, int count)
{
    return QByteArray(reinterpret_cast<const char*>(report.data()),
                      qMin(count, static_cast<int>(report.size())));
}

// The start of a set-parameter request: both value bytes are always written.
inline QByteArray SetRequest(int index, int length, int value)
{
    const char bytes[] = {0,
                          0x06,
                          static_cast<char>(index),
                          static_cast<char>(length),
                          static_cast<char>(value & 0xFF),
                          static_cast<char>((value >> 8) & 0xFF)};
    return QByteArray(bytes, sizeof(bytes));
}

class CWindowRig
{
public:
    static constexpr int CONNECT_INTERVAL_MS = 2000;
    static constexpr int HEARTBEAT_INTERVAL_MS = 3000;

    ~CWindowRig()
    {
        // The window's reader thread reads from the display's interface on this host.
        window.reset();
        display.reset();
    }

    // Builds and shows the window and takes over its timers. False when the window did not
    // start exactly the two coarse timers of 2000 and 3000 ms.
    bool OpenWindow()
    {
        window = std::make_unique<MainWindow>();
        window->installEventFilter(&queuedCalls);
        window->show();
        const QList<QAbstractEventDispatcher::TimerInfo> timers =
            QAbstractEventDispatcher::instance()->registeredTimers(window.get());
        connectTimerId = 0;
        heartbeatTimerId = 0;
        for (const QAbstractEventDispatcher::TimerInfo& timer : timers) {
            if (timer.timerType != Qt::CoarseTimer) {
                return false;
            }
            if (timer.interval == CONNECT_INTERVAL_MS) {
                connectTimerId = timer.timerId;
            } else if (timer.interval == HEARTBEAT_INTERVAL_MS) {
                heartbeatTimerId = timer.timerId;
            }
        }
        if (timers.size() != 2 || connectTimerId == 0 || heartbeatTimerId == 0) {
            return false;
        }
        window->killTimer(connectTimerId);
        window->killTimer(heartbeatTimerId);
        return true;
    }

    // Plugs in a display built from config (or plugs the last one in again).
    bool Plug(const sim_display_config_t& config = SimDefaultConfig())
    {
        display = std::make_unique<CSimVirtualDisplay>(config);
        return display->Attach(*host, host->Root());
    }
    void Unplug() { display->Detach(); }
    bool Replug() { return display->Replug(); }
    CSimFirmware& Firmware() { return display->Firmware(); }

    void ConnectTick() { Tick(connectTimerId); }
    void HeartbeatTick() { Tick(heartbeatTimerId); }

    QStatusBar* StatusBar() const { return window->statusBar(); }
    QString Status() const { return window->statusBar()->currentMessage(); }
    QString StatusStyle() const { return window->statusBar()->styleSheet(); }
    bool IsConnectedStatus() const
    {
        return Status().startsWith(QStringLiteral("Connected to LX-40.")) &&
               StatusStyle().isEmpty();
    }
    bool IsFailedStatus() const
    {
        return Status() == QStringLiteral("Could not connect to LX-40.") &&
               StatusStyle() == QStringLiteral("color: red;");
    }

    template <typename T> T* Get(const char* name) const
    {
        return window->findChild<T*>(QLatin1String(name));
    }

    // Output reports the display received since the last ClearWire.
    std::vector<Report> Wire() const { return display->Firmware().ReceivedReports(); }
    void ClearWire() { display->Firmware().ClearLogs(); }
    // Command codes of those reports, in order.
    QByteArray WireCommands() const
    {
        QByteArray commands;
        for (const Report& report : Wire()) {
            commands.append(report.size() > 1 ? static_cast<char>(report[1]) : '\xFF');
        }
        return commands;
    }

    // Sends the events in one or more event reports, then a fence event on a debug label (the
    // ambient-light one, or the average-peak one when the events themselves show ambient
    // light), and returns once the window has shown the fence: by then every event before it
    // has been handled, since events arrive in order.
    bool Deliver(const std::vector<sim_event_t>& events)
    {
        bool showsAmbient = false;
        for (const sim_event_t& event : events) {
            showsAmbient = showsAmbient || event.code == 0xEC;
        }
        std::vector<sim_event_t> all = events;
        const std::uint16_t fence = NextFence();
        all.push_back({static_cast<std::uint8_t>(showsAmbient ? 0xEB : 0xEC), fence});
        display->Firmware().SendEvents(all);
        QLabel* label = Get<QLabel>(showsAmbient ? "label_MIC_AVERAGE_PEAK" : "label_AMBIENTLIGHT");
        return QTest::qWaitFor([&] { return label->text() == QString::number(fence); });
    }

    // A heartbeat, handled by the window before this returns.
    bool Heartbeat() { return Deliver({{0x01, 0}}); }

    CScopedVirtualHost host;
    std::unique_ptr<CSimVirtualDisplay> display;
    std::unique_ptr<MainWindow> window;
    // One queued slot call per event entry, reply and debug report that the handler passes on.
    CQueuedCallCounter queuedCalls;
    int connectTimerId = 0;
    int heartbeatTimerId = 0;

private:
    void Tick(int id)
    {
        QTimerEvent tick(id);
        QCoreApplication::sendEvent(window.get(), &tick);
    }

    std::uint16_t NextFence()
    {
        // Distinct positive values that no test sends itself.
        fenceCounter = static_cast<std::uint16_t>(fenceCounter % 20000 + 1);
        return static_cast<std::uint16_t>(10000 + fenceCounter);
    }

    std::uint16_t fenceCounter = 0;
};
