// SPDX-License-Identifier: GPL-3.0-or-later
#include "protocol/CParameterList.h"

#include "protocol/CAppSendReport.h"

// Keeps parameter records by index, fills set requests from them and takes values out of get
// replies. A record must be in the list before a value can be sent or decoded for its index,
// because its type sets the width sent. EncodeSetTyped and DecodeGetReply end in EncodeSet and
// DecodeGet, which also update the cached value.
const CParameter* CParameterList::At(int index) const
{
    // Points into the vector, so a later Clear, Append or growing Put can leave it dangling.
    return Contains(index) ? &parameters[static_cast<size_t>(index)] : nullptr;
}

void CParameterList::Put(int index, const CParameter& parameter)
{
    if (index < 0 || index >= PARAM_MAX_COUNT) {
        return;
    }
    // Put at 5 on an empty list makes six records; 0 to 4 stay invalid, so AllValid gives false
    // until they are filled.
    if (index >= Count()) {
        parameters.resize(static_cast<size_t>(index) + 1);
    }
    parameters[static_cast<size_t>(index)] = parameter;
}

bool CParameterList::AllValid() const
{
    for (const CParameter& parameter : parameters) {
        if (!parameter.valid) {
            return false;
        }
    }
    return true;
}

bool CParameterList::EncodeSet(CAppSendReport& request, int index, quint16 value)
{
    if (!Contains(index)) {
        return false;
    }
    // Both value bytes are written whatever the type, so the request must hold them.
    if (!request.DataFits(PARAM_VALUE_OFFSET, PARAM_VALUE_WORD_LENGTH)) {
        return false;
    }
    CParameter& parameter = parameters[static_cast<size_t>(index)];
    // Cached before sending; a refused request leaves it until the next table read.
    parameter.value = value;
    request.SetDataLength(parameter.IsWordType() ? PARAM_VALUE_WORD_LENGTH
                                                 : PARAM_VALUE_BYTE_LENGTH);
    // Both bytes are written; with length 1 the display reads only the low one.
    request.PutWord(PARAM_VALUE_OFFSET, value);
    request.SetArgument(static_cast<quint8>(index));
    return true;
}

bool CParameterList::EncodeSetTyped(CAppSendReport& request, int index, quint16 value)
{
    if (!Contains(index)) {
        return false;
    }
    const CParameter& parameter = parameters[static_cast<size_t>(index)];
    if (!parameter.IsWritable()) {
        return false;
    }
    // For type 8, 0x0123 becomes 0x0023, so the cache matches the single byte sent.
    return EncodeSet(request, index, parameter.Narrow(value));
}

bool CParameterList::DecodeGet(const CAppReplyReport& reply, int index, quint16& value)
{
    // A display may really hold 2, so only the return value tells failure.
    value = CParameter::PRESET_VALUE;
    if (!Contains(index)) {
        return false;
    }
    const int length = reply.GetDataLength();
    if (length < PARAM_VALUE_WORD_LENGTH || length > reply.GetMaxDataLength()) {
        return false;
    }
    value = reply.GetWord(PARAM_VALUE_OFFSET);
    parameters[static_cast<size_t>(index)].value = value;
    return true;
}

bool CParameterList::DecodeGetReply(const CAppReplyReport& reply, int index, quint16& value)
{
    if (DecodeGet(reply, index, value)) {
        return true;
    }
    // The retry edits a copy, as reply is const; an index outside the list fails again.
    CAppSendReport fallback;
    fallback.AssignFrom(reply);
    fallback.SetDataLength(PARAM_VALUE_WORD_LENGTH);
    return DecodeGet(fallback, index, value);
}
