// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/linux/CUmockdevHidDevice.h"

#include <umockdev.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/hidraw.h>
#include <linux/input.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace {

// A doorbell byte written before its report was taken may still be on its way through the
// terminal; wait that long for it before giving up.
constexpr int DOORBELL_WAIT_MS = 1000;

// Syncs local changes of the client's memory back and finishes the call.
void Complete(UMockdevIoctlClient* client, long result, int error)
{
    umockdev_ioctl_client_complete(client, result, error);
}

// The memory an ioctl argument points at, len bytes of it; null on failure. Unref when done.
UMockdevIoctlData* Resolve(UMockdevIoctlClient* client, std::size_t len)
{
    // The call's argument is itself a pointer held in the client's memory. Resolving it at offset
    // 0 follows that pointer and fetches the len bytes behind it.
    GError* error = nullptr;
    UMockdevIoctlData* data =
        umockdev_ioctl_data_resolve(umockdev_ioctl_client_get_arg(client), 0, len, &error);
    // The message is dropped: callers go by the null result alone and report the failure to the
    // client themselves.
    if (error != nullptr)
        g_error_free(error);
    return data;
}

} // namespace

CUmockdevHidDevice::CUmockdevHidDevice(UMockdevTestbed* bed, const std::string& node,
                                       const std::string& path,
                                       const umockdev_hid_identity_t& deviceIdentity)
    : testbed(bed), devnode(node), syspath(path), identity(deviceIdentity)
{
    // The callbacks are connected before the handler is attached, so no client call can reach a
    // handler that has none. They get this as a bare pointer, which is why the destructor must
    // disconnect them.
    handler = umockdev_ioctl_base_new();
    g_signal_connect(handler, "handle-read", G_CALLBACK(&CUmockdevHidDevice::OnRead), this);
    g_signal_connect(handler, "handle-write", G_CALLBACK(&CUmockdevHidDevice::OnWrite), this);
    g_signal_connect(handler, "handle-ioctl", G_CALLBACK(&CUmockdevHidDevice::OnIoctl), this);
    GError* error = nullptr;
    // A failure does not throw here; it is kept in attached, and OpenTerminal then returns false.
    attached = umockdev_testbed_attach_ioctl(testbed, devnode.c_str(), handler, &error);
    if (error != nullptr)
        g_error_free(error);
}

bool CUmockdevHidDevice::OpenTerminal()
{
    // When the handler was not attached, ready is still false and is the right answer. After an
    // earlier success this returns true without opening a second doorbell.
    if (!attached || ready)
        return ready;
    masterFd = umockdev_testbed_get_dev_fd(testbed, devnode.c_str());
    char name[128];
    if (masterFd < 0 || ptsname_r(masterFd, name, sizeof name) != 0)
        return false;
    ptyName = name;
    // This opens the terminal by its own name, not by the node's. O_NOCTTY keeps it from becoming
    // the process's controlling terminal.
    doorbellFd = open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (doorbellFd < 0)
        return false;
    // Raw: every doorbell byte is readable at once, none is echoed or held for a line end.
    termios mode{};
    if (tcgetattr(doorbellFd, &mode) != 0)
        return false;
    cfmakeraw(&mode);
    // The mode belongs to the terminal and not to this descriptor, so it also holds for a client
    // that opens the node.
    if (tcsetattr(doorbellFd, TCSANOW, &mode) != 0)
        return false;
    // Set as the very last step, so a device that failed halfway does not count as ready; the
    // destructor closes a doorbell opened by then.
    ready = true;
    return true;
}

CUmockdevHidDevice::~CUmockdevHidDevice()
{
    if (handler != nullptr) {
        // Detach first: after this no handler call reaches us.
        umockdev_testbed_detach_ioctl(testbed, devnode.c_str(), nullptr);
        // Others may still hold a reference to the handler after our unref, so its callbacks must
        // stop pointing at this object.
        g_signal_handlers_disconnect_by_data(handler, this);
        g_object_unref(handler);
    }
    // HangUp sets the descriptor to -1 when it closes it, so it is not closed twice. masterFd is
    // left alone because umockdev owns it.
    if (doorbellFd >= 0)
        close(doorbellFd);
}

