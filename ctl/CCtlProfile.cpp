// SPDX-License-Identifier: GPL-3.0-or-later
#include "ctl/CCtlProfile.h"

#include "protocol/CParameter.h"
#include "session/CAppDisplaySession.h"
#include "session/CAppSettingsTable.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include <cmath>

namespace {

// Writes a display's parameters into a JSON profile and reads such a profile back. Build takes the
// identity and the parameter table from a session and writes them under a format name and version.
// Parse checks that name and version first, then turns each parameter into an entry, stopping at
// the first fault with a message that says where it is. It works on the bytes alone: whether the
// entries suit a display is not decided here.
const QString FORMAT_NAME = QStringLiteral("lx40ctl-profile");

// A JSON number that is a whole number a 64-bit integer holds exactly.
bool WholeNumber(const QJsonValue& value, qint64& number)
{
    // A missing key gives an undefined value, which fails here too, so callers need no separate
    // test for presence. A number in quotes, such as "5", is refused as well.
    if (!value.isDouble()) {
        return false;
    }
    const double d = value.toDouble();
    // Doubles hold every integer up to 2^53 exactly; beyond that "whole" means nothing here.
    constexpr double LIMIT = 9007199254740992.0;
    if (std::floor(d) != d || std::fabs(d) > LIMIT) {
        return false;
    }
    number = static_cast<qint64>(d);
    return true;
}

} // namespace

