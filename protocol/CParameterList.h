// SPDX-License-Identifier: GPL-3.0-or-later
// The display's parameter table as read from the display: the position in the list is the
// parameter index. Used on the GUI thread only.
#pragma once

#include "protocol/CParameter.h"

#include <vector>

class CAppReplyReport;
class CAppSendReport;

// The indexes the window knows; a display may describe more.
constexpr int PARAM_USA__DUMMY = 0;
constexpr int PARAM_MIC_FILTER = 1;
constexpr int PARAM_MIC_CORRECTION = 2;
constexpr int PARAM_GREEN_RED_THRESHOLD = 3;
constexpr int PARAM_BAR_RESPONSE_TIME = 4;
constexpr int PARAM_AUTO_LIGHT_CORRECTION = 5;
constexpr int PARAM_ILLUM_NUMBERS = 6;
constexpr int PARAM_ILLUM_BAR = 7;
constexpr int PARAM_LIMITER_FUNCTION = 8;
constexpr int PARAM_SANCTION_TIME = 9;
constexpr int PARAM_SANCTION_RESET_TIME = 10;
constexpr int PARAM_SPL_REDUCTION_ON_BAR = 11;

// The argument byte that names an index is 8 bits wide.
constexpr int PARAM_MAX_COUNT = 256;

// Offsets in the data of get/set-parameter reports.
constexpr int PARAM_VALUE_OFFSET = 0;
constexpr int PARAM_VALUE_BYTE_LENGTH = 1;
constexpr int PARAM_VALUE_WORD_LENGTH = 2;

class CParameterList
{
public:
    CParameterList() = default;
    virtual ~CParameterList() = default;

    int Count() const { return static_cast<int>(parameters.size()); }
    bool Contains(int index) const { return index >= 0 && index < Count(); }
    // Null when index is outside the list.
    const CParameter* At(int index) const;
    void Clear() { parameters.clear(); }
    void Append(const CParameter& parameter) { parameters.push_back(parameter); }
    // Places a record at index, for a caller that read that one descriptor alone; positions
    // not read before it hold preset (invalid) records. Ignored for an index the argument byte
    // cannot name.
    void Put(int index, const CParameter& parameter);

    // True when the list is empty or every record is valid.
    bool AllValid() const;

    // Fills a CMD_SET_PARAMETER request (command already set) for index with a raw 16-bit
    // value, caching the value in the record at once. False when index is outside the list or
    // the request has no room for the two value bytes.
    bool EncodeSet(CAppSendReport& request, int index, quint16 value);
    // The same after narrowing the value to the record's type; false for types 5 and 6.
    bool EncodeSetTyped(CAppSendReport& request, int index, quint16 value);
    // Takes the value of a CMD_GET_PARAMETER reply into the record and into value (which is
    // the preset 2 on failure).
    bool DecodeGet(const CAppReplyReport& reply, int index, quint16& value);
    // DecodeGet as ReadParameter applies it: displays that answer with a short (or overlong)
    // length byte still put the value in data bytes 0 and 1, so such a reply is read again as
    // if its length byte said 2. A report too short to hold the two bytes is still refused.
    bool DecodeGetReply(const CAppReplyReport& reply, int index, quint16& value);

private:
    std::vector<CParameter> parameters;
};
