// SPDX-License-Identifier: GPL-3.0-or-later
#include "simulator/CSimUhidTransport.h"

#include <QString>

#include <linux/uhid.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace {

// Items of the report descriptor (HID 1.11, 6.2.2): prefix byte = tag | type | size code.
constexpr std::uint8_t ITEM_USAGE_PAGE_2 = 0x06;
constexpr std::uint8_t ITEM_USAGE_1 = 0x09;
constexpr std::uint8_t ITEM_COLLECTION_1 = 0xA1;
constexpr std::uint8_t ITEM_END_COLLECTION = 0xC0;
constexpr std::uint8_t ITEM_REPORT_ID_1 = 0x85;
constexpr std::uint8_t ITEM_LOGICAL_MIN_1 = 0x15;
// The two-byte form is needed for 255: logical limits are signed, and a single byte FF would mean
// -1.
constexpr std::uint8_t ITEM_LOGICAL_MAX_2 = 0x26;
constexpr std::uint8_t ITEM_REPORT_SIZE_1 = 0x75;
constexpr std::uint8_t ITEM_REPORT_COUNT_1 = 0x95;
constexpr std::uint8_t ITEM_REPORT_COUNT_2 = 0x96;
constexpr std::uint8_t ITEM_INPUT_1 = 0x81;
constexpr std::uint8_t ITEM_OUTPUT_1 = 0x91;
constexpr std::uint16_t VENDOR_USAGE_PAGE = 0xFF00;
constexpr std::uint8_t COLLECTION_APPLICATION = 0x01;
constexpr std::uint8_t MAIN_DATA_VARIABLE_ABSOLUTE = 0x02;
constexpr std::uint8_t USAGE_DISPLAY = 0x01;
constexpr std::uint8_t USAGE_INPUT_DATA = 0x02;
constexpr std::uint8_t USAGE_OUTPUT_DATA = 0x03;
constexpr std::uint16_t BUS_USB_ID = 0x03; // BUS_USB of <linux/input.h>

// Picks the shorter item that holds the count: 63 becomes 95 3F, 1024 becomes 96 00 04 with the
// low byte first. The count must fit 16 bits.
void AppendReportCount(CSimFirmware::Report& d, std::size_t count)
{
    if (count <= 0xFF) {
        d.insert(d.end(), {ITEM_REPORT_COUNT_1, static_cast<std::uint8_t>(count)});
    } else {
        d.insert(d.end(), {ITEM_REPORT_COUNT_2, static_cast<std::uint8_t>(count & 0xFF),
                           static_cast<std::uint8_t>(count >> 8)});
    }
}

std::string Utf8(const std::u16string& text)
{
    return QString::fromStdU16String(text).toStdString();
}

// Copies text into a fixed, zero-filled field of a uhid request, cut to leave a terminator.
void CopyField(__u8* field, std::size_t fieldSize, const std::string& text)
{
    std::memset(field, 0, fieldSize);
    std::memcpy(field, text.data(), std::min(text.size(), fieldSize - 1));
}

// A USB path would name the port; ours names the process and the transport.
std::string UniquePhys()
{
    // Sets apart several transports of one process, and is atomic because they may be constructed
    // on different threads. The first one in process 1234 gets lx40-sim-1234.1/input0.
    static std::atomic<unsigned> count{0};
    return "lx40-sim-" + std::to_string(getpid()) + "." + std::to_string(++count) + "/input0";
}

// The value of NAME=value in a uevent file, empty when absent.
std::string UeventValue(const std::string& path, const std::string& name)
{
    std::ifstream file(path);
    std::string line;
    // With the equals sign in the prefix, a longer key that merely begins with the name does not
    // match.
    const std::string prefix = name + "=";
    while (std::getline(file, line)) {
        if (line.compare(0, prefix.size(), prefix) == 0) {
            return line.substr(prefix.size());
        }
    }
    return std::string();
}

} // namespace

