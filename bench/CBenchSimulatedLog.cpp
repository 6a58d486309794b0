// SPDX-License-Identifier: GPL-3.0-or-later
#include "bench/CBenchSimulatedLog.h"

#include "log/CLogRecorder.h"
#include "log/CLogRuleMeter.h"
#include "log/CLogTimeBase.h"
#include "simulator/CSimFirmware.h"
#include "simulator/SimDisplayConfig.h"

#include <QJsonObject>

namespace {
// Plays a programme of room levels, filters and unplugged spells to a simulated firmware and
// records the level events it sends. Run advances the firmware's clock by one level interval per
// pass: due steps are applied, the firmware ticks, its reports reach the recorder through the
// input sink, and commits, pruning and progress follow when due. The sink and the loop share the
// plugged state, the current filter and the count of readings.
constexpr qint64 MINUTE_MS = 60 * 1000;
constexpr qint64 HOUR_MS = 60 * MINUTE_MS;
} // namespace

// Steps must be in ascending order of time, because Run only walks forward through them. Each one
// sets level, filter and plug state together, so an unchanged value has to be repeated. The levels
// follow from the correction: -195 gives 86 - 19.5 + 5.5 = 72 dB.
std::vector<bench_step_t> CBenchSimulatedLog::Evening()
{
    // The room averages 86 dB, and its swell adds about 5.5 dB to an equivalent level.
    return {
        {0, -195, 1, false},                           // 18:00 doors: about 72 dB
        {45 * MINUTE_MS, -120, 1, false},              // 18:45 the room fills
        {60 * MINUTE_MS, -35, 1, false},               // 19:00 support act: about 88 dB
        {105 * MINUTE_MS, -115, 1, false},             // 19:45 break
        {130 * MINUTE_MS, 35, 1, false},               // 20:10 main act: about 95 dB
        {3 * HOUR_MS + 10 * MINUTE_MS, 35, 1, true},   // 21:10 unplugged
        {3 * HOUR_MS + 14 * MINUTE_MS, 45, 1, false},  //
        {4 * HOUR_MS + 15 * MINUTE_MS, 45, 2, false},  // 22:15 C weighting, by mistake
        {4 * HOUR_MS + 20 * MINUTE_MS, 50, 1, false},  //
        {4 * HOUR_MS + 45 * MINUTE_MS, 85, 1, false},  // 22:45 the encore: about 99 dB
        {5 * HOUR_MS + 5 * MINUTE_MS, -265, 1, false}, // 23:05 the room empties
    };
}

std::vector<bench_step_t> CBenchSimulatedLog::Day()
{
    // From 18:00 on: the evening, then the quiet room until 18:00 the next day.
    std::vector<bench_step_t> day = Evening();
    // This is 23:30, at about 86 - 46.5 + 5.5 = 45 dB. As the last step it holds until the
    // programme repeats or the run ends.
    day.push_back({5 * HOUR_MS + 30 * MINUTE_MS, -465, 1, false});
    return day;
}

sim_display_config_t CBenchSimulatedLog::DisplayConfig()
{
    // The level interval keeps its default; Run also uses it as its step, so it must stay above 0
    // or the loop would not advance.
    sim_display_config_t config = SimDefaultConfig();
    config.filterWithLevel = true;
    config.logCapacity = 0;
    config.micIntervalMs = 0;
    config.debugIntervalMs = 0;
    config.heartbeatIntervalMs = 0;
    return config;
}

