// SPDX-License-Identifier: GPL-3.0-or-later
// JSON as lx40ctl prints it: fields in the order they are added, and a number that may have a
// fraction always written with it (50.0, not 50), which QJsonDocument does not keep.
#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

class CCtlJson
{
public:
    // A JSON string literal.
    static QString Text(const QString& text);
    static QString Number(double value, int decimals);
    static QString Array(const QStringList& items);

    CCtlJson& Add(const char* name, const QString& text);
    CCtlJson& AddInteger(const char* name, qint64 value);
    CCtlJson& AddBool(const char* name, bool value);
    // null when has is false.
    CCtlJson& AddText(const char* name, bool has, const QString& text);
    // null when has is false.
    CCtlJson& AddNumber(const char* name, bool has, double value, int decimals);
    // A value that is JSON already (an object, an array, null).
    CCtlJson& AddRaw(const char* name, const QString& json);
    // {"name":value,...}
    QString Object() const;

private:
    QStringList fields;
};
