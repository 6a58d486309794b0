// SPDX-License-Identifier: GPL-3.0-or-later
#include "simulator/CSimFirmware.h"

#include "simulator/CSimRequest.h"

#include <algorithm>
#include <chrono>
#include <limits>

namespace {

// Plays the display's side of the report protocol: it answers requests, sends timed events and
// misbehaves on demand. A request passes through HandleOutputReport and DispatchLocked to a reply
// builder, while timed events come from TickLocked, driven by Tick directly or from the clock
// thread. Both paths collect reports under stateMutex and pass them to Emit after releasing it, so
// a sink may call back into the object. They hold emitMutex throughout, which keeps reports in the
// order of the state changes behind them.
constexpr std::uint64_t NEVER = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint16_t DEFAULT_THRESHOLD_TENTHS = 1000;
constexpr std::uint8_t EVENT_REPORT_STATUS = 0;

// Data length of every plain command; a request with another length is refused.
const std::map<std::uint8_t, std::size_t>& PlainCommandLengths()
{
    // PlainCommandLocked compares these lengths exactly, and a command that has neither an entry
    // here nor a case in ReplyLocked is answered as unknown.
    static const std::map<std::uint8_t, std::size_t> lengths = {
        {0x30, 1}, {0x50, 2}, {0x51, 2}, {0x52, 2}, {0x60, 1}, {0x61, 1},
        {0x62, 1}, {0x63, 2}, {0x64, 2}, {0xB0, 1}, {0xB1, 1}, {0xB2, 1},
        {0xB3, 1}, {0xB4, 3}, {0xB5, 2}, {0xB7, 2}, {0xB8, 1}, {0xB9, 2}};
    return lengths;
}

constexpr std::size_t LAMP_TEST_KEY_OFFSET = 0;
constexpr std::size_t LAMP_TEST_STATE_OFFSET = 4;
constexpr std::size_t LAMP_TEST_LENGTH = 5;

bool IsSignedType(std::uint8_t type)
{
    return type == SIM_TYPE_S8 || type == SIM_TYPE_S16 || type == SIM_TYPE_RO_S16;
}

void PutWord(CSimFirmware::Report& data, std::size_t offset, std::uint16_t value)
{
    // Grows the buffer with zeros when the word does not fit, then writes the low byte first:
    // 0x1234 becomes 34 12.
    if (data.size() < offset + 2) {
        data.resize(offset + 2, 0);
    }
    data[offset] = static_cast<std::uint8_t>(value & 0xFF);
    data[offset + 1] = static_cast<std::uint8_t>(value >> 8);
}

void AppendLogged(std::deque<CSimFirmware::Report>& log, CSimFirmware::Report report,
                  std::size_t capacity)
{
    // A capacity of 0 turns the log off; otherwise the oldest report makes room for the new one.
    // The totals are counted by the callers and go on either way.
    if (capacity == 0) {
        return;
    }
    if (log.size() >= capacity) {
        log.pop_front();
    }
    log.push_back(std::move(report));
}

// Another command code for the wrong-echo switch, never one of the codes the firmware sends
// on its own (the host would read the reply as an event or debug report).
std::uint8_t WrongEcho(std::uint8_t command)
{
    // Flipping a bit can never give the command itself back, so the echo is wrong whichever of the
    // two masks is used.
    std::uint8_t echo = command ^ 0x80;
    if (echo == SIM_CMD_ASYNC_EVENTS || echo == SIM_CMD_DEBUG) {
        echo = command ^ 0x40;
    }
    return echo;
}

} // namespace

// The configuration is kept whole in initial for what stays fixed, such as intervals and the
// report id. Parameters, identity and faults are copied out because they can change while the
// simulator runs.
CSimFirmware::CSimFirmware(const sim_display_config_t& config)
    : inputReportLength(config.inputReportLength), outputReportLength(config.outputReportLength),
      initial(config), parameters(config.parameters), identity(config.identity),
      faults(config.faults), room(config.seed, config.roomLevelTenths)
{
    if (parameters.size() > SIM_MAX_PARAMETER_COUNT) {
        parameters.resize(SIM_MAX_PARAMETER_COUNT);
    }
    // An interval of 0 switches that event off: its due time becomes NEVER, which TickLocked does
    // not reach.
    auto first = [](std::uint32_t interval) { return interval ? interval : NEVER; };
    nextHeartbeatMs = first(config.heartbeatIntervalMs);
    nextLevelMs = first(config.levelIntervalMs);
    nextReadingMs = first(config.micIntervalMs);
    nextDebugMs = first(config.debugIntervalMs);
}

