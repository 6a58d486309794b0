// SPDX-License-Identifier: GPL-3.0-or-later
// The display's side of the application protocol: where each field sits in a report and the
// codes the firmware understands. Written from the report layout on its own, not shared with
// the host's protocol code, so that a mistake made on one side shows up against the other.
#pragma once

#include <cstddef>
#include <cstdint>

// Every report starts with the HID report ID, then the application header, then the data.
constexpr std::size_t SIM_REPORT_ID_OFFSET = 0;
constexpr std::size_t SIM_COMMAND_OFFSET = 1;  // command code (request and reply)
constexpr std::size_t SIM_ARGUMENT_OFFSET = 2; // argument in a request, status in a reply
constexpr std::size_t SIM_STATUS_OFFSET = 2;
constexpr std::size_t SIM_LENGTH_OFFSET = 3; // number of data bytes that follow
constexpr std::size_t SIM_DATA_OFFSET = 4;   // first data byte
// Smallest report that holds a whole header (report ID included).
constexpr std::size_t SIM_HEADER_BYTES = SIM_DATA_OFFSET;

// Requests the firmware answers.
constexpr std::uint8_t SIM_CMD_SYSTEM_INFO = 0x00;
constexpr std::uint8_t SIM_CMD_PARAMETER_INFO = 0x04;
constexpr std::uint8_t SIM_CMD_GET_PARAMETER = 0x05;
constexpr std::uint8_t SIM_CMD_SET_PARAMETER = 0x06;
constexpr std::uint8_t SIM_CMD_BLOCK = 0x1F;
constexpr std::uint8_t SIM_CMD_LAMP_TEST = 0xB6;
// Reports the firmware sends on its own; a request with one of these codes gets no reply,
// since the reply would read as an event or debug report.
constexpr std::uint8_t SIM_CMD_ASYNC_EVENTS = 0xE0;
constexpr std::uint8_t SIM_CMD_DEBUG = 0xEF;

// Reply status. Only SIM_STATUS_OK means "carried out"; the refusal codes are this firmware's
// own, so that a test can tell why a request was refused.
constexpr std::uint8_t SIM_STATUS_REFUSED = 0x00;
constexpr std::uint8_t SIM_STATUS_OK = 0x01;
constexpr std::uint8_t SIM_STATUS_BAD_LENGTH = 0x02;      // data length wrong for the command
constexpr std::uint8_t SIM_STATUS_BAD_INDEX = 0x03;       // no such parameter
constexpr std::uint8_t SIM_STATUS_READ_ONLY = 0x04;       // parameter cannot be set
constexpr std::uint8_t SIM_STATUS_OUT_OF_RANGE = 0x05;    // value outside the parameter's range
constexpr std::uint8_t SIM_STATUS_UNKNOWN_COMMAND = 0x06; // code not in the command set
constexpr std::uint8_t SIM_STATUS_BAD_KEY = 0x07;         // lamp test without the right key

// Event codes: one entry of an event report is the code and a 16-bit little-endian value.
constexpr std::uint8_t SIM_EV_HEARTBEAT = 1;
constexpr std::uint8_t SIM_EV_SPL_LEVEL = 0x34;
constexpr std::uint8_t SIM_EV_VU_LEVEL = 0x35;
constexpr std::uint8_t SIM_EV_MIC_FILTER = 0x36;
constexpr std::uint8_t SIM_EV_MIC_MICDETECTOR = 0x42;
constexpr std::uint8_t SIM_EV_MIC_MICTYPE = 0x43;
constexpr std::uint8_t SIM_EV_MIC_AVERAGE_PEAK = 0xEB;
constexpr std::uint8_t SIM_EV_AMBIENTLIGHT = 0xEC;
constexpr std::size_t SIM_EVENT_ENTRY_BYTES = 3;
constexpr std::uint16_t SIM_SPL_ABOVE_THRESHOLD_FLAG = 0x8000;
constexpr std::uint16_t SIM_MIC_RECOGNISED_FLAG = 0x8000;

