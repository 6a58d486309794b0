// SPDX-License-Identifier: GPL-3.0-or-later
#include "log/CLogRuleMeter.h"

#include <algorithm>

namespace {
// Replays seconds in time order and closes a period at each block end of the clock. Add first
// advances to the record's second, then books its energy into the open block and, for a rolling
// rule, into a ring of seconds. AdvanceTo moves nextS on, stepping the rolling window and closing
// blocks it reaches the end of. Energies are held at the measuring point, and the offset is added
// only when a level is made from them. Finish closes what is still open, and Running reads the
// same sums without changing them.
constexpr qint64 MS_PER_SECOND = 1000;
} // namespace

CLogRuleMeter::CLogRuleMeter(const log_rule_t& rule, double offsetDb, const CLogTimeZone& zone,
                             bool keepRolling)
    : rule(rule), offsetDb(offsetDb), zone(zone), keepRolling(keepRolling),
      // One slot more than the window has seconds: the second entering it never takes the slot
      // of the one still to leave it.
      ring(rule.rolling ? static_cast<size_t>(rule.periodS + 1) : 0)
{}

bool CLogRuleMeter::Counts(int weighting) const
{
    return CLogRules::Counts(rule, weighting);
}

// Only the first call has an effect, so Add may call it when the caller did not. For a rolling
// rule nextS starts one window before the block, which lets the lead fill the ring before the
// first step is evaluated.
void CLogRuleMeter::Begin(qint64 startS)
{
    if (begun) {
        return;
    }
    begun = true;
    const qint64 first = zone.PeriodStart(startS, rule.periodS);
    OpenBlock(first);
    nextS = first - LeadS();
}

void CLogRuleMeter::OpenBlock(qint64 startS)
{
    block = block_t();
    block.startS = startS;
    block.endS = zone.PeriodEnd(startS, rule.periodS);
}

CLogRuleMeter::slot_t& CLogRuleMeter::SlotOf(qint64 second)
{
    slot_t& slot = ring[static_cast<size_t>(LogMod(second, static_cast<qint64>(ring.size())))];
    // Seconds that share a slot lie a whole ring length apart, so a different number here is an
    // old second that has left the window, and it is wiped. The same number means another
    // weighting of that second, whose time is added.
    if (slot.second != second) {
        slot = slot_t();
        slot.second = second;
    }
    return slot;
}

const CLogRuleMeter::slot_t* CLogRuleMeter::FindSlot(qint64 second) const
{
    // A rule in blocks has no ring, and AdvanceTo still asks here; the modulus below would be by
    // zero.
    if (ring.empty()) {
        return nullptr;
    }
    const slot_t& slot =
        ring[static_cast<size_t>(LogMod(second, static_cast<qint64>(ring.size())))];
    return slot.second == second ? &slot : nullptr;
}

void CLogRuleMeter::Add(const log_second_t& second)
{
    if (!begun) {
        Begin(second.second);
    }
    // A second already passed has gone through the window or a closed block, so adding it now
    // would leave the sums in disagreement with the levels given out.
    if (second.second < nextS) {
        return;
    }
    // Must come before the record is booked: it closes the blocks that ended earlier, so the
    // energy goes to the right one, and steps the window up to, but not over, this second.
    AdvanceTo(second.second);
    const bool counts = Counts(second.weighting);
    const double energy = counts ? LogEnergy(second.leqDb, second.coveredMs) : 0.0;
    if (rule.rolling) {
        slot_t& slot = SlotOf(second.second);
        slot.energy += energy;
        slot.coveredMs += counts ? second.coveredMs : 0;
        slot.otherMs += counts ? 0 : second.coveredMs;
    }
    if (second.second < block.startS) {
        return; // a rolling window's lead
    }
    if (!counts) {
        block.otherMs += second.coveredMs;
        return;
    }
    block.energy += energy;
    block.coveredMs += second.coveredMs;
    const double level = second.leqDb + offsetDb;
    if (!block.hasLoudest || level > block.loudestDb) {
        block.hasLoudest = true;
        block.loudestDb = level;
        block.loudestS = second.second;
    }
}

void CLogRuleMeter::AdvanceTo(qint64 second)
{
    if (!begun) {
        return;
    }
    while (nextS < second) {
        // Add advances to a record's second before storing it, so no stored second lies beyond
        // nextS when the window is empty and nextS has no slot. The jump therefore passes over no
        // record.
        const bool windowEmpty = windowSeconds == 0 && FindSlot(nextS) == nullptr;
        if (!rule.rolling || windowEmpty) {
            // Nothing changes until the next record or the end of the block: no step is
            // evaluated over an empty window.
            nextS = std::min(second, block.endS);
            windowEnergy = 0.0;
            windowCoveredMs = 0;
        } else {
            StepWindow();
        }
        // The jump above stops at the block's end, so a long gap still closes every block it
        // crosses, each as complete but without a level if nothing was covered.
        if (nextS == block.endS) {
            CloseBlock(true);
            OpenBlock(nextS);
        }
    }
}

