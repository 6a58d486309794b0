// SPDX-License-Identifier: GPL-3.0-or-later
#include "protocol/CSystemInfo.h"

#include "protocol/CAppReplyReport.h"

#include <cstring>

namespace {
// Where the three serial fields sit in serial[] and how wide each is written.
constexpr int SERIAL_FIRST_INDEX = 3;
constexpr int SERIAL_SECOND_INDEX = 2;
constexpr int SERIAL_THIRD_INDEX = 0;
constexpr int SERIAL_FIRST_WIDTH = 4;
constexpr int SERIAL_SECOND_WIDTH = 2;
constexpr int SERIAL_THIRD_WIDTH = 5;
// The first field is stored with this offset added.
constexpr quint8 SERIAL_FIRST_BIAS = 44;
const char* const DEFAULT_SERIAL_TEXT = "0000-00-00000";
const char* const FEATURES_TEXT = "standard";
} // namespace

CSystemInfo::CSystemInfo()
{
    // Meaningless until the first successful read, but never uninitialised memory.
    std::memset(&record, 0, sizeof(record));
}

void CSystemInfo::SetRecord(const quint8* bytes)
{
    std::memcpy(&record, bytes, sizeof(record));
}

bool CSystemInfo::TakeReply(const CAppReplyReport& reply)
{
    if (reply.GetDataLength() != RECORD_SIZE) {
        return false;
    }
    // The length byte may claim 16 in a report too short to hold them: take nothing then.
    quint8 bytes[RECORD_SIZE];
    if (!reply.GetBytes(0, bytes, RECORD_SIZE)) {
        return false;
    }
    SetRecord(bytes);
    return true;
}

QString CSystemInfo::VersionText(quint8 version)
{
    return QStringLiteral("%1.%2").arg(version / 10).arg(version % 10);
}

bool CSystemInfo::IsValid() const
{
    return record.siv == CURRENT_SIV;
}

quint8 CSystemInfo::GetSwVersion() const
{
    return IsValid() ? record.swVersion : 0;
}

quint8 CSystemInfo::GetHwVersion() const
{
    return IsValid() ? record.hwVersion : 0;
}

QStringList CSystemInfo::SerialFields() const
{
    const quint8 first = static_cast<quint8>(record.serial[SERIAL_FIRST_INDEX] - SERIAL_FIRST_BIAS);
    const QChar fill('0');
    return {QString::number(first).rightJustified(SERIAL_FIRST_WIDTH, fill),
            QString::number(record.serial[SERIAL_SECOND_INDEX])
                .rightJustified(SERIAL_SECOND_WIDTH, fill),
            QString::number(record.serial[SERIAL_THIRD_INDEX])
                .rightJustified(SERIAL_THIRD_WIDTH, fill)};
}

QString CSystemInfo::GetSerialText() const
{
    if (!IsValid()) {
        return QString::fromLatin1(DEFAULT_SERIAL_TEXT);
    }
    return SerialFields().join(QLatin1Char('-'));
}

QString CSystemInfo::GetSummaryText() const
{
    const QStringList serial = SerialFields();
    return QStringLiteral("siv:\t%1\t\tsw:\t%2\nhw:\t%3\t\tfeat.:\t%4\nserial:\t%5-%6-%7")
        .arg(QString::number(record.siv), VersionText(record.swVersion),
             VersionText(record.hwVersion), QString::fromLatin1(FEATURES_TEXT), serial.at(0),
             serial.at(1), serial.at(2));
}