CSimFirmware::~CSimFirmware()
{
    // The clock thread uses the members, so it has to end before they are destroyed; destroying a
    // std::thread that is still joinable would also terminate the program.
    Stop();
}

sim_display_config_t CSimFirmware::Config() const
{
    std::lock_guard<std::mutex> lock(stateMutex);
    // Gives the configuration as it stands now: the parameters, identity and faults in force are
    // laid over the initial values.
    sim_display_config_t config = initial;
    config.parameters = parameters;
    config.identity = identity;
    config.faults = faults;
    return config;
}

void CSimFirmware::SetInputSink(ReportSink newSink)
{
    // Takes the lock that is held during delivery, so the call waits until another thread's
    // delivery is over. The mutex is recursive, which lets a sink replace itself; the batch being
    // delivered still goes to the old one.
    std::lock_guard<std::recursive_mutex> lock(emitMutex);
    sink = std::move(newSink);
}

void CSimFirmware::SetUnplugHook(UnplugHook hook)
{
    std::lock_guard<std::mutex> lock(stateMutex);
    unplugHook = std::move(hook);
}

// ---- requests ----

void CSimFirmware::HandleOutputReport(const Report& report)
{
    HandleOutputReport(report.data(), report.size());
}

void CSimFirmware::HandleOutputReport(const std::uint8_t* report, std::size_t size)
{
    // The hook is copied under the lock and called after both mutexes are released, so that it can
    // call the simulator or wait for another thread that does.
    UnplugHook hook;
    {
        std::lock_guard<std::recursive_mutex> emitLock(emitMutex);
        std::vector<Report> out;
        bool unplug = false;
        {
            std::lock_guard<std::mutex> lock(stateMutex);
            // Counted and logged before parsing, so rejected reports show up here too. A null
            // pointer is logged as an empty report.
            ++receivedTotal;
            AppendLogged(received, report ? Report(report, report + size) : Report(),
                         initial.logCapacity);
            CSimRequest request;
            const sim_parse_result_t parsed = request.Parse(report, size, initial.reportId);
            // These two get no reply at all. A length overrun goes on, because it is answered with
            // a status.
            if (parsed == SIM_PARSE_TOO_SHORT || parsed == SIM_PARSE_WRONG_REPORT_ID) {
                ++rejected;
            } else {
                DispatchLocked(request, parsed == SIM_PARSE_LENGTH_OVERRUN, out, unplug);
            }
            if (unplug) {
                hook = unplugHook;
            }
        }
        // Still under emitMutex: without it a tick on another thread could slip its reports in
        // between this request's state change and its reply.
        Emit(out);
    }
    if (hook) {
        hook();
    }
}

void CSimFirmware::DispatchLocked(const CSimRequest& request, bool lengthOverrun,
                                  std::vector<Report>& out, bool& unplug)
{
    const std::uint8_t command = request.Command();
    // These codes belong to reports the display sends by itself. As requests they are dropped
    // before the fault switches are looked at.
    if (command == SIM_CMD_ASYNC_EVENTS || command == SIM_CMD_DEBUG) {
        ++rejected;
        return;
    }
    // SIM_ANY matches everything, so a fault can be tied to one command, to one argument, to both
    // or to neither.
    const bool matches =
        (faults.faultCommand == SIM_ANY || faults.faultCommand == command) &&
        (faults.faultArgument == SIM_ANY || faults.faultArgument == request.Argument());
    // Unplugging takes precedence over silence. In either case the request is not carried out and
    // out stays empty.
    if (matches && faults.unplugOnRequest) {
        unplug = true;
        return;
    }
    if (matches && faults.noReply) {
        return; // ignored: not carried out
    }

    // A refused request must leave the display as it was.
    const bool refuse = matches && faults.wrongStatus;
    std::vector<sim_parameter_t> savedParameters;
    std::uint8_t savedLampState = lampTestState;
    unsigned savedLampCount = lampTestCount;
    std::map<std::uint8_t, Report> savedCommandData;
    // A request to be refused is still run, so that its reply has the usual shape, and is then
    // undone from these copies. The tables are copied only in this case.
    if (refuse) {
        savedParameters = parameters;
        savedCommandData = lastCommandData;
    }

    std::vector<Report> after;
    Report reply = lengthOverrun ? MakeReply(command, SIM_STATUS_BAD_LENGTH, Report())
                                 : ReplyLocked(request, after);

    if (refuse) {
        parameters = std::move(savedParameters);
        lastCommandData = std::move(savedCommandData);
        lampTestState = savedLampState;
        lampTestCount = savedLampCount;
        // Drops the filter event a parameter write may have queued, since that write has just been
        // undone.
        after.clear();
        // The size is tested because a very short configured report may not reach as far as the
        // status byte.
        if (reply.size() > SIM_STATUS_OFFSET) {
            reply[SIM_STATUS_OFFSET] = faults.wrongStatusValue;
        }
    }
    if (matches && faults.wrongEcho && reply.size() > SIM_COMMAND_OFFSET) {
        reply[SIM_COMMAND_OFFSET] = WrongEcho(command);
    }
    if (matches && faults.replyDelayMs > 0) {
        // The queue stays sorted by due time because TickLocked looks at its front alone. A reply
        // due at 150 is overtaken by a later one due at 130, while replies with the same due time
        // keep the order of their requests.
        const std::uint64_t due = nowMs + faults.replyDelayMs;
        auto at = std::upper_bound(
            delayedReplies.begin(), delayedReplies.end(), due,
            [](std::uint64_t t, const delayed_reply_t& entry) { return t < entry.dueMs; });
        delayedReplies.insert(at, delayed_reply_t{due, std::move(reply)});
    } else {
        out.push_back(std::move(reply));
    }
    // Follow-up events are not delayed with the reply: with a reply delay set, the filter event of
    // a parameter write goes out before the reply to that write.
    out.insert(out.end(), after.begin(), after.end());
}

