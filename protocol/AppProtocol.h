// SPDX-License-Identifier: GPL-3.0-or-later
// The display's application protocol: where each field sits in a report, the command and
// event codes, and the one event record. Every layout offset of the protocol layer is
// declared here, so that no code addresses a report by a bare number.
#pragma once

#include "usbhid/CUsbHidReport.h"

#include <QMetaType>

#include <cstdint>

// Application bytes count from the first payload byte (the byte after the HID report ID).
constexpr int APP_COMMAND_OFFSET = 0;  // command code, echoed by the reply
constexpr int APP_ARGUMENT_OFFSET = 1; // argument byte of a request
constexpr int APP_STATUS_OFFSET = 1;   // status byte of a reply (same place as the argument)
constexpr int APP_LENGTH_OFFSET = 2;   // number of data bytes that follow
constexpr int APP_HEADER_SIZE = 3;     // command, argument/status and length ahead of the data
// The length byte is 8 bits wide, so no report can claim more data than this.
constexpr int APP_MAX_DATA_LENGTH = 255;

// The same fields counted in the whole HID report (report ID first), for code that handles a
// report as the bytes a device sends and receives.
constexpr int APP_REPORT_COMMAND_BYTE = CUsbHidReport::PAYLOAD_OFFSET + APP_COMMAND_OFFSET;
constexpr int APP_REPORT_ARGUMENT_BYTE = CUsbHidReport::PAYLOAD_OFFSET + APP_ARGUMENT_OFFSET;
constexpr int APP_REPORT_STATUS_BYTE = CUsbHidReport::PAYLOAD_OFFSET + APP_STATUS_OFFSET;
constexpr int APP_REPORT_LENGTH_BYTE = CUsbHidReport::PAYLOAD_OFFSET + APP_LENGTH_OFFSET;
constexpr int APP_REPORT_DATA_BYTE = CUsbHidReport::PAYLOAD_OFFSET + APP_HEADER_SIZE;

constexpr std::uint8_t APP_STATUS_OK = 1;

// Requests.
constexpr std::uint8_t CMD_SYSTEM_INFO = 0x00;
constexpr std::uint8_t CMD_PARAMETER_INFO = 0x04;
constexpr std::uint8_t CMD_GET_PARAMETER = 0x05;
constexpr std::uint8_t CMD_SET_PARAMETER = 0x06;
constexpr std::uint8_t CMD_BLOCK = 0x1F;
constexpr std::uint8_t CMD_30 = 0x30;
constexpr std::uint8_t CMD_50 = 0x50;
constexpr std::uint8_t CMD_51 = 0x51;
constexpr std::uint8_t CMD_52 = 0x52;
constexpr std::uint8_t CMD_60 = 0x60;
constexpr std::uint8_t CMD_61 = 0x61;
constexpr std::uint8_t CMD_62 = 0x62;
constexpr std::uint8_t CMD_63 = 0x63;
constexpr std::uint8_t CMD_64 = 0x64;
constexpr std::uint8_t CMD_B0 = 0xB0;
constexpr std::uint8_t CMD_B1 = 0xB1;
constexpr std::uint8_t CMD_B2 = 0xB2;
constexpr std::uint8_t CMD_B3 = 0xB3;
constexpr std::uint8_t CMD_B4 = 0xB4;
constexpr std::uint8_t CMD_B5 = 0xB5;
constexpr std::uint8_t CMD_LAMP_TEST = 0xB6;
constexpr std::uint8_t CMD_B7 = 0xB7;
constexpr std::uint8_t CMD_B8 = 0xB8;
constexpr std::uint8_t CMD_B9 = 0xB9;

// Reports the display sends on its own.
constexpr std::uint8_t CMD_ASYNC_EVENTS = 0xE0;
constexpr std::uint8_t CMD_DEBUG = 0xEF;

// Bit that SendCommand64 sets in its word when asked to.
constexpr std::uint16_t CMD_64_FLAG_BIT = 0x8000;

// The lamp-test request carries this key ahead of its state byte; the firmware runs the
// test only when the key matches, so a stray 0xB6 cannot start it.
constexpr std::uint32_t LAMP_TEST_KEY = 0x4C583430; // "LX40"
constexpr int LAMP_TEST_KEY_OFFSET = 0;
constexpr int LAMP_TEST_STATE_OFFSET = 4;

// SendCommandB4 carries a word and then a byte.
constexpr int CMD_B4_WORD_OFFSET = 0;
constexpr int CMD_B4_BYTE_OFFSET = 2;

// One entry of an event report: code byte, then a little-endian 16-bit value.
constexpr int EVENT_ENTRY_SIZE = 3;
constexpr int EVENT_CODE_OFFSET = 0;
constexpr int EVENT_VALUE_OFFSET = 1;

// Event codes.
constexpr std::uint8_t EV_HEARTBEAT = 1;
constexpr std::uint8_t EV_SPL_LEVEL = 0x34;
constexpr std::uint8_t EV_VU_LEVEL = 0x35;
constexpr std::uint8_t EV_MIC_FILTER = 0x36;
constexpr std::uint8_t EV_MIC_MICDETECTOR = 0x42;
constexpr std::uint8_t EV_MIC_MICTYPE = 0x43;
constexpr std::uint8_t EV_MIC_AVERAGE_PEAK = 0xEB;
constexpr std::uint8_t EV_AMBIENTLIGHT = 0xEC;

// One asynchronous event. Decoded field by field from its 3-byte entry (never copied as a
// block), so the record may be aligned as the compiler likes and its fields bound to
// references safely.
struct ev_event_t
{
    std::uint8_t code = 0;
    std::uint16_t value = 0;
};

Q_DECLARE_METATYPE(ev_event_t)
