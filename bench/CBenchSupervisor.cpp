/*
 * Two timers share one flag: a heartbeat check that finds no new heartbeat while connected marks
 * the connection lost, and the next connect tick rebuilds it from a fresh rescan.
 */
#include "CBenchSupervisor.h"

#include "discovery/CUsbHidDevice.h"

#include <QTimerEvent>

namespace {
constexpr std::uint16_t DISPLAY_VENDOR_ID = 0x3E71;
constexpr std::uint16_t DISPLAY_PRODUCT_ID = 0x0011;
} // namespace

CBenchSupervisor::CBenchSupervisor()
{
    connectTimerId = startTimer(CONNECT_INTERVAL_MS);
    heartbeatTimerId = startTimer(HEARTBEAT_CHECK_INTERVAL_MS);
}

CBenchSupervisor::~CBenchSupervisor()
{
    manager.RemoveAllDevices();
}

void CBenchSupervisor::timerEvent(QTimerEvent* event)
{
    if (event->timerId() == connectTimerId) {
        if (!handler.connected || connectionLost) {
            ConnectToDevice();
        }
    } else if (event->timerId() == heartbeatTimerId) {
        // A count of 7 at the last check and still 7 now means loss; 8 does not.
        if (handler.connected && receiver.heartbeats == heartbeatsAtLastCheck) {
            connectionLost = true;
        }
        heartbeatsAtLastCheck = receiver.heartbeats;
    }
}

bool CBenchSupervisor::ConnectToDevice()
{
    ++attempts;
    manager.SetFilter(DISPLAY_VENDOR_ID, DISPLAY_PRODUCT_ID, QString(), QString(), -1);
    manager.RemoveAllDevices();
    manager.Rescan();
    // Cleared before the early return, so an empty rescan leaves the next tick to try again.
    handler.connected = false;
    if (manager.GetDeviceCount() == 0) {
        return false;
    }
    receiver.ConnectTo(handler);
    handler.SetPipe(manager.GetDevice(0)->GetInterface(0));
    handler.StartPipe();
    connectionLost = false;
    // A failed identity read skips the table; either failure leaves this false, so the next tick
    // retries.
    handler.connected = handler.ReadSystemInfo() && handler.ReadParameterList(parameters);
    return handler.connected;
}
