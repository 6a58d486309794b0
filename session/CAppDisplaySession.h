// SPDX-License-Identifier: GPL-3.0-or-later
// One connected display: the session owns the device object found by discovery (with its
// opened channels and its claim), the reader of the channel it talks through, and the protocol
// handler that reader feeds. It reads the display's identity and parameter table, writes
// settings and reports each write's outcome, and says when the display has gone.
//
// The reader thread calls into the handler, so the handler must outlive it: the session stops
// the reader itself before anything it owns goes, whichever way the session ends. Used on one
// thread, the one that made it.
#pragma once

#include "protocol/CAppDataHandler.h"
#include "protocol/CParameterList.h"
#include "session/CAppHeartbeatWatchdog.h"

#include <QObject>
#include <QTimer>

#include <cstdint>
#include <memory>
#include <vector>

class CUsbHidDevice;
class CUsbHidDeviceInfo;
class CUsbHidPipe;
struct hid_open_failure_t;

// What became of one write.
enum app_write_status_t
{
    APP_WRITE_VERIFIED,    // the display holds the value: read back after the write
    APP_WRITE_NOT_WRITTEN, // not sent (no such entry, read-only, display gone), or refused and
                           // the display still holds another value
    APP_WRITE_UNCONFIRMED, // sent, not acknowledged, and it cannot be read back: unknown
    APP_WRITE_MISMATCH,    // acknowledged, but the display reads back another value
    APP_WRITE_UNVERIFIED   // acknowledged, but the value could not be read back
};

// Why a session took its display for gone.
enum app_lost_reason_t
{
    APP_LOST_NOT_LOST,
    APP_LOST_ABSENT,      // the channel's presence test, or a request, found it gone
    APP_LOST_NO_HEARTBEAT // a heartbeat check found none since the previous one
};

struct app_write_result_t
{
    int index = -1;
    quint16 sent = 0;      // the 16-bit word handed to the handler
    bool readBack = false; // whether readValue came from the display
    quint16 readValue = 0;
    app_write_status_t status = APP_WRITE_NOT_WRITTEN;
};

class CAppDisplaySession : public QObject
{
    Q_OBJECT

public:
    // The LX-40 on the USB bus.
    static constexpr std::uint16_t DEVICE_VENDOR_ID = 0x3E71;
    static constexpr std::uint16_t DEVICE_PRODUCT_ID = 0x0011;

    // Takes the device; talks through its first channel once started.
    explicit CAppDisplaySession(std::unique_ptr<CUsbHidDevice> device);
    ~CAppDisplaySession() override;

    CAppDisplaySession(const CAppDisplaySession&) = delete;
    CAppDisplaySession& operator=(const CAppDisplaySession&) = delete;

    // Every LX-40 present now, each in a session of its own (not started), in device-tree order;
    // where asked, those seen but not opened, with why (CAppOpenFailures tells them).
    static std::vector<std::unique_ptr<CAppDisplaySession>>
    FindAll(std::vector<hid_open_failure_t>* unopened = nullptr);

    // The device's record and the path of the channel the session talks through.
    const CUsbHidDeviceInfo& DeviceInfo() const;
    QString DevicePath() const;

    // The claim by which cooperating processes agree that one of them uses the display. Held
    // until ReleaseClaim or the end of the session. False when another holder has it.
    bool Claim();
    void ReleaseClaim();
    bool HoldsClaim() const { return claimed; }
    bool IsClaimedElsewhere() const;

    // Connects the handler's three signals to the receiver's slots (queued), replacing earlier
    // connections; dropWhenFull sets the reply queue's overflow rule. As
    // CAppDataHandler::ConnectReceiver takes them: the receiver, its three slots, dropWhenFull.
    template <typename Receiver, typename... Arguments>
    void ConnectReceiver(Receiver* receiver, Arguments... arguments)
    {
        handler.ConnectReceiver(receiver, arguments...);
    }
    // Drops those connections and stops listening: what the reader delivers from now on goes
    // nowhere.
    void DisconnectReceiver();
    // Delivers the display's events as sig_Event from now on, each stamped on the channel's
    // reader thread the moment it arrived (CAppReadingClock), so that a receiver held up
    // meanwhile still knows when it came; heartbeats go to the session's watchdog there too.
    // Replaces the connections ConnectReceiver made. Called before Start, so that the reader
    // thread is started after the connection it calls through is made: the thread's start is
    // then the one hand-over of that connection between the threads.
    void Listen();
    // After Listen: checks the heartbeat every CAppHeartbeatWatchdog::CHECK_INTERVAL_MS while
    // the event loop runs; a check that finds none since the previous one takes the display for
    // lost (sig_Lost).
    void WatchHeartbeat();
    // Attaches the first channel to the handler and starts its reader (true when it runs
    // already). False without a channel.
    bool Start();
    // Whether the display is still there (the channel's presence test).
    bool IsPresent();

    // Each request blocks until the display answers or the time-outs run out.
    bool ReadIdentity();
    // Whether an identity read has succeeded in this session.
    bool HasIdentity() const { return identityRead; }
    const CSystemInfo& Identity() const { return handler.systemInfo; }
    bool ReadTable();
    // The descriptor of one index alone (value, type and name): one request instead of the
    // whole table. On success the table holds it at index, with placeholders (invalid records)
    // at the positions not read; found is false when the display's table ends before index.
    bool ReadEntry(int index, bool& found);
    const CParameterList& Table() const { return table; }
    // Reads one value into the table and into value.
    bool ReadValue(int index, quint16& value);
    // One set request, the value narrowed by the entry's type, as the window sends it.
    bool WriteValue(int index, int value);
    // A write followed by a read-back, with what became of it.
    app_write_result_t WriteAndVerify(int index, int value);
    bool LampTest(int state);
    bool SendCommandB8(int value);

    // Checks presence every intervalMs while the event loop runs, and emits sig_Lost once when
    // the display has gone. A request that finds it gone emits it too.
    void WatchPresence(int intervalMs);
    bool IsLost() const { return lostReason != APP_LOST_NOT_LOST; }
    app_lost_reason_t LostReason() const { return lostReason; }

signals:
    void sig_Lost();
    // After Listen: one event of the display, on the session's thread, with the steady-clock
    // time of its arrival.
    void sig_Event(ev_event_t event, qint64 arrivalMs);

private:
    CUsbHidPipe* Channel() const;
    void NoteLost(app_lost_reason_t reason);
    // Ends the reader before the handler it calls into can go.
    void StopReader();

    // Declared ahead of the device, so that it would also outlive the reader by member order;
    // the destructor does not rely on that.
    CAppDataHandler handler;
    CParameterList table;
    std::unique_ptr<CUsbHidDevice> device;
    QTimer presenceTimer;
    QTimer heartbeatTimer;
    CAppHeartbeatWatchdog heartbeat;
    bool identityRead = false;
    bool claimed = false;
    app_lost_reason_t lostReason = APP_LOST_NOT_LOST;
};
