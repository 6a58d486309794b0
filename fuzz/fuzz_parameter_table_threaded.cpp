// SPDX-License-Identifier: GPL-3.0-or-later
// The parameter table as the display describes it: descriptors of any length and content read
// through the real handler, pipe and reader thread, then one value read with its fallback for
// short length bytes, then one value written. Checks what a record may hold after each. The
// parsers alone, at full speed: fuzz_parameter_table.
//
// Input: the first byte picks the index of the value read and write, the next two bytes the
// value written; the rest answers the requests (see CFuzzHandlerRig::AnswerFrom).

#include "fuzz/CFuzzHandlerRig.h"
#include "fuzz/CFuzzInput.h"
#include "fuzz/FuzzAnswer.h"
#include "fuzz/FuzzCheck.h"

#include "protocol/CParameterList.h"

namespace {

// fresh: straight after the table read, before any value was read or written into a record.
void CheckRecords(const CParameterList& list, bool fresh)
{
    FUZZ_CHECK(list.Count() <= PARAM_MAX_COUNT);
    for (int i = 0; i < list.Count(); ++i) {
        const CParameter* parameter = list.At(i);
        FUZZ_CHECK(parameter != nullptr);
        if (!parameter->valid) {
            FUZZ_CHECK(parameter->type == CParameter::PRESET_TYPE);
            FUZZ_CHECK(parameter->name.isEmpty());
            FUZZ_CHECK(!fresh || parameter->value == CParameter::PRESET_VALUE);
        }
        // A name comes from the descriptor's data, after the fixed ten bytes.
        FUZZ_CHECK(parameter->name.size() <= 255 - PARAM_DESC_NAME_OFFSET);
    }
    FUZZ_CHECK(list.At(list.Count()) == nullptr && list.At(-1) == nullptr);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    CFuzzHandlerRig& rig = CFuzzHandlerRig::Instance();
    CFuzzInput input(data, size);
    const int index = input.Byte();
    const quint16 written = input.Word();
    rig.AnswerFrom(&input);

    CParameterList list;
    const bool complete = rig.handler.ReadParameterList(list);
    CheckRecords(list, true);
    if (complete) {
        FUZZ_CHECK(list.AllValid());
    }

    quint16 value = 0xBEEF;
    const std::uint64_t before = rig.RequestCount();
    const bool read = rig.handler.ReadParameter(list, index, value);
    if (!read) {
        FUZZ_CHECK(value == CParameter::PRESET_VALUE);
    } else {
        // Read from data bytes 0 and 1 of the reply, whatever its length byte said.
        FUZZ_CHECK(list.Contains(index));
        const std::vector<BYTE>& reply = rig.LastReply();
        FUZZ_CHECK(value == (reply[APP_REPORT_DATA_BYTE] | (reply[APP_REPORT_DATA_BYTE + 1] << 8)));
        FUZZ_CHECK(list.At(index)->value == value);
    }
    FUZZ_CHECK(rig.RequestCount() - before <= 1);

    const std::uint64_t beforeWrite = rig.RequestCount();
    rig.handler.WriteParameter(list, index, written);
    if (!list.Contains(index) || !list.At(index)->IsWritable()) {
        FUZZ_CHECK(rig.RequestCount() == beforeWrite); // refused before anything is sent
    } else if (rig.RequestCount() > beforeWrite) {
        const std::vector<BYTE>& request = rig.LastRequest();
        const bool word = list.At(index)->IsWordType();
        FUZZ_CHECK(request[APP_REPORT_LENGTH_BYTE] == (word ? 2 : 1));
        FUZZ_CHECK(request[APP_REPORT_DATA_BYTE] == (written & 0xFF));
        FUZZ_CHECK(request[APP_REPORT_DATA_BYTE + 1] == (word ? written >> 8 : 0));
    }
    CheckRecords(list, false);
    rig.AnswerFrom(nullptr);
    return 0;
}
