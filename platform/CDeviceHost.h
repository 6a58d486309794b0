// SPDX-License-Identifier: GPL-3.0-or-later
// The one interface between the generic platform services and a source of HID devices.
// Two hosts implement it: the Linux host (libudev + /dev/hidrawN) and the in-process virtual
// host used by tests, benchmarks and the demo. Errors are the platform's error codes
// (ERROR_SUCCESS = 0), so the generic services can hand them on through GetLastError.
#pragma once

#include "platform/PlatformTypes.h"

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// One node of the device tree as a host knows it. Its identity is system-wide: every process
// that sees the node gives it the same number and key, and while it is present no other node
// has either.
struct host_node_t
{
    // From the kernel's own identifiers, below CDeviceTree::DERIVED_NUMBER_BIT and above 1 (the
    // root); 0: the tree derives one from the key.
    DEVINST number = 0;
    std::string key; // unique name of the node, e.g. its sysfs path; siblings are ordered by it
};

// One listed HID interface.
struct host_interface_t
{
    std::string path;   // the interface path that CreateFileA takes; names one connection
    bool active = true; // listed but not active interfaces count as absent
    // The interface's own node first, then its ancestors up to the root, which is left out.
    std::vector<host_node_t> branch;
    DEVINST devNode = 0; // the interface's own node, filled in by the device tree
};

enum host_string_t
{
    HOST_STRING_MANUFACTURER,
    HOST_STRING_PRODUCT,
    HOST_STRING_SERIAL_NUMBER,
    HOST_STRING_INDEXED // with an index (2 and 5 are the ones asked)
};

// One asynchronous transfer handed to a host file. The host calls Complete exactly once,
// from any thread, unless Submit... returned something other than ERROR_IO_PENDING.
class CHostIo
{
public:
    CHostIo(BYTE* buffer, DWORD length, std::function<void(DWORD error, DWORD bytes)> onComplete,
            const void* issuer = nullptr)
        : buffer(buffer), length(length), issuer(issuer), onComplete(std::move(onComplete))
    {}
    BYTE* const buffer; // reads: the report is written here, byte 0 = report ID
    const DWORD length; // reads: room in buffer; writes: bytes to send (byte 0 = report ID)
    // Who issued the transfer (the platform passes the issuing thread's context), so that a
    // cancel can end the transfers of one thread alone; only compared, never followed.
    const void* const issuer;
    // The first call wins; a later one does nothing. A racing call returns only after the
    // first one has finished, so once a cancel has returned nothing is written any more.
    void Complete(DWORD error, DWORD bytes)
    {
        std::lock_guard<std::mutex> lock(completeMutex);
        std::function<void(DWORD, DWORD)> done;
        done.swap(onComplete);
        if (done)
            done(error, bytes);
    }
    // For reads that a host fills from a buffer of its own: copies at most length bytes into
    // buffer and completes with success, both only if the transfer is still pending (it may
    // have been cancelled meanwhile). Returns false when it was no longer pending.
    bool CompleteWithData(const BYTE* data, DWORD bytes)
    {
        std::lock_guard<std::mutex> lock(completeMutex);
        if (!onComplete)
            return false;
        DWORD n = bytes < length ? bytes : length;
        for (DWORD i = 0; i < n; ++i)
            buffer[i] = data[i];
        std::function<void(DWORD, DWORD)> done;
        done.swap(onComplete);
        done(ERROR_SUCCESS, n);
        return true;
    }

private:
    // Guards onComplete and the writes into buffer: a completion and a cancel may race. The
    // completion function only records the result and wakes waiters; it never calls a host.
    std::mutex completeMutex;
    std::function<void(DWORD, DWORD)> onComplete;
};

// One opened HID interface. Destroying it ends every transfer still pending on it (completed
// with ERROR_OPERATION_ABORTED) before the destructor returns.
class CHostFile
{
public:
    virtual ~CHostFile() = default;

    // ERROR_IO_PENDING: accepted, Complete follows (possibly at once, on another thread).
    // ERROR_SUCCESS: done at once, *bytes set, Complete is not called.
    // Anything else: refused at issue (ERROR_DEVICE_NOT_CONNECTED when the device is gone).
    virtual DWORD SubmitRead(const std::shared_ptr<CHostIo>& io, DWORD* bytes) = 0;
    virtual DWORD SubmitWrite(const std::shared_ptr<CHostIo>& io, DWORD* bytes) = 0;
    // Completes every pending transfer of this file with ERROR_OPERATION_ABORTED. When it
    // returns, no buffer of those transfers is written any more.
    virtual void CancelAll() = 0;
    // The same for the pending transfers whose CHostIo names this issuer; the others go on.
    virtual void Cancel(const void* issuer) = 0;

    // HID class requests; they work on handles opened with any access, also 0.
    virtual DWORD GetAttributes(HIDD_ATTRIBUTES& attributes) = 0;
    virtual DWORD GetCaps(HIDP_CAPS& caps) = 0;
    virtual DWORD GetString(host_string_t which, ULONG index, std::u16string& text) = 0;
    virtual DWORD GetFeature(BYTE* buffer, DWORD length) = 0;
    virtual DWORD SetFeature(const BYTE* buffer, DWORD length) = 0;
    virtual DWORD SetNumInputBuffers(ULONG count) = 0;

    // The size of this handle's input report queue.
    virtual DWORD GetNumInputBuffers(ULONG& count)
    {
        count = 0;
        return ERROR_NOT_SUPPORTED;
    }
};

enum host_change_t
{
    HOST_CHANGE_ARRIVAL,
    HOST_CHANGE_REMOVAL
};

class CDeviceHost
{
public:
    virtual ~CDeviceHost() = default;

    // The present HID interfaces with their branches, in the host's listing order; false when
    // they cannot be listed at all. The device tree (CDeviceTree) is built from these.
    virtual bool ListInterfaces(std::vector<host_interface_t>& interfaces) = 0;
    // Whether the tree has a root to locate (a test host can take it away).
    virtual bool RootPresent() { return true; }

    // Opens an interface by path. access is a combination of GENERIC_READ and GENERIC_WRITE, or
    // 0 for a handle that allows HID class requests only.
    virtual DWORD Open(const std::string& path, DWORD access, std::unique_ptr<CHostFile>& file) = 0;

    // Arrival and removal of interfaces, reported from any thread. An empty function clears it.
    using ChangeListener = std::function<void(host_change_t change, const std::string& path)>;
    virtual void SetChangeListener(ChangeListener listener) = 0;
};
