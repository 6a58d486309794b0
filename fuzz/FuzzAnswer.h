// SPDX-License-Identifier: GPL-3.0-or-later
// The fuzzed display's answer to one request, shared by the targets that read replies through
// the real handler and pipe and those that hand them straight to the parsers, so that both
// read their input alike.
#pragma once

#include "fuzz/CFuzzInput.h"

#include "protocol/AppProtocol.h"
#include "protocol/CAppReplyReport.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

// Fills report (length bytes, report ID 0) with the answer to a request with this command.
// From the input: a control byte; bit 0: a command byte follows (else the command is echoed);
// bit 1: a status byte follows (else OK); bit 2: a length byte follows (else the number of
// data bytes); then a run (length byte, bytes) of data, cut to the report. With the input used
// up, the answer is an empty echo: the end of a table. Fields that the report has no room for
// are left out.
inline void FuzzAnswer(CFuzzInput& input, std::uint8_t command, std::uint8_t* report,
                       std::size_t length)
{
    std::fill(report, report + length, std::uint8_t(0));
    auto put = [report, length](std::size_t at, std::uint8_t value) {
        if (at < length) {
            report[at] = value;
        }
    };
    put(APP_REPORT_COMMAND_BYTE, command);
    put(APP_REPORT_STATUS_BYTE, APP_STATUS_OK);
    if (input.Empty()) {
        return;
    }
    const std::uint8_t control = input.Byte();
    if (control & 1) {
        put(APP_REPORT_COMMAND_BYTE, input.Byte());
    }
    if (control & 2) {
        put(APP_REPORT_STATUS_BYTE, input.Byte());
    }
    const bool lengthGiven = (control & 4) != 0;
    const std::uint8_t lengthByte = lengthGiven ? input.Byte() : 0;
    const std::vector<std::uint8_t> data = input.Run();
    for (std::size_t i = 0; i < data.size(); ++i) {
        put(APP_REPORT_DATA_BYTE + i, data[i]);
    }
    put(APP_REPORT_LENGTH_BYTE, lengthGiven ? lengthByte : static_cast<std::uint8_t>(data.size()));
}

// The next answer, in a reply of its own length.
inline void FuzzAnswer(CFuzzInput& input, std::uint8_t command, CAppReplyReport& reply)
{
    FuzzAnswer(input, command, reply.GetBuffer(), reply.GetBufferSize());
}
