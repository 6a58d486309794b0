/*
 * Answers each request written to a virtual device with one or two reports built from the current
 * fuzz input. The constructor joins device, pipe and handler once; after that a written request
 * reaches Answer through the output handler, and PushInput hands the reply to the device. Reading
 * carries on from one request to the next until AnswerFrom sets another source, which leaves the
 * request count and the last reports as they were.
 */
#include "fuzz/CFuzzHandlerRig.h"

#include "fuzz/FuzzCheck.h"

#include "tests/common/DisplayInterfaceConfig.h"

#include <QCoreApplication>

namespace {
constexpr std::size_t COMMAND_BYTE = 1;
constexpr std::size_t STATUS_BYTE = 2;
constexpr std::size_t LENGTH_BYTE = 3;
constexpr std::size_t DATA_BYTE = 4;
constexpr std::uint8_t STATUS_OK = 1;
constexpr std::uint8_t EVENTS_COMMAND = 0xE0;
constexpr std::uint8_t DEBUG_COMMAND = 0xEF;

// The pipe's reader thread is a QThread; give it the application object it expects.
QCoreApplication& Application()
{
    // QCoreApplication keeps references to these, so they must live as long as it does.
    static int argc = 1;
    static char name[] = "fuzz";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* application = new QCoreApplication(argc, argv);
    return *application;
}
} // namespace

CFuzzHandlerRig& CFuzzHandlerRig::Instance()
{
    static CFuzzHandlerRig* rig = new CFuzzHandlerRig();
    return *rig;
}

CFuzzHandlerRig::CFuzzHandlerRig()
{
    Application();
    virtual_interface_config_t config = DisplayInterfaceConfig("virtual/fuzz/0");
    config.inputReportLength = REPORT_LENGTH;
    config.outputReportLength = REPORT_LENGTH;
    const DEVINST usbDevice = host->AddNode(host->Root());
    device = host->Attach(host->AddNode(usbDevice), config);
    FUZZ_CHECK(device != nullptr);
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

std::vector<BYTE> CFuzzHandlerRig::Echo(const std::vector<BYTE>& request)
{
    std::vector<BYTE> reply(REPORT_LENGTH, 0);
    reply[COMMAND_BYTE] = request.size() > COMMAND_BYTE ? request[COMMAND_BYTE] : 0;
    reply[STATUS_BYTE] = STATUS_OK;
    return reply;
}

void CFuzzHandlerRig::Answer(const std::vector<BYTE>& request)
{
    ++requests;
    lastRequest = request;
    std::vector<BYTE> reply = Echo(request);
    if (input == nullptr || input->Empty()) {
        lastReply = reply;
        device->PushInput(reply);
        return;
    }
    // The order of reads is the input format: bytes 05 E0 10 02 AA BB give command 0xE0, status
    // OK, length byte 16 and data AA BB.
    const std::uint8_t control = input->Byte();
    if (control & 1) {
        reply[COMMAND_BYTE] = input->Byte();
    }
    if (control & 2) {
        reply[STATUS_BYTE] = input->Byte();
    }
    const bool lengthGiven = (control & 4) != 0;
    const std::uint8_t lengthByte = lengthGiven ? input->Byte() : 0;
    const std::vector<std::uint8_t> data = input->Run();
    for (std::size_t i = 0; i < data.size() && DATA_BYTE + i < reply.size(); ++i) {
        reply[DATA_BYTE + i] = data[i];
    }
    // Data is cut to the 61 bytes from byte 4 on, but the length byte is not: a run of 200 still
    // announces 200.
    reply[LENGTH_BYTE] = lengthGiven ? lengthByte : static_cast<BYTE>(data.size());
    device->PushInput(reply);
    // Tests the command after any override; lastReply then holds the echo, not the event or debug
    // report.
    if (reply[COMMAND_BYTE] == EVENTS_COMMAND || reply[COMMAND_BYTE] == DEBUG_COMMAND) {
        reply = Echo(request);
        device->PushInput(reply);
    }
    lastReply = reply;
}