bool CUmockdevHidDevice::SetNodeMode(unsigned mode)
{
    // The testbed's node (or the terminal it stands for) is what an open of the node reaches.
    gchar* root = umockdev_testbed_get_root_dir(testbed); // the caller's to free
    // devnode starts with a slash, so a root of /tmp/bed and /dev/hidraw0 give
    // /tmp/bed/dev/hidraw0.
    const std::string node = std::string(root) + devnode;
    g_free(root);
    return chmod(node.c_str(), static_cast<mode_t>(mode)) == 0;
}

void CUmockdevHidDevice::PushInput(const Report& report)
{
    // An empty report has no ID byte, and erasing the first element below would be undefined.
    if (hungUp || report.empty())
        return;
    Report wire = report;
    // With unnumbered reports {0, 5, 6} goes out as {5, 6}; with numbered ones {1, 5, 6} stays
    // whole.
    if (!identity.numbered)
        wire.erase(wire.begin()); // hidraw gives unnumbered reports without the ID byte
    // Report and bell go in under one lock, so OnRead cannot take the report between the two steps
    // and then wait for a byte not yet written.
    std::lock_guard<std::mutex> lock(mutex);
    inputQueue.push_back(std::move(wire));
    const char bell = 1;
    ssize_t written;
    // A signal must not cost the byte: the report would sit in the queue while poll() says nothing
    // is there.
    do {
        written = write(masterFd, &bell, 1);
    } while (written < 0 && errno == EINTR);
}

void CUmockdevHidDevice::SetOutputHandler(OutputHandler outputs)
{
    // OnWrite copies the handler under this lock, so a call already under way may still run the
    // old one after this returns.
    std::lock_guard<std::mutex> lock(mutex);
    outputHandler = std::move(outputs);
}

void CUmockdevHidDevice::SetFeatureHandlers(FeatureGetHandler get, FeatureSetHandler set)
{
    // Both change under one lock, so a request sees a matching pair. An empty function refuses its
    // kind of request.
    std::lock_guard<std::mutex> lock(mutex);
    featureGet = std::move(get);
    featureSet = std::move(set);
}

void CUmockdevHidDevice::HangUp()
{
    std::lock_guard<std::mutex> lock(mutex);
    if (hungUp)
        return;
    // The handlers test this flag without the mutex, which is why it is atomic.
    hungUp = true;
    inputQueue.clear();
    // Replace umockdev's end of the terminal (umockdev owns the descriptor: do not close it),
    // so that the node's side sees the other end gone.
    const int devNull = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (devNull >= 0) {
        // dup2 closes the old terminal end and puts /dev/null under the same number in one step,
        // so the number umockdev keeps stays valid.
        dup2(devNull, masterFd);
        close(devNull);
    }
    if (doorbellFd >= 0) {
        close(doorbellFd);
        doorbellFd = -1;
    }
}

std::size_t CUmockdevHidDevice::QueuedInputCount() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return inputQueue.size();
}

std::vector<CUmockdevHidDevice::Report> CUmockdevHidDevice::Outputs() const
{
    std::lock_guard<std::mutex> lock(mutex);
    // Returns a copy, so a test can walk through it while clients go on writing.
    return outputs;
}

bool CUmockdevHidDevice::TakeDoorbellByte()
{
    // The caller holds the mutex. A timeout gives 0 and an error a negative value; both count as
    // no byte.
    pollfd bell{doorbellFd, POLLIN, 0};
    if (poll(&bell, 1, DOORBELL_WAIT_MS) <= 0)
        return false;
    char byte;
    return read(doorbellFd, &byte, 1) == 1;
}

