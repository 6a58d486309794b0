// SPDX-License-Identifier: GPL-3.0-or-later
// lx40ctl log run in process, and its log read back.
#pragma once

#include "log/CLogDatabase.h"
#include "tests/ctl/CtlRig.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

#include <functional>
#include <limits>

// Runs one log command line while `step` is called every few milliseconds inside its event
// loop, until it returns false.
inline int RunLog(CCtlRig& rig, const QStringList& arguments, const std::function<bool()>& step)
{
    QTimer timer;
    bool stepping = true;
    QObject::connect(&timer, &QTimer::timeout, [&] { stepping = stepping && step(); });
    timer.start(5);
    return rig.Run(arguments);
}

struct log_contents_t
{
    std::vector<log_reading_t> readings;
    std::vector<log_second_t> seconds;
    std::vector<log_event_t> events;
};

inline log_contents_t Contents(const QString& path)
{
    log_contents_t contents;
    CLogDatabase log;
    if (log.Open(path, CLogDatabase::READ) == LOG_OPEN_OK) {
        log.ReadReadings(0, std::numeric_limits<qint64>::max(), contents.readings);
        log.ReadSeconds(0, std::numeric_limits<qint64>::max() / 8, contents.seconds);
        log.ReadEvents(0, std::numeric_limits<qint64>::max(), contents.events);
    }
    return contents;
}

inline QStringList Kinds(const std::vector<log_event_t>& events)
{
    QStringList kinds;
    for (const log_event_t& event : events) {
        kinds << event.kind;
    }
    return kinds;
}

inline QJsonObject Detail(const log_event_t& event)
{
    return QJsonDocument::fromJson(event.detail.toUtf8()).object();
}
