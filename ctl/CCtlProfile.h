// SPDX-License-Identifier: GPL-3.0-or-later
// A display's settings as a JSON file: which display they were taken from (identity record,
// serial, firmware), when, and every parameter by name with its value as the display stores it.
//
//   {"format": "lx40ctl-profile", "version": 1, "taken": "2024-05-01T10:00:00.000+02:00",
//    "display": {"serial": "0017-04-00042", "firmware": "2.3", "hardware": "1.2",
//                "identity": "00170c00...", "path": "/dev/hidraw0"},
//    "parameters": [{"index": 0, "name": "USA__DUMMY", "type": 1, "value": 0}, ...]}
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <vector>

class CAppDisplaySession;

struct ctl_profile_entry_t
{
    int index = -1; // where it was in the table it was taken from; -1 when not given
    QString name;
    int type = -1; // -1 when not given
    qint64 value = 0;
};

struct ctl_profile_t
{
    QString taken;
    QString serial;
    QString firmware;
    std::vector<ctl_profile_entry_t> entries;
};

class CCtlProfile
{
public:
    static constexpr int FORMAT_VERSION = 1;

    // The profile of a session whose identity and table have been read.
    static QByteArray Build(const CAppDisplaySession& session, const QDateTime& taken);
    // False with a message when the bytes are not a profile this program can apply.
    static bool Parse(const QByteArray& bytes, ctl_profile_t& profile, QString& error);
};
