// SPDX-License-Identifier: GPL-3.0-or-later
// The identity record's parsers at full speed: CMD_SYSTEM_INFO replies of any shape, in input
// reports of any length, handed straight to the record as ReadSystemInfo hands them (no pipe,
// no thread), then the texts built from what was kept. A refused reply must leave the record
// as it was; an accepted one must hold exactly its 16 data bytes. The same through the real
// handler and pipe: fuzz_system_info_threaded.
//
// Input: a 16-bit input report length (1 to 512), then up to four answers (see FuzzAnswer).

#include "fuzz/CFuzzInput.h"
#include "fuzz/FuzzAnswer.h"
#include "fuzz/FuzzCheck.h"
#include "fuzz/FuzzIdentityTexts.h"

#include "protocol/AppProtocol.h"
#include "protocol/CAppReplyReport.h"
#include "protocol/CSystemInfo.h"

#include <cstring>

namespace {
constexpr int MAX_REPORT_LENGTH = 512;
constexpr int ATTEMPTS = 4;
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    CFuzzInput input(data, size);
    CAppReplyReport reply;
    reply.Allocate(static_cast<quint16>(1 + input.Word() % MAX_REPORT_LENGTH));

    CSystemInfo info;
    for (int attempt = 0; attempt < ATTEMPTS && !input.Empty(); ++attempt) {
        FuzzAnswer(input, CMD_SYSTEM_INFO, reply);
        const system_info_t before = info.GetRecord();
        // The handler's own tests come first: the echo and the status.
        const bool read = reply.GetCommand() == CMD_SYSTEM_INFO &&
                          reply.GetStatus() == APP_STATUS_OK && info.TakeReply(reply);
        const system_info_t after = info.GetRecord();
        if (read) {
            FUZZ_CHECK(reply.GetDataLength() == CSystemInfo::RECORD_SIZE);
            FUZZ_CHECK(reply.DataFits(0, CSystemInfo::RECORD_SIZE));
            FUZZ_CHECK(std::memcmp(&after, reply.GetData(), sizeof(after)) == 0);
        } else {
            FUZZ_CHECK(std::memcmp(&after, &before, sizeof(after)) == 0);
        }

        FuzzCheckIdentityTexts(info);
    }
    return 0;
}
