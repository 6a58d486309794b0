// SPDX-License-Identifier: GPL-3.0-or-later
// An in-process device host: a device tree and HID interfaces held in memory and driven by
// tests, benchmarks, the demo and the simulated display. Thread-safe: devices may send input
// reports from any thread.
#pragma once

#include "platform/CDeviceHost.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// Everything a virtual HID interface shows to the computer.
struct virtual_interface_config_t
{
    std::string path; // unique; generated when empty
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    std::uint16_t versionNumber = 0;
    std::u16string manufacturer;
    std::u16string product;
    std::u16string serialNumber;
    std::map<ULONG, std::u16string> indexedStrings; // e.g. 2 and 5
    std::uint16_t inputReportLength = 0;            // bytes, report ID included; 0 = none
    std::uint16_t outputReportLength = 0;
    std::uint16_t featureReportLength = 0;
    std::uint16_t usagePage = 0; // of the top-level collection, as HidP_GetCaps gives them
    std::uint16_t usage = 0;
};

// Size of the input report queue of each open read handle until HidD_SetNumInputBuffers
// changes it; accepted sizes are VIRTUAL_MIN_INPUT_BUFFERS to VIRTUAL_MAX_INPUT_BUFFERS.
constexpr ULONG VIRTUAL_DEFAULT_INPUT_BUFFERS = 200;
constexpr ULONG VIRTUAL_MIN_INPUT_BUFFERS = 2;
constexpr ULONG VIRTUAL_MAX_INPUT_BUFFERS = 512;

// Misbehaviour switches, changeable at any time; each acts when a request is made (a refused
// open fails with ERROR_ACCESS_DENIED, a refused write, read or feature request with
// ERROR_GEN_FAILURE). An inactive interface can still be opened: only its listing changes.
struct virtual_faults_t
{
    std::atomic<bool> refuseReadWriteOpen{false}; // CreateFileA with read|write access fails
    std::atomic<bool> refuseReadOpen{false};      // read-only open fails
    std::atomic<bool> refuseWriteOpen{false};     // write-only open fails
    std::atomic<bool> writePending{false};        // writes stay pending until cancelled
    std::atomic<bool> writeRefused{false};        // writes fail at once
    std::atomic<bool> inactive{false};            // listed, but not active
    std::atomic<bool> notConnected{false};        // reads fail at issue with "not connected"
    std::atomic<bool> readRefused{false};         // reads fail at issue with another error
    std::atomic<bool> featureRefused{false};      // get/set feature fail
    std::atomic<DWORD> stringDelayMs{0};          // every string query takes this long
    // HidD_SetNumInputBuffers fails above this size (a driver that accepts less).
    std::atomic<ULONG> maxInputBuffers{VIRTUAL_MAX_INPUT_BUFFERS};
};

class CVirtualHidInterface
{
public:
    // Called for every output report written (byte 0 = report ID), on the writer's thread.
    using OutputHandler = std::function<void(const std::vector<BYTE>& report)>;
    // Feature requests: get fills the report (byte 0 = requested ID) and returns true on success.
    using FeatureGetHandler = std::function<bool(std::vector<BYTE>& report)>;
    using FeatureSetHandler = std::function<bool(const std::vector<BYTE>& report)>;

    virtual ~CVirtualHidInterface() = default;

    virtual const virtual_interface_config_t& Config() const = 0;
    virtual DEVINST Node() const = 0;
    virtual virtual_faults_t& Faults() = 0;

    // The device sends one input report (byte 0 = report ID) to every open read handle: a
    // pending read takes it at once, otherwise it waits in that handle's queue (the oldest
    // report is dropped when the queue is full). A report is padded with zeros or cut to
    // inputReportLength when that is set; an empty report completes a read with 0 bytes.
    virtual void PushInput(const std::vector<BYTE>& report) = 0;
    // Setting a handler waits until a call of the previous one running on another thread has
    // returned, so afterwards the old handler is not called any more. Handlers may call
    // PushInput and the setters; do not hold a lock that a handler takes while calling a setter.
    virtual void SetOutputHandler(OutputHandler handler) = 0;
    virtual void SetFeatureHandlers(FeatureGetHandler get, FeatureSetHandler set) = 0;

    // Counters for tests: reads issued on this interface (accepted or refused), writes
    // likewise, and the handles now open on it.
    virtual std::uint64_t ReadsIssued() const = 0;
    virtual std::uint64_t WritesIssued() const = 0;
    virtual int OpenFileCount() const = 0;
    // The queue size last accepted by HidD_SetNumInputBuffers on any handle (0: none yet).
    virtual ULONG LastNumInputBuffers() const = 0;
};

class CVirtualHost : public CDeviceHost
{
public:
    CVirtualHost();
    ~CVirtualHost() override;

    // The tree: node 1 is the root. AddNode makes a plain node (hub, USB device, USB
    // interface...) under a parent. The numbers are the DEVINST values the platform's device
    // tree gives the nodes; it shows the branches that lead to attached interfaces, siblings in
    // the order they were made.
    DEVINST Root() const;
    DEVINST AddNode(DEVINST parent);

    // Attaches a HID interface as a new node under parent and announces its arrival. An
    // interface attached again with the path of a detached one under the same parent gets
    // its old node back (a replug into the same port). Null when the parent does not exist or
    // the path is in use.
    std::shared_ptr<CVirtualHidInterface> Attach(DEVINST parent,
                                                 const virtual_interface_config_t& config);
    // Removes the interface (and its node); open handles see the device gone: pending
    // transfers complete with ERROR_DEVICE_NOT_CONNECTED, and new ones, class requests
    // included, fail with it at issue. Announces the removal.
    void Detach(const std::shared_ptr<CVirtualHidInterface>& hidInterface);

    // Lists interfaces in an order other than the tree's (tests of the ordering).
    void SetListingOrderReversed(bool reversed);
    // The root cannot be located.
    void SetRootMissing(bool missing);
    // The interface set cannot be built at all.
    void SetListingFails(bool fails);

    // CDeviceHost
    bool RootPresent() override;
    bool ListInterfaces(std::vector<host_interface_t>& interfaces) override;
    DWORD Open(const std::string& path, DWORD access, std::unique_ptr<CHostFile>& file) override;
    void SetChangeListener(ChangeListener listener) override;

private:
    struct Private;
    std::unique_ptr<Private> d;
};