// Connects the model to the transport but opens nothing; until Open and Plug have succeeded, input
// reports are counted as dropped.
CSimUhidTransport::CSimUhidTransport(const sim_display_config_t& config)
    : config(config), phys(UniquePhys()), firmware(std::make_shared<CSimFirmware>(config))
{
    // Sink and hook hold a plain this, so the destructor has to clear them before the members go.
    firmware->SetInputSink([this](const Report& report) { SendInput(report); });
    // The hook runs without the firmware's locks, on the thread that wrote the request.
    firmware->SetUnplugHook([this] { Unplug(); });
}

// Ends every user of the descriptors before closing them: first the firmware's callbacks, then the
// event thread, then the kernel's device.
CSimUhidTransport::~CSimUhidTransport()
{
    // Once these return no sink or hook call runs or can start.
    firmware->Stop();
    firmware->SetInputSink(nullptr);
    firmware->SetUnplugHook(nullptr);
    int wake = -1;
    {
        std::lock_guard<std::mutex> lock(ioMutex);
        wake = wakeFd;
    }
    if (wake >= 0) {
        // An eventfd takes an 8-byte number and adds it to its counter; any value above 0 makes it
        // readable and so ends the poll in EventThread.
        const std::uint64_t one = 1;
        (void)!write(wake, &one, sizeof(one));
    }
    // Joined without ioMutex, which the event thread may still need to write a reply; holding it
    // here could block both for ever.
    if (eventThread.joinable()) {
        eventThread.join();
    }
    // If the device is still plugged in, the observer hears of the unplugging from here, so
    // whatever it captures must live as long as the transport unless the observer was cleared
    // before.
    Unplug();
    std::lock_guard<std::mutex> lock(ioMutex);
    if (uhidFd >= 0) {
        close(uhidFd);
    }
    if (wakeFd >= 0) {
        close(wakeFd);
    }
}

bool CSimUhidTransport::Open(const std::string& devicePath, std::string& error)
{
    std::lock_guard<std::mutex> lock(ioMutex);
    // Only the destructor closes the descriptor, so Open can succeed just once for each transport.
    if (uhidFd >= 0) {
        error = devicePath + " is already open";
        return false;
    }
    const int fd = open(devicePath.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        // Saved at once, since building the message may change errno.
        const int code = errno;
        error = "cannot open " + devicePath + ": " + std::strerror(code);
        if (code == ENOENT) {
            error += " (load the kernel's uhid module: sudo modprobe uhid)";
        } else if (code == EACCES || code == EPERM) {
            error += " (it needs read and write access: run as root, or give your user access "
                     "to " +
                     devicePath + ")";
        } else if (code == ENODEV || code == ENXIO) {
            error += " (the kernel has no uhid support: load the uhid module)";
        }
        return false;
    }
    // Both descriptors are obtained before either is stored, so a failure here leaves the
    // transport closed and Open can be tried again.
    const int wake = eventfd(0, EFD_CLOEXEC);
    if (wake < 0) {
        error = std::string("cannot create an eventfd: ") + std::strerror(errno);
        close(fd);
        return false;
    }
    uhidFd = fd;
    wakeFd = wake;
    // The thread begins by taking ioMutex, which is held here, so it gets going only after Open
    // has let go of it.
    eventThread = std::thread(&CSimUhidTransport::EventThread, this);
    return true;
}

bool CSimUhidTransport::IsOpen() const
{
    std::lock_guard<std::mutex> lock(ioMutex);
    return uhidFd >= 0;
}

