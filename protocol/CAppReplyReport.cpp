// SPDX-License-Identifier: GPL-3.0-or-later
#include "protocol/CAppReplyReport.h"

#include "protocol/AppProtocol.h"

#include <cstring>

CAppReplyReport& CAppReplyReport::operator=(const CAppReplyReport& source)
{
    if (this != &source) {
        AssignFrom(source);
    }
    return *this;
}

void CAppReplyReport::AssignFrom(const CUsbHidReport& report)
{
    // Allocate keeps the block when the size is unchanged (the usual case: one device, one
    // input length), so an exact copy costs no allocation then.
    Allocate(report.GetBufferSize());
    CopyFrom(report);
}

quint8 CAppReplyReport::GetAppByte(int appOffset) const
{
    if (appOffset < 0 || appOffset >= GetPayloadLength()) {
        return 0;
    }
    return GetPayload()[appOffset];
}

void CAppReplyReport::SetAppByte(int appOffset, quint8 value)
{
    if (appOffset < 0 || appOffset >= GetPayloadLength()) {
        return;
    }
    GetPayload()[appOffset] = value;
}

quint8 CAppReplyReport::GetCommand() const
{
    return GetAppByte(APP_COMMAND_OFFSET);
}

quint8 CAppReplyReport::GetStatus() const
{
    return GetAppByte(APP_STATUS_OFFSET);
}

quint8 CAppReplyReport::GetDataLength() const
{
    return GetAppByte(APP_LENGTH_OFFSET);
}

int CAppReplyReport::GetMaxDataLength() const
{
    return GetPayloadLength() - APP_HEADER_SIZE;
}

bool CAppReplyReport::DataLengthFits() const
{
    // Both sides compare as signed int, so the negative room of a report shorter than its header
    // gives false even for a claimed length of 0.
    return GetDataLength() <= GetMaxDataLength();
}

bool CAppReplyReport::DataFits(int offset, int count) const
{
    // Subtracting count, instead of adding it to offset, keeps a huge offset from overflowing.
    // With room for 10 bytes, offset 8 and count 2 pass (8 <= 8), while offset 9 and count 2 fail.
    return offset >= 0 && count >= 0 && offset <= GetMaxDataLength() - count;
}

const quint8* CAppReplyReport::GetData() const
{
    return GetDataAt(0);
}

const quint8* CAppReplyReport::GetDataAt(int offset) const
{
    if (!DataFits(offset, 1)) {
        return nullptr;
    }
    return GetPayload() + APP_HEADER_SIZE + offset;
}

quint8* CAppReplyReport::MutableDataAt(int offset, int count)
{
    if (!DataFits(offset, count)) {
        return nullptr;
    }
    return GetPayload() + APP_HEADER_SIZE + offset;
}

quint8 CAppReplyReport::GetByte(int offset) const
{
    const quint8* data = DataFits(offset, 1) ? GetDataAt(offset) : nullptr;
    return data ? data[0] : 0;
}

quint16 CAppReplyReport::GetWord(int offset) const
{
    if (!DataFits(offset, 2)) {
        return 0;
    }
    const quint8* data = GetDataAt(offset);
    return static_cast<quint16>(data[0] | (data[1] << 8));
}

quint32 CAppReplyReport::GetDWord(int offset) const
{
    if (!DataFits(offset, 4)) {
        return 0;
    }
    const quint8* data = GetDataAt(offset);
    // Each byte is widened before its shift; as a plain int, a top byte of 0x80 or more would be
    // shifted into the sign bit.
    return static_cast<quint32>(data[0]) | (static_cast<quint32>(data[1]) << 8) |
           (static_cast<quint32>(data[2]) << 16) | (static_cast<quint32>(data[3]) << 24);
}

bool CAppReplyReport::GetBytes(int offset, void* destination, int count) const
{
    // A count of 0 succeeds even with a null destination, provided offset is not beyond the data
    // room.
    if (!DataFits(offset, count) || (count > 0 && destination == nullptr)) {
        return false;
    }
    if (count > 0) {
        std::memcpy(destination, GetDataAt(offset), static_cast<size_t>(count));
    }
    return true;
}