CSimFirmware::Report CSimFirmware::ReplyLocked(const CSimRequest& request,
                                               std::vector<Report>& after)
{
    const std::uint8_t command = request.Command();
    switch (command) {
    case SIM_CMD_SYSTEM_INFO: {
        Report record(identity.begin(), identity.end());
        // The short and long variants are one byte off the normal record, and the length byte
        // follows them, so the report is consistent in itself and just the record's size is wrong.
        switch (faults.identityFault) {
        case SIM_IDENTITY_REFUSED:
            return MakeReply(command, SIM_STATUS_REFUSED, Report());
        case SIM_IDENTITY_SHORT:
            record.pop_back();
            break;
        case SIM_IDENTITY_LONG:
            record.push_back(0);
            break;
        case SIM_IDENTITY_NORMAL:
            break;
        }
        return MakeReply(command, SIM_STATUS_OK, record);
    }
    case SIM_CMD_PARAMETER_INFO:
        return ParameterInfoLocked(request.Argument());
    case SIM_CMD_GET_PARAMETER: {
        if (request.Argument() >= parameters.size()) {
            return MakeReply(command, SIM_STATUS_BAD_INDEX, Report());
        }
        Report data;
        PutWord(data, 0, parameters[request.Argument()].value);
        return MakeReply(command, SIM_STATUS_OK, data);
    }
    case SIM_CMD_SET_PARAMETER:
        return SetParameterLocked(request, after);
    case SIM_CMD_BLOCK: {
        // Refused when it would not fit into a reply, since the data has to come back in a single
        // report.
        if (request.DataLength() > DataRoom()) {
            return MakeReply(command, SIM_STATUS_BAD_LENGTH, Report());
        }
        // The block comes back as it was sent (a loopback), unless the switch bends its length.
        const long wanted = static_cast<long>(request.DataLength()) + faults.blockLengthDelta;
        Report data = request.Data();
        // The sum is signed because the delta may be negative: 10 bytes with a delta of -12 give 0
        // instead of wrapping around. Bytes added by a positive delta are zeros, up to the room in
        // the report.
        data.resize(
            static_cast<std::size_t>(std::clamp<long>(wanted, 0, static_cast<long>(DataRoom()))),
            0);
        return MakeReply(command, SIM_STATUS_OK, data);
    }
    case SIM_CMD_LAMP_TEST:
        if (request.DataLength() != LAMP_TEST_LENGTH) {
            return MakeReply(command, SIM_STATUS_BAD_LENGTH, Report());
        }
        // The length was checked first, so the key and the state byte are both present. State and
        // count change after both checks have passed.
        if (request.DWord(LAMP_TEST_KEY_OFFSET) != initial.lampTestKey) {
            return MakeReply(command, SIM_STATUS_BAD_KEY, Report());
        }
        lampTestState = request.Byte(LAMP_TEST_STATE_OFFSET);
        ++lampTestCount;
        return MakeReply(command, SIM_STATUS_OK, Report());
    default:
        return PlainCommandLocked(request);
    }
}

