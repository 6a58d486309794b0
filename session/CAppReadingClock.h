// SPDX-License-Identifier: GPL-3.0-or-later
// The time base of the display's readings. A reading is stamped with the steady clock the
// moment it arrives (milliseconds, monotonic: a change of the wall clock never moves a stamp),
// and its wall-clock time is its stamp counted from an anchor, where the wall clock and the
// steady clock were read together.
#pragma once

#include <QDateTime>
#include <QtGlobal>

class CAppReadingClock
{
public:
    // The steady clock now, in milliseconds; any thread.
    static qint64 NowMs();

    // Anchored now.
    CAppReadingClock();

    qint64 AnchorMs() const { return anchorMs; }
    // The wall-clock time (UTC) of a stamp.
    QDateTime WallTime(qint64 stampMs) const;

private:
    qint64 anchorMs;
    QDateTime anchorWall;
};