// Two lengths of 64 without a report ID give 27 bytes: 7 to open the collection, 7 for range and
// size, 6 for each report with a count of 63, and 1 to close. A report ID adds 2.
CSimFirmware::Report CSimUhidTransport::ReportDescriptor(const sim_display_config_t& c)
{
    Report d = {ITEM_USAGE_PAGE_2,
                static_cast<std::uint8_t>(VENDOR_USAGE_PAGE & 0xFF),
                static_cast<std::uint8_t>(VENDOR_USAGE_PAGE >> 8),
                ITEM_USAGE_1,
                USAGE_DISPLAY,
                ITEM_COLLECTION_1,
                COLLECTION_APPLICATION};
    // HID reserves ID 0, so it stands for an unnumbered device. With this item present the kernel
    // would take the first byte of each report as its ID.
    if (c.reportId != 0) {
        d.insert(d.end(), {ITEM_REPORT_ID_1, c.reportId});
    }
    // These are global items: value range 0 to 255 and fields of 8 bits hold for both reports
    // below, so they are given once.
    d.insert(d.end(),
             {ITEM_LOGICAL_MIN_1, 0x00, ITEM_LOGICAL_MAX_2, 0xFF, 0x00, ITEM_REPORT_SIZE_1, 0x08});
    // The lengths count the report-ID byte, which the descriptor does not describe.
    if (c.inputReportLength > 1) {
        d.insert(d.end(), {ITEM_USAGE_1, USAGE_INPUT_DATA});
        AppendReportCount(d, c.inputReportLength - 1u);
        d.insert(d.end(), {ITEM_INPUT_1, MAIN_DATA_VARIABLE_ABSOLUTE});
    }
    if (c.outputReportLength > 1) {
        // A usage is a local item, used up by the main item that follows it, so the output report
        // needs its own.
        d.insert(d.end(), {ITEM_USAGE_1, USAGE_OUTPUT_DATA});
        AppendReportCount(d, c.outputReportLength - 1u);
        d.insert(d.end(), {ITEM_OUTPUT_1, MAIN_DATA_VARIABLE_ABSOLUTE});
    }
    d.push_back(ITEM_END_COLLECTION);
    return d;
}

// With ID 0, a write of 00 41 07 goes over the wire as 41 07 and reaches the model as 00 41 07.
// With ID 5, 05 41 07 stays as it is, while 00 41 07 becomes 41 07, so that 41 stands where the
// model looks for the ID.
CSimFirmware::Report CSimUhidTransport::OutputToModel(const std::uint8_t* data, std::size_t size,
                                                      std::uint8_t reportId)
{
    // What a USB host sends over the wire: a leading 0 is dropped, anything else is sent as is.
    const std::uint8_t* wire = data;
    std::size_t wireSize = size;
    // The size is tested first, so an empty write never reads data[0]. For an unnumbered device it
    // reaches the model as the single byte 0.
    if (size > 0 && data[0] == 0) {
        ++wire;
        --wireSize;
    }
    // An unnumbered device's firmware gets no report ID over the wire: the model's byte 0 is the
    // declared ID 0. A numbered device's first wire byte is its report ID.
    Report report;
    report.reserve(wireSize + 1);
    if (reportId == 0) {
        report.push_back(0);
    }
    report.insert(report.end(), wire, wire + wireSize);
    return report;
}

std::string CSimUhidTransport::Name() const
{
    std::string name = Utf8(config.manufacturer);
    const std::string product = Utf8(config.product);
    // The space goes in only between two strings, so a missing one leaves no blank at either end.
    if (!name.empty() && !product.empty()) {
        name += ' ';
    }
    return name + product;
}

std::string CSimUhidTransport::Uniq() const
{
    return Utf8(config.serialNumber);
}

// The kernel picks the node's number, so the node is found by comparing each hidraw entry's
// HID_PHYS with this transport's own path.
std::string CSimUhidTransport::FindHidrawNode() const
{
    if (!IsPlugged()) {
        return std::string();
    }
    const char* const classDir = "/sys/class/hidraw";
    DIR* dir = opendir(classDir);
    if (!dir) {
        return std::string();
    }
    std::string node;
    while (dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.compare(0, 6, "hidraw") != 0) {
            continue;
        }
        // An entry that vanishes during the scan gives an empty value, which never equals phys, so
        // it is passed over.
        if (UeventValue(std::string(classDir) + "/" + name + "/device/uevent", "HID_PHYS") ==
            phys) {
            node = "/dev/" + name;
            break;
        }
    }
    closedir(dir);
    return node;
}

