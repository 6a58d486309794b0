// SPDX-License-Identifier: GPL-3.0-or-later
// The identity record: a CMD_SYSTEM_INFO reply of any shape read through the real handler, pipe
// and reader thread, then the texts built from what was kept. A refused reply must leave the
// record as it was; an accepted one must hold exactly its 16 data bytes. The parsers alone, at
// full speed: fuzz_system_info.
//
// Input: answers to the requests (see CFuzzHandlerRig::AnswerFrom).

#include "fuzz/CFuzzHandlerRig.h"
#include "fuzz/CFuzzInput.h"
#include "fuzz/FuzzAnswer.h"
#include "fuzz/FuzzCheck.h"
#include "fuzz/FuzzIdentityTexts.h"

#include <cstring>

namespace {} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    CFuzzHandlerRig& rig = CFuzzHandlerRig::Instance();
    CFuzzInput input(data, size);
    rig.AnswerFrom(&input);

    for (int attempt = 0; attempt < 4 && !input.Empty(); ++attempt) {
        CSystemInfo& info = rig.handler.systemInfo;
        const system_info_t before = info.GetRecord();
        const bool read = rig.handler.ReadSystemInfo();
        const system_info_t after = info.GetRecord();
        if (read) {
            FUZZ_CHECK(std::memcmp(&after, rig.LastReply().data() + APP_REPORT_DATA_BYTE,
                                   sizeof(after)) == 0);
        } else {
            FUZZ_CHECK(std::memcmp(&after, &before, sizeof(after)) == 0);
        }

        FuzzCheckIdentityTexts(info);
    }
    rig.AnswerFrom(nullptr);
    return 0;
}
