// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/linux/CLinuxHidFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/hidraw.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

int OpenNode(const std::string& devnode, int flags)
{
    int fd;
    do {
        fd = open(devnode.c_str(), flags | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

void CloseFd(int& fd)
{
    if (fd >= 0)
        close(fd);
    fd = -1;
}

// The ways hidraw (and the USB core under it) says the device is no longer there.
bool IsGoneErrno(int error)
{
    return error == EIO || error == ENODEV || error == ENXIO || error == ESHUTDOWN;
}

// The report descriptor through the node, where sysfs had none.
bool ReadDescriptorByIoctl(int fd, std::vector<std::uint8_t>& bytes)
{
    int size = 0;
    if (fd < 0 || ioctl(fd, HIDIOCGRDESCSIZE, &size) < 0 || size <= 0 ||
        size > HID_MAX_DESCRIPTOR_SIZE)
        return false;
    hidraw_report_descriptor descriptor{};
    descriptor.size = static_cast<__u32>(size);
    if (ioctl(fd, HIDIOCGRDESC, &descriptor) < 0)
        return false;
    bytes.assign(descriptor.value, descriptor.value + size);
    return true;
}

} // namespace

DWORD CLinuxHidFile::ErrorFromErrno(int error)
{
    switch (error) {
    case ENOENT:
    case ENOTDIR:
        return ERROR_FILE_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS:
        return ERROR_ACCESS_DENIED;
    case ENOMEM:
    case EMFILE:
    case ENFILE:
        return ERROR_NOT_ENOUGH_MEMORY;
    case EINVAL:
    case EFAULT:
        return ERROR_INVALID_PARAMETER;
    default:
        return IsGoneErrno(error) ? ERROR_DEVICE_NOT_CONNECTED : ERROR_GEN_FAILURE;
    }
}

CLinuxHidFile::CLinuxHidFile(const CLinuxHidIdentity& identityRead,
                             std::shared_ptr<CLinuxIoThread> io)
    : identity(identityRead), ioThread(std::move(io))
{}

DWORD CLinuxHidFile::Open(const std::string& devnode, DWORD access,
                          const CLinuxHidIdentity& identity,
                          std::shared_ptr<CLinuxIoThread> ioThread,
                          std::unique_ptr<CHostFile>& file)
{
    std::unique_ptr<CLinuxHidFile> opened(new CLinuxHidFile(identity, std::move(ioThread)));
    if ((access & GENERIC_READ) != 0) {
        opened->readFd = OpenNode(devnode, O_RDONLY | O_NONBLOCK);
        if (opened->readFd < 0)
            return ErrorFromErrno(errno);
    }
    if ((access & GENERIC_WRITE) != 0) {
        const int writeFd = OpenNode(devnode, O_WRONLY);
        if (writeFd < 0)
            return ErrorFromErrno(errno); // the destructor closes readFd
        opened->writer = std::make_unique<CLinuxHidWriter>(writeFd);
    }
    if ((access & (GENERIC_READ | GENERIC_WRITE)) == 0) {
        // Access 0 asks for no transfers; it still opens where the node allows neither
        // (attributes, caps and strings come from sysfs), as such a handle does on Windows.
        // Feature requests need a descriptor, so take one where the node allows it.
        opened->controlFd = OpenNode(devnode, O_RDWR);
        if (opened->controlFd < 0)
            opened->controlFd = OpenNode(devnode, O_WRONLY);
        if (opened->controlFd < 0)
            opened->controlFd = OpenNode(devnode, O_RDONLY | O_NONBLOCK);
        if (opened->controlFd < 0 && errno != EACCES && errno != EPERM)
            return ErrorFromErrno(errno);
    }

    if (!opened->identity.HasReportDescriptor()) {
        std::vector<std::uint8_t> bytes;
        const int fd = opened->FeatureFd() >= 0 ? opened->FeatureFd() : opened->readFd;
        if (ReadDescriptorByIoctl(fd, bytes))
            opened->identity.SetReportDescriptor(bytes);
    }
    const CHidReportDescriptor& descriptor = opened->identity.ReportDescriptor();
    opened->inputUnnumbered =
        !(descriptor.IsValid() && descriptor.IsNumbered(CHidReportDescriptor::REPORT_INPUT));

    if (opened->readFd >= 0) {
        opened->ioThread->Add(opened.get());
        opened->registered = true;
    }
    file = std::move(opened);
    return ERROR_SUCCESS;
}

CLinuxHidFile::~CLinuxHidFile()
{
    CancelAll();
    if (registered)
        ioThread->Remove(this);
    // Never waits for a write() still in the kernel: the writer's thread finishes it alone.
    writer.reset();
    CloseFd(readFd);
    CloseFd(controlFd);
}

bool CLinuxHidFile::MayWaitForCompletions() const
{
    // A completion running on the I/O thread may itself cancel; it must not wait for itself.
    return !ioThread->IsCurrentThread();
}

void CLinuxHidFile::CompleteAll(std::unique_lock<std::mutex>& lock,
                                const std::vector<std::shared_ptr<CHostIo>>& ios, DWORD error)
{
    if (ios.empty())
        return;
    completing += static_cast<int>(ios.size());
    lock.unlock();
    for (const std::shared_ptr<CHostIo>& io : ios)
        io->Complete(error, 0);
    lock.lock();
    completing -= static_cast<int>(ios.size());
    changed.notify_all();
}

void CLinuxHidFile::MarkGoneLocked(std::unique_lock<std::mutex>& lock)
{
    gone = true;
    std::vector<std::shared_ptr<CHostIo>> reads(pendingReads.begin(), pendingReads.end());
    pendingReads.clear();
    CompleteAll(lock, reads, ERROR_DEVICE_NOT_CONNECTED);
}

DWORD CLinuxHidFile::SubmitRead(const std::shared_ptr<CHostIo>& io, DWORD* /*bytes*/)
{
    if (!io)
        return ERROR_INVALID_PARAMETER;
    if (readFd < 0)
        return ERROR_ACCESS_DENIED;
    // As on Windows, a read must take a whole report of the longest kind.
    const DWORD reportLength = identity.ReportDescriptor().Caps().InputReportByteLength;
    if (io->length < std::max<DWORD>(1, reportLength))
        return ERROR_INVALID_USER_BUFFER;
    if (io->buffer == nullptr)
        return ERROR_INVALID_PARAMETER;

    std::unique_lock<std::mutex> lock(mutex);
    if (gone)
        return ERROR_DEVICE_NOT_CONNECTED;
    // If the kernel already knows the device is gone, say so at issue; reports still queued
    // (POLLIN with the hang-up) are read first.
    pollfd state{readFd, POLLIN, 0};
    if (poll(&state, 1, 0) > 0 && (state.revents & POLLIN) == 0 &&
        (state.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
        MarkGoneLocked(lock);
        return ERROR_DEVICE_NOT_CONNECTED;
    }
    pendingReads.push_back(io);
    lock.unlock();
    ioThread->Wake();
    return ERROR_IO_PENDING;
}

int CLinuxHidFile::PollFd()
{
    std::lock_guard<std::mutex> lock(mutex);
    return (!gone && !pendingReads.empty()) ? readFd : -1;
}

void CLinuxHidFile::OnReady(short revents)
{
    std::unique_lock<std::mutex> lock(mutex);
    if (gone || pendingReads.empty())
        return; // cancelled meanwhile
    if ((revents & POLLIN) == 0) {
        if ((revents & (POLLERR | POLLHUP | POLLNVAL)) != 0)
            MarkGoneLocked(lock);
        return;
    }
    const std::shared_ptr<CHostIo> io = pendingReads.front();
    BYTE* target = inputUnnumbered ? io->buffer + 1 : io->buffer;
    const std::size_t room = inputUnnumbered ? io->length - 1 : io->length;
    ssize_t got;
    do {
        ++readCalls;
        got = read(readFd, target, room);
    } while (got < 0 && errno == EINTR);
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        return; // nothing after all; poll again
    if (got <= 0) {
        // 0 (end of file) or any error: the node is of no further use.
        MarkGoneLocked(lock);
        return;
    }
    DWORD bytes = static_cast<DWORD>(got);
    if (inputUnnumbered) {
        io->buffer[0] = 0;
        ++bytes;
    }
    // Windows hands every input report over at the length of the longest one.
    const DWORD reportLength = identity.ReportDescriptor().Caps().InputReportByteLength;
    if (bytes < reportLength && reportLength <= io->length) {
        std::memset(io->buffer + bytes, 0, reportLength - bytes);
        bytes = reportLength;
    }
    pendingReads.pop_front();
    ++completing;
    lock.unlock();
    io->Complete(ERROR_SUCCESS, bytes);
    lock.lock();
    --completing;
    changed.notify_all();
}

DWORD CLinuxHidFile::SubmitWrite(const std::shared_ptr<CHostIo>& io, DWORD* /*bytes*/)
{
    if (!io)
        return ERROR_INVALID_PARAMETER;
    if (!writer)
        return ERROR_ACCESS_DENIED;
    if (io->length == 0)
        return ERROR_INVALID_USER_BUFFER;
    if (io->buffer == nullptr)
        return ERROR_INVALID_PARAMETER;
    if (IsGone())
        return ERROR_DEVICE_NOT_CONNECTED;
    return writer->Submit(io);
}

void CLinuxHidFile::CancelAll()
{
    CancelWhere([](const CHostIo&) { return true; });
}

void CLinuxHidFile::Cancel(const void* issuer)
{
    CancelWhere([issuer](const CHostIo& io) { return io.issuer == issuer; });
}

void CLinuxHidFile::CancelWhere(const std::function<bool(const CHostIo&)>& which)
{
    {
        std::unique_lock<std::mutex> lock(mutex);
        std::vector<std::shared_ptr<CHostIo>> ios;
        // Taken out under the lock, which OnReady holds while it reads into a pending read's
        // buffer: once out, a transfer's buffer is not written any more.
        for (auto read = pendingReads.begin(); read != pendingReads.end();) {
            if (which(**read)) {
                ios.push_back(*read);
                read = pendingReads.erase(read);
            } else {
                ++read;
            }
        }
        CompleteAll(lock, ios, ERROR_OPERATION_ABORTED);
        if (MayWaitForCompletions())
            changed.wait(lock, [this] { return completing == 0; });
    }
    if (writer)
        writer->Cancel(which);
}

DWORD CLinuxHidFile::GetAttributes(HIDD_ATTRIBUTES& attributes)
{
    attributes.Size = sizeof(HIDD_ATTRIBUTES);
    attributes.VendorID = identity.VendorId();
    attributes.ProductID = identity.ProductId();
    attributes.VersionNumber = identity.VersionNumber();
    return ERROR_SUCCESS;
}

DWORD CLinuxHidFile::GetCaps(HIDP_CAPS& caps)
{
    if (!identity.ReportDescriptor().IsValid())
        return ERROR_GEN_FAILURE; // no descriptor, or one we cannot read to its end
    caps = identity.ReportDescriptor().Caps();
    return ERROR_SUCCESS;
}

DWORD CLinuxHidFile::GetString(host_string_t which, ULONG index, std::u16string& text)
{
    return identity.GetString(which, index, text);
}

int CLinuxHidFile::FeatureFd() const
{
    // The write descriptor first: the read descriptor is the I/O thread's.
    if (writer)
        return writer->Fd();
    if (controlFd >= 0)
        return controlFd;
    return readFd;
}

DWORD CLinuxHidFile::GetFeature(BYTE* buffer, DWORD length)
{
    if (buffer == nullptr || length == 0 || length > MAX_FEATURE_LENGTH)
        return ERROR_INVALID_PARAMETER;
    const int fd = FeatureFd();
    if (fd < 0)
        return ERROR_ACCESS_DENIED;
    if (IsGone())
        return ERROR_DEVICE_NOT_CONNECTED;
    int got;
    do {
        got = ioctl(fd, HIDIOCGFEATURE(length), buffer);
    } while (got < 0 && errno == EINTR);
    if (got < 0)
        return ErrorFromErrno(errno);
    // The report ID byte stays in front for numbered and unnumbered devices alike.
    if (static_cast<DWORD>(got) < length)
        std::memset(buffer + got, 0, length - static_cast<DWORD>(got));
    return ERROR_SUCCESS;
}

DWORD CLinuxHidFile::SetFeature(const BYTE* buffer, DWORD length)
{
    if (buffer == nullptr || length == 0 || length > MAX_FEATURE_LENGTH)
        return ERROR_INVALID_PARAMETER;
    const int fd = FeatureFd();
    if (fd < 0)
        return ERROR_ACCESS_DENIED;
    if (IsGone())
        return ERROR_DEVICE_NOT_CONNECTED;
    std::vector<BYTE> report(buffer, buffer + length); // the ioctl takes a writable buffer
    int sent;
    do {
        sent = ioctl(fd, HIDIOCSFEATURE(length), report.data());
    } while (sent < 0 && errno == EINTR);
    return sent < 0 ? ErrorFromErrno(errno) : ERROR_SUCCESS;
}

DWORD CLinuxHidFile::SetNumInputBuffers(ULONG count)
{
    // Any other number would not be what the queue really keeps.
    return count == HIDRAW_INPUT_QUEUE_REPORTS ? ERROR_SUCCESS : ERROR_INVALID_PARAMETER;
}

DWORD CLinuxHidFile::GetNumInputBuffers(ULONG& count)
{
    count = HIDRAW_INPUT_QUEUE_REPORTS;
    return ERROR_SUCCESS;
}

unsigned long long CLinuxHidFile::TestHookReadCalls() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return readCalls;
}

bool CLinuxHidFile::IsGone() const
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (gone)
            return true;
    }
    return writer && writer->IsGone();
}
