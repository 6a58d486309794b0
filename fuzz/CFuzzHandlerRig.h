// SPDX-License-Identifier: GPL-3.0-or-later
// The protocol handler on a real pipe, opened on the virtual host, talking to a device whose
// every answer comes from the fuzzer's input. One rig serves all runs of a target: the pipe,
// its reader thread and the queue are the ones the tool uses. Real threads make a run cost a
// few milliseconds; the parsers alone are fuzzed at full speed by the targets without it.
#pragma once

#include "fuzz/CFuzzInput.h"

#include "protocol/CAppDataHandler.h"
#include "tests/common/CScopedVirtualHost.h"
#include "tests/common/DisplayInterfaceConfig.h"
#include "usbhid/CUsbHidPipe.h"

#include <memory>
#include <vector>

class CFuzzHandlerRig
{
public:
    // The one rig of the process, built on first use.
    static CFuzzHandlerRig& Instance();

    // The requests that follow are answered from input (null: empty echoes); it must outlive them.
    // Each answer is read as FuzzAnswer reads it. Answers whose command makes them an event or
    // debug report are followed by an empty echo, so that no request waits out its time-out.
    void AnswerFrom(CFuzzInput* input);

    // The last answer sent as a reply, and the number of requests written so far.
    const std::vector<BYTE>& LastReply() const { return lastReply; }
    std::uint64_t RequestCount() const { return requests; }
    const std::vector<BYTE>& LastRequest() const { return lastRequest; }

    CAppDataHandler handler;

private:
    CFuzzHandlerRig();
    ~CFuzzHandlerRig() = delete; // lives until the process ends, as the fuzzer does

    void Answer(const std::vector<BYTE>& request);

    CScopedVirtualHost host;
    std::shared_ptr<CVirtualHidInterface> device;
    CUsbHidPipe pipe;
    // Used only on the thread that writes the requests, which is the fuzzer's own.
    CFuzzInput* input = nullptr;
    std::vector<BYTE> lastReply;
    std::vector<BYTE> lastRequest;
    std::uint64_t requests = 0;
};
