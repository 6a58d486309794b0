/*
 * Drives one display over its HID channel. FindAll turns each device the discovery manager hands
 * over into a session, Start attaches the channel to the protocol handler and starts its reader,
 * and the requests go out through that handler. ReadTable fills the parameter table that the value
 * methods index into, so it has to come before them. The presence timer and a write that finds the
 * display gone both end in NoteAbsent, which reports the loss once.
 */
#include "session/CAppDisplaySession.h"

#include "discovery/CUsbHidDevice.h"
#include "discovery/CUsbHidManager.h"
#include "protocol/CParameter.h"
#include "usbhid/CUsbHidPipe.h"
#include "usbhid/UsbHidResult.h"

namespace {
// The channel of the display's application protocol.
constexpr std::uint8_t PROTOCOL_CHANNEL = 0;
constexpr quint16 BYTE_MASK = 0x00FF;

// What the display holds of a sent value: the low byte for an 8-bit entry.
bool Holds(const CParameter& parameter, quint16 sent, quint16 readValue)
{
    // An 8-bit entry is compared by its low byte: a sent 0xFF88 (-120) and a read 0x0088 both mask
    // to 0x88 and count as equal, where a 16-bit entry would call them different.
    const quint16 mask = parameter.IsWordType() ? 0xFFFF : BYTE_MASK;
    return (sent & mask) == (readValue & mask);
}
} // namespace

CAppDisplaySession::CAppDisplaySession(std::unique_ptr<CUsbHidDevice> ownedDevice)
    : device(std::move(ownedDevice))
{
    connect(&presenceTimer, &QTimer::timeout, this, [this] {
        if (!IsPresent()) {
            NoteAbsent();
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

std::vector<std::unique_ptr<CAppDisplaySession>> CAppDisplaySession::FindAll()
{
    CUsbHidManager manager;
    manager.SetFilter(DEVICE_VENDOR_ID, DEVICE_PRODUCT_ID, QString(), QString());
    manager.Rescan();
    std::vector<std::unique_ptr<CAppDisplaySession>> sessions;
    // Index 0 is asked for each time: the loop relies on TakeDevice removing what it hands over,
    // and ends at the first null.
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
    return device->Claim(true);
}

void CAppDisplaySession::ReleaseClaim()
{
    device->Claim(false);
}

bool CAppDisplaySession::IsClaimedElsewhere() const
{
    return device->IsClaimedElsewhere();
}

void CAppDisplaySession::ConnectReceiver(QObject* receiver, const char* dataAvailableSlot,
                                         const char* asyncEventSlot, const char* asyncDebugSlot,
                                         bool dropWhenFull)
{
    handler.ConnectReceiver(receiver, dataAvailableSlot, asyncEventSlot, asyncDebugSlot,
                            dropWhenFull);
}

void CAppDisplaySession::DisconnectReceiver()
{
    // The null arguments are wildcards: every connection from the handler's signals goes, whoever
    // made it.
    QObject::disconnect(&handler, nullptr, nullptr, nullptr);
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
    // Cut to 16 bits as two's complement: -120 becomes 0xFF88.
    result.sent = static_cast<quint16>(value & 0xFFFF);
    const CParameter* parameter = table.At(index);
    // Both early returns leave the result's defaults in place: status APP_WRITE_NOT_WRITTEN and
    // readBack false.
    if (!parameter || !parameter->IsWritable()) {
        return result;
    }
    // Tells "never sent" apart from "sent and not answered", which the request's own result
    // does not.
    if (!IsPresent()) {
        NoteAbsent();
        return result;
    }
    // A copy, so that the comparison does not hang on a pointer into the table while the requests
    // below work on that table.
    const CParameter entry = *parameter;
    const bool acknowledged = WriteValue(index, value);
    quint16 readValue = 0;
    result.readBack = ReadValue(index, readValue);
    result.readValue = readValue;
    // readBack is tested first, since readValue is still 0 after a failed read and would pass for
    // a sent 0.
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
    // The display may have gone during the exchange. This only reports the loss; the status chosen
    // above stands.
    if (!result.readBack && !IsPresent()) {
        NoteAbsent();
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

void CAppDisplaySession::NoteAbsent()
{
    // lost is set before the signal goes out, so a slot that leads back here does not emit it
    // again. Nothing in this class clears the flag: a display that comes back needs a new session.
    presenceTimer.stop();
    if (!lost) {
        lost = true;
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