QByteArray CCtlProfile::Build(const CAppDisplaySession& session, const QDateTime& taken)
{
    const CSystemInfo& identity = session.Identity();
    const system_info_t& record = identity.GetRecord();
    QJsonObject display;
    display.insert(QStringLiteral("serial"), identity.GetSerialText());
    display.insert(QStringLiteral("firmware"), CSystemInfo::VersionText(identity.GetSwVersion()));
    display.insert(QStringLiteral("hardware"), CSystemInfo::VersionText(identity.GetHwVersion()));
    // The whole record goes in as raw bytes, two hex digits each. Parse does not read it back, nor
    // the hardware version or the path.
    display.insert(
        QStringLiteral("identity"),
        QString::fromLatin1(
            QByteArray(reinterpret_cast<const char*>(&record), CSystemInfo::RECORD_SIZE).toHex()));
    display.insert(QStringLiteral("path"), session.DevicePath());

    QJsonArray parameters;
    const CParameterList& table = session.Table();
    for (int index = 0; index < table.Count(); ++index) {
        const CParameter& parameter = *table.At(index);
        QJsonObject entry;
        entry.insert(QStringLiteral("index"), index);
        entry.insert(QStringLiteral("name"), parameter.name);
        entry.insert(QStringLiteral("type"), parameter.type);
        entry.insert(QStringLiteral("value"), CAppSettingsTable::StoredValue(index, parameter));
        parameters.append(entry);
    }

    QJsonObject root;
    root.insert(QStringLiteral("format"), FORMAT_NAME);
    root.insert(QStringLiteral("version"), FORMAT_VERSION);
    // Qt's ISO text of a plain local time carries no offset. Converting to a fixed offset first
    // makes it end in one, such as +02:00, so the moment stays clear when read in another time
    // zone.
    root.insert(QStringLiteral("taken"),
                taken.toOffsetFromUtc(taken.offsetFromUtc()).toString(Qt::ISODateWithMs));
    root.insert(QStringLiteral("display"), display);
    root.insert(QStringLiteral("parameters"), parameters);
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

bool CCtlProfile::Parse(const QByteArray& bytes, ctl_profile_t& profile, QString& error)
{
    profile = ctl_profile_t();
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        error = QStringLiteral("not valid JSON: %1 at byte %2")
                    .arg(parseError.errorString())
                    .arg(parseError.offset);
        return false;
    }
    // object() gives an empty object when the document is an array, so this line does no harm
    // ahead of the isObject test.
    const QJsonObject root = document.object();
    if (!document.isObject() || root.value(QStringLiteral("format")).toString() != FORMAT_NAME) {
        error = QStringLiteral("not an lx40ctl profile (no \"format\": \"%1\")").arg(FORMAT_NAME);
        return false;
    }
    qint64 version = 0;
    if (!WholeNumber(root.value(QStringLiteral("version")), version) || version < 1) {
        error = QStringLiteral("the profile's \"version\" is missing or wrong");
        return false;
    }
    // Tested before the contents, so a profile of a later format is reported as such and not as
    // one with faulty parameters.
    if (version > FORMAT_VERSION) {
        error = QStringLiteral("the profile has format version %1; this lx40ctl reads up to %2")
                    .arg(version)
                    .arg(FORMAT_VERSION);
        return false;
    }
    // These fields are optional: if "display" or one of its texts is absent or of another type,
    // the result is an empty string and parsing goes on.
    const QJsonObject display = root.value(QStringLiteral("display")).toObject();
    profile.taken = root.value(QStringLiteral("taken")).toString();
    profile.serial = display.value(QStringLiteral("serial")).toString();
    profile.firmware = display.value(QStringLiteral("firmware")).toString();

    const QJsonValue parameters = root.value(QStringLiteral("parameters"));
    if (!parameters.isArray()) {
        error = QStringLiteral("the profile has no \"parameters\" list");
        return false;
    }
    QSet<QString> names;
    const QJsonArray list = parameters.toArray();
    for (int position = 0; position < list.size(); ++position) {
        const QJsonObject object = list.at(position).toObject();
        // Counted from 1 for the reader, while "index" in the file starts at 0: the first entry
        // that Build writes is parameter 1 with index 0.
        const QString where = QStringLiteral("parameter %1 of the profile").arg(position + 1);
        if (!list.at(position).isObject()) {
            error = where + QStringLiteral(" is not an object");
            return false;
        }
        // Without this test a name such as 5 would turn into an empty text, and the entry would
        // pass as one without a name.
        if (object.contains(QStringLiteral("name")) &&
            !object.value(QStringLiteral("name")).isString()) {
            error = where + QStringLiteral(": \"name\" must be text");
            return false;
        }
        ctl_profile_entry_t entry;
        entry.name = object.value(QStringLiteral("name")).toString();
        const QString label = entry.name.isEmpty() ? where : entry.name;
        if (!WholeNumber(object.value(QStringLiteral("value")), entry.value)) {
            error = label + QStringLiteral(": \"value\" must be a whole number");
            return false;
        }
        qint64 number = 0;
        // An absent index leaves the entry's initial value, and a negative one counts as "not
        // given" in the test further down. That is why a negative index in the file has to be
        // refused here.
        if (object.contains(QStringLiteral("index"))) {
            if (!WholeNumber(object.value(QStringLiteral("index")), number) || number < 0 ||
                number > 255) {
                error = label + QStringLiteral(": \"index\" must be a whole number 0 ... 255");
                return false;
            }
            entry.index = static_cast<int>(number);
        }
        if (object.contains(QStringLiteral("type"))) {
            if (!WholeNumber(object.value(QStringLiteral("type")), number) || number < 0 ||
                number > 255) {
                error = label + QStringLiteral(": \"type\" must be a whole number 0 ... 255");
                return false;
            }
            entry.type = static_cast<int>(number);
        }
        // An entry without a name is found by its index alone.
        if (entry.name.isEmpty() && entry.index < 0) {
            error = where + QStringLiteral(": neither a name nor an index");
            return false;
        }
        if (!entry.name.isEmpty()) {
            // Names are compared exactly, so two that differ only in case count as different.
            if (names.contains(entry.name)) {
                error = QStringLiteral("%1 is named twice in the profile").arg(entry.name);
                return false;
            }
            names.insert(entry.name);
        }
        profile.entries.push_back(entry);
    }
    // An empty "parameters" list also ends here, as a valid profile without entries.
    return true;
}
