// SPDX-License-Identifier: GPL-3.0-or-later
// Counts the queued slot calls that reach the object it is installed on as an event filter.
#pragma once

#include <QEvent>
#include <QObject>

class CQueuedCallCounter : public QObject
{
public:
    int count = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::MetaCall) {
            ++count;
        }
        return false;
    }
};