int CUmockdevHidDevice::OnRead(UMockdevIoctlBase*, UMockdevIoctlClient* client, void* self)
{
    auto* device = static_cast<CUmockdevHidDevice*>(self);
    // Counted before the outcome is known, so reads that end in EIO or EAGAIN are included;
    // readsServed counts only those that got a report.
    ++device->readRequests;
    if (device->hungUp) {
        Complete(client, -1, EIO);
        return TRUE;
    }
    Report report;
    {
        std::lock_guard<std::mutex> lock(device->mutex);
        if (device->inputQueue.empty()) {
            Complete(client, -1, EAGAIN); // what a non-blocking hidraw read gives
            return TRUE;
        }
        report = std::move(device->inputQueue.front());
        device->inputQueue.pop_front();
        // Taken under the same lock as the report, so that poll() stops saying readable once the
        // last report is gone.
        device->TakeDoorbellByte();
    }
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
    const std::size_t room = arg->data_len > 0 ? static_cast<std::size_t>(arg->data_len) : 0;
    // With room for 16 bytes a 64-byte report gives its first 16. The other 48 are lost, as the
    // report has already left the queue.
    const std::size_t n = std::min(room, report.size()); // a short read truncates the report
    if (n > 0)
        umockdev_ioctl_data_update(arg, 0, report.data(), static_cast<gint>(n));
    ++device->readsServed;
    Complete(client, static_cast<long>(n), 0);
    return TRUE;
}

int CUmockdevHidDevice::OnWrite(UMockdevIoctlBase*, UMockdevIoctlClient* client, void* self)
{
    auto* device = static_cast<CUmockdevHidDevice*>(self);
    if (device->hungUp) {
        Complete(client, -1, ENODEV);
        return TRUE;
    }
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
    // Copied, because the record in outputs must outlive the client's call. A negative length
    // counts as zero.
    const Report report(arg->data, arg->data + std::max(0, arg->data_len));
    OutputHandler outputs;
    {
        std::lock_guard<std::mutex> lock(device->mutex);
        device->outputs.push_back(report);
        outputs = device->outputHandler;
    }
    ++device->writeCount;
    // The answer of a device may be pushed from here: no lock held.
    if (outputs)
        outputs(report);
    // The call is finished only after the handler has run, so an answer pushed from there is
    // queued before the client's write() returns.
    Complete(client, static_cast<long>(report.size()), 0);
    return TRUE;
}

int CUmockdevHidDevice::OnIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, void* self)
{
    auto* device = static_cast<CUmockdevHidDevice*>(self);
    if (device->hungUp) {
        Complete(client, -1, ENODEV);
        return TRUE;
    }
    // HandleIoctl returns false only when it has not completed the call. Keep to that in new
    // branches, or a call is completed twice or left hanging.
    if (!device->HandleIoctl(client))
        Complete(client, -1, ENOTTY);
    return TRUE;
}

