// SPDX-License-Identifier: GPL-3.0-or-later
#include "protocol/CParameter.h"

#include "protocol/CAppReplyReport.h"

CParameter::CParameter(const CAppReplyReport& reply)
{
    const int length = reply.GetDataLength();
    // Too short to be a descriptor, or claiming more than its report holds: keep the preset.
    if (length < PARAM_DESC_MIN_LENGTH || length > reply.GetMaxDataLength()) {
        return;
    }
    valid = true;
    value = reply.GetWord(PARAM_DESC_VALUE_OFFSET);
    type = reply.GetByte(PARAM_DESC_TYPE_OFFSET);
    reply.GetBytes(PARAM_DESC_EXTRA_OFFSET, extra.data(), PARAM_DESC_EXTRA_SIZE);
    if (length > PARAM_DESC_NAME_OFFSET) {
        const char* text = reinterpret_cast<const char*>(reply.GetDataAt(PARAM_DESC_NAME_OFFSET));
        int nameLength = length - PARAM_DESC_NAME_OFFSET;
        // A name that fills the descriptor to its last byte has no terminating zero; otherwise
        // it ends at its first zero byte.
        if (reply.GetByte(length - 1) == 0) {
            nameLength = static_cast<int>(qstrnlen(text, static_cast<uint>(nameLength)));
        }
        name = QString::fromLatin1(text, nameLength);
    }
}

bool CParameter::IsWordType() const
{
    return type >= PARAM_TYPE_WORD_LOW && type <= PARAM_TYPE_READONLY_HIGH;
}

bool CParameter::IsWritable() const
{
    return type != PARAM_TYPE_READONLY_LOW && type != PARAM_TYPE_READONLY_HIGH;
}

quint16 CParameter::Narrow(quint16 value) const
{
    return IsWordType() ? value : static_cast<quint16>(value & 0x00FF);
}
