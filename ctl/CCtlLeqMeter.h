// The equivalent continuous level (Leq) of a run of level readings: the energetic mean,
// 10·log10 of the mean of 10^(L/10), each reading weighted by how long it stood (from its
// arrival to the next reading, or to the end of the run). Kept over fixed periods that start at
// the first reading, and over the whole run. Times are milliseconds on any monotonic clock the
// caller chooses; the meter never reads a clock itself.
#pragma once

#include <QString>
#include <QtGlobal>

#include <set>
#include <vector>

struct ctl_leq_t
{
    qint64 startMs = 0;
    qint64 endMs = 0;
    qint64 coveredMs = 0; // time during which a reading stood
    int readings = 0;     // readings that arrived in the span
    double leqDb = 0.0;   // meaningful when coveredMs > 0
    QString weighting;    // the readings' weighting letters, "A" or "A+C" when it changed
    bool partial = false; // the run ended before the period did
};

class CCtlLeqMeter
{
public:
    // periodMs 0: only the whole run.
    explicit CCtlLeqMeter(qint64 periodMs);

    // A reading at timeMs with its weighting letter; one stamped before the time already
    // counted is left out.
    void AddReading(qint64 timeMs, double levelDb, const QString& weighting);
    // The last reading has stood until timeMs: closes the periods that ended by then.
    void AdvanceTo(qint64 timeMs);
    // Ends the run at timeMs; a period still open is closed as partial.
    void Finish(qint64 timeMs);

    // Periods closed since the last call, oldest first.
    std::vector<ctl_leq_t> TakeClosedPeriods();
    // The whole run so far.
    ctl_leq_t Total() const;
    bool HasReadings() const { return started; }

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

    // Adds the last reading's standing time up to timeMs, period by period.
    void Account(qint64 timeMs);
    void ClosePeriod(qint64 endMs, bool partial);
    static void AddEnergy(span_t& span, double levelDb, qint64 ms);
    static ctl_leq_t Result(const span_t& span, qint64 endMs, bool partial);

    const qint64 periodMs;
    bool started = false;
    bool finished = false;
    qint64 accountedMs = 0; // the last reading's standing time is counted up to here
    double lastLevelDb = 0.0;
    QString lastWeighting;
    span_t period;
    span_t total;
    std::vector<ctl_leq_t> closed;
};