CSimFirmware::Report CSimFirmware::ParameterInfoLocked(std::uint8_t index) const
{
    if (index >= parameters.size()) {
        // An empty descriptor ends the table.
        return MakeReply(SIM_CMD_PARAMETER_INFO, SIM_STATUS_OK, Report());
    }
    const sim_parameter_t& p = parameters[index];
    // The fixed fields end where the name begins, so the buffer starts at that size and the name
    // is appended without a terminator. The switch below decides whether one follows.
    Report data(SIM_DESC_NAME, 0);
    PutWord(data, SIM_DESC_VALUE, p.value);
    data[SIM_DESC_TYPE] = p.type;
    PutWord(data, SIM_DESC_MINIMUM, static_cast<std::uint16_t>(p.minimum));
    PutWord(data, SIM_DESC_MAXIMUM, static_cast<std::uint16_t>(p.maximum));
    data[SIM_DESC_FLAGS] = p.flags;
    data.insert(data.end(), p.name.begin(), p.name.end());

    const bool applies =
        faults.descriptorFaultIndex == SIM_ANY || faults.descriptorFaultIndex == index;
    const sim_descriptor_fault_t fault = applies ? faults.descriptorFault : SIM_DESCRIPTOR_NORMAL;
    switch (fault) {
    case SIM_DESCRIPTOR_NORMAL:
        data.push_back(0); // cut with the rest when the report has no room for it
        break;
    case SIM_DESCRIPTOR_SHORT:
        // One byte less than the fixed part, so the last fixed byte is missing as well as the
        // name.
        data.resize(SIM_DESC_NAME - 1);
        break;
    case SIM_DESCRIPTOR_NO_NAME:
        data.resize(SIM_DESC_NAME);
        break;
    case SIM_DESCRIPTOR_NO_TERMINATOR:
        break;
    // Calls MakeReport directly because MakeReply would cut the length to what fits. The length
    // byte then claims one byte more than the report has room for, up to the 255 a byte can hold.
    case SIM_DESCRIPTOR_OVERSIZE:
        data.push_back(0);
        return MakeReport(SIM_CMD_PARAMETER_INFO, SIM_STATUS_OK,
                          std::min<std::size_t>(DataRoom() + 1, 255), data);
    }
    return MakeReply(SIM_CMD_PARAMETER_INFO, SIM_STATUS_OK, data);
}

CSimFirmware::Report CSimFirmware::SetParameterLocked(const CSimRequest& request,
                                                      std::vector<Report>& after)
{
    const std::uint8_t command = request.Command();
    const std::uint8_t index = request.Argument();
    // The order of the checks decides which status a request with several errors gets: index,
    // length, read-only, then range.
    if (index >= parameters.size()) {
        return MakeReply(command, SIM_STATUS_BAD_INDEX, Report());
    }
    if (request.DataLength() != 1 && request.DataLength() != 2) {
        return MakeReply(command, SIM_STATUS_BAD_LENGTH, Report());
    }
    sim_parameter_t& p = parameters[index];
    if (p.type == SIM_TYPE_RO_U16 || p.type == SIM_TYPE_RO_S16) {
        return MakeReply(command, SIM_STATUS_READ_ONLY, Report());
    }
    // A single byte is widened with zeros, so 0xF6 written to a 16-bit signed parameter is stored
    // as 246, not as -10.
    const std::uint16_t raw = request.DataLength() == 1 ? request.Byte(0) : request.Word(0);
    std::uint16_t stored;
    switch (p.type) {
    case SIM_TYPE_U16:
    case SIM_TYPE_S16:
        stored = raw;
        break;
    case SIM_TYPE_S8:
        // Sign-extended to the full word: 0xF6 is stored as 0xFFF6, so the range check below and
        // readers of the word both see -10.
        stored = static_cast<std::uint16_t>(static_cast<std::int8_t>(raw & 0xFF));
        break;
    default: // every other type is one byte wide
        stored = raw & 0xFF;
        break;
    }
    // Runs on the value as it would be stored, after narrowing: 0x0105 sent to an unsigned 8-bit
    // parameter is checked as 5. Both limits are allowed values.
    if (initial.enforceRanges) {
        const std::int32_t v =
            IsSignedType(p.type) ? static_cast<std::int16_t>(stored) : std::int32_t(stored);
        if (v < p.minimum || v > p.maximum) {
            return MakeReply(command, SIM_STATUS_OUT_OF_RANGE, Report());
        }
    }
    const std::uint16_t old = p.value;
    p.value = stored;
    // Sent when the filter really changes; writing the same value again is silent. The event goes
    // into after and so follows an undelayed reply.
    if (index == SIM_PARAM_MIC_FILTER && stored != old) {
        PackEventsLocked({{SIM_EV_MIC_FILTER, stored}}, after);
    }
    Report data;
    // The reply has the stored value, which can differ from the one sent: 0x1234 written to an
    // unsigned 8-bit parameter comes back as 0x0034.
    PutWord(data, 0, stored);
    return MakeReply(command, SIM_STATUS_OK, data);
}

