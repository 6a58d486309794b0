// SPDX-License-Identifier: GPL-3.0-or-later
#include "protocol/CAppDataHandler.h"

#include "protocol/CParameter.h"
#include "protocol/CParameterList.h"
#include "usbhid/CUsbHidPipe.h"
#include "usbhid/UsbHidResult.h"

#include <QMetaType>

#include <algorithm>

namespace {
// A request must hold the report ID and the header.
constexpr int MIN_REPORT_LENGTH = APP_REPORT_DATA_BYTE;

quint8 LowByte(int value)
{
    return static_cast<quint8>(value & 0xFF);
}

quint16 LowWord(int value)
{
    return static_cast<quint16>(value & 0xFFFF);
}
} // namespace

CAppDataHandler::CAppDataHandler()
{
    // Registered here as well, so that the signals can be observed before ConnectReceiver.
    RegisterMetaTypes();
}

CAppDataHandler::~CAppDataHandler() = default;

void CAppDataHandler::RegisterMetaTypes()
{
    qRegisterMetaType<CAppReplyReport>("CAppReplyReport");
    qRegisterMetaType<ev_event_t>("ev_event_t");
    qRegisterMetaType<CAppDataHandler*>("CAppDataHandler*");
}

void CAppDataHandler::DisconnectReceivers(bool dropWhenFull)
{
    replies.SetDropWhenFull(dropWhenFull);
    // A second call must not double any delivery.
    QObject::disconnect(this, nullptr, nullptr, nullptr);
}

bool CAppDataHandler::OnReportReceived(CUsbHidReport& report)
{
    // Copy at once: the pipe reuses its report as soon as this returns.
    CAppReplyReport incoming;
    incoming.AssignFrom(report);
    // A report that cannot hold the header carries no command: not even a reply.
    if (incoming.GetMaxDataLength() < 0) {
        return false;
    }

    const quint8 command = incoming.GetCommand();
    if (command == CMD_ASYNC_EVENTS) {
        // Only whole entries that lie inside both the claimed length and the report.
        const int claimed = incoming.GetDataLength();
        const int available = qMin(claimed, incoming.GetMaxDataLength());
        const int entries = available / EVENT_ENTRY_SIZE;
        for (int i = 0; i < entries; ++i) {
            const int entry = i * EVENT_ENTRY_SIZE;
            ev_event_t event;
            event.code = incoming.GetByte(entry + EVENT_CODE_OFFSET);
            event.value = incoming.GetWord(entry + EVENT_VALUE_OFFSET);
            emit sig_AsyncEvent(this, event);
        }
        return true;
    }
    if (command == CMD_DEBUG) {
        emit sig_AsyncDebug(this, incoming);
        return true;
    }
    // Push takes and releases the queue's lock; the signal goes out after that.
    const bool stored = replies.Push(incoming);
    emit sig_DataAvailable(this, stored);
    return stored;
}

bool CAppDataHandler::Transfer(CAppSendReport& request, CAppReplyReport& reply)
{
    return Transfer(request, reply, REPLY_TIMEOUT_MS);
}

bool CAppDataHandler::Transfer(CAppSendReport& request, CAppReplyReport& reply, unsigned int waitMs)
{
    CUsbHidPipe* pipe = GetPipe();
    if (pipe == nullptr) {
        return false;
    }
    // Whatever is still queued (say, the late reply to a request that timed out) is stale and
    // must not be taken for the answer to this request.
    DiscardQueuedReplies();
    AwaitOwedReply(request.GetCommand());
    if (pipe->WriteReport(request, REQUEST_WRITE_TIMEOUT_MS) != USBHID_OK) {
        return false;
    }
    // A late reply to a request with another command may still land ahead of this request's
    // own: skip it and wait on, within this request's time.
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(waitMs);
    unsigned int remainingMs = waitMs;
    for (;;) {
        if (!replies.Pop(reply, remainingMs)) {
            NoteOwedReply(request.GetCommand());
            return false;
        }
        if (!SettleOwedReply(reply.GetCommand())) {
            return true;
        }
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        remainingMs = left.count() > 0 ? static_cast<unsigned int>(left.count()) : 0;
    }
}

