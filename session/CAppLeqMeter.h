// SPDX-License-Identifier: GPL-3.0-or-later
// The equivalent continuous level (Leq) of a run of level readings: the energetic mean,
// 10·log10 of the mean of 10^(L/10), each reading weighted by how long it stood. Kept over fixed
// periods that start at the first reading, and over the whole run. Times are milliseconds on
// any monotonic clock the caller chooses (the readings' arrival stamps); the meter never reads
// a clock itself.
//
// A reading stands until the next one arrives, but no longer than the stand limit: a few times
// the display's own interval between readings, learned from the readings themselves, and never
// less than STAND_LIMIT_FLOOR_MS. Time beyond it is a gap: it counts towards no level, and a
// period says how much of it was covered. A period in which no reading arrived is a gap as a
// whole and has no level.
#pragma once

#include <QString>
#include <QtGlobal>

#include <array>
#include <set>
#include <vector>

struct app_leq_t
{
    qint64 startMs = 0;
    qint64 endMs = 0;
    qint64 coveredMs = 0; // time during which a reading stood
    qint64 gapMs = 0;     // the rest of the span: no reading stood
    int readings = 0;     // readings that arrived in the span
    double leqDb = 0.0;   // meaningful when coveredMs > 0
    QString weighting;    // the readings' weighting letters, "A" or "A+C" when it changed
    bool partial = false; // the run ended before the period did
};

class CAppLeqMeter
{
public:
    // The shortest stand limit, and how many of the display's typical intervals it is.
    static constexpr qint64 STAND_LIMIT_FLOOR_MS = 1000;
    static constexpr int STAND_LIMIT_INTERVALS = 4;
    // The typical interval is the median of this many recent ones.
    static constexpr int PACE_SAMPLES = 16;

    // periodMs 0: only the whole run.
    explicit CAppLeqMeter(qint64 periodMs);

    // A reading at timeMs with its weighting letter; one stamped before the time already
    // counted is left out.
    void AddReading(qint64 timeMs, double levelDb, const QString& weighting);
    // Time has come to timeMs: closes the periods that ended by then.
    void AdvanceTo(qint64 timeMs);
    // Ends the run at timeMs; a period still open is closed as partial.
    void Finish(qint64 timeMs);

    // Periods closed since the last call, oldest first.
    std::vector<app_leq_t> TakeClosedPeriods();
    // The whole run so far.
    app_leq_t Total() const;
    bool HasReadings() const { return started; }
    // How long the last reading may stand, from what has been learned so far.
    qint64 StandLimitMs() const { return standLimitMs; }

private:
    struct span_t
    {
        qint64 startMs = 0;
        // The sum of 10^(L/10) times the milliseconds each level stood, kept relative to the
        // loudest level so far: 10^(L/10) itself leaves the range of a double from about
        // 3080 dB on, which a faulty reading (up to 3276.7 dB) can claim.
        double referenceDb = 0.0;
        double scaledEnergyMs = 0.0; // sum of 10^((L - referenceDb)/10) times the milliseconds
        qint64 coveredMs = 0;
        int readings = 0;
        std::set<QString> weightings;
    };

    // Counts the last reading's standing time up to timeMs, period by period.
    void Account(qint64 timeMs);
    void ClosePeriod(qint64 endMs, bool partial);
    // Learns the display's pace from the interval before a reading.
    void NoteInterval(qint64 intervalMs);
    static void AddEnergy(span_t& span, double levelDb, double ms);
    // Adds what one span measured to another.
    static void Merge(span_t& into, const span_t& from);
    static app_leq_t Result(const span_t& span, qint64 endMs, bool partial);

    const qint64 periodMs;
    bool started = false;
    bool finished = false;
    qint64 accountedMs = 0; // time is counted up to here
    qint64 lastReadingMs = 0;
    double lastLevelDb = 0.0;
    QString lastWeighting;
    std::array<qint64, PACE_SAMPLES> intervals{};
    int nextInterval = 0;  // the ring's slot for the next interval
    int intervalCount = 0; // intervals in the ring, up to PACE_SAMPLES
    qint64 standLimitMs = STAND_LIMIT_FLOOR_MS;
    // The open period (the whole run when periodMs is 0), and the closed ones summed up.
    span_t period;
    span_t closedTotal;
    std::vector<app_leq_t> closed;
};