CSimFirmware::Report CSimFirmware::PlainCommandLocked(const CSimRequest& request)
{
    const std::uint8_t command = request.Command();
    const auto& lengths = PlainCommandLengths();
    const auto it = lengths.find(command);
    if (it == lengths.end()) {
        return MakeReply(command, SIM_STATUS_UNKNOWN_COMMAND, Report());
    }
    if (request.DataLength() != it->second) {
        return MakeReply(command, SIM_STATUS_BAD_LENGTH, Report());
    }
    // Recorded after the length check, so a refused request leaves the data of the last accepted
    // one in place.
    lastCommandData[command] = request.Data();
    return MakeReply(command, SIM_STATUS_OK, Report());
}

// ---- building reports ----

std::size_t CSimFirmware::DataRoom() const
{
    // Compared before subtracting, because the unsigned difference would wrap to a huge size for a
    // report shorter than its header.
    return inputReportLength > SIM_DATA_OFFSET ? inputReportLength - SIM_DATA_OFFSET : 0;
}

CSimFirmware::Report CSimFirmware::MakeReport(std::uint8_t command, std::uint8_t status,
                                              std::size_t lengthByte, const Report& data) const
{
    // The report has the configured length whatever the data: shorter data is followed by zeros,
    // longer data is cut. The length byte is the caller's and is not compared with the data.
    Report report(inputReportLength, 0);
    const std::uint8_t header[SIM_HEADER_BYTES] = {initial.reportId, command, status,
                                                   static_cast<std::uint8_t>(lengthByte)};
    std::copy_n(header, std::min<std::size_t>(SIM_HEADER_BYTES, report.size()), report.begin());
    const std::size_t count = std::min(data.size(), DataRoom());
    // The offset is limited to the report's size, so the target stays valid for a report that ends
    // within the header; count is then 0.
    std::copy_n(data.begin(), count, report.begin() + std::min(report.size(), SIM_DATA_OFFSET));
    return report;
}

CSimFirmware::Report CSimFirmware::MakeReply(std::uint8_t command, std::uint8_t status,
                                             const Report& data) const
{
    // Limited by the data, by the room in the report and by 255, the most a one-byte length can
    // say.
    const std::size_t length = std::min({data.size(), DataRoom(), std::size_t(255)});
    return MakeReport(command, status, length, data);
}

void CSimFirmware::PackEventsLocked(const std::vector<sim_event_t>& events,
                                    std::vector<Report>& out) const
{
    // Whole events only, as many as fit the report and its length byte. With 3 bytes an event and
    // room for 60, 45 events go out as reports of 20, 20 and 5.
    const std::size_t perReport = std::min<std::size_t>(DataRoom(), 255) / SIM_EVENT_ENTRY_BYTES;
    if (perReport == 0) {
        return;
    }
    for (std::size_t first = 0; first < events.size(); first += perReport) {
        const std::size_t count = std::min(perReport, events.size() - first);
        Report data;
        for (std::size_t i = first; i < first + count; ++i) {
            data.push_back(events[i].code);
            data.push_back(static_cast<std::uint8_t>(events[i].value & 0xFF));
            data.push_back(static_cast<std::uint8_t>(events[i].value >> 8));
        }
        out.push_back(MakeReport(SIM_CMD_ASYNC_EVENTS, EVENT_REPORT_STATUS, data.size(), data));
    }
}

// ---- the event clock ----

int CSimFirmware::LevelOffsetLocked() const
{
    int offset = 0;
    if (parameters.size() > SIM_PARAM_MIC_CORRECTION) {
        // Signed, so the correction can lower the level. A correction of -20 together with filter
        // C gives an offset of 10. A table too short to have an entry adds nothing for it.
        offset += static_cast<std::int16_t>(parameters[SIM_PARAM_MIC_CORRECTION].value);
    }
    if (parameters.size() > SIM_PARAM_MIC_FILTER) {
        // Without A weighting the bass counts fully and the reading rises.
        switch (parameters[SIM_PARAM_MIC_FILTER].value & 0xFF) {
        case SIM_FILTER_B:
            offset += 15;
            break;
        case SIM_FILTER_C:
            offset += 30;
            break;
        default:
            break;
        }
    }
    return offset;
}