bool CAppDataHandler::ReadReply(CAppReplyReport& reply, unsigned int waitMs)
{
    if (!replies.Pop(reply, waitMs)) {
        return false;
    }
    SettleOwedReply(reply.GetCommand());
    return true;
}

void CAppDataHandler::DiscardQueuedReplies()
{
    if (owedReplies.empty()) {
        replies.Clear();
        return;
    }
    CAppReplyReport stale;
    while (replies.Pop(stale, 0)) {
        SettleOwedReply(stale.GetCommand());
    }
}

void CAppDataHandler::NoteOwedReply(quint8 command)
{
    // Bounded like the queue: only a caller that gives up on request after request without
    // waiting could fill it, and the oldest entry is then the first to have run out anyway.
    if (owedReplies.size() >= REPLY_QUEUE_SIZE) {
        owedReplies.pop_front();
    }
    const auto until =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(REPLY_TIMEOUT_MS);
    owedReplies.push_back(owed_reply_t{command, until});
}

void CAppDataHandler::AwaitOwedReply(quint8 command)
{
    for (;;) {
        const auto now = std::chrono::steady_clock::now();
        const auto owed = FindOwedReply(command, now);
        if (owed == owedReplies.end()) {
            return;
        }
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(owed->until - now);
        CAppReplyReport stale;
        if (replies.Pop(stale, static_cast<unsigned int>(left.count()))) {
            SettleOwedReply(stale.GetCommand());
        }
    }
}

bool CAppDataHandler::SettleOwedReply(quint8 command)
{
    if (owedReplies.empty()) {
        return false;
    }
    const auto owed = FindOwedReply(command, std::chrono::steady_clock::now());
    if (owed == owedReplies.end()) {
        return false;
    }
    owedReplies.erase(owed);
    return true;
}

std::deque<CAppDataHandler::owed_reply_t>::iterator
CAppDataHandler::FindOwedReply(quint8 command, std::chrono::steady_clock::time_point now)
{
    // Entries are noted in order with one timeout, so those that ran out are at the front.
    while (!owedReplies.empty() && owedReplies.front().until <= now) {
        owedReplies.pop_front(); // its time ran out: lost
    }
    return std::find_if(owedReplies.begin(), owedReplies.end(),
                        [command](const owed_reply_t& entry) { return entry.command == command; });
}

bool CAppDataHandler::SendReport(CUsbHidReport& report, unsigned int timeoutMs)
{
    CUsbHidPipe* pipe = GetPipe();
    if (pipe == nullptr) {
        return false;
    }
    return pipe->WriteReport(report, timeoutMs) == USBHID_OK;
}

bool CAppDataHandler::SendData(const void* bytes, int count, unsigned int timeoutMs)
{
    CUsbHidPipe* pipe = GetPipe();
    if (pipe == nullptr || count < 0 || (count > 0 && bytes == nullptr)) {
        return false;
    }
    if (pipe->AllocOutputReport(nullptr) < MIN_REPORT_LENGTH) {
        return false;
    }
    CAppSendReport report;
    pipe->AllocOutputReport(&report);
    if (!report.DataFits(0, count)) {
        return false;
    }
    report.PutBytes(0, bytes, count);
    return pipe->WriteReport(report, timeoutMs) == USBHID_OK;
}

CUsbHidPipe* CAppDataHandler::PresentPipe()
{
    CUsbHidPipe* pipe = GetPipe();
    if (pipe == nullptr || pipe->CheckPresent() != USBHID_OK) {
        return nullptr;
    }
    return pipe;
}

bool CAppDataHandler::PrepareRequest(CAppSendReport& request, quint8 code, quint8 argument)
{
    CUsbHidPipe* pipe = PresentPipe();
    if (pipe == nullptr) {
        return false;
    }
    // A device whose output reports cannot hold the header cannot be spoken to.
    if (pipe->AllocOutputReport(nullptr) < MIN_REPORT_LENGTH) {
        return false;
    }
    pipe->AllocOutputReport(&request);
    request.SetCommand(code);
    request.SetArgument(argument);
    return true;
}

bool CAppDataHandler::FinishRequest(CAppSendReport& request, int end)
{
    if (end < 0 || end > APP_MAX_DATA_LENGTH || !request.DataFits(0, end)) {
        return false;
    }
    request.SetDataLength(static_cast<quint8>(end));
    return true;
}

