// SPDX-License-Identifier: GPL-3.0-or-later
// The sorting of input reports into replies, events and debug reports: any report of any size
// goes through OnReportReceived, and what leaves the handler must be exactly what the report
// holds. A model of the bounded reply queue checks every reply that a later read takes.
//
// Input: a stream of steps. Each step is a control byte, then (for a report) a 16-bit report
// size and that many bytes (fewer when the input ends; the rest of the report stays zero).
// Control bit 0 set: take one reply from the queue without waiting instead of a report.

#include "fuzz/CFuzzInput.h"
#include "fuzz/FuzzCheck.h"

#include "protocol/CAppDataHandler.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <vector>

namespace {
// Larger than any report a HID device declares in practice, small enough to keep runs fast.
constexpr std::size_t MAX_REPORT_BYTES = 1100;
// Report ID, command, status, length.
constexpr std::size_t REPORT_HEADER_BYTES = APP_REPORT_DATA_BYTE;
constexpr std::size_t MAX_STEPS = 400;

std::vector<std::uint8_t> BytesOf(const CUsbHidReport& report)
{
    return std::vector<std::uint8_t>(report.GetBuffer(),
                                     report.GetBuffer() + report.GetBufferSize());
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    CFuzzInput input(data, size);
    CAppDataHandler handler;

    std::vector<ev_event_t> events;
    std::vector<std::vector<std::uint8_t>> debugReports;
    std::vector<bool> dataAvailable;
    QObject::connect(&handler, &CAppDataHandler::sig_AsyncEvent,
                     [&](CAppDataHandler* sender, ev_event_t event) {
                         FUZZ_CHECK(sender == &handler);
                         events.push_back(event);
                     });
    QObject::connect(&handler, &CAppDataHandler::sig_AsyncDebug,
                     [&](CAppDataHandler* sender, CAppReplyReport report) {
                         FUZZ_CHECK(sender == &handler);
                         debugReports.push_back(BytesOf(report));
                     });
    QObject::connect(&handler, &CAppDataHandler::sig_DataAvailable,
                     [&](CAppDataHandler* sender, bool stored) {
                         FUZZ_CHECK(sender == &handler);
                         dataAvailable.push_back(stored);
                     });

    // The queue as it must be: the newest reply is dropped when it is full.
    std::deque<std::vector<std::uint8_t>> queued;

    for (std::size_t step = 0; step < MAX_STEPS && !input.Empty(); ++step) {
        const std::uint8_t control = input.Byte();
        if (control & 1) {
            CAppReplyReport reply;
            const bool taken = handler.ReadReply(reply, 0);
            FUZZ_CHECK(taken == !queued.empty());
            if (taken) {
                FUZZ_CHECK(BytesOf(reply) == queued.front());
                queued.pop_front();
            }
            continue;
        }
        const std::size_t reportSize = input.Word() % (MAX_REPORT_BYTES + 1);
        CUsbHidReport report;
        report.Allocate(static_cast<quint16>(reportSize));
        const std::vector<std::uint8_t> bytes = input.Bytes(report.GetBufferSize());
        std::copy(bytes.begin(), bytes.end(), report.GetBuffer());
        const std::vector<std::uint8_t> sent = BytesOf(report);

        events.clear();
        debugReports.clear();
        dataAvailable.clear();
        const bool result = handler.OnReportReceived(report);
        // The pipe may reuse its buffer at once: scribbling over it must not reach anything
        // the handler kept.
        std::memset(report.GetBuffer(), 0xA5, report.GetBufferSize());

        if (sent.size() < REPORT_HEADER_BYTES) {
            FUZZ_CHECK(!result);
            FUZZ_CHECK(events.empty() && debugReports.empty() && dataAvailable.empty());
            continue;
        }
        const std::uint8_t command = sent[APP_REPORT_COMMAND_BYTE];
        const std::size_t claimed = sent[APP_REPORT_LENGTH_BYTE];
        const std::size_t room = sent.size() - REPORT_HEADER_BYTES;
        if (command == CMD_ASYNC_EVENTS) {
            FUZZ_CHECK(result);
            const std::size_t entries = (claimed < room ? claimed : room) / EVENT_ENTRY_SIZE;
            FUZZ_CHECK(events.size() == entries);
            for (std::size_t i = 0; i < events.size(); ++i) {
                const std::size_t at = REPORT_HEADER_BYTES + i * EVENT_ENTRY_SIZE;
                FUZZ_CHECK(events[i].code == sent[at + EVENT_CODE_OFFSET]);
                FUZZ_CHECK(events[i].value == (sent[at + EVENT_VALUE_OFFSET] |
                                               (sent[at + EVENT_VALUE_OFFSET + 1] << 8)));
            }
            FUZZ_CHECK(debugReports.empty() && dataAvailable.empty());
        } else if (command == CMD_DEBUG) {
            FUZZ_CHECK(result);
            FUZZ_CHECK(debugReports.size() == 1 && debugReports[0] == sent);
            FUZZ_CHECK(events.empty() && dataAvailable.empty());
        } else {
            const bool fits = queued.size() < CAppDataHandler::REPLY_QUEUE_SIZE;
            FUZZ_CHECK(result == fits);
            FUZZ_CHECK(dataAvailable.size() == 1 && dataAvailable[0] == fits);
            FUZZ_CHECK(events.empty() && debugReports.empty());
            if (fits) {
                queued.push_back(sent);
            }
        }
    }
    return 0;
}
