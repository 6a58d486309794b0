// SPDX-License-Identifier: GPL-3.0-or-later
#include "session/CAppDisplaySession.h"

#include "discovery/CUsbHidDevice.h"
#include "discovery/CUsbHidManager.h"
#include "protocol/CParameter.h"
#include "session/CAppReadingClock.h"
#include "usbhid/CUsbHidPipe.h"
#include "usbhid/UsbHidResult.h"

namespace {
// The channel of the display's application protocol.
constexpr std::uint8_t PROTOCOL_CHANNEL = 0;

// What the display holds of a sent value: the low byte for an 8-bit entry.
bool Holds(const CParameter& parameter, quint16 sent, quint16 readValue)
{
    return parameter.Narrow(sent) == parameter.Narrow(readValue);
}
} // namespace

CAppDisplaySession::CAppDisplaySession(std::unique_ptr<CUsbHidDevice> ownedDevice)
    : device(std::move(ownedDevice))
{
    connect(&presenceTimer, &QTimer::timeout, this, [this] {
        if (!IsPresent()) {
            NoteLost(APP_LOST_ABSENT);
        }
    });
    connect(&heartbeatTimer, &QTimer::timeout, this, [this] {
        if (!heartbeat.Check()) {
            NoteLost(APP_LOST_NO_HEARTBEAT);
        }
    });
}

CAppDisplaySession::~CAppDisplaySession()
{
    // Has to come before the reset below, because Channel() finds the reader through the device
    // and returns null once that is gone.
    StopReader();
    // Closes the channels and gives up the claim; the handler goes after it.
    device.reset();
}

std::vector<std::unique_ptr<CAppDisplaySession>>
CAppDisplaySession::FindAll(std::vector<hid_open_failure_t>* unopened)
{
    CUsbHidManager manager;
    manager.SetFilter(DEVICE_VENDOR_ID, DEVICE_PRODUCT_ID, QString(), QString());
    manager.Rescan();
    if (unopened)
        *unopened = manager.GetOpenFailures();
    std::vector<std::unique_ptr<CAppDisplaySession>> sessions;
    while (std::unique_ptr<CUsbHidDevice> found = manager.TakeDevice(0)) {
        sessions.push_back(std::make_unique<CAppDisplaySession>(std::move(found)));
    }
    return sessions;
}

const CUsbHidDeviceInfo& CAppDisplaySession::DeviceInfo() const
{
    return device->info;
}

QString CAppDisplaySession::DevicePath() const
{
    const CUsbHidPipe* channel = Channel();
    return channel ? channel->GetDevicePath() : QString();
}

bool CAppDisplaySession::Claim()
{
    claimed = device->Claim(true);
    return claimed;
}

void CAppDisplaySession::ReleaseClaim()
{
    device->Claim(false);
    claimed = false;
}

bool CAppDisplaySession::IsClaimedElsewhere() const
{
    return device->IsClaimedElsewhere();
}

void CAppDisplaySession::DisconnectReceiver()
{
    heartbeatTimer.stop();
    QObject::disconnect(&handler, nullptr, nullptr, nullptr);
}

void CAppDisplaySession::Listen()
{
    DisconnectReceiver();
    qRegisterMetaType<ev_event_t>("ev_event_t");
    // Runs on the reader thread, as the report is sorted: the stamp is taken before the event
    // waits in any queue. The heartbeat is noted there too (the watchdog takes any thread);
    // sig_Event reaches receivers on this session's thread by queued delivery. The session
    // stops the reader before this connection goes with it.
    connect(
        &handler, &CAppDataHandler::sig_AsyncEvent, this,
        [this](CAppDataHandler*, ev_event_t event) {
            const qint64 arrivalMs = CAppReadingClock::NowMs();
            if (event.code == EV_HEARTBEAT) {
                heartbeat.NoteHeartbeat();
            }
            emit sig_Event(event, arrivalMs);
        },
        Qt::DirectConnection);
}