void CSimFirmware::LevelEventsLocked(std::uint64_t timeMs, std::vector<sim_event_t>& events)
{
    room.Step(timeMs, LevelOffsetLocked(), lastSplTenths, lastVuTenths);
    const std::uint16_t threshold = parameters.size() > SIM_PARAM_GREEN_RED_THRESHOLD
                                        ? parameters[SIM_PARAM_GREEN_RED_THRESHOLD].value
                                        : DEFAULT_THRESHOLD_TENTHS;
    // The level keeps the low 15 bits and the flag is added to them. A level equal to the
    // threshold does not set it.
    std::uint16_t spl = static_cast<std::uint16_t>(lastSplTenths) & 0x7FFF;
    if (lastSplTenths > threshold) {
        spl |= SIM_SPL_ABOVE_THRESHOLD_FLAG;
    }
    // Put ahead of the level, so that a receiver reading the events in order knows the filter
    // before the level it applies to.
    if (initial.filterWithLevel && parameters.size() > SIM_PARAM_MIC_FILTER) {
        events.push_back({SIM_EV_MIC_FILTER, static_cast<std::uint16_t>(
                                                 parameters[SIM_PARAM_MIC_FILTER].value & 0xFF)});
    }
    events.push_back({SIM_EV_SPL_LEVEL, spl});
    events.push_back({SIM_EV_VU_LEVEL, static_cast<std::uint16_t>(lastVuTenths)});
}

void CSimFirmware::ReadingEventsLocked(std::vector<sim_event_t>& events)
{
    const std::uint16_t flag = initial.micRecognised ? SIM_MIC_RECOGNISED_FLAG : 0;
    const std::uint16_t detector =
        static_cast<std::uint16_t>(initial.micDetectorReading + room.Noise(3)) & 0x3FF;
    events.push_back({SIM_EV_MIC_MICDETECTOR, static_cast<std::uint16_t>(flag | detector)});
    events.push_back(
        {SIM_EV_MIC_MICTYPE, static_cast<std::uint16_t>(flag | (initial.micTypeReading & 0x3FF))});
    // Built on the VU value of the latest level step, so it follows the level although it has an
    // interval of its own.
    events.push_back(
        {SIM_EV_MIC_AVERAGE_PEAK, static_cast<std::uint16_t>(lastVuTenths - 60 + room.Noise(20))});
    events.push_back({SIM_EV_AMBIENTLIGHT, static_cast<std::uint16_t>(300 + room.Noise(15))});
}

void CSimFirmware::TickLocked(std::uint32_t elapsedMs, std::vector<Report>& out)
{
    // A long tick is replayed step by step, with nowMs set to each due time in turn. With levels
    // every 400 ms and a heartbeat every 1000, a first Tick(1000) gives levels at 400 and 800 and
    // then the heartbeat at 1000.
    const std::uint64_t target = nowMs + elapsedMs;
    for (;;) {
        // Ties go to the first in this order: replies, heartbeat, level, readings, debug.
        const std::uint64_t replyDue =
            delayedReplies.empty() ? NEVER : delayedReplies.front().dueMs;
        const std::uint64_t due =
            std::min({replyDue, nextHeartbeatMs, nextLevelMs, nextReadingMs, nextDebugMs});
        if (due == NEVER || due > target) {
            break;
        }
        nowMs = due;
        std::vector<sim_event_t> events;
        if (replyDue == due) {
            out.push_back(std::move(delayedReplies.front().report));
            delayedReplies.pop_front();
        } else if (nextHeartbeatMs == due) {
            // Counted from the due time, not from the end of the tick, so the spacing is the same
            // however large the ticks are.
            nextHeartbeatMs += initial.heartbeatIntervalMs;
            // The counter goes on while heartbeats are suppressed, so the numbers show a gap once
            // they return.
            const std::uint16_t count = heartbeatCounter++;
            if (!faults.noHeartbeat) {
                events.push_back({SIM_EV_HEARTBEAT, count});
            }
        } else if (nextLevelMs == due) {
            nextLevelMs += initial.levelIntervalMs;
            LevelEventsLocked(due, events);
        } else if (nextReadingMs == due) {
            nextReadingMs += initial.micIntervalMs;
            ReadingEventsLocked(events);
        } else {
            nextDebugMs += initial.debugIntervalMs;
            // Four bytes, low word first: 70000 seconds are sent as the words 4464 and 1.
            Report data;
            PutWord(data, 0, static_cast<std::uint16_t>(due / 1000)); // uptime in seconds
            PutWord(data, 2, static_cast<std::uint16_t>((due / 1000) >> 16));
            out.push_back(MakeReply(SIM_CMD_DEBUG, 0, data));
        }
        PackEventsLocked(events, out);
    }
    // Moves past the last due time to the end of the tick, so the remainder counts towards the
    // next one.
    nowMs = target;

    // Added once per call, however much time the tick covers. Each report is filled with
    // alternating SPL and VU entries that repeat the latest levels.
    if (faults.floodReportsPerTick > 0) {
        std::vector<sim_event_t> flood;
        const std::size_t entries = std::min<std::size_t>(DataRoom(), 255) / SIM_EVENT_ENTRY_BYTES;
        for (std::size_t i = 0; i < entries; ++i) {
            flood.push_back(i % 2 == 0 ? sim_event_t{SIM_EV_SPL_LEVEL, static_cast<std::uint16_t>(
                                                                           lastSplTenths & 0x7FFF)}
                                       : sim_event_t{SIM_EV_VU_LEVEL,
                                                     static_cast<std::uint16_t>(lastVuTenths)});
        }
        for (std::uint32_t i = 0; i < faults.floodReportsPerTick; ++i) {
            PackEventsLocked(flood, out);
        }
    }
}

