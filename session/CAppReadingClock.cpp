// SPDX-License-Identifier: GPL-3.0-or-later
#include "session/CAppReadingClock.h"

#include <chrono>

// Stamps with the steady clock and gives a stamp's UTC time as the anchor's wall time plus the
// stamp's distance from it, negative for earlier stamps.
qint64 CAppReadingClock::NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

CAppReadingClock::CAppReadingClock()
    : anchorMs(NowMs()), anchorWall(QDateTime::currentDateTimeUtc())
{}

QDateTime CAppReadingClock::WallTime(qint64 stampMs) const
{
    return anchorWall.addMSecs(stampMs - anchorMs);
}
