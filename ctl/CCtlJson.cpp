// SPDX-License-Identifier: GPL-3.0-or-later
#include "ctl/CCtlJson.h"

#include <QJsonArray>
#include <QJsonDocument>

// Builds JSON text by hand from finished pieces: the Add methods turn a value into JSON and hand
// it to AddRaw, which appends one name:value string to the shared list that Object joins in
// braces. They return the object itself, so calls can be chained. Nothing checks for duplicates: a
// name added twice appears twice.
QString CCtlJson::Text(const QString& text)
{
    // The string is wrapped in an array so that QJsonDocument does the quoting and escaping; the
    // brackets are then cut off, so ["a"] becomes "a".
    const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(array.mid(1, array.size() - 2));
}

QString CCtlJson::Number(double value, int decimals)
{
    return QString::number(value, 'f', decimals);
}

QString CCtlJson::Array(const QStringList& items)
{
    return QLatin1Char('[') + items.join(QLatin1Char(',')) + QLatin1Char(']');
}

CCtlJson& CCtlJson::AddRaw(const char* name, const QString& json)
{
    fields << Text(QLatin1String(name)) + QLatin1Char(':') + json;
    return *this;
}

CCtlJson& CCtlJson::Add(const char* name, const QString& text)
{
    return AddRaw(name, Text(text));
}

CCtlJson& CCtlJson::AddText(const char* name, bool has, const QString& text)
{
    return AddRaw(name, has ? Text(text) : QStringLiteral("null"));
}

CCtlJson& CCtlJson::AddInteger(const char* name, qint64 value)
{
    return AddRaw(name, QString::number(value));
}

CCtlJson& CCtlJson::AddBool(const char* name, bool value)
{
    return AddRaw(name, value ? QStringLiteral("true") : QStringLiteral("false"));
}

CCtlJson& CCtlJson::AddNumber(const char* name, bool has, double value, int decimals)
{
    return AddRaw(name, has ? Number(value, decimals) : QStringLiteral("null"));
}

QString CCtlJson::Object() const
{
    return QLatin1Char('{') + fields.join(QLatin1Char(',')) + QLatin1Char('}');
}
