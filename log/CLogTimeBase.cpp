// SPDX-License-Identifier: GPL-3.0-or-later
#include "log/CLogTimeBase.h"

#include <cstdlib>

// Turns steady-clock stamps into UTC by their distance from an anchor. Check replaces the anchor
// when the wall clock strays from it and keeps the old one for earlier stamps.
CLogTimeBase::CLogTimeBase(qint64 steadyMs, qint64 utcMs)
    : current{steadyMs, steadyMs, utcMs}, previous(current)
{}

bool CLogTimeBase::Check(qint64 steadyMs, qint64 utcMs, qint64& stepMs)
{
    // Measured before the anchors change: anchored at 0 and 5000, readings of 1000 and 9000 give
    // 3000.
    stepMs = utcMs - ToUtc(steadyMs);
    if (std::llabs(stepMs) <= CLOCK_STEP_LIMIT_MS) {
        return false;
    }
    previous = current;
    current = {steadyMs, steadyMs, utcMs};
    ++number;
    return true;
}

qint64 CLogTimeBase::ToUtc(qint64 stampMs) const
{
    const anchor_t& anchor = stampMs >= current.fromMs ? current : previous;
    return anchor.utcMs + (stampMs - anchor.steadyMs);
}

int CLogTimeBase::AnchorOf(qint64 stampMs) const
{
    // Until the first change both anchors are equal, so earlier stamps also get 0, not -1.
    return stampMs >= current.fromMs || number == 0 ? number : number - 1;
}

qint64 CLogTimeBase::PreviousEndUtc() const
{
    return previous.utcMs + (current.fromMs - previous.steadyMs);
}