bool CAppDataHandler::Exchange(CAppSendReport& request, CAppReplyReport& reply)
{
    if (!Transfer(request, reply)) {
        return false;
    }
    return reply.GetCommand() == request.GetCommand() && reply.GetStatus() == APP_STATUS_OK;
}

bool CAppDataHandler::SendByteCommand(quint8 code, int value, quint8 argument)
{
    CAppSendReport request;
    if (!PrepareRequest(request, code, argument)) {
        return false;
    }
    if (!FinishRequest(request, request.PutByte(0, LowByte(value)))) {
        return false;
    }
    CAppReplyReport reply;
    return Exchange(request, reply);
}

bool CAppDataHandler::SendWordCommand(quint8 code, int value, quint8 argument)
{
    CAppSendReport request;
    if (!PrepareRequest(request, code, argument)) {
        return false;
    }
    if (!FinishRequest(request, request.PutWord(0, LowWord(value)))) {
        return false;
    }
    CAppReplyReport reply;
    return Exchange(request, reply);
}

bool CAppDataHandler::SendCommand30(int value)
{
    return SendByteCommand(CMD_30, value, 0);
}

bool CAppDataHandler::SendCommand50(int value)
{
    return SendWordCommand(CMD_50, value, 0);
}

bool CAppDataHandler::SendCommand51(int value)
{
    return SendWordCommand(CMD_51, value, 0);
}

bool CAppDataHandler::SendCommand52(int value)
{
    return SendWordCommand(CMD_52, value, 0);
}

bool CAppDataHandler::SendCommand60(int value)
{
    return SendByteCommand(CMD_60, value, 0);
}

bool CAppDataHandler::SendCommand61(int value)
{
    return SendByteCommand(CMD_61, value, 0);
}

bool CAppDataHandler::SendCommand62(int value)
{
    return SendByteCommand(CMD_62, value, 0);
}

bool CAppDataHandler::SendCommand63(int value)
{
    return SendWordCommand(CMD_63, value, 0);
}

bool CAppDataHandler::SendCommand64(int value, bool flag)
{
    // A value that already has the flag bit keeps it when flag is false.
    const quint16 word = LowWord(value);
    return SendWordCommand(CMD_64, flag ? (word | CMD_64_FLAG_BIT) : word, 0);
}

bool CAppDataHandler::SendCommandB0(int value)
{
    return SendByteCommand(CMD_B0, value, 0);
}

bool CAppDataHandler::SendCommandB1(int value)
{
    return SendByteCommand(CMD_B1, value, 0);
}

bool CAppDataHandler::SendCommandB2(int value)
{
    return SendByteCommand(CMD_B2, value, 0);
}

bool CAppDataHandler::SendCommandB3(int value)
{
    return SendByteCommand(CMD_B3, value, 0);
}

bool CAppDataHandler::SendCommandB4(int word, int byte)
{
    CAppSendReport request;
    if (!PrepareRequest(request, CMD_B4, 0)) {
        return false;
    }
    request.PutWord(CMD_B4_WORD_OFFSET, LowWord(word));
    if (!FinishRequest(request, request.PutByte(CMD_B4_BYTE_OFFSET, LowByte(byte)))) {
        return false;
    }
    CAppReplyReport reply;
    return Exchange(request, reply);
}

bool CAppDataHandler::SendCommandB5(int value)
{
    return SendWordCommand(CMD_B5, value, 0);
}

bool CAppDataHandler::LampTest(int state)
{
    CAppSendReport request;
    if (!PrepareRequest(request, CMD_LAMP_TEST, 0)) {
        return false;
    }
    request.PutDWord(LAMP_TEST_KEY_OFFSET, LAMP_TEST_KEY);
    if (!FinishRequest(request, request.PutByte(LAMP_TEST_STATE_OFFSET, LowByte(state)))) {
        return false;
    }
    CAppReplyReport reply;
    return Exchange(request, reply);
}

bool CAppDataHandler::SendCommandB7(int value)
{
    return SendWordCommand(CMD_B7, value, 0);
}

bool CAppDataHandler::SendCommandB8(int value)
{
    return SendByteCommand(CMD_B8, value, 0);
}