bool CSimUhidTransport::Plug(std::string& error)
{
    // An input event carries the data (and the ID of a numbered report); an output event the
    // whole written buffer, report-ID byte included.
    const std::size_t inputBytes = config.inputReportLength - (config.reportId == 0 ? 1u : 0u);
    // The test for 0 comes first, because the subtraction above wraps for an unnumbered input
    // length of 0. An unnumbered input length may be 4097, as only 4096 bytes go into the event;
    // the output length counts its ID byte and ends at 4096.
    if (config.inputReportLength < 1 || config.outputReportLength < 1 ||
        inputBytes > MAX_REPORT_BYTES || config.outputReportLength > MAX_REPORT_BYTES) {
        error = "report lengths do not fit a uhid event (1 ... 4096 bytes with the report ID)";
        return false;
    }
    const Report descriptor = ReportDescriptor(config);
    auto event = std::make_unique<uhid_event>();
    std::memset(event.get(), 0, sizeof(uhid_event));
    event->type = UHID_CREATE2;
    uhid_create2_req& create = event->u.create2;
    CopyField(create.name, sizeof(create.name), Name());
    CopyField(create.phys, sizeof(create.phys), phys);
    CopyField(create.uniq, sizeof(create.uniq), Uniq());
    // rd_data is a fixed array inside the event, so the size has to be checked before the copy.
    if (descriptor.size() > sizeof(create.rd_data)) {
        error = "report descriptor too large";
        return false;
    }
    std::memcpy(create.rd_data, descriptor.data(), descriptor.size());
    create.rd_size = static_cast<__u16>(descriptor.size());
    // Programs that read a hidraw node's device information get this bus type together with the
    // vendor and product IDs, and so see a USB device.
    create.bus = BUS_USB_ID;
    create.vendor = config.vendorId;
    create.product = config.productId;
    create.version = config.versionNumber;
    create.country = 0;
    {
        // The two state checks, the write and the flag share one hold of the lock, so two callers
        // at once cannot both create a device.
        std::lock_guard<std::mutex> lock(ioMutex);
        if (uhidFd < 0) {
            error = "the uhid device is not open";
            return false;
        }
        if (plugged) {
            error = "already plugged in";
            return false;
        }
        if (!WriteEvent(event.get(), sizeof(uhid_event))) {
            error = std::string("the kernel refused the device: ") + std::strerror(errno);
            return false;
        }
        plugged = true;
    }
    // ioMutex is released before Notify, here as in the other methods, so it is never held
    // together with observerMutex. The event thread may therefore report SIM_UHID_STARTED before
    // this call gets its turn.
    Notify(SIM_UHID_PLUGGED);
    return true;
}

// The flag is tested and cleared under one lock, so when the firmware's hook and another caller
// unplug at the same time, one of them destroys the device and the other gets false.
bool CSimUhidTransport::Unplug()
{
    {
        std::lock_guard<std::mutex> lock(ioMutex);
        if (!plugged) {
            return false;
        }
        uhid_event event;
        std::memset(&event, 0, sizeof(event));
        // This event has no payload, so only its type field is written.
        event.type = UHID_DESTROY;
        // Even when the write fails the device is gone for us: closing the fd destroys it.
        (void)WriteEvent(&event, sizeof(event.type));
        plugged = false;
    }
    Notify(SIM_UHID_UNPLUGGED);
    return true;
}

bool CSimUhidTransport::IsPlugged() const
{
    std::lock_guard<std::mutex> lock(ioMutex);
    return plugged;
}

void CSimUhidTransport::SetObserver(Observer o)
{
    // Notify holds this mutex during the observer's call, so once SetObserver returns the old
    // observer is not running and will not be called again.
    std::lock_guard<std::mutex> lock(observerMutex);
    observer = std::move(o);
}

