// SPDX-License-Identifier: GPL-3.0-or-later
// The display's identity record: firmware and hardware versions, a feature byte and the
// production serial number, as its 16 bytes arrive in the CMD_SYSTEM_INFO reply.
#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

class CAppReplyReport;

// The record exactly as the display sends it; every field is one byte, so there is no padding.
struct system_info_t
{
    quint8 siv;       // format version; 0 = this layout
    quint8 swVersion; // tens = major, units = minor
    quint8 hwVersion; // same encoding
    quint8 features;  // not interpreted
    quint8 serial[4]; // [0] third field, [2] second field, [3] first field
    quint8 reserved[8];
};

static_assert(sizeof(system_info_t) == 16, "the identity record is 16 bytes on the wire");

class CSystemInfo
{
public:
    static constexpr int RECORD_SIZE = static_cast<int>(sizeof(system_info_t));
    static constexpr quint8 CURRENT_SIV = 0;

    CSystemInfo();
    virtual ~CSystemInfo() = default;

    // Takes the 16 record bytes (the caller has checked that there are exactly that many).
    void SetRecord(const quint8* bytes);
    // Takes the record from a CMD_SYSTEM_INFO reply whose data length is exactly 16 and whose
    // report holds them; any other reply leaves the record as it was and gives false. The
    // caller has checked the command echo and the status.
    bool TakeReply(const CAppReplyReport& reply);
    const system_info_t& GetRecord() const { return record; }

    // A version byte as people read it: tens = major, units = minor ("2.3" for 23).
    static QString VersionText(quint8 version);

    bool IsValid() const;
    quint8 GetSwVersion() const;
    quint8 GetHwVersion() const;
    QString GetSerialText() const;
    QString GetSummaryText() const;

private:
    // The three serial fields, zero-filled to their widths.
    QStringList SerialFields() const;

    system_info_t record;
};