// Identity record: exactly 16 data bytes.
constexpr std::size_t SIM_IDENTITY_BYTES = 16;
constexpr std::size_t SIM_IDENTITY_SIV = 0;
constexpr std::size_t SIM_IDENTITY_SW_VERSION = 1;
constexpr std::size_t SIM_IDENTITY_HW_VERSION = 2;
constexpr std::size_t SIM_IDENTITY_FEATURES = 3;
constexpr std::size_t SIM_IDENTITY_SERIAL = 4; // four bytes

// Parameter descriptor (data of a parameter-info reply): value, type, seven further bytes,
// then the name. This firmware fills the seven bytes with minimum and maximum (16-bit
// little-endian each), a flags byte and two reserved zero bytes.
constexpr std::size_t SIM_DESC_VALUE = 0;
constexpr std::size_t SIM_DESC_TYPE = 2;
constexpr std::size_t SIM_DESC_EXTRA = 3;
constexpr std::size_t SIM_DESC_MINIMUM = 3;
constexpr std::size_t SIM_DESC_MAXIMUM = 5;
constexpr std::size_t SIM_DESC_FLAGS = 7;
constexpr std::size_t SIM_DESC_NAME = 10;
constexpr std::size_t SIM_DESC_EXTRA_BYTES = 7;

// Type codes of this firmware's parameters. The host tells apart only 3/4 (16-bit), 5/6
// (never written) and the rest (8-bit).
constexpr std::uint8_t SIM_TYPE_BOOL = 0;
constexpr std::uint8_t SIM_TYPE_U8 = 1;
constexpr std::uint8_t SIM_TYPE_S8 = 2;
constexpr std::uint8_t SIM_TYPE_U16 = 3;
constexpr std::uint8_t SIM_TYPE_S16 = 4;
constexpr std::uint8_t SIM_TYPE_RO_U16 = 5;
constexpr std::uint8_t SIM_TYPE_RO_S16 = 6;
constexpr std::uint8_t SIM_TYPE_ENUM = 7;

// The parameter indexes of the display's table.
constexpr std::uint8_t SIM_PARAM_USA__DUMMY = 0;
constexpr std::uint8_t SIM_PARAM_MIC_FILTER = 1;
constexpr std::uint8_t SIM_PARAM_MIC_CORRECTION = 2;
constexpr std::uint8_t SIM_PARAM_GREEN_RED_THRESHOLD = 3;
constexpr std::uint8_t SIM_PARAM_BAR_RESPONSE_TIME = 4;
constexpr std::uint8_t SIM_PARAM_AUTO_LIGHT_CORRECTION = 5;
constexpr std::uint8_t SIM_PARAM_ILLUM_NUMBERS = 6;
constexpr std::uint8_t SIM_PARAM_ILLUM_BAR = 7;
constexpr std::uint8_t SIM_PARAM_LIMITER_FUNCTION = 8;
constexpr std::uint8_t SIM_PARAM_SANCTION_TIME = 9;
constexpr std::uint8_t SIM_PARAM_SANCTION_RESET_TIME = 10;
constexpr std::uint8_t SIM_PARAM_SPL_REDUCTION_ON_BAR = 11;
constexpr std::size_t SIM_STANDARD_PARAMETER_COUNT = 12;
// The argument byte names at most 256 parameters.
constexpr std::size_t SIM_MAX_PARAMETER_COUNT = 256;

// Filter codes of the microphone filter parameter and event.
constexpr std::uint8_t SIM_FILTER_B = 0;
constexpr std::uint8_t SIM_FILTER_A = 1;
constexpr std::uint8_t SIM_FILTER_C = 2;

// One entry of an event report.
struct sim_event_t
{
    std::uint8_t code;
    std::uint16_t value;
};
