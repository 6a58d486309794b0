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

class CBenchSimulatedLog
{
public:
    // Calls back this often of the firmware's time, with the log's size and the readings so far.
    using Progress = std::function<void(qint64 atMs, qint64 readings)>;

    // The evening of the pictures in docs/: doors at 18:00, a support act, a break, the main act
    // (an encore over DIN 15905-5's limit), the display unplugged for four minutes and on C
    // weighting for five; 5 h 30 min.
    static std::vector<bench_step_t> Evening();
    // A day of it: the evening's programme from 18:00, the rest of the day a quiet room.
    static std::vector<bench_step_t> Day();

    // Runs from startUtcMs for durationMs, the programme repeating every periodMs (0: once),
    // committing every commitEveryMs of the firmware's time and pruning as a logger that keeps
    // raw readings keepReadingsMs would. False with the database's error.
    static bool Run(CLogDatabase& database, qint64 startUtcMs, qint64 durationMs,
                    const std::vector<bench_step_t>& programme, qint64 periodMs,
                    qint64 commitEveryMs, qint64 keepReadingsMs, qint64& readings,
                    const Progress& progress = Progress(), qint64 progressEveryMs = 0);
};
