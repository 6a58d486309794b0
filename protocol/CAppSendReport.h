// SPDX-License-Identifier: GPL-3.0-or-later
// One request to the display: command, argument, data length and data, built in place in a
// buffer that was sized to the device's output report length.
#pragma once

#include "protocol/CAppReplyReport.h"

class CAppSendReport : public CAppReplyReport
{
public:
    CAppSendReport() = default;
    CAppSendReport(const CAppSendReport& source) = default;
    CAppSendReport& operator=(const CAppSendReport& source) = default;
    ~CAppSendReport() override = default;

    void SetCommand(quint8 code);
    void SetArgument(quint8 value);
    void SetDataLength(quint8 count);

    // Each writer stores data without touching the length byte and returns the next free
    // offset, so builders chain them and pass the last offset to SetDataLength. A write that
    // does not fit the data room stores nothing (the offset still advances, which lets the
    // builder see with DataFits that its request is too long for this report).
    int PutByte(int offset, quint8 value);
    int PutWord(int offset, quint16 value);
    int PutDWord(int offset, quint32 value);
    int PutBytes(int offset, const void* source, int count);
};
