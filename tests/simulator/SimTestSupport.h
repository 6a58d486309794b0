// SPDX-License-Identifier: GPL-3.0-or-later
// Helpers for the simulator's tests: requests built by hand from the report layout, a sink
// that keeps what the firmware sends, and readers of replies and event reports.
#pragma once

#include "simulator/CSimFirmware.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

using Bytes = std::vector<std::uint8_t>;

// An output report of `length` bytes: report ID 0, command, argument, data length, data.
inline Bytes Request(std::uint8_t command, std::uint8_t argument, const Bytes& data = Bytes(),
                     std::size_t length = 65)
{
    Bytes report(length, 0);
    report[1] = command;
    report[2] = argument;
    report[3] = static_cast<std::uint8_t>(data.size());
    for (std::size_t i = 0; i < data.size() && 4 + i < length; ++i) {
        report[4 + i] = data[i];
    }
    return report;
}

// Keeps every input report, from any thread.
class CSimCapture
{
public:
    void Attach(CSimFirmware& firmware)
    {
        std::shared_ptr<State> s = state;
        firmware.SetInputSink([s](const Bytes& report) {
            std::lock_guard<std::mutex> lock(s->mutex);
            s->reports.push_back(report);
        });
    }
    std::vector<Bytes> Take()
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        std::vector<Bytes> taken;
        taken.swap(state->reports);
        return taken;
    }
    std::size_t Count() const
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        return state->reports.size();
    }

private:
    struct State
    {
        std::mutex mutex; // guards reports
        std::vector<Bytes> reports;
    };
    std::shared_ptr<State> state = std::make_shared<State>();
};

// Reads of an input report by the layout: byte 1 command, 2 status, 3 data length, data.
inline std::uint8_t CommandOf(const Bytes& r)
{
    return r.size() > 1 ? r[1] : 0xFF;
}
inline std::uint8_t StatusOf(const Bytes& r)
{
    return r.size() > 2 ? r[2] : 0xFF;
}
inline std::size_t LengthOf(const Bytes& r)
{
    return r.size() > 3 ? r[3] : 0;
}
inline Bytes DataOf(const Bytes& r)
{
    const std::size_t n = std::min(LengthOf(r), r.size() > 4 ? r.size() - 4 : 0);
    return Bytes(r.begin() + std::min<std::size_t>(4, r.size()), r.begin() + 4 + n);
}
inline std::uint16_t WordAt(const Bytes& data, std::size_t offset)
{
    return static_cast<std::uint16_t>(data.at(offset) | (data.at(offset + 1) << 8));
}

// The entries of every event report among reports, in order.
inline std::vector<sim_event_t> EventsIn(const std::vector<Bytes>& reports)
{
    std::vector<sim_event_t> events;
    for (const Bytes& r : reports) {
        if (CommandOf(r) != 0xE0) {
            continue;
        }
        const Bytes data = DataOf(r);
        for (std::size_t i = 0; i + 3 <= data.size(); i += 3) {
            events.push_back({data[i], WordAt(data, i + 1)});
        }
    }
    return events;
}

inline std::vector<std::uint16_t> ValuesOf(const std::vector<sim_event_t>& events,
                                           std::uint8_t code)
{
    std::vector<std::uint16_t> values;
    for (const sim_event_t& e : events) {
        if (e.code == code) {
            values.push_back(e.value);
        }
    }
    return values;
}

// A firmware with a capture, without clock streams unless asked for.
inline sim_display_config_t QuietConfig(std::uint16_t inputLength = 65,
                                        std::uint16_t outputLength = 65)
{
    sim_display_config_t config;
    config.inputReportLength = inputLength;
    config.outputReportLength = outputLength;
    config.heartbeatIntervalMs = 0;
    config.levelIntervalMs = 0;
    config.micIntervalMs = 0;
    config.debugIntervalMs = 0;
    return config;
}

// A firmware with a capture sink, answering requests one at a time.
struct CSimFirmwareRig
{
    explicit CSimFirmwareRig(const sim_display_config_t& config = QuietConfig()) : firmware(config)
    {
        capture.Attach(firmware);
    }
    std::vector<Bytes> Ask(const Bytes& request)
    {
        firmware.HandleOutputReport(request);
        return capture.Take();
    }
    // The one reply to a request; empty unless exactly one came.
    Bytes AskOne(const Bytes& request)
    {
        const std::vector<Bytes> replies = Ask(request);
        return replies.size() == 1 ? replies.front() : Bytes();
    }
    CSimFirmware firmware;
    CSimCapture capture;
};
