// SPDX-License-Identifier: GPL-3.0-or-later
// Any incoming application report (reply, event or debug report), and the base of a request:
// a typed view over the HID report buffer that addresses command, status, length and data.
#pragma once

#include "usbhid/CUsbHidReport.h"

#include <QMetaType>

class CAppReplyReport : public CUsbHidReport
{
public:
    CAppReplyReport() = default;
    CAppReplyReport(const CAppReplyReport& source) = default;
    ~CAppReplyReport() override = default;

    // Copies are exact: the destination takes the source's size as well as its bytes, so a
    // reused report (a queue slot, a caller's reply) never keeps bytes of a longer report it
    // held before and never claims more data room than the report it now holds.
    CAppReplyReport& operator=(const CAppReplyReport& source);
    void AssignFrom(const CUsbHidReport& report);

    // Header readers; 0 when the report is too short to hold the byte.
    quint8 GetCommand() const;
    quint8 GetStatus() const;
    quint8 GetDataLength() const;

    // Room for data: payload length minus the header; negative for a report too short for
    // the header.
    int GetMaxDataLength() const;
    // True when the data length byte claims no more than the report holds.
    bool DataLengthFits() const;

    // Address of data byte 0 / data byte offset; null when that byte lies outside the report.
    const quint8* GetData() const;
    const quint8* GetDataAt(int offset) const;

    // Data readers, little-endian. A read that would reach past the data room yields 0 (and
    // GetBytes copies nothing and returns false), so device input can never lead a reader
    // outside the buffer.
    quint8 GetByte(int offset) const;
    quint16 GetWord(int offset) const;
    quint32 GetDWord(int offset) const;
    bool GetBytes(int offset, void* destination, int count) const;

    // True when count bytes from offset lie inside the data room.
    bool DataFits(int offset, int count) const;

protected:
    quint8 GetAppByte(int appOffset) const;
    void SetAppByte(int appOffset, quint8 value);
    quint8* MutableDataAt(int offset, int count);
};

Q_DECLARE_METATYPE(CAppReplyReport)
