// SPDX-License-Identifier: GPL-3.0-or-later
// The parameter table's parsers at full speed: descriptors of any length and content, in input
// reports of any length, handed straight to the parsers as ReadParameterList hands them (no
// pipe, no thread), then one value read with the fallback ReadParameter applies, then one
// value encoded into a request of any length. Checks what a record may hold after each. The
// same requests through the real handler and pipe: fuzz_parameter_table_threaded.
//
// Input: a 16-bit input report length (1 to 512), an output report length (1 to 256), the
// index of the value read and written, the 16-bit value written; then the answers to the
// descriptor requests and to the value request (see FuzzAnswer).

#include "fuzz/CFuzzInput.h"
#include "fuzz/FuzzAnswer.h"
#include "fuzz/FuzzCheck.h"

#include "protocol/AppProtocol.h"
#include "protocol/CAppSendReport.h"
#include "protocol/CParameterList.h"

#include <cstring>

namespace {
constexpr int MAX_REPORT_LENGTH = 512;

bool Accepted(const CAppReplyReport& reply, std::uint8_t command)
{
    return reply.GetCommand() == command && reply.GetStatus() == APP_STATUS_OK;
}

// One record against the descriptor it was built from.
void CheckRecord(const CParameter& parameter, const CAppReplyReport& reply)
{
    const int length = reply.GetDataLength();
    const bool parsable = length >= PARAM_DESC_MIN_LENGTH && length <= reply.GetMaxDataLength();
    FUZZ_CHECK(parameter.valid == parsable);
    if (!parameter.valid) {
        FUZZ_CHECK(parameter.value == CParameter::PRESET_VALUE);
        FUZZ_CHECK(parameter.type == CParameter::PRESET_TYPE);
        FUZZ_CHECK(parameter.name.isEmpty());
        return;
    }
    FUZZ_CHECK(parameter.value == reply.GetWord(PARAM_DESC_VALUE_OFFSET));
    FUZZ_CHECK(parameter.type == reply.GetByte(PARAM_DESC_TYPE_OFFSET));
    FUZZ_CHECK(std::memcmp(parameter.extra.data(), reply.GetDataAt(PARAM_DESC_EXTRA_OFFSET),
                           PARAM_DESC_EXTRA_SIZE) == 0);
    // A name comes from the descriptor's data after the fixed ten bytes, byte for byte.
    FUZZ_CHECK(parameter.name.size() <= length - PARAM_DESC_NAME_OFFSET);
    for (int i = 0; i < parameter.name.size(); ++i) {
        FUZZ_CHECK(parameter.name.at(i).unicode() == reply.GetByte(PARAM_DESC_NAME_OFFSET + i));
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    CFuzzInput input(data, size);
    CAppReplyReport reply;
    reply.Allocate(static_cast<quint16>(1 + input.Word() % MAX_REPORT_LENGTH));
    const quint16 outputLength = static_cast<quint16>(1 + input.Byte());
    const int index = input.Byte();
    const quint16 written = input.Word();

    // The table, as ReadParameterList reads it: one descriptor per position until an empty
    // one, a refused reply, or the last position the argument byte can name.
    CParameterList list;
    for (int position = 0; position < PARAM_MAX_COUNT; ++position) {
        FuzzAnswer(input, CMD_PARAMETER_INFO, reply);
        if (!Accepted(reply, CMD_PARAMETER_INFO) || reply.GetDataLength() == 0) {
            break;
        }
        const CParameter parameter(reply);
        CheckRecord(parameter, reply);
        list.Append(parameter);
    }
    FUZZ_CHECK(list.Count() <= PARAM_MAX_COUNT);
    FUZZ_CHECK(list.At(list.Count()) == nullptr && list.At(-1) == nullptr);

    // One value, as ReadParameter reads it.
    FuzzAnswer(input, CMD_GET_PARAMETER, reply);
    quint16 value = 0xBEEF;
    const bool read =
        Accepted(reply, CMD_GET_PARAMETER) && list.DecodeGetReply(reply, index, value);
    if (read) {
        // From data bytes 0 and 1 of the reply, whatever its length byte said.
        FUZZ_CHECK(list.Contains(index));
        FUZZ_CHECK(reply.DataFits(PARAM_VALUE_OFFSET, PARAM_VALUE_WORD_LENGTH));
        FUZZ_CHECK(value == reply.GetWord(PARAM_VALUE_OFFSET));
        FUZZ_CHECK(list.At(index)->value == value);
    } else if (Accepted(reply, CMD_GET_PARAMETER)) {
        FUZZ_CHECK(value == CParameter::PRESET_VALUE);
    }

    // One value written, as WriteParameter encodes it.
    CAppSendReport request;
    request.Allocate(outputLength);
    request.SetCommand(CMD_SET_PARAMETER);
    const bool encoded = list.EncodeSetTyped(request, index, written);
    const CParameter* parameter = list.At(index);
    if (!parameter || !parameter->IsWritable() ||
        !request.DataFits(PARAM_VALUE_OFFSET, PARAM_VALUE_WORD_LENGTH)) {
        FUZZ_CHECK(!encoded);
    } else {
        FUZZ_CHECK(encoded);
        const bool word = parameter->IsWordType();
        const quint16 kept = word ? written : static_cast<quint16>(written & 0xFF);
        FUZZ_CHECK(parameter->value == kept);
        FUZZ_CHECK(request.GetCommand() == CMD_SET_PARAMETER);
        FUZZ_CHECK(request.GetStatus() == index); // the argument byte
        FUZZ_CHECK(request.GetDataLength() == (word ? 2 : 1));
        FUZZ_CHECK(request.GetWord(PARAM_VALUE_OFFSET) == kept);
    }
    return 0;
}
