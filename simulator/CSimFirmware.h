// SPDX-License-Identifier: GPL-3.0-or-later
// A model of the LX-40's firmware: it takes the host's output reports, answers them as the
// display does, and sends event and debug reports on its own clock. It knows nothing of the
// transport: input reports leave through a sink, and a transport (the virtual host, an
// emulated or a real hidraw device) feeds the output reports in.
//
// Thread-safe: output reports, clock steps, switches and queries may come from any thread.
// Input reports leave one at a time, in order, on the thread whose call produced them (the
// writer's thread for replies, the clock's thread for events). The sink may call back into
// the firmware from the same thread.
#pragma once

#include "simulator/CSimRoomLevel.h"
#include "simulator/SimDisplayConfig.h"

#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

class CSimRequest;

class CSimFirmware
{
public:
    using Report = std::vector<std::uint8_t>;
    // Receives every input report (byte 0 = report ID).
    using ReportSink = std::function<void(const Report& report)>;
    // Called, without any lock of the firmware held, when a request meets the
    // unplugOnRequest switch; the transport unplugs the device there.
    using UnplugHook = std::function<void()>;

    // Step of the internal clock thread.
    static constexpr std::uint32_t CLOCK_STEP_MS = 20;

    explicit CSimFirmware(const sim_display_config_t& config = sim_display_config_t());
    ~CSimFirmware();
    CSimFirmware(const CSimFirmware&) = delete;
    CSimFirmware& operator=(const CSimFirmware&) = delete;

    // The configuration with the current table, identity and switches.
    sim_display_config_t Config() const;
    std::uint16_t InputReportLength() const { return inputReportLength; }
    std::uint16_t OutputReportLength() const { return outputReportLength; }

    void SetInputSink(ReportSink sink);
    void SetUnplugHook(UnplugHook hook);

    // One output report from the host (byte 0 = report ID). Any size is accepted; what is not
    // a request is logged and ignored.
    void HandleOutputReport(const std::uint8_t* report, std::size_t size);
    void HandleOutputReport(const Report& report);

    // The event clock. Tick moves it on by elapsedMs and sends everything that fell due, in
    // time order (heartbeats, levels, readings, debug reports, delayed replies). Start runs
    // Tick on an internal thread in real time until Stop; tests drive Tick themselves.
    void Tick(std::uint32_t elapsedMs);
    void Start();
    void Stop();
    bool IsRunning() const;
    std::uint64_t NowMs() const;

    // Sending on demand. Events are packed into as few event reports as the report length
    // allows (nothing is sent when not even one entry fits); the raw form sends the bytes as
    // they are, of any length.
    void SendEvent(std::uint8_t code, std::uint16_t value);
    void SendEvents(const std::vector<sim_event_t>& events);
    void SendReply(std::uint8_t command, std::uint8_t status, const Report& data);
    void SendDebugReport(const Report& data);
    void SendInputReport(const Report& report);

    // The parameter table. SetParameterValue changes a value as the display's own keys would:
    // without range checks and without an event, so any value, also one no control can show,
    // can be put on the display.
    std::size_t ParameterCount() const;
    std::vector<sim_parameter_t> Parameters() const;
    void SetParameters(const std::vector<sim_parameter_t>& parameters);
    bool ParameterValue(std::size_t index, std::uint16_t& value) const;
    bool SetParameterValue(std::size_t index, std::uint16_t value);

    void SetIdentity(const std::array<std::uint8_t, SIM_IDENTITY_BYTES>& identity);

    sim_faults_t Faults() const;
    void SetFaults(const sim_faults_t& faults);

    // What the firmware was asked to do.
    std::uint8_t LampTestState() const;
    unsigned LampTestCount() const;
    // Data of the last accepted plain command with this code (0x30, 0x50 ... 0xB9).
    bool LastCommandData(std::uint8_t command, Report& data) const;

    // Logs, oldest first: every output report received (as received) and every input report
    // sent. RejectedCount counts output reports that were not requests.
    std::vector<Report> ReceivedReports() const;
    std::size_t ReceivedCount() const;
    std::vector<Report> SentReports() const;
    std::size_t SentCount() const;
    std::size_t RejectedCount() const;
    void ClearLogs();

private:
    struct delayed_reply_t
    {
        std::uint64_t dueMs;
        Report report;
    };

    // All private helpers run with stateMutex held and append what they send to out.
    void DispatchLocked(const CSimRequest& request, bool lengthOverrun, std::vector<Report>& out,
                        bool& unplug);
    Report ReplyLocked(const CSimRequest& request, std::vector<Report>& after);
    Report ParameterInfoLocked(std::uint8_t index) const;
    Report SetParameterLocked(const CSimRequest& request, std::vector<Report>& after);
    Report PlainCommandLocked(const CSimRequest& request);
    Report MakeReport(std::uint8_t command, std::uint8_t status, std::size_t lengthByte,
                      const Report& data) const;
    Report MakeReply(std::uint8_t command, std::uint8_t status, const Report& data) const;
    void PackEventsLocked(const std::vector<sim_event_t>& events, std::vector<Report>& out) const;
    void LevelEventsLocked(std::uint64_t timeMs, std::vector<sim_event_t>& events);
    void ReadingEventsLocked(std::vector<sim_event_t>& events);
    int LevelOffsetLocked() const;
    void TickLocked(std::uint32_t elapsedMs, std::vector<Report>& out);
    std::size_t DataRoom() const;

    // Sends under emitMutex, so reports from different threads never interleave.
    void Emit(const std::vector<Report>& reports);
    void ClockThread();

    const std::uint16_t inputReportLength;
    const std::uint16_t outputReportLength;
    const sim_display_config_t initial; // fixed fields: ids, lengths, intervals

    // Serialises the sending of input reports and guards sink.
    std::recursive_mutex emitMutex;
    ReportSink sink;

    // Guards every member below.
    mutable std::mutex stateMutex;
    UnplugHook unplugHook;
    std::vector<sim_parameter_t> parameters;
    std::array<std::uint8_t, SIM_IDENTITY_BYTES> identity;
    sim_faults_t faults;
    std::uint64_t nowMs = 0;
    std::uint64_t nextHeartbeatMs;
    std::uint64_t nextLevelMs;
    std::uint64_t nextReadingMs;
    std::uint64_t nextDebugMs;
    std::uint16_t heartbeatCounter = 0;
    CSimRoomLevel room;
    int lastSplTenths = 0;
    int lastVuTenths = 0;
    std::deque<delayed_reply_t> delayedReplies;
    std::uint8_t lampTestState = 0;
    unsigned lampTestCount = 0;
    std::map<std::uint8_t, Report> lastCommandData;
    std::deque<Report> received;
    std::deque<Report> sent;
    std::size_t receivedTotal = 0;
    std::size_t sentTotal = 0;
    std::size_t rejected = 0;

    // The internal clock: clockMutex guards stopRequested; clockThread is touched only by
    // Start, Stop and the destructor, which are not called concurrently.
    mutable std::mutex clockMutex;
    std::condition_variable clockWake;
    bool stopRequested = false;
    std::thread clockThread;
};
