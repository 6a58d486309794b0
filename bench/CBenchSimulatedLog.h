// SPDX-License-Identifier: GPL-3.0-or-later
// A noise log of the simulated display, made far faster than time: the display's firmware runs
// on its own clock (CSimFirmware::Tick), and every level event it sends is recorded as the
// logger records one (CLogRecorder), stamped with the firmware's time as it would have been on
// arrival. A programme changes the room's level (the microphone correction) and the filter as
// an evening goes on, and unplugs the display for a while.
#pragma once

#include "log/CLogDatabase.h"

#include <QtGlobal>

#include <functional>
#include <vector>

struct bench_step_t
{
    qint64 atMs = 0;          // from the start
    int correctionTenths = 0; // of the room's level (86 dB on average)
    int filter = 1;           // 1 A, 2 C
    bool unplugged = false;
};

class CLogRuleMeter;

// Calls back now and then of the firmware's time, with the readings so far.
using bench_progress_t = std::function<void(qint64 atMs, qint64 readings)>;

struct bench_log_run_t
{
    qint64 startUtcMs = 0;
    qint64 durationMs = 0;
    std::vector<bench_step_t> programme;
    qint64 periodMs = 0; // the programme repeats this often; 0: once
    // As the logger: a commit every 500 ms, raw readings pruned every hour.
    qint64 commitEveryMs = 500;
    qint64 keepReadingsMs = 0;     // 0: kept
    CLogRuleMeter* rule = nullptr; // fed every completed second, as the logger's live rule
    bench_progress_t progress;
    qint64 progressEveryMs = 0;
};

struct sim_display_config_t;

class CBenchSimulatedLog
{
public:
    // The simulated display as the runs use it: its filter with every level, no logs, and only
    // the level's stream (the others cost time and say nothing here).
    static sim_display_config_t DisplayConfig();
    // The evening of the pictures in docs/: doors at 18:00, a support act, a break, the main act
    // (an encore over DIN 15905-5's limit), the display unplugged for four minutes and on C
    // weighting for five; 5 h 30 min.
    static std::vector<bench_step_t> Evening();
    // A day of it: the evening's programme from 18:00, the rest of the day a quiet room.
    static std::vector<bench_step_t> Day();

    // One run; false with the database's error.
    static bool Run(CLogDatabase& database, const bench_log_run_t& run, qint64& readings);
};
