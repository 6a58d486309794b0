// SPDX-License-Identifier: GPL-3.0-or-later
// One emulated /dev/hidrawN under umockdev that behaves as hidraw does towards its reader:
// one read() gives one input report (a short read truncates), one write() is one output
// report, HIDIOC* ioctls (descriptor, raw info, names, feature reports) are answered, and
// poll() says "readable" exactly while an input report waits.
//
// How: umockdev forwards read(), write() and ioctl() of the node to the handlers here, but not
// poll(), which goes to the pseudo-terminal behind the node. So every queued input report
// rings a "doorbell": one byte written into the terminal, which the read handler takes out
// again when it serves that report.
//
// The device side is given as the virtual host gives it: input and output reports with byte 0
// = report ID. For a device that numbers no reports the ID byte (0) is dropped on the way in,
// as hidraw delivers such reports without it; writes arrive as the client wrote them (hidraw
// takes the ID as the first byte). Unlike hidraw, all readers of the node share one queue.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

typedef struct _UMockdevTestbed UMockdevTestbed;
typedef struct _UMockdevIoctlBase UMockdevIoctlBase;
typedef struct _UMockdevIoctlClient UMockdevIoctlClient;

struct umockdev_hid_identity_t
{
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    std::string name;     // HIDIOCGRAWNAME
    std::string physical; // HIDIOCGRAWPHYS
    std::string unique;   // HIDIOCGRAWUNIQ
    std::vector<std::uint8_t> reportDescriptor;
    bool numbered = false; // the device numbers its input reports
};

class CUmockdevHidDevice
{
public:
    using Report = std::vector<std::uint8_t>;
    // Called on umockdev's thread for every write (byte 0 = report ID as written).
    using OutputHandler = std::function<void(const Report& report)>;
    // Feature requests (byte 0 = report ID); get fills the report, both return false to refuse
    // (the client sees EPIPE, a stalled request).
    using FeatureGetHandler = std::function<bool(Report& report)>;
    using FeatureSetHandler = std::function<bool(const Report& report)>;

    // Attaches the node's handler. The node itself, with the terminal behind it, comes with the
    // testbed's record of it, added afterwards: a client that the record's "add" uevent wakes
    // (Wine's bus driver opens the node at once) then finds the handler in place. OpenTerminal
    // completes the device once the node is there.
    CUmockdevHidDevice(UMockdevTestbed* testbed, const std::string& devnode,
                       const std::string& syspath, const umockdev_hid_identity_t& identity);
    ~CUmockdevHidDevice();
    CUmockdevHidDevice(const CUmockdevHidDevice&) = delete;
    CUmockdevHidDevice& operator=(const CUmockdevHidDevice&) = delete;

    // Takes umockdev's end of the node's terminal and opens the doorbell; false when the handler
    // or the doorbell could not be set up.
    bool OpenTerminal();
    // False when the handler or the doorbell could not be set up.
    bool IsReady() const { return ready; }
    const std::string& Devnode() const { return devnode; }
    const std::string& Syspath() const { return syspath; } // the hidraw class device
    // The path the Linux host gives the interface: the node and the HID device's name.
    std::string InterfacePath() const;
    const umockdev_hid_identity_t& Identity() const { return identity; }
    // The pseudo-terminal behind the node ("/dev/pts/N").
    const std::string& PtyName() const { return ptyName; }

    // The node's permission bits, as udev sets them on a real node (0600 without the rule's
    // access); false when they cannot be changed.
    bool SetNodeMode(unsigned mode);

    // The device sends one input report (byte 0 = report ID). Ignored once unplugged.
    void PushInput(const Report& report);
    void SetOutputHandler(OutputHandler handler);
    void SetFeatureHandlers(FeatureGetHandler get, FeatureSetHandler set);

    // Ends the node as a disconnect does: the terminal hangs up (poll: POLLHUP/POLLERR),
    // reads fail with EIO, writes and ioctls with ENODEV. The sysfs entries are the testbed's.
    void HangUp();
    bool IsHungUp() const { return hungUp; }

    // For tests: input reports waiting, reads served with a report, all reads asked for, writes.
    std::size_t QueuedInputCount() const;
    unsigned long long ReadsServed() const { return readsServed; }
    unsigned long long ReadRequests() const { return readRequests; }
    unsigned long long WriteCount() const { return writeCount; }
    std::vector<Report> Outputs() const;

private:
    static int OnRead(UMockdevIoctlBase* base, UMockdevIoctlClient* client, void* self);
    static int OnWrite(UMockdevIoctlBase* base, UMockdevIoctlClient* client, void* self);
    static int OnIoctl(UMockdevIoctlBase* base, UMockdevIoctlClient* client, void* self);
    bool HandleIoctl(UMockdevIoctlClient* client);
    bool TakeDoorbellByte();

    UMockdevTestbed* const testbed;
    const std::string devnode;
    const std::string syspath;
    const umockdev_hid_identity_t identity;
    UMockdevIoctlBase* handler = nullptr;
    int masterFd = -1;   // umockdev's end of the terminal; umockdev owns it
    int doorbellFd = -1; // our opening of the terminal's node, to take doorbell bytes out
    std::string ptyName;
    bool attached = false;
    bool ready = false;

    mutable std::mutex mutex; // guards the queue, the handlers, outputs and the doorbell bytes
    std::deque<Report> inputQueue;
    OutputHandler outputHandler;
    FeatureGetHandler featureGet;
    FeatureSetHandler featureSet;
    std::vector<Report> outputs;
    std::atomic<bool> hungUp{false};
    std::atomic<unsigned long long> readsServed{0};
    std::atomic<unsigned long long> readRequests{0};
    std::atomic<unsigned long long> writeCount{0};
};
