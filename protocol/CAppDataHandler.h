// SPDX-License-Identifier: GPL-3.0-or-later
// The one object that speaks the application protocol with the display. The pipe's reader
// thread hands it every input report: replies go into a bounded queue for the request that
// waits for them, events and debug reports leave as signals. Requests run on the GUI thread,
// one at a time: write one report, wait for its reply, check it.
#pragma once

#include "protocol/AppProtocol.h"
#include "protocol/CAppReplyReport.h"
#include "protocol/CAppSendReport.h"
#include "protocol/CSafeRingbuffer.h"
#include "protocol/CSystemInfo.h"
#include "usbhid/CUsbHidPipeDataHandler.h"

#include <QObject>

#include <chrono>
#include <deque>

class CParameter;
class CParameterList;
class CUsbHidPipe;

class CAppDataHandler : public QObject, public CUsbHidPipeDataHandler
{
    Q_OBJECT

public:
    static constexpr int REPLY_QUEUE_SIZE = 100;
    static constexpr unsigned int REQUEST_WRITE_TIMEOUT_MS = 200;
    static constexpr unsigned int REPLY_TIMEOUT_MS = 1000;

    CAppDataHandler();
    ~CAppDataHandler() override;

    // The window's flag for a display whose identity and settings were read; the handler
    // itself never reads it.
    bool connected = false;
    // Identity of the display; meaningful after the first successful ReadSystemInfo.
    CSystemInfo systemInfo;

    // Connects the three signals to the receiver's slots, queued, after dropping every earlier
    // connection of these signals, so calling it again never doubles a delivery. dropWhenFull
    // sets the reply queue's overflow rule. The slots are member pointers: a slot of the wrong
    // signature does not compile.
    template <typename Receiver>
    void ConnectReceiver(Receiver* receiver,
                         void (Receiver::*dataAvailableSlot)(CAppDataHandler*, bool),
                         void (Receiver::*asyncEventSlot)(CAppDataHandler*, ev_event_t),
                         void (Receiver::*asyncDebugSlot)(CAppDataHandler*, CAppReplyReport),
                         bool dropWhenFull)
    {
        DisconnectReceivers(dropWhenFull);
        // The signals come from the reader thread; queued delivery keeps the receiver's slots
        // on its own thread, and keeps events in order behind a request that blocks that
        // thread.
        QObject::connect(this, &CAppDataHandler::sig_DataAvailable, receiver, dataAvailableSlot,
                         Qt::QueuedConnection);
        QObject::connect(this, &CAppDataHandler::sig_AsyncEvent, receiver, asyncEventSlot,
                         Qt::QueuedConnection);
        QObject::connect(this, &CAppDataHandler::sig_AsyncDebug, receiver, asyncDebugSlot,
                         Qt::QueuedConnection);
        RegisterMetaTypes();
    }

    // Sorts one input report; reader thread only. False when a reply could not be queued or
    // the report is too short to be an application report.
    bool OnReportReceived(CUsbHidReport& report) override;

    // One exchange: clear stale replies, write the request, wait for a reply (waitMs 0 takes
    // only a reply that is already queued). Does not look into the reply.
    // Replies carry no sequence number, so a request that timed out still owes its reply for
    // REPLY_TIMEOUT_MS after it gave up, and a late reply is never handed to another request:
    // one with another command code is skipped when it comes; before a request with the same
    // command code is written, its owed reply is waited for (at most until it is no longer
    // owed), since afterwards the two could not be told apart.
    bool Transfer(CAppSendReport& request, CAppReplyReport& reply);
    bool Transfer(CAppSendReport& request, CAppReplyReport& reply, unsigned int waitMs);
    // Takes the oldest queued reply, waiting up to waitMs; writes nothing. A late reply is
    // handed out here too (this is how a caller collects the answer to a Transfer that did not
    // wait for it), and is then no longer owed.
    bool ReadReply(CAppReplyReport& reply, unsigned int waitMs);
    // Writes one prepared report; no reply is awaited. False without a pipe.
    bool SendReport(CUsbHidReport& report, unsigned int timeoutMs);
    // Writes count bytes as the data of an otherwise zero report; no reply is awaited. False
    // without a pipe or when the bytes do not fit the output report's data room.
    bool SendData(const void* bytes, int count, unsigned int timeoutMs);

