// SPDX-License-Identifier: GPL-3.0-or-later
// One entry of the display's parameter table, built from one CMD_PARAMETER_INFO reply.
#pragma once

#include <QString>
#include <QtGlobal>

#include <array>

class CAppReplyReport;

// Layout of a parameter descriptor (the data of a CMD_PARAMETER_INFO reply).
constexpr int PARAM_DESC_VALUE_OFFSET = 0; // current value, 16-bit little-endian
constexpr int PARAM_DESC_TYPE_OFFSET = 2;  // type code
constexpr int PARAM_DESC_EXTRA_OFFSET = 3; // seven bytes kept as received
constexpr int PARAM_DESC_EXTRA_SIZE = 7;
constexpr int PARAM_DESC_NAME_OFFSET = 10; // name, Latin-1, optionally zero-terminated
constexpr int PARAM_DESC_MIN_LENGTH = PARAM_DESC_NAME_OFFSET;

// Type codes that decide how a value is written.
constexpr quint8 PARAM_TYPE_WORD_LOW = 3; // 3 and 4: 16-bit values
constexpr quint8 PARAM_TYPE_WORD_HIGH = 4;
constexpr quint8 PARAM_TYPE_READONLY_LOW = 5; // 5 and 6: 16 bits, not writable by WriteParameter
constexpr quint8 PARAM_TYPE_READONLY_HIGH = 6;

class CParameter
{
public:
    // What a record holds when its descriptor could not be parsed.
    static constexpr quint16 PRESET_VALUE = 2;
    static constexpr quint8 PRESET_TYPE = 8;

    CParameter() = default;
    explicit CParameter(const CAppReplyReport& reply);
    virtual ~CParameter() = default;

    // 16 bits travel for types 3 to 6, one byte for every other type.
    bool IsWordType() const;
    // WriteParameter refuses types 5 and 6.
    bool IsWritable() const;
    // What travels of a value by the type: all 16 bits for types 3 to 6, else the low byte.
    quint16 Narrow(quint16 value) const;

    quint16 value = PRESET_VALUE;
    quint8 type = PRESET_TYPE;
    std::array<quint8, PARAM_DESC_EXTRA_SIZE> extra{};
    QString name;
    bool valid = false;
};