void CSimFirmware::Tick(std::uint32_t elapsedMs)
{
    // Where both mutexes are needed, emitMutex is taken before stateMutex. Taking them the other
    // way round in a new method could deadlock with this one.
    std::lock_guard<std::recursive_mutex> emitLock(emitMutex);
    std::vector<Report> out;
    {
        std::lock_guard<std::mutex> lock(stateMutex);
        TickLocked(elapsedMs, out);
    }
    Emit(out);
}

void CSimFirmware::Start()
{
    std::lock_guard<std::mutex> lock(clockMutex);
    // A second Start while the thread exists does nothing.
    if (clockThread.joinable()) {
        return;
    }
    // An earlier Stop leaves this set, and the new thread would end at once.
    stopRequested = false;
    clockThread = std::thread(&CSimFirmware::ClockThread, this);
}

void CSimFirmware::Stop()
{
    std::thread thread;
    {
        std::lock_guard<std::mutex> lock(clockMutex);
        if (!clockThread.joinable()) {
            return;
        }
        stopRequested = true;
        // The thread is moved out under the lock but joined without it, because ClockThread needs
        // clockMutex to wake up and leave its loop. A thread cannot join itself, so Stop must not
        // be called from a sink that runs on the clock thread.
        thread = std::move(clockThread);
    }
    clockWake.notify_all();
    thread.join();
}

bool CSimFirmware::IsRunning() const
{
    std::lock_guard<std::mutex> lock(clockMutex);
    return clockThread.joinable();
}

void CSimFirmware::ClockThread()
{
    using clock = std::chrono::steady_clock;
    clock::time_point last = clock::now();
    std::unique_lock<std::mutex> lock(clockMutex);
    while (!stopRequested) {
        // Waits one step, or less when Stop wakes it. The predicate keeps a spurious wake-up from
        // cutting the step short.
        clockWake.wait_for(lock, std::chrono::milliseconds(CLOCK_STEP_MS),
                           [this] { return stopRequested; });
        if (stopRequested) {
            break;
        }
        const auto elapsed =
            std::chrono::duration_cast<std::chrono::milliseconds>(clock::now() - last);
        last += elapsed; // keeps the remainder, so the clock does not drift
        // Released during the tick, so that IsRunning and Stop do not have to wait for clockMutex
        // while a sink is working.
        lock.unlock();
        Tick(static_cast<std::uint32_t>(elapsed.count()));
        lock.lock();
    }
}

std::uint64_t CSimFirmware::NowMs() const
{
    // Simulated time, the sum of the ticks so far. It stands still while neither the clock thread
    // nor a caller of Tick moves it.
    std::lock_guard<std::mutex> lock(stateMutex);
    return nowMs;
}

// ---- sending on demand ----

void CSimFirmware::Emit(const std::vector<Report>& reports)
{
    std::lock_guard<std::recursive_mutex> emitLock(emitMutex);
    const ReportSink target = sink; // a sink may replace itself
    for (const Report& report : reports) {
        {
            // Held for the bookkeeping alone and released before the sink is called, since
            // stateMutex is not recursive and a sink may ask for state. Reports count as sent even
            // when no sink is set.
            std::lock_guard<std::mutex> lock(stateMutex);
            ++sentTotal;
            AppendLogged(sent, report, initial.logCapacity);
        }
        if (target) {
            target(report);
        }
    }
}

void CSimFirmware::SendEvent(std::uint8_t code, std::uint16_t value)
{
    SendEvents({{code, value}});
}

void CSimFirmware::SendEvents(const std::vector<sim_event_t>& events)
{
    std::vector<Report> out;
    PackEventsLocked(events, out); // reads only the fixed lengths
    Emit(out);
}

void CSimFirmware::SendReply(std::uint8_t command, std::uint8_t status, const Report& data)
{
    // Goes straight to the sink: no request is needed, the fault switches do not apply and no
    // state but the sent log and count changes.
    Emit({MakeReply(command, status, data)});
}

