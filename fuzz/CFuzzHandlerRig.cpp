// SPDX-License-Identifier: GPL-3.0-or-later
#include "fuzz/CFuzzHandlerRig.h"

#include "fuzz/FuzzAnswer.h"
#include "fuzz/FuzzCheck.h"

#include <QCoreApplication>

namespace {
constexpr std::size_t COMMAND_BYTE = APP_REPORT_COMMAND_BYTE;

// The pipe's reader thread is a QThread; give it the application object it expects.
QCoreApplication& Application()
{
    // QCoreApplication keeps references to argc and argv, so these are static and outlive the
    // call.
    static int argc = 1;
    static char name[] = "fuzz";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* application = new QCoreApplication(argc, argv);
    return *application;
}
} // namespace

CFuzzHandlerRig& CFuzzHandlerRig::Instance()
{
    // The deleted destructor rules out a static object, so the rig lives on the heap and is never
    // freed.
    static CFuzzHandlerRig* rig = new CFuzzHandlerRig();
    return *rig;
}

CFuzzHandlerRig::CFuzzHandlerRig()
{
    Application();
    const virtual_interface_config_t config = DisplayInterfaceConfig("virtual/fuzz/0");
    const DEVINST usbDevice = host->AddNode(host->Root());
    device = host->Attach(host->AddNode(usbDevice), config);
    FUZZ_CHECK(device != nullptr);
    // Set before the pipe opens, so even the first request finds an answer.
    device->SetOutputHandler([this](const std::vector<BYTE>& request) { Answer(request); });

    SP_DEVINFO_DATA devInfo{};
    devInfo.cbSize = sizeof(devInfo);
    devInfo.DevInst = device->Node();
    FUZZ_CHECK(pipe.Open(config.path.c_str(), devInfo) == USBHID_OK);
    handler.SetPipe(&pipe);
    FUZZ_CHECK(handler.StartPipe());
}

void CFuzzHandlerRig::AnswerFrom(CFuzzInput* source)
{
    input = source;
}

void CFuzzHandlerRig::Answer(const std::vector<BYTE>& request)
{
    ++requests;
    lastRequest = request;
    // A request too short to hold a command byte is answered as command 0.
    const std::uint8_t command = request.size() > COMMAND_BYTE ? request[COMMAND_BYTE] : 0;
    CFuzzInput none(nullptr, 0);
    std::vector<BYTE> reply(DISPLAY_INPUT_REPORT_LENGTH);
    FuzzAnswer(input ? *input : none, command, reply.data(), reply.size());
    device->PushInput(reply);
    // Tests the reply's command, not the request's, since the input may replace it: control byte
    // 1, then CMD_DEBUG, turns any answer into a debug report.
    if (reply[COMMAND_BYTE] == CMD_ASYNC_EVENTS || reply[COMMAND_BYTE] == CMD_DEBUG) {
        FuzzAnswer(none, command, reply.data(), reply.size());
        device->PushInput(reply);
    }
    // After an event or debug report this holds the echo, not the fuzzed answer.
    lastReply = reply;
}