bool CUmockdevHidDevice::HandleIoctl(UMockdevIoctlClient* client)
{
    const unsigned long request = umockdev_ioctl_client_get_request(client);
    // The request number packs direction, size, type and number. hidraw's type is 'H'; another
    // type falls through to ENOTTY.
    if (_IOC_TYPE(request) != 'H')
        return false;
    const std::size_t size = _IOC_SIZE(request);
    const unsigned nr = _IOC_NR(request);

    if (request == HIDIOCGRDESCSIZE) {
        UMockdevIoctlData* data = Resolve(client, sizeof(int));
        if (data == nullptr)
            return false;
        const int descriptorSize = static_cast<int>(identity.reportDescriptor.size());
        umockdev_ioctl_data_update(data, 0, (guint8*)&descriptorSize, sizeof descriptorSize);
        Complete(client, 0, 0);
        // Released only after Complete, which still needs the data to sync it back to the client.
        g_object_unref(data);
        return true;
    }
    if (request == HIDIOCGRDESC) {
        UMockdevIoctlData* data = Resolve(client, sizeof(hidraw_report_descriptor));
        if (data == nullptr)
            return false;
        __u32 asked = 0;
        std::memcpy(&asked, data->data, sizeof asked);
        // The client says in the size field how much it wants. For a 50-byte descriptor, 50 gives
        // all of it, 20 the first 20 bytes and 51 EINVAL.
        if (asked > HID_MAX_DESCRIPTOR_SIZE || asked > identity.reportDescriptor.size()) {
            Complete(client, -1, EINVAL);
        } else {
            umockdev_ioctl_data_update(data, offsetof(hidraw_report_descriptor, value),
                                       const_cast<guint8*>(identity.reportDescriptor.data()),
                                       static_cast<gint>(asked));
            Complete(client, 0, 0);
        }
        g_object_unref(data);
        return true;
    }
    if (request == HIDIOCGRAWINFO) {
        UMockdevIoctlData* data = Resolve(client, sizeof(hidraw_devinfo));
        if (data == nullptr)
            return false;
        hidraw_devinfo info{};
        info.bustype = BUS_USB;
        info.vendor = static_cast<__s16>(identity.vendorId);
        info.product = static_cast<__s16>(identity.productId);
        umockdev_ioctl_data_update(data, 0, reinterpret_cast<guint8*>(&info), sizeof info);
        Complete(client, 0, 0);
        g_object_unref(data);
        return true;
    }
    // HIDIOCGRAWNAME/PHYS/UNIQ(len): the text with its zero, cut to len.
    const std::string* text = nullptr;
    // The length is part of the request number, so a whole request made with length 256 would not
    // equal the macro's with 0. Only the number part is compared.
    if (nr == _IOC_NR(HIDIOCGRAWNAME(0)))
        text = &identity.name;
    else if (nr == _IOC_NR(HIDIOCGRAWPHYS(0)))
        text = &identity.physical;
    else if (nr == _IOC_NR(HIDIOCGRAWUNIQ(0)))
        text = &identity.unique;
    if (text != nullptr && _IOC_DIR(request) == _IOC_READ) {
        if (size == 0)
            return false;
        UMockdevIoctlData* data = Resolve(client, size);
        if (data == nullptr)
            return false;
        std::vector<std::uint8_t> bytes(text->begin(), text->end());
        bytes.push_back(0);
        // For the name Pad a length of 256 gives 4 bytes with the zero; a length of 2 gives Pa
        // without one. The count is also the call's result.
        const std::size_t n = std::min(size, bytes.size());
        umockdev_ioctl_data_update(data, 0, bytes.data(), static_cast<gint>(n));
        Complete(client, static_cast<long>(n), 0);
        g_object_unref(data);
        return true;
    }

    const bool getFeature = nr == _IOC_NR(HIDIOCGFEATURE(0));
    const bool setFeature = nr == _IOC_NR(HIDIOCSFEATURE(0));
    if ((getFeature || setFeature) && size > 0) {
        UMockdevIoctlData* data = Resolve(client, size);
        if (data == nullptr)
            return false;
        Report report(data->data, data->data + size); // byte 0: the report ID asked for
        FeatureGetHandler get;
        FeatureSetHandler set;
        {
            // The handlers are copied under the lock and called without it, so they may push input
            // or set new handlers without a deadlock.
            std::lock_guard<std::mutex> lock(mutex);
            get = featureGet;
            set = featureSet;
        }
        bool accepted;
        if (getFeature) {
            // A handler that was never set counts as a refusal. The handler may resize the report,
            // so its length is read only afterwards.
            accepted = get && get(report);
            // The kernel returns the report with its ID byte in front, at most len bytes.
            const std::size_t n = std::min(size, report.size());
            // A 5-byte answer to a 64-byte request returns 5; an 80-byte answer is cut to 64.
            if (accepted) {
                if (n > 0)
                    umockdev_ioctl_data_update(data, 0, report.data(), static_cast<gint>(n));
                Complete(client, static_cast<long>(n), 0);
            }
        } else {
            accepted = set && set(report);
            if (accepted)
                Complete(client, static_cast<long>(size), 0);
        }
        if (!accepted)
            Complete(client, -1, EPIPE); // the device stalled the request
        g_object_unref(data);
        return true;
    }
    return false;
}

std::string CUmockdevHidDevice::InterfacePath() const
{
    // A syspath ending in /0003:1234:5678.0001/hidraw/hidraw0 gives
    // /dev/hidraw0#0003:1234:5678.0001.
    const std::string hid = syspath.substr(0, syspath.rfind("/hidraw/"));
    return devnode + "#" + hid.substr(hid.rfind('/') + 1);
}