void CSimFirmware::SendDebugReport(const Report& data)
{
    Emit({MakeReply(SIM_CMD_DEBUG, 0, data)});
}

void CSimFirmware::SendInputReport(const Report& report)
{
    // Sent exactly as given, without a header, padding or a check of its length, so a malformed
    // report can be produced.
    Emit({report});
}

// ---- state ----

std::size_t CSimFirmware::ParameterCount() const
{
    std::lock_guard<std::mutex> lock(stateMutex);
    return parameters.size();
}

std::vector<sim_parameter_t> CSimFirmware::Parameters() const
{
    std::lock_guard<std::mutex> lock(stateMutex);
    return parameters;
}

void CSimFirmware::SetParameters(const std::vector<sim_parameter_t>& table)
{
    std::lock_guard<std::mutex> lock(stateMutex);
    // Replaces the whole table without checking values against types or ranges and without sending
    // an event. A table that is too long is cut, as in the constructor.
    parameters = table;
    if (parameters.size() > SIM_MAX_PARAMETER_COUNT) {
        parameters.resize(SIM_MAX_PARAMETER_COUNT);
    }
}

bool CSimFirmware::ParameterValue(std::size_t index, std::uint16_t& value) const
{
    std::lock_guard<std::mutex> lock(stateMutex);
    // On a bad index value keeps what the caller had in it.
    if (index >= parameters.size()) {
        return false;
    }
    value = parameters[index].value;
    return true;
}

bool CSimFirmware::SetParameterValue(std::size_t index, std::uint16_t value)
{
    std::lock_guard<std::mutex> lock(stateMutex);
    if (index >= parameters.size()) {
        return false;
    }
    // Stores the raw word past the checks of SetParameterLocked: read-only types can be set,
    // nothing is narrowed, and a changed filter sends no event.
    parameters[index].value = value;
    return true;
}

void CSimFirmware::SetIdentity(const std::array<std::uint8_t, SIM_IDENTITY_BYTES>& record)
{
    std::lock_guard<std::mutex> lock(stateMutex);
    identity = record;
}

sim_faults_t CSimFirmware::Faults() const
{
    std::lock_guard<std::mutex> lock(stateMutex);
    return faults;
}

void CSimFirmware::SetFaults(const sim_faults_t& newFaults)
{
    std::lock_guard<std::mutex> lock(stateMutex);
    // Applies from the next request or tick on. Replies already queued keep their contents and due
    // time.
    faults = newFaults;
}

std::uint8_t CSimFirmware::LampTestState() const
{
    std::lock_guard<std::mutex> lock(stateMutex);
    return lampTestState;
}

unsigned CSimFirmware::LampTestCount() const
{
    std::lock_guard<std::mutex> lock(stateMutex);
    return lampTestCount;
}

bool CSimFirmware::LastCommandData(std::uint8_t command, Report& data) const
{
    std::lock_guard<std::mutex> lock(stateMutex);
    const auto it = lastCommandData.find(command);
    // Plain commands alone are recorded, so this is also the answer for the commands ReplyLocked
    // handles itself.
    if (it == lastCommandData.end()) {
        return false;
    }
    data = it->second;
    return true;
}

// ---- logs ----

std::vector<CSimFirmware::Report> CSimFirmware::ReceivedReports() const
{
    std::lock_guard<std::mutex> lock(stateMutex);
    return std::vector<Report>(received.begin(), received.end());
}

std::size_t CSimFirmware::ReceivedCount() const
{
    std::lock_guard<std::mutex> lock(stateMutex);
    // The total since the last ClearLogs, which can exceed the number of reports the limited log
    // still holds.
    return receivedTotal;
}

std::vector<CSimFirmware::Report> CSimFirmware::SentReports() const
{
    std::lock_guard<std::mutex> lock(stateMutex);
    return std::vector<Report>(sent.begin(), sent.end());
}

std::size_t CSimFirmware::SentCount() const
{
    std::lock_guard<std::mutex> lock(stateMutex);
    return sentTotal;
}

std::size_t CSimFirmware::RejectedCount() const
{
    std::lock_guard<std::mutex> lock(stateMutex);
    // Counts reports dropped without a reply: too short, with the wrong report id, or with a code
    // the display sends itself. Requests answered with an error status are not among them.
    return rejected;
}

void CSimFirmware::ClearLogs()
{
    std::lock_guard<std::mutex> lock(stateMutex);
    // Logs and totals are reset under one lock, so they stay in step. The lamp test count and the
    // recorded command data are kept.
    received.clear();
    sent.clear();
    receivedTotal = 0;
    sentTotal = 0;
    rejected = 0;
}
