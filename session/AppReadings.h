// SPDX-License-Identifier: GPL-3.0-or-later
// How the display's events read. The level event's 16-bit value carries the level in tenths of
// dB in its low 15 bits and the alarm flag (level above the display's threshold) in bit 15; the
// filter event's low byte is the filter code. Shared by the window's readout and lx40ctl's
// monitor.
#pragma once

#include <cstdint>

constexpr std::uint16_t APP_LEVEL_ALARM_BIT = 0x8000;
constexpr std::uint16_t APP_LEVEL_TENTHS_MASK = 0x7FFF;
// The three-digit readout shows "--" below this level (tenths of dB).
constexpr int APP_READOUT_LOWEST_SHOWN_TENTHS = 500;

inline int AppLevelTenths(std::uint16_t value)
{
    return value & APP_LEVEL_TENTHS_MASK;
}

inline bool AppLevelAlarm(std::uint16_t value)
{
    return (value & APP_LEVEL_ALARM_BIT) != 0;
}

constexpr std::uint16_t APP_FILTER_CODE_MASK = 0x00FF;

inline int AppFilterCode(std::uint16_t value)
{
    return value & APP_FILTER_CODE_MASK;
}