bool CAppDataHandler::SendCommandB9(int value)
{
    return SendWordCommand(CMD_B9, value, 0);
}

bool CAppDataHandler::TransferBlock(const void* bytes, int count, CAppReplyReport& reply)
{
    if (count < 0 || (count > 0 && bytes == nullptr)) {
        return false;
    }
    CAppSendReport request;
    if (!PrepareRequest(request, CMD_BLOCK, 0)) {
        return false;
    }
    // A block longer than the data room (or than the length byte can say) is refused, not cut.
    if (!FinishRequest(request, count)) {
        return false;
    }
    request.PutBytes(0, bytes, count);
    if (!Exchange(request, reply)) {
        return false;
    }
    // The claimed length must also fit the report: a reply claiming 30 bytes in a report
    // with room for 20 carries no block of 30.
    return reply.GetDataLength() == count && reply.DataLengthFits();
}

bool CAppDataHandler::ReadSystemInfo()
{
    CAppSendReport request;
    if (!PrepareRequest(request, CMD_SYSTEM_INFO, 0) || !FinishRequest(request, 0)) {
        return false;
    }
    CAppReplyReport reply;
    return Exchange(request, reply) && systemInfo.TakeReply(reply);
}

bool CAppDataHandler::ReadParameterList(CParameterList& list)
{
    list.Clear();
    CAppSendReport request;
    if (!PrepareRequest(request, CMD_PARAMETER_INFO, 0) || !FinishRequest(request, 0)) {
        return false;
    }
    // The list position travels in the 8-bit argument byte, so at most 256 entries can be
    // named; a display that describes every one of them has described its whole table.
    for (int position = 0; position < PARAM_MAX_COUNT; ++position) {
        request.SetArgument(static_cast<quint8>(position));
        CAppReplyReport reply;
        if (!Exchange(request, reply)) {
            return false;
        }
        if (reply.GetDataLength() == 0) {
            return list.AllValid();
        }
        list.Append(CParameter(reply));
    }
    return list.AllValid();
}

bool CAppDataHandler::ReadParameterDescriptor(int index, CParameter& parameter, bool& found)
{
    found = false;
    if (index < 0 || index >= PARAM_MAX_COUNT) {
        return false;
    }
    CAppSendReport request;
    if (!PrepareRequest(request, CMD_PARAMETER_INFO, static_cast<quint8>(index)) ||
        !FinishRequest(request, 0)) {
        return false;
    }
    CAppReplyReport reply;
    if (!Exchange(request, reply)) {
        return false;
    }
    // An empty descriptor ends the table, as it ends the read of the whole list.
    found = reply.GetDataLength() != 0;
    parameter = found ? CParameter(reply) : CParameter();
    return true;
}

bool CAppDataHandler::ReadParameter(CParameterList& list, int index, quint16& value)
{
    // Every failure hands back the preset, not whatever the caller's variable held.
    value = CParameter::PRESET_VALUE;
    // An index the argument byte cannot name would address another parameter.
    if (index < 0 || index >= PARAM_MAX_COUNT) {
        return false;
    }
    CAppSendReport request;
    if (!PrepareRequest(request, CMD_GET_PARAMETER, static_cast<quint8>(index)) ||
        !FinishRequest(request, 0)) {
        return false;
    }
    CAppReplyReport reply;
    return Exchange(request, reply) && list.DecodeGetReply(reply, index, value);
}

bool CAppDataHandler::WriteParameter(CParameterList& list, int index, int value)
{
    CAppSendReport request;
    if (!PrepareRequest(request, CMD_SET_PARAMETER, 0)) {
        return false;
    }
    if (!list.EncodeSetTyped(request, index, LowWord(value))) {
        return false;
    }
    CAppReplyReport reply;
    return Exchange(request, reply);
}

bool CAppDataHandler::WriteParameterRaw(CParameterList& list, int index, int value)
{
    CAppSendReport request;
    if (!PrepareRequest(request, CMD_SET_PARAMETER, 0)) {
        return false;
    }
    if (!list.EncodeSet(request, index, LowWord(value))) {
        return false;
    }
    CAppReplyReport reply;
    return Exchange(request, reply);
}
