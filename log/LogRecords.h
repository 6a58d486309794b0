// SPDX-License-Identifier: GPL-3.0-or-later
// What the noise log keeps: every level reading of the display as it arrived, the equivalent
// level of every second of the clock, and what happened (runs of the logger, displays found and
// lost, the wall clock set). Times are UTC: readings and events in milliseconds since 1970,
// seconds as whole seconds since 1970.
#pragma once

#include <QString>
#include <QtGlobal>

#include <cmath>

// The weighting of a level, by the display's filter codes (0 B, shown as plain dB; 1 A; 2 C),
// and one more for a filter not known: not read yet, or a code the display has no name for.
constexpr int LOG_WEIGHTING_B = 0;
constexpr int LOG_WEIGHTING_A = 1;
constexpr int LOG_WEIGHTING_C = 2;
constexpr int LOG_WEIGHTING_UNKNOWN = 3;
constexpr int LOG_WEIGHTINGS = 4;
// A filter code the logger does not know yet.
constexpr int LOG_FILTER_UNKNOWN = -1;

inline int LogWeighting(int filterCode)
{
    return filterCode >= LOG_WEIGHTING_B && filterCode <= LOG_WEIGHTING_C ? filterCode
                                                                          : LOG_WEIGHTING_UNKNOWN;
}

// Division and remainder that round towards minus infinity, as times before 1970 and before
// midnight need: LogFloorDiv(-1, 1000) is -1, LogMod(-1, 1000) is 999.
inline qint64 LogFloorDiv(qint64 value, qint64 divisor)
{
    return value / divisor - (value % divisor < 0 ? 1 : 0);
}

inline qint64 LogMod(qint64 value, qint64 divisor)
{
    const qint64 rest = value % divisor;
    return rest < 0 ? rest + divisor : rest;
}

// Sound energy is summed relative to this level: the middle of what a level in tenths of dB in
// 15 bits can say (0 to 3276.7 dB), so that 10^(L/10) of neither end leaves a double's range,
// even summed over a day of milliseconds.
constexpr double LOG_ENERGY_REFERENCE_DB = 1640.0;

inline double LogEnergy(double levelDb, double ms)
{
    return std::pow(10.0, (levelDb - LOG_ENERGY_REFERENCE_DB) / 10.0) * ms;
}

inline double LogLevel(double energy, double ms)
{
    return LOG_ENERGY_REFERENCE_DB + 10.0 * std::log10(energy / ms);
}

// One level event as it arrived: its 16-bit value as the display sent it (the level in tenths
// of dB and the alarm flag) and the filter in force.
struct log_reading_t
{
    qint64 utcMs = 0;
    quint16 value = 0;
    int filterCode = LOG_FILTER_UNKNOWN;
};

// The equivalent level of the readings of one weighting that stood within one second. A second
// whose readings changed weighting has one record per weighting; a second without readings has
// none.
struct log_second_t
{
    qint64 second = 0;
    int weighting = LOG_WEIGHTING_UNKNOWN;
    int coveredMs = 0; // 1 ... 1000
    double leqDb = 0.0;
    int alarmMs = 0; // of coveredMs, the time a reading with the alarm flag stood
};

// Kinds of event, with the JSON object each carries.
constexpr const char* LOG_EVENT_RUN_START = "run-start"; // version, rule, offsetDb
constexpr const char* LOG_EVENT_RUN_END = "run-end";     // reason
constexpr const char* LOG_EVENT_CONNECTED = "connected"; // serial, firmware, path
constexpr const char* LOG_EVENT_LOST = "lost";           // reason
constexpr const char* LOG_EVENT_CLOCK = "clock-set";     // stepMs: how far the wall clock moved

struct log_event_t
{
    qint64 utcMs = 0;
    QString kind;
    QString detail; // a JSON object
};
