// SPDX-License-Identifier: GPL-3.0-or-later
// One request as the firmware reads it from an output report. The report comes from the host
// and is not trusted: its size, report ID and data length are checked before any byte is
// used, and every data read outside the request's data yields 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

enum sim_parse_result_t
{
    SIM_PARSE_OK,
    SIM_PARSE_TOO_SHORT,       // fewer bytes than report ID and header: not a request
    SIM_PARSE_WRONG_REPORT_ID, // not a report this firmware declared
    SIM_PARSE_LENGTH_OVERRUN   // the length byte claims more data than the report holds
};

class CSimRequest
{
public:
    // Reads one output report (byte 0 = report ID). With SIM_PARSE_LENGTH_OVERRUN the command
    // and argument are known (so the firmware can refuse with an echo) but there is no data.
    sim_parse_result_t Parse(const std::uint8_t* report, std::size_t size, std::uint8_t reportId);

    std::uint8_t Command() const { return command; }
    std::uint8_t Argument() const { return argument; }
    std::size_t DataLength() const { return data.size(); }
    const std::vector<std::uint8_t>& Data() const { return data; }

    // Little-endian reads of the data; bytes beyond the data length read as 0.
    std::uint8_t Byte(std::size_t offset) const;
    std::uint16_t Word(std::size_t offset) const;
    std::uint32_t DWord(std::size_t offset) const;

private:
    std::uint8_t command = 0;
    std::uint8_t argument = 0;
    std::vector<std::uint8_t> data;
};
