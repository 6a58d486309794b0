// SPDX-License-Identifier: GPL-3.0-or-later
#include "protocol/CAppSendReport.h"

#include "protocol/AppProtocol.h"

#include <cstring>

void CAppSendReport::SetCommand(quint8 code)
{
    SetAppByte(APP_COMMAND_OFFSET, code);
}

void CAppSendReport::SetArgument(quint8 value)
{
    SetAppByte(APP_ARGUMENT_OFFSET, value);
}

void CAppSendReport::SetDataLength(quint8 count)
{
    SetAppByte(APP_LENGTH_OFFSET, count);
}

int CAppSendReport::PutByte(int offset, quint8 value)
{
    if (quint8* data = MutableDataAt(offset, 1)) {
        data[0] = value;
    }
    return offset + 1;
}

int CAppSendReport::PutWord(int offset, quint16 value)
{
    // The word is stored whole or not at all: with one byte of room left, neither half is written.
    if (quint8* data = MutableDataAt(offset, 2)) {
        data[0] = static_cast<quint8>(value & 0xFF);
        data[1] = static_cast<quint8>(value >> 8);
    }
    return offset + 2;
}

int CAppSendReport::PutDWord(int offset, quint32 value)
{
    if (quint8* data = MutableDataAt(offset, 4)) {
        for (int i = 0; i < 4; ++i) {
            // For 0x12345678, i = 0 stores 0x78 and i = 3 stores 0x12.
            data[i] = static_cast<quint8>((value >> (8 * i)) & 0xFF);
        }
    }
    return offset + 4;
}

int CAppSendReport::PutBytes(int offset, const void* source, int count)
{
    // A null source stores nothing yet still advances by count; a negative count advances by 0, so
    // the offset never moves backwards.
    if (count > 0 && source != nullptr) {
        if (quint8* data = MutableDataAt(offset, count)) {
            std::memcpy(data, source, static_cast<size_t>(count));
        }
    }
    return offset + (count > 0 ? count : 0);
}
