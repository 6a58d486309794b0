// SPDX-License-Identifier: GPL-3.0-or-later
// The log keeps UTC, but readings are stamped on the steady clock, which no setting of the wall
// clock moves (CAppReadingClock). An anchor is a moment at which both clocks were read together;
// a stamp's UTC time is its distance from the anchor. Check, called now and then with both
// clocks read together, notices when the wall clock was set (it is more than
// CLOCK_STEP_LIMIT_MS from where the anchor puts it) and anchors anew from that moment on, so
// that between two checks no time can jump, and after one the time is right again. A stamp
// made before the moment keeps the anchor it was made under.
#pragma once

#include <QtGlobal>

class CLogTimeBase
{
public:
    // Within this, the two clocks are taken to agree: they drift apart by far less, and a wall
    // clock that is set moves by more.
    static constexpr qint64 CLOCK_STEP_LIMIT_MS = 1000;

    CLogTimeBase(qint64 steadyMs, qint64 utcMs);

    // Both clocks read together now. True when the wall clock was set since the last check,
    // with how far it moved; a new anchor counts from steadyMs on.
    bool Check(qint64 steadyMs, qint64 utcMs, qint64& stepMs);

    qint64 ToUtc(qint64 stampMs) const;
    // Anchors are numbered from 0; the number of the one a stamp counts from. Only the newest
    // anchor and the one before it are kept: a stamp older than the newest one's start is taken
    // under the one before it.
    int AnchorOf(qint64 stampMs) const;
    int Anchor() const { return number; }
    // The moment the newest anchor began, as the anchor before it counted it.
    qint64 PreviousEndUtc() const;

private:
    struct anchor_t
    {
        qint64 fromMs;   // the first stamp it counts
        qint64 steadyMs; // both clocks, read together
        qint64 utcMs;
    };

    anchor_t current;
    anchor_t previous;
    int number = 0;
};
