// SPDX-License-Identifier: GPL-3.0-or-later
#include "simulator/CSimRequest.h"

#include "simulator/SimLayout.h"

// Checks one raw output report and copies its command, argument and data into the object, after
// which the readers work on that copy, with Word and DWord built on the bounds check in Byte.
sim_parse_result_t CSimRequest::Parse(const std::uint8_t* report, std::size_t size,
                                      std::uint8_t reportId)
{
    // Cleared before the checks, so that a refused report leaves nothing of the previous request
    // behind.
    command = 0;
    argument = 0;
    data.clear();
    if (report == nullptr || size < SIM_HEADER_BYTES) {
        return SIM_PARSE_TOO_SHORT;
    }
    if (report[SIM_REPORT_ID_OFFSET] != reportId) {
        return SIM_PARSE_WRONG_REPORT_ID;
    }
    command = report[SIM_COMMAND_OFFSET];
    argument = report[SIM_ARGUMENT_OFFSET];
    const std::size_t length = report[SIM_LENGTH_OFFSET];
    if (length > size - SIM_DATA_OFFSET) {
        return SIM_PARSE_LENGTH_OVERRUN;
    }
    data.assign(report + SIM_DATA_OFFSET, report + SIM_DATA_OFFSET + length);
    return SIM_PARSE_OK;
}

std::uint8_t CSimRequest::Byte(std::size_t offset) const
{
    return offset < data.size() ? data[offset] : 0;
}

std::uint16_t CSimRequest::Word(std::size_t offset) const
{
    // With the data 34 12, Word(0) is 0x1234; with 34 alone the missing high byte reads as 0 and
    // gives 0x0034.
    return static_cast<std::uint16_t>(Byte(offset) | (Byte(offset + 1) << 8));
}

std::uint32_t CSimRequest::DWord(std::size_t offset) const
{
    return static_cast<std::uint32_t>(Word(offset)) |
           (static_cast<std::uint32_t>(Word(offset + 2)) << 16);
}