    // The command set. Each checks that the display is present, builds its request, runs one
    // exchange and accepts the reply only when it echoes the command with status OK. Values
    // are truncated to the width they are sent in.
    bool SendByteCommand(quint8 code, int value, quint8 argument);
    bool SendWordCommand(quint8 code, int value, quint8 argument);
    bool SendCommand30(int value);
    bool SendCommand50(int value);
    bool SendCommand51(int value);
    bool SendCommand52(int value);
    bool SendCommand60(int value);
    bool SendCommand61(int value);
    bool SendCommand62(int value);
    bool SendCommand63(int value);
    bool SendCommand64(int value, bool flag);
    bool SendCommandB0(int value);
    bool SendCommandB1(int value);
    bool SendCommandB2(int value);
    bool SendCommandB3(int value);
    bool SendCommandB4(int word, int byte);
    bool SendCommandB5(int value);
    bool LampTest(int state);
    bool SendCommandB7(int value);
    bool SendCommandB8(int value);
    bool SendCommandB9(int value);
    // Sends count bytes (at most the output report's data room, and at most 255) and hands
    // back the reply, which must carry as many data bytes.
    bool TransferBlock(const void* bytes, int count, CAppReplyReport& reply);
    // Fills systemInfo from a reply of exactly 16 data bytes; otherwise leaves it as it was.
    bool ReadSystemInfo();

    // The parameter table.
    bool ReadParameterList(CParameterList& list);
    // One descriptor alone (it carries the current value, the type and the name), for a caller
    // that knows the index it wants: false when the request fails; true with found false when
    // the display answers that its table ends before index.
    bool ReadParameterDescriptor(int index, CParameter& parameter, bool& found);
    bool ReadParameter(CParameterList& list, int index, quint16& value);
    bool WriteParameter(CParameterList& list, int index, int value);
    bool WriteParameterRaw(CParameterList& list, int index, int value);

signals:
    void sig_DataAvailable(CAppDataHandler* pAppDataHandler, bool Succes);
    void sig_AsyncEvent(CAppDataHandler* pAppDataHandler, ev_event_t Event);
    void sig_AsyncDebug(CAppDataHandler* pAppDataHandler, CAppReplyReport Report);

private:
    // The attached pipe when its device is present, else null.
    CUsbHidPipe* PresentPipe();
    // Presence test, then a zero-filled request of the output length with command and
    // argument set. False when the display is gone or its reports cannot hold a header.
    bool PrepareRequest(CAppSendReport& request, quint8 code, quint8 argument);
    // Sets the data length to end (the offset after the last data byte), refusing a request
    // whose data does not fit its report or its length byte.
    static bool FinishRequest(CAppSendReport& request, int end);
    // Transfer, then the echo and status tests every command makes.
    bool Exchange(CAppSendReport& request, CAppReplyReport& reply);
    static void RegisterMetaTypes();
    // The first steps of ConnectReceiver: the queue's overflow rule, then every connection of
    // the three signals dropped.
    void DisconnectReceivers(bool dropWhenFull);

    // Empties the queue: every reply in it is stale. Late replies among them settle what is
    // owed.
    void DiscardQueuedReplies();
    // Remembers that a request with this command timed out after its write.
    void NoteOwedReply(quint8 command);
    // Waits until no reply with this command is owed any more: it came (and is dropped), or
    // its time ran out (it is taken as lost). Replies that come meanwhile are stale.
    void AwaitOwedReply(quint8 command);
    // True when a reply with this command is the late answer to an earlier request (the
    // display answers in order, so it is the earliest one owed); it is then no longer owed.
    bool SettleOwedReply(quint8 command);

    CSafeRingbuffer<CAppReplyReport, REPLY_QUEUE_SIZE> replies;

    // A reply still owed to a request that timed out, until its time runs out.
    struct owed_reply_t
    {
        quint8 command;
        std::chrono::steady_clock::time_point until;
    };
    // Oldest first. Used only on the requesting thread (requests are never issued from two
    // threads), so it needs no lock; the reader thread never touches it.
    std::deque<owed_reply_t> owedReplies;
    // Drops the owed replies whose time ran out by now, then finds the earliest one owed with
    // this command; end() when there is none.
    std::deque<owed_reply_t>::iterator FindOwedReply(quint8 command,
                                                     std::chrono::steady_clock::time_point now);
};
