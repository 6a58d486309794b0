// SPDX-License-Identifier: GPL-3.0-or-later
// A rule evaluated over the log's seconds (LogRecords.h), as they are logged or as a report
// reads them back: the same arithmetic both ways, so that what the logger said of a period is
// what the report says of it.
//
// The equivalent level is the energetic mean over the time that readings of the rule's
// weighting covered: a gap (no reading) is never taken for silence, and a period says how much
// of it was covered. Readings of another weighting count towards no level of the rule, and a
// period says how long the display was on another filter. The offset (the correction from the
// measuring point to the loudest audience place) is added to every level; the limit and the
// tiers are judged on the levels as shown, to a tenth of a dB.
//
// A rule in blocks of the clock closes a period at every end of a block. A rolling rule is
// evaluated at every step over the window that ends there; its periods are the blocks of the
// clock of the window's length, each with the highest rolling level that ended in it.
#pragma once

#include "log/CLogRules.h"
#include "log/CLogTimeZone.h"

#include <limits>
#include <vector>

enum log_verdict_t
{
    LOG_VERDICT_NO_LEVEL, // no reading of the rule's weighting
    LOG_VERDICT_MEASURED, // a rule without limit or tiers
    LOG_VERDICT_WITHIN,   // below every tier and within the limit
    LOG_VERDICT_TIER,     // a tier reached (tier), within the limit
    LOG_VERDICT_OVER      // over the limit
};

struct log_period_t
{
    qint64 startS = 0;
    qint64 endS = 0;
    // Time covered by readings of the rule's weighting: in blocks of the clock, within the
    // period; rolling, within the window of the highest level.
    qint64 coveredMs = 0;
    qint64 windowS = 0; // the time coveredMs is of
    qint64 otherMs = 0; // readings of another weighting (or one not known) within the period
    bool hasLevel = false;
    double levelDb = 0.0; // with the offset
    qint64 levelEndS = 0; // rolling: where the window of the highest level ended
    bool hasLoudest = false;
    double loudestDb = 0.0; // the loudest second of the rule's weighting, with the offset
    qint64 loudestS = 0;
    log_verdict_t verdict = LOG_VERDICT_NO_LEVEL;
    int tier = -1;        // the highest tier reached, -1 none
    bool complete = true; // false: the seconds ended before the period did
};

// A rolling level at the end of one step.
struct log_rolling_t
{
    qint64 endS = 0;
    double levelDb = 0.0; // with the offset
    qint64 coveredMs = 0;
};

// The period still open (rolling: the window ending now), and what the rest of it may still
// average.
struct log_running_t
{
    bool valid = false;
    qint64 startS = 0;
    qint64 endS = 0;
    qint64 nowS = 0; // every second before it is in
    qint64 coveredMs = 0;
    qint64 otherMs = 0;
    bool hasLevel = false;
    double levelDb = 0.0;
    log_verdict_t verdict = LOG_VERDICT_NO_LEVEL;
    int tier = -1;
    // The level that the next allowanceS may average without the level at their end going over
    // the limit (in blocks: the rest of the period), with the offset; exhausted when even
    // silence would not keep it within.
    bool hasAllowance = false;
    double allowanceDb = 0.0;
    qint64 allowanceS = 0;
    bool exhausted = false;
};

class CLogRuleMeter
{
public:
    // With keepRolling, every rolling level is kept for TakeRollingLevels (a report's plot).
    CLogRuleMeter(const log_rule_t& rule, double offsetDb, const CLogTimeZone& zone,
                  bool keepRolling);

    // The first period is the one that holds startS. A rolling rule's windows reach back
    // LeadS() before it: seconds from there on count, and no level ends before startS.
    void Begin(qint64 startS);
    qint64 LeadS() const { return rule.rolling ? rule.periodS : 0; }
    // Seconds in time order (a second's records of several weightings in any order); one
    // before the time already passed is left out. Begins at the first one when Begin was not
    // called.
    void Add(const log_second_t& second);
    // Every second before this one is in.
    void AdvanceTo(qint64 second);
    // Closes the open period, incomplete unless the seconds reached its end.
    void Finish();

    std::vector<log_period_t> TakeClosedPeriods();
    std::vector<log_rolling_t> TakeRollingLevels();
    log_running_t Running() const;

    const log_rule_t& Rule() const { return rule; }
    double OffsetDb() const { return offsetDb; }
    // How a level (with the offset) is judged.
    void Judge(bool hasLevel, double levelDb, log_verdict_t& verdict, int& tier) const;
    // "within", "tier", "over", "none", "measured": a verdict's word, as CSV and JSON give it.
    static QString VerdictWord(log_verdict_t verdict);

private:
    struct slot_t
    {
        qint64 second = std::numeric_limits<qint64>::min();
        double energy = 0.0;  // of the rule's weighting, at the measuring point
        qint64 coveredMs = 0; // of the rule's weighting
        qint64 otherMs = 0;
    };
    struct block_t
    {
        qint64 startS = 0;
        qint64 endS = 0;
        double energy = 0.0;
        qint64 coveredMs = 0;
        qint64 otherMs = 0;
        bool hasBest = false; // rolling: the highest level so far
        double bestDb = 0.0;
        qint64 bestEndS = 0;
        qint64 bestCoveredMs = 0;
        bool hasLoudest = false;
        double loudestDb = 0.0;
        qint64 loudestS = 0;
    };

    bool Counts(int weighting) const;
    void OpenBlock(qint64 startS);
    void CloseBlock(bool complete);
    // Rolling: the window moves on by one second, to end at nextS + 1.
    void StepWindow();
    void Evaluate(qint64 endS);
    // The window's sums summed again from the ring.
    void Resum();
    slot_t& SlotOf(qint64 second);
    const slot_t* FindSlot(qint64 second) const;

    const log_rule_t rule;
    const double offsetDb;
    const CLogTimeZone zone;
    const bool keepRolling;
    bool begun = false;
    qint64 nextS = 0; // every second before this one is in
    block_t block;
    std::vector<log_period_t> closed;
    std::vector<log_rolling_t> rollingLevels;
    // Rolling: the seconds of the window and the one entering it, and their sums.
    std::vector<slot_t> ring;
    double windowEnergy = 0.0;
    qint64 windowCoveredMs = 0;
    qint64 windowSeconds = 0; // seconds with records in the window
    qint64 stepsSinceResum = 0;
};