sim_uhid_counters_t CSimUhidTransport::Counters() const
{
    std::lock_guard<std::mutex> lock(observerMutex);
    return counters;
}

// Counts the event, then calls the observer, both under observerMutex. Observer calls therefore
// come one at a time, whichever thread they start on, and an observer that called Counters or
// SetObserver would block on the mutex its own thread holds.
void CSimUhidTransport::Notify(sim_uhid_event_t event, const Report& report)
{
    std::lock_guard<std::mutex> lock(observerMutex);
    switch (event) {
    case SIM_UHID_PLUGGED:
        ++counters.plugs;
        break;
    case SIM_UHID_UNPLUGGED:
        ++counters.unplugs;
        break;
    case SIM_UHID_STARTED:
        ++counters.starts;
        break;
    case SIM_UHID_STOPPED:
        ++counters.stops;
        break;
    case SIM_UHID_OPENED:
        ++counters.opens;
        break;
    case SIM_UHID_CLOSED:
        ++counters.closes;
        break;
    case SIM_UHID_OUTPUT:
        ++counters.outputReports;
        break;
    case SIM_UHID_INPUT:
        ++counters.inputReports;
        break;
    case SIM_UHID_INPUT_DROPPED:
        ++counters.droppedInputReports;
        break;
    case SIM_UHID_FEATURE_REFUSED:
        ++counters.refusedRequests;
        break;
    }
    if (observer) {
        observer(event, report);
    }
}

// Called with ioMutex held. A uhid write takes one whole event or fails.
bool CSimUhidTransport::WriteEvent(const void* event, std::size_t size)
{
    ssize_t written;
    // A signal that interrupts the write is no refusal by the kernel, so the write is repeated.
    do {
        written = write(uhidFd, event, size);
    } while (written < 0 && errno == EINTR);
    return written == static_cast<ssize_t>(size);
}

// Passes one report of the model to the kernel. The observer gets it with byte 0 in place, even
// where the device sends it without.
void CSimUhidTransport::SendInput(const Report& report)
{
    // The model's byte 0 is the report ID; an unnumbered device does not send it.
    const std::size_t skip = config.reportId == 0 && !report.empty() ? 1 : 0;
    const std::size_t size = report.size() - skip;
    bool sent = false;
    // A report that is too long is not cut; it is counted as dropped.
    if (size <= MAX_REPORT_BYTES) {
        uhid_event event;
        // Clearing type and size is enough: the data is filled up to size, and nothing behind it
        // is written to the kernel.
        std::memset(&event, 0, sizeof(event.type) + sizeof(event.u.input2.size));
        event.type = UHID_INPUT2;
        event.u.input2.size = static_cast<__u16>(size);
        std::memcpy(event.u.input2.data, report.data() + skip, size);
        // The event's fields are packed, so the part in use ends right after the data. A 64-byte
        // report of an unnumbered device takes 4 + 2 + 63 = 69 bytes.
        const std::size_t eventSize = sizeof(event.type) + sizeof(event.u.input2.size) + size;
        // plugged is read under the lock that also covers the write, so Unplug cannot destroy the
        // device between the two.
        std::lock_guard<std::mutex> lock(ioMutex);
        sent = plugged && WriteEvent(&event, eventSize);
    }
    Notify(sent ? SIM_UHID_INPUT : SIM_UHID_INPUT_DROPPED, report);
}

// Waits for the kernel's events and for the wake-up from the destructor. The descriptors are
// copied once and stay valid throughout, because the destructor joins this thread before it closes
// them.
void CSimUhidTransport::EventThread()
{
    int fd = -1;
    int wake = -1;
    {
        std::lock_guard<std::mutex> lock(ioMutex);
        fd = uhidFd;
        wake = wakeFd;
    }
    auto event = std::make_unique<uhid_event>();
    for (;;) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        // Checked ahead of the uhid descriptor, so a wake-up ends the thread even while kernel
        // events are still waiting.
        if (fds[1].revents != 0) {
            return;
        }
        if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) {
            return;
        }
        if (!(fds[0].revents & POLLIN)) {
            continue;
        }
        // Each read of the uhid device returns one event, so the buffer never holds parts of two.
        const ssize_t got = read(fd, event.get(), sizeof(uhid_event));
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN) {
                continue;
            }
            return;
        }
        HandleKernelEvent(event.get(), static_cast<std::size_t>(got));
    }
}