void CAppDisplaySession::WatchHeartbeat()
{
    // A heartbeat from before the watch does not count for its first check.
    heartbeat.Check();
    heartbeatTimer.start(CAppHeartbeatWatchdog::CHECK_INTERVAL_MS);
}

bool CAppDisplaySession::Start()
{
    CUsbHidPipe* channel = Channel();
    // A running reader is not enough; it must also feed this handler. Otherwise the channel is
    // attached again before the start.
    if (channel && channel->IsRunning() && handler.GetPipe() == channel) {
        return true;
    }
    handler.SetPipe(channel);
    return handler.StartPipe();
}

bool CAppDisplaySession::IsPresent()
{
    CUsbHidPipe* channel = Channel();
    return channel && channel->CheckPresent() == USBHID_OK;
}

bool CAppDisplaySession::ReadIdentity()
{
    const bool read = handler.ReadSystemInfo();
    // A later failed read leaves the flag set: it says that one read has succeeded, not that the
    // last one did.
    identityRead = identityRead || read;
    return read;
}

bool CAppDisplaySession::ReadTable()
{
    return handler.ReadParameterList(table);
}

bool CAppDisplaySession::ReadEntry(int index, bool& found)
{
    CParameter parameter;
    if (!handler.ReadParameterDescriptor(index, parameter, found)) {
        return false;
    }
    if (found) {
        table.Put(index, parameter);
    }
    return true;
}

bool CAppDisplaySession::ReadValue(int index, quint16& value)
{
    return handler.ReadParameter(table, index, value);
}

bool CAppDisplaySession::WriteValue(int index, int value)
{
    return handler.WriteParameter(table, index, value);
}

app_write_result_t CAppDisplaySession::WriteAndVerify(int index, int value)
{
    app_write_result_t result;
    result.index = index;
    result.sent = static_cast<quint16>(value & 0xFFFF);
    const CParameter* parameter = table.At(index);
    if (!parameter || !parameter->IsWritable()) {
        return result;
    }
    // Tells "never sent" apart from "sent and not answered", which the request's own result
    // does not.
    if (!IsPresent()) {
        NoteLost(APP_LOST_ABSENT);
        return result;
    }
    const CParameter entry = *parameter;
    const bool acknowledged = WriteValue(index, value);
    quint16 readValue = 0;
    result.readBack = ReadValue(index, readValue);
    result.readValue = readValue;
    const bool holds = result.readBack && Holds(entry, result.sent, readValue);
    if (acknowledged) {
        result.status = !result.readBack ? APP_WRITE_UNVERIFIED
                                         : (holds ? APP_WRITE_VERIFIED : APP_WRITE_MISMATCH);
    } else {
        // The acknowledgement may have been lost after the display took the value: the read-back
        // says which.
        result.status = !result.readBack ? APP_WRITE_UNCONFIRMED
                                         : (holds ? APP_WRITE_VERIFIED : APP_WRITE_NOT_WRITTEN);
    }
    if (!result.readBack && !IsPresent()) {
        NoteLost(APP_LOST_ABSENT);
    }
    return result;
}

bool CAppDisplaySession::LampTest(int state)
{
    return handler.LampTest(state);
}

bool CAppDisplaySession::SendCommandB8(int value)
{
    return handler.SendCommandB8(value);
}

void CAppDisplaySession::WatchPresence(int intervalMs)
{
    presenceTimer.start(intervalMs);
}

CUsbHidPipe* CAppDisplaySession::Channel() const
{
    // Looked up at each call instead of being kept, because the channel belongs to the device and
    // goes with it.
    return device ? device->GetInterface(PROTOCOL_CHANNEL) : nullptr;
}

void CAppDisplaySession::NoteLost(app_lost_reason_t reason)
{
    presenceTimer.stop();
    heartbeatTimer.stop();
    if (lostReason == APP_LOST_NOT_LOST) {
        lostReason = reason;
        emit sig_Lost();
    }
}

void CAppDisplaySession::StopReader()
{
    // Stop also clears the handler's link to the channel.
    if (CUsbHidPipe* channel = Channel()) {
        channel->Stop();
    }
}