void CLogRuleMeter::StepWindow()
{
    // The window goes from [nextS - periodS, nextS) to the same length one second later. With
    // periodS 1800 and second 5000 entering, 3200 leaves and 3201 to 5000 remain.
    const qint64 entering = nextS;
    // Adding and subtracting doubles gathers rounding errors, so the sums are made anew at least
    // once for every periodS steps taken.
    bool resum = ++stepsSinceResum >= rule.periodS;
    if (const slot_t* in = FindSlot(entering)) {
        windowEnergy += in->energy;
        windowCoveredMs += in->coveredMs;
        ++windowSeconds;
    }
    if (const slot_t* out = FindSlot(entering - rule.periodS)) {
        // Taking a large part away leaves the rounding of the rest behind: sum it anew then.
        resum = resum || out->energy > 0.5 * windowEnergy;
        windowEnergy -= out->energy;
        windowCoveredMs -= out->coveredMs;
        --windowSeconds;
    }
    nextS = entering + 1;
    // Waits until nextS has moved, because Resum takes the window's bounds from it.
    if (resum) {
        Resum();
    }
    // Steps that end in the lead or right at the block's start are not evaluated: a window ending
    // at startS belongs to the block before.
    if (nextS > block.startS && zone.IsStep(nextS, rule.stepS)) {
        Evaluate(nextS);
    }
}

void CLogRuleMeter::Resum()
{
    windowEnergy = 0.0;
    windowCoveredMs = 0;
    windowSeconds = 0;
    for (const slot_t& slot : ring) {
        // The ring may still hold the second that has just left, and unused slots carry the
        // smallest number; the bounds keep both out.
        if (slot.second >= nextS - rule.periodS && slot.second < nextS) {
            windowEnergy += slot.energy;
            windowCoveredMs += slot.coveredMs;
            ++windowSeconds;
        }
    }
    stepsSinceResum = 0;
}

void CLogRuleMeter::Evaluate(qint64 endS)
{
    if (windowCoveredMs <= 0) {
        return;
    }
    const double level = LogLevel(windowEnergy, static_cast<double>(windowCoveredMs)) + offsetDb;
    if (keepRolling) {
        rollingLevels.push_back({endS, level, windowCoveredMs});
    }
    // Of equal levels, the one over the most time covered says the most.
    constexpr double SAME_DB = 1e-9;
    // The tolerance makes levels that differ by rounding count as equal. Of 85 dB over 600,000 ms
    // and 85 dB over 900,000 ms the second is kept, whichever came first.
    if (!block.hasBest || level > block.bestDb + SAME_DB ||
        (level > block.bestDb - SAME_DB && windowCoveredMs > block.bestCoveredMs)) {
        block.hasBest = true;
        block.bestDb = level;
        block.bestEndS = endS;
        block.bestCoveredMs = windowCoveredMs;
    }
}

void CLogRuleMeter::CloseBlock(bool complete)
{
    log_period_t period;
    period.startS = block.startS;
    period.endS = block.endS;
    period.otherMs = block.otherMs;
    period.complete = complete;
    // A rolling period takes the level and coverage of its best window, which may reach back
    // before startS, while otherMs and the loudest second are those of the block itself.
    if (rule.rolling) {
        period.hasLevel = block.hasBest;
        period.levelDb = block.bestDb;
        period.levelEndS = block.bestEndS;
        period.coveredMs = block.bestCoveredMs;
        period.windowS = rule.periodS;
    } else {
        period.hasLevel = block.coveredMs > 0;
        if (period.hasLevel) {
            period.levelDb =
                LogLevel(block.energy, static_cast<double>(block.coveredMs)) + offsetDb;
        }
        period.levelEndS = block.endS;
        period.coveredMs = block.coveredMs;
        period.windowS = block.endS - block.startS;
    }
    period.hasLoudest = block.hasLoudest;
    period.loudestDb = block.loudestDb;
    period.loudestS = block.loudestS;
    Judge(period.hasLevel, period.levelDb, period.verdict, period.tier);
    closed.push_back(period);
}

void CLogRuleMeter::Finish()
{
    if (begun && nextS > block.startS) {
        CloseBlock(false);
        // The new block starts after nextS, so a second Finish closes nothing and Running is not
        // valid until time reaches that block.
        OpenBlock(block.endS);
    }
}