void CSimUhidTransport::HandleKernelEvent(const void* raw, std::size_t size)
{
    // The type takes the first 4 bytes; without them there is nothing to choose a case by.
    if (size < sizeof(__u32)) {
        return;
    }
    const uhid_event& event = *static_cast<const uhid_event*>(raw);
    switch (event.type) {
    case UHID_START:
        Notify(SIM_UHID_STARTED);
        break;
    case UHID_STOP:
        Notify(SIM_UHID_STOPPED);
        break;
    case UHID_OPEN:
        Notify(SIM_UHID_OPENED);
        break;
    case UHID_CLOSE:
        Notify(SIM_UHID_CLOSED);
        break;
    case UHID_OUTPUT: {
        // The stated size is limited to the data array, so the copy cannot read past its end.
        const std::size_t length = std::min<std::size_t>(event.u.output.size, UHID_DATA_MAX);
        const Report report = OutputToModel(event.u.output.data, length, config.reportId);
        // Reported before the firmware runs, so the observer sees the request ahead of any input
        // report sent in answer to it.
        Notify(SIM_UHID_OUTPUT, report);
        // ioMutex must be free here: the request may make the firmware send input or unplug the
        // device, and SendInput and Unplug both take it.
        firmware->HandleOutputReport(report);
        break;
    }
    case UHID_GET_REPORT: {
        // No feature reports, and no input report is read over the control pipe.
        uhid_event reply;
        std::memset(&reply, 0, sizeof(reply));
        reply.type = UHID_GET_REPORT_REPLY;
        // The kernel matches a reply to its request by this id. Without a reply, the program that
        // asked would be kept waiting until the kernel gives up.
        reply.u.get_report_reply.id = event.u.get_report.id;
        reply.u.get_report_reply.err = EIO;
        {
            std::lock_guard<std::mutex> lock(ioMutex);
            (void)WriteEvent(&reply, sizeof(reply));
        }
        // There is no report to show, so the observer gets a single byte, the number that was
        // asked for.
        Notify(SIM_UHID_FEATURE_REFUSED, Report{event.u.get_report.rnum});
        break;
    }
    case UHID_SET_REPORT: {
        const uhid_set_report_req& request = event.u.set_report;
        const bool output = request.rtype == UHID_OUTPUT_REPORT;
        uhid_event reply;
        std::memset(&reply, 0, sizeof(reply));
        reply.type = UHID_SET_REPORT_REPLY;
        reply.u.set_report_reply.id = request.id;
        // 0 tells the kernel the report was accepted; any other value makes the writer's request
        // fail.
        reply.u.set_report_reply.err = output ? 0 : EIO;
        Report report;
        if (output) {
            report = OutputToModel(request.data, std::min<std::size_t>(request.size, UHID_DATA_MAX),
                                   config.reportId);
        }
        // The reply comes after the firmware took the report, as a device acknowledges a
        // control transfer once it has the data.
        if (output) {
            Notify(SIM_UHID_OUTPUT, report);
            firmware->HandleOutputReport(report);
        } else {
            Notify(SIM_UHID_FEATURE_REFUSED, Report{request.rnum});
        }
        // Taken only now, after the firmware's turn, for the same reason as with UHID_OUTPUT. The
        // result of the write is ignored, since the request itself may have unplugged the device.
        std::lock_guard<std::mutex> lock(ioMutex);
        (void)WriteEvent(&reply, sizeof(reply));
        break;
    }
    default:
        break;
    }
}
