// SPDX-License-Identifier: GPL-3.0-or-later
// Declarative description of a simulated display: what it says about itself, its parameter
// table, its event clock, and the faults it shows. The defaults describe a healthy LX-40.
#pragma once

#include "simulator/SimLayout.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

// One entry of the display's parameter table.
struct sim_parameter_t
{
    std::string name; // Latin-1; sent after the ten fixed descriptor bytes
    std::uint8_t type = SIM_TYPE_U8;
    std::uint16_t value = 0;  // signed types hold two's complement
    std::int32_t minimum = 0; // range of a set request when enforceRanges is on
    std::int32_t maximum = 255;
    std::uint8_t flags = 0; // last descriptor byte ahead of the name
};

// The default table: the standard twelve parameters with sensible values; a count below 12
// cuts it, a count above adds reserved entries (up to SIM_MAX_PARAMETER_COUNT).
std::vector<sim_parameter_t> SimDefaultParameters(std::size_t count = SIM_STANDARD_PARAMETER_COUNT);

// How a parameter descriptor is misshaped.
enum sim_descriptor_fault_t
{
    SIM_DESCRIPTOR_NORMAL,        // value, type, seven bytes, name, terminating zero if room
    SIM_DESCRIPTOR_SHORT,         // only 9 data bytes: too short to be a descriptor
    SIM_DESCRIPTOR_NO_NAME,       // exactly the 10 fixed bytes
    SIM_DESCRIPTOR_NO_TERMINATOR, // the name fills the data to its last byte
    SIM_DESCRIPTOR_OVERSIZE       // length byte claims one byte more than the report holds
};

// How the identity reply is misshaped.
enum sim_identity_fault_t
{
    SIM_IDENTITY_NORMAL,  // status 1, exactly 16 bytes
    SIM_IDENTITY_REFUSED, // status SIM_STATUS_REFUSED, no data
    SIM_IDENTITY_SHORT,   // 15 data bytes
    SIM_IDENTITY_LONG     // 17 data bytes (the record and one more byte)
};

// Matches any command or argument in the reply-fault filter.
constexpr int SIM_ANY = -1;

// Misbehaviour switches. All off by default; change them at any time with
// CSimFirmware::SetFaults.
struct sim_faults_t
{
    bool noHeartbeat = false;

    // Reply faults apply to requests whose command code is faultCommand and whose argument
    // byte is faultArgument (SIM_ANY matches all).
    int faultCommand = SIM_ANY;
    int faultArgument = SIM_ANY;
    bool noReply = false;           // the request goes unanswered
    std::uint32_t replyDelayMs = 0; // the reply is sent this much later on the event clock
    bool wrongStatus = false;       // the reply carries wrongStatusValue instead of its status
    std::uint8_t wrongStatusValue = SIM_STATUS_REFUSED;
    bool wrongEcho = false;       // the reply carries another command code (code XOR 0x80)
    bool unplugOnRequest = false; // no reply; the unplug hook runs instead

    sim_identity_fault_t identityFault = SIM_IDENTITY_NORMAL;

    sim_descriptor_fault_t descriptorFault = SIM_DESCRIPTOR_NORMAL;
    int descriptorFaultIndex = SIM_ANY; // the parameter index it applies to

    // Block replies carry this many data bytes more (negative: fewer) than the request.
    int blockLengthDelta = 0;

    // Extra event reports sent on every clock step (each full of level entries).
    std::uint32_t floodReportsPerTick = 0;
};

struct sim_display_config_t
{
    // What the USB device says about itself.
    std::uint16_t vendorId = 0x3E71;
    std::uint16_t productId = 0x0011;
    std::uint16_t versionNumber = 0x0203;
    std::u16string manufacturer = u"Lumora";
    std::u16string product = u"LX-40";                         // also string index 2
    std::u16string description = u"LX-40 sound level display"; // string index 5
    std::u16string serialNumber = u"0017-04-00042";

    // Report lengths as the host sees them, report ID byte included. Every input report the
    // firmware builds has exactly inputReportLength bytes.
    std::uint16_t inputReportLength = 65;
    std::uint16_t outputReportLength = 65;
    std::uint8_t reportId = 0; // unnumbered reports

    // Identity record: siv 0, firmware 2.3, hardware 1.2, features 0, serial 0017-04-00042
    // (bytes 7, 6 and 4 hold the three fields; the first is byte 7 - 44).
    std::array<std::uint8_t, SIM_IDENTITY_BYTES> identity = {
        0, 23, 12, 0, 42, 0, 4, static_cast<std::uint8_t>(17 + 44), 0, 0, 0, 0, 0, 0, 0, 0};

    // The parameter table; at most SIM_MAX_PARAMETER_COUNT entries are served.
    std::vector<sim_parameter_t> parameters = SimDefaultParameters();
    // When on, a set request outside [minimum, maximum] is refused with
    // SIM_STATUS_OUT_OF_RANGE. Off by default: the host's narrowing rules are seen unchanged.
    bool enforceRanges = false;

    // Key that the lamp-test request carries ahead of its state byte (30 34 58 4C on the wire:
    // "LX40" little-endian).
    std::uint32_t lampTestKey = 0x4C583430;

    // Event clock, in milliseconds of the firmware's clock; 0 turns a stream off.
    std::uint32_t heartbeatIntervalMs = 500;
    std::uint32_t levelIntervalMs = 100;  // EV_SPL_LEVEL and EV_VU_LEVEL
    std::uint32_t micIntervalMs = 1000;   // microphone and raw readings
    std::uint32_t debugIntervalMs = 1000; // debug reports
    std::uint32_t seed = 0x4C58;          // of the level's noise
    // The room's average level in tenths of dB. The readout's level stays within about 4 dB
    // below and 13 dB above it: at 350 (35 dB) it never reaches 50 dB, so the window shows
    // dashes throughout.
    std::uint16_t roomLevelTenths = 860;
    bool micRecognised = true;
    std::uint16_t micDetectorReading = 612; // low 10 bits
    std::uint16_t micTypeReading = 5;       // low 10 bits
    // Reports the filter code ahead of every level event, not only when it is set.
    bool filterWithLevel = false;

    // The logs of received and sent reports keep at most this many of the newest reports.
    std::size_t logCapacity = 100000;

    sim_faults_t faults;
};

// A healthy display with the default table and the given report lengths.
sim_display_config_t SimDefaultConfig(std::uint16_t inputReportLength = 65,
                                      std::uint16_t outputReportLength = 65);