void CLogRuleMeter::Judge(bool hasLevel, double levelDb, log_verdict_t& verdict, int& tier) const
{
    tier = -1;
    if (!hasLevel) {
        verdict = LOG_VERDICT_NO_LEVEL;
        return;
    }
    const double shown = CLogRules::Shown(levelDb);
    // The last tier that matches wins, so the tiers must stand in rising order for it to be the
    // highest.
    for (size_t i = 0; i < rule.tiers.size(); ++i) {
        if (shown >= rule.tiers[i].levelDb) {
            tier = static_cast<int>(i);
        }
    }
    // A tier is reached at its own level, the limit is broken only above it: with a limit of 93.0,
    // a shown 93.0 is within and 93.1 is over. The tier stays set even when the verdict is over.
    if (rule.hasLimit && shown > rule.limitDb) {
        verdict = LOG_VERDICT_OVER;
    } else if (tier >= 0) {
        verdict = LOG_VERDICT_TIER;
    } else {
        verdict = rule.hasLimit ? LOG_VERDICT_WITHIN : LOG_VERDICT_MEASURED;
    }
}

QString CLogRuleMeter::VerdictWord(log_verdict_t verdict)
{
    switch (verdict) {
    case LOG_VERDICT_NO_LEVEL:
        return QStringLiteral("none");
    case LOG_VERDICT_MEASURED:
        return QStringLiteral("measured");
    case LOG_VERDICT_WITHIN:
        return QStringLiteral("within");
    case LOG_VERDICT_TIER:
        return QStringLiteral("tier");
    case LOG_VERDICT_OVER:
        return QStringLiteral("over");
    }
    return QString();
}

std::vector<log_period_t> CLogRuleMeter::TakeClosedPeriods()
{
    std::vector<log_period_t> taken;
    taken.swap(closed);
    return taken;
}

std::vector<log_rolling_t> CLogRuleMeter::TakeRollingLevels()
{
    std::vector<log_rolling_t> taken;
    taken.swap(rollingLevels);
    return taken;
}

log_running_t CLogRuleMeter::Running() const
{
    log_running_t running;
    if (!begun || nextS < block.startS) {
        return running;
    }
    running.valid = true;
    running.nowS = nextS;
    double knownEnergy = 0.0;
    qint64 knownCoveredMs = 0;
    if (rule.rolling) {
        running.startS = nextS - rule.periodS;
        running.endS = nextS;
        running.coveredMs = windowCoveredMs;
        running.hasLevel = windowCoveredMs > 0;
        running.levelDb =
            running.hasLevel
                ? LogLevel(windowEnergy, static_cast<double>(windowCoveredMs)) + offsetDb
                : 0.0;
        running.allowanceS = std::min(rule.periodS, CLogRules::ROLLING_ALLOWANCE_HORIZON_S);
        // The window that ends allowanceS from now keeps the latest part of this one.
        const qint64 keptFrom = nextS + running.allowanceS - rule.periodS;
        for (const slot_t& slot : ring) {
            if (slot.second >= running.startS && slot.second < nextS) {
                running.otherMs += slot.otherMs;
                if (slot.second >= keptFrom) {
                    knownEnergy += slot.energy;
                    knownCoveredMs += slot.coveredMs;
                }
            }
        }
    } else {
        running.startS = block.startS;
        running.endS = block.endS;
        running.coveredMs = block.coveredMs;
        running.otherMs = block.otherMs;
        running.hasLevel = block.coveredMs > 0;
        running.levelDb =
            running.hasLevel
                ? LogLevel(block.energy, static_cast<double>(block.coveredMs)) + offsetDb
                : 0.0;
        running.allowanceS = block.endS - nextS;
        knownEnergy = block.energy;
        knownCoveredMs = block.coveredMs;
    }
    Judge(running.hasLevel, running.levelDb, running.verdict, running.tier);
    if (rule.hasLimit && running.allowanceS > 0) {
        // The rest at level x keeps the whole at the limit L (both at the measuring point):
        // known + rest * 10^(x/10) = (covered + rest) * 10^(L/10).
        const double restMs = static_cast<double>(running.allowanceS * MS_PER_SECOND);
        // Energies are without the offset, so it is taken off the limit here and added again to
        // the result. Example without offset: limit 90 dB, 600 s covered at twice the energy of 90
        // dB, 1200 s to come. Allowed are 1800 parts, 1200 are used, and 600 over 1200 s is half
        // the energy, about 87 dB.
        const double allowed =
            LogEnergy(rule.limitDb - offsetDb, static_cast<double>(knownCoveredMs) + restMs);
        const double left = allowed - knownEnergy;
        // With nothing left there is no level to give, as the logarithm needs a positive energy.
        running.exhausted = left <= 0.0;
        if (!running.exhausted) {
            running.hasAllowance = true;
            running.allowanceDb = LogLevel(left, restMs) + offsetDb;
        }
    }
    return running;
}
