// SPDX-License-Identifier: GPL-3.0-or-later
// The simulated display as a real HID device of the running kernel, made through /dev/uhid:
// the kernel builds a hid device with a /dev/hidrawN node from it, hands every report written
// to that node to the firmware model, and gives the model's input reports to the node's
// readers. Unplugging destroys the kernel's device; replugging creates it again with the same
// firmware, which keeps its table, as a real display keeps its settings.
//
// Where the report-ID byte goes. The firmware model always works with byte 0 = report ID.
// - Output: the kernel passes a write to /dev/hidrawN on as written, with the report-ID byte 0
//   of an unnumbered device still in front. A USB host would not send that byte over the wire
//   (it drops a leading 0 and sends anything else as it is), so the transport drops it the same
//   way and then puts the model's report ID in front of what the wire carried.
// - Input: an unnumbered device sends its reports without the report-ID byte, so the model's
//   byte 0 is left off; a numbered device sends its report ID first.
// Feature reports: the display has none, so a get or set request for one is refused (as a USB
// device stalls it); a set request for an output report is taken as an output report.
//
// Thread-safe. One internal thread reads the kernel's events and runs the firmware's requests;
// the observer is called on that thread and on the threads that send input reports.
#pragma once

#include "simulator/CSimFirmware.h"
#include "simulator/SimDisplayConfig.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

// What the transport saw or did, for logs and tests.
enum sim_uhid_event_t
{
    SIM_UHID_PLUGGED,        // the kernel device was created
    SIM_UHID_UNPLUGGED,      // the kernel device was destroyed
    SIM_UHID_STARTED,        // the kernel bound a driver to the device
    SIM_UHID_STOPPED,        // the kernel unbound it
    SIM_UHID_OPENED,         // the first reader opened the device
    SIM_UHID_CLOSED,         // the last reader closed it
    SIM_UHID_OUTPUT,         // an output report reached the firmware (report as the model saw it)
    SIM_UHID_INPUT,          // an input report went to the kernel (report as the model made it)
    SIM_UHID_INPUT_DROPPED,  // an input report found no device (unplugged) and was lost
    SIM_UHID_FEATURE_REFUSED // a get or set request for a report the display does not serve
};

// Counts of the events above since construction.
struct sim_uhid_counters_t
{
    std::size_t plugs = 0;
    std::size_t unplugs = 0;
    std::size_t starts = 0;
    std::size_t stops = 0;
    std::size_t opens = 0;
    std::size_t closes = 0;
    std::size_t outputReports = 0;
    std::size_t inputReports = 0;
    std::size_t droppedInputReports = 0;
    std::size_t refusedRequests = 0;
};

class CSimUhidTransport
{
public:
    using Report = CSimFirmware::Report;
    using Observer = std::function<void(sim_uhid_event_t event, const Report& report)>;

    // The character device of the kernel's uhid module.
    static constexpr const char* DEFAULT_DEVICE = "/dev/uhid";
    // The most data bytes one uhid event carries (the kernel's UHID_DATA_MAX).
    static constexpr std::size_t MAX_REPORT_BYTES = 4096;

    explicit CSimUhidTransport(const sim_display_config_t& config = sim_display_config_t());
    ~CSimUhidTransport();
    CSimUhidTransport(const CSimUhidTransport&) = delete;
    CSimUhidTransport& operator=(const CSimUhidTransport&) = delete;

    CSimFirmware& Firmware() { return *firmware; }

    // Opens the uhid device and starts the event thread. On failure error says why, with a hint
    // when the module is not loaded or the caller lacks access.
    bool Open(const std::string& devicePath, std::string& error);
    bool IsOpen() const;

    // Creates the kernel's device (plug in). False with error when not open, already plugged,
    // when the report lengths do not fit a uhid event, or when the kernel refuses.
    bool Plug(std::string& error);
    // Destroys the kernel's device (unplug); the readers of its hidraw node see it go. Also run
    // by the firmware's unplugOnRequest switch, on the event thread. False when not plugged.
    bool Unplug();
    bool IsPlugged() const;

    // Called for every event; null to stop. Must not call back into the transport.
    void SetObserver(Observer observer);
    sim_uhid_counters_t Counters() const;

    // The name (HID_NAME: manufacturer and product) and unique id (HID_UNIQ: the serial number)
    // of the kernel's device, as a USB host builds them from the device's strings.
    std::string Name() const;
    std::string Uniq() const;
    // The hidraw node ("/dev/hidrawN") the kernel made for the plugged device, found in sysfs
    // by the physical path; empty while there is none (unplugged, or not yet created).
    std::string FindHidrawNode() const;
    // The report descriptor for the configuration's report lengths: one vendor-defined
    // collection with an input report of inputReportLength - 1 bytes and an output report of
    // outputReportLength - 1 bytes, numbered only when config.reportId is not 0.
    static Report ReportDescriptor(const sim_display_config_t& config);
    // An output report as the firmware model sees it, from the bytes written to the hidraw node.
    static Report OutputToModel(const std::uint8_t* data, std::size_t size, std::uint8_t reportId);

private:
    void EventThread();
    void HandleKernelEvent(const void* event, std::size_t size);
    void SendInput(const Report& report);
    bool WriteEvent(const void* event, std::size_t size);
    void Notify(sim_uhid_event_t event, const Report& report = Report());

    const sim_display_config_t config;
    // The physical path (HID_PHYS): unique to this transport, so its hidraw node can be found.
    const std::string phys;
    std::shared_ptr<CSimFirmware> firmware;

    // Guards fd writes, plugged and the fds' lifetime against Open and the destructor.
    mutable std::mutex ioMutex;
    int uhidFd = -1;
    int wakeFd = -1; // eventfd that ends the event thread
    bool plugged = false;
    std::thread eventThread;

    // Guards observer and counters; never held while calling the firmware.
    mutable std::mutex observerMutex;
    Observer observer;
    sim_uhid_counters_t counters;
};