bool CBenchSimulatedLog::Run(CLogDatabase& database, const bench_log_run_t& run, qint64& readings)
{
    const std::vector<bench_step_t>& programme = run.programme;
    const sim_display_config_t config = DisplayConfig();
    CSimFirmware firmware(config);
    CLogTimeBase time(0, run.startUtcMs);
    CLogRecorder recorder(database, time, run.rule != nullptr);
    bool plugged = true;
    int filter = LOG_FILTER_UNKNOWN;
    readings = 0;
    firmware.SetInputSink([&](const CSimFirmware::Report& report) {
        // Unplugging only drops the reports here. The firmware keeps ticking, so its clock stays
        // in step with the run.
        if (!plugged || report.size() < SIM_DATA_OFFSET ||
            report[SIM_COMMAND_OFFSET] != SIM_CMD_ASYNC_EVENTS) {
            return;
        }
        const size_t entries = report[SIM_LENGTH_OFFSET] / SIM_EVENT_ENTRY_BYTES;
        for (size_t i = 0; i < entries; ++i) {
            const size_t at = SIM_DATA_OFFSET + i * SIM_EVENT_ENTRY_BYTES;
            // The length byte may claim more entries than the report holds; this stops before
            // reading past its end.
            if (at + SIM_EVENT_ENTRY_BYTES > report.size()) {
                break;
            }
            // The value follows the code byte, low byte first: 0x58, 0x02 is 0x0258, or 600.
            const std::uint16_t value =
                static_cast<std::uint16_t>(report[at + 1] | (report[at + 2] << 8));
            if (report[at] == SIM_EV_MIC_FILTER) {
                // Kept for the levels that follow, in this report and later ones, until another
                // filter entry arrives.
                filter = value & 0xFF;
            } else if (report[at] == SIM_EV_SPL_LEVEL) {
                recorder.AddReading(static_cast<qint64>(firmware.NowMs()), value, filter);
                ++readings;
            }
        }
    });
    recorder.AddEvent(0, LOG_EVENT_RUN_START, QJsonObject{{"version", "bench"}});
    recorder.AddEvent(
        0, LOG_EVENT_CONNECTED,
        QJsonObject{{"serial", "0017-04-00042"}, {"firmware", "2.3"}, {"path", "simulated"}});
    size_t next = 0;
    qint64 programmeStart = 0;
    qint64 lastCommit = 0;
    qint64 lastPrune = 0;
    qint64 lastProgress = 0;
    for (qint64 now = 0; now < run.durationMs; now += config.levelIntervalMs) {
        // The start moves by whole periods, so repeats do not drift. With a period of 24 h, the
        // pass at 86400000 ms starts again at step 0, which is applied in that same pass.
        if (run.periodMs > 0 && now - programmeStart >= run.periodMs) {
            programmeStart += run.periodMs;
            next = 0;
        }
        // A loop, so that several steps falling due within one level interval are all applied, the
        // last one prevailing.
        while (next < programme.size() && programme[next].atMs <= now - programmeStart) {
            const bench_step_t& step = programme[next++];
            // A negative correction travels as its 16-bit two's complement: -195 is sent as 65341.
            firmware.SetParameterValue(SIM_PARAM_MIC_CORRECTION,
                                       static_cast<std::uint16_t>(step.correctionTenths));
            firmware.SetParameterValue(SIM_PARAM_MIC_FILTER,
                                       static_cast<std::uint16_t>(step.filter));
            // Only a change of plug state is logged, so consecutive steps with the same state add
            // no events. The stretch of readings is ended before the loss is recorded.
            if (step.unplugged && plugged) {
                recorder.EndStretch(now);
                recorder.AddEvent(now, LOG_EVENT_LOST, QJsonObject{{"reason", "unplugged"}});
            } else if (!step.unplugged && !plugged) {
                recorder.AddEvent(now, LOG_EVENT_CONNECTED,
                                  QJsonObject{{"serial", "0017-04-00042"},
                                              {"firmware", "2.3"},
                                              {"path", "simulated"}});
            }
            plugged = !step.unplugged;
        }
        // The firmware ticks first, so that readings sent during the tick are recorded before the
        // recorder's time moves on.
        firmware.Tick(config.levelIntervalMs);
        recorder.AdvanceTo(now);
        if (now - lastCommit >= run.commitEveryMs) {
            lastCommit = now;
            if (!recorder.Flush()) {
                return false;
            }
            if (run.rule != nullptr) {
                // The rule receives the finished seconds before its time is advanced, and then
                // only as far as the recorder reports complete.
                for (const log_second_t& second : recorder.TakeLiveSeconds()) {
                    run.rule->Add(second);
                }
                run.rule->AdvanceTo(recorder.CompleteBefore(now));
                run.rule->TakeClosedPeriods();
                run.rule->Running();
            }
        }
        if (run.keepReadingsMs > 0 && now - lastPrune >= HOUR_MS) {
            lastPrune = now;
            // The cut-off is in UTC: two hours into a run that keeps one hour, it is the start
            // plus one hour.
            if (!database.Prune(run.startUtcMs + now - run.keepReadingsMs, 0)) {
                return false;
            }
        }
        if (run.progress && run.progressEveryMs > 0 && now - lastProgress >= run.progressEveryMs) {
            lastProgress = now;
            run.progress(now, readings);
        }
    }
    // Ends the last stretch and commits what came after the last periodic flush. A run that failed
    // earlier has returned already, without a run-end event.
    recorder.EndStretch(run.durationMs);
    recorder.AddEvent(run.durationMs, LOG_EVENT_RUN_END, QJsonObject{{"reason", "stopped"}});
    return recorder.Flush();
}
