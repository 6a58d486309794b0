// SPDX-License-Identifier: GPL-3.0-or-later
// The simulated display's side: output reports of any size and content, as a host could write
// them, go through the request parser and the firmware that answers them, with misbehaviour
// switches and report lengths taken from the input too. Checks the parser's result against the
// bytes, and that every report the firmware sends has its declared input length.
//
// Input: input and output report lengths (a byte each), a switch byte, then reports as runs
// (length byte, bytes), each preceded by a byte of clock steps to let delayed replies fall due.

#include "fuzz/CFuzzInput.h"
#include "fuzz/FuzzCheck.h"

#include "simulator/CSimFirmware.h"
#include "simulator/CSimRequest.h"

#include <vector>

namespace {
constexpr std::size_t MAX_REPORTS = 64;

void CheckParse(const std::vector<std::uint8_t>& report)
{
    CSimRequest request;
    const sim_parse_result_t result = request.Parse(report.data(), report.size(), 0);
    if (report.size() < SIM_HEADER_BYTES) {
        FUZZ_CHECK(result == SIM_PARSE_TOO_SHORT);
        return;
    }
    if (report[SIM_REPORT_ID_OFFSET] != 0) {
        FUZZ_CHECK(result == SIM_PARSE_WRONG_REPORT_ID);
        return;
    }
    FUZZ_CHECK(request.Command() == report[SIM_COMMAND_OFFSET]);
    FUZZ_CHECK(request.Argument() == report[SIM_ARGUMENT_OFFSET]);
    const std::size_t claimed = report[SIM_LENGTH_OFFSET];
    if (claimed > report.size() - SIM_DATA_OFFSET) {
        FUZZ_CHECK(result == SIM_PARSE_LENGTH_OVERRUN);
        FUZZ_CHECK(request.DataLength() == 0);
        return;
    }
    FUZZ_CHECK(result == SIM_PARSE_OK);
    FUZZ_CHECK(request.DataLength() == claimed);
    for (std::size_t i = 0; i < claimed; ++i) {
        FUZZ_CHECK(request.Byte(i) == report[SIM_DATA_OFFSET + i]);
    }
    FUZZ_CHECK(request.Byte(claimed) == 0 && request.Word(claimed) == 0);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    CFuzzInput input(data, size);
    sim_display_config_t config;
    config.inputReportLength = static_cast<std::uint16_t>(input.Byte() + 1);
    config.outputReportLength = static_cast<std::uint16_t>(input.Byte() + 1);
    config.logCapacity = 4;
    const std::uint8_t switches = input.Byte();
    sim_faults_t& faults = config.faults;
    faults.noReply = (switches & 0x01) != 0;
    faults.wrongStatus = (switches & 0x02) != 0;
    faults.wrongEcho = (switches & 0x04) != 0;
    faults.unplugOnRequest = (switches & 0x08) != 0;
    faults.replyDelayMs = (switches & 0x10) != 0 ? 40 : 0;
    faults.descriptorFault = static_cast<sim_descriptor_fault_t>((switches >> 5) % 5);
    faults.identityFault = static_cast<sim_identity_fault_t>((switches >> 5) % 4);
    faults.blockLengthDelta = static_cast<std::int8_t>(input.Byte());
    config.enforceRanges = (switches & 0x80) != 0;

    CSimFirmware firmware(config);
    firmware.SetInputSink([&](const CSimFirmware::Report& report) {
        // Raw reports aside (none are sent here), every input report has the declared length.
        FUZZ_CHECK(report.size() == firmware.InputReportLength());
    });
    unsigned unplugs = 0;
    firmware.SetUnplugHook([&unplugs] { ++unplugs; });

    for (std::size_t i = 0; i < MAX_REPORTS && !input.Empty(); ++i) {
        firmware.Tick(input.Byte());
        const std::vector<std::uint8_t> report = input.Run();
        CheckParse(report);
        firmware.HandleOutputReport(report);
    }
    FUZZ_CHECK(firmware.ParameterCount() <= SIM_MAX_PARAMETER_COUNT);
    return 0;
}
