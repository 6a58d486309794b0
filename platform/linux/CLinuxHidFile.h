// SPDX-License-Identifier: GPL-3.0-or-later
// One opened hidraw node. Reads and writes go through separate descriptors (read-only and
// non-blocking, write-only), so a read waiting for a report never holds up a write; a handle
// opened with access 0 gets whatever descriptor the node allows, for feature requests.
//
// Reads are queued and served in order by the host's I/O thread once poll() says a report
// waits, whoever issued them. Writes go to the file's writer (CLinuxHidWriter), so that a write
// the kernel holds up (up to its USB time-out) can time out, be cancelled and be let go above
// without anyone waiting for it.
//
// Reports of devices that number no reports come from hidraw without the report ID byte: it
// is put in front here (0), so byte 0 is always the report ID, as on Windows. hidraw takes the
// ID as the first byte of a write itself.
//
// Every sign of a gone device (poll: POLLERR/POLLHUP/POLLNVAL; read: 0 or an error; write:
// EIO/ENODEV) marks the file gone: the read pending then completes once with
// ERROR_DEVICE_NOT_CONNECTED and every later request fails at issue, so that a reader loop
// cannot spin on a device that has gone. (A write that finds the device gone refuses later
// writes; the reads learn it from their own descriptor.)
//
// Completion routines must not destroy this file or the host; the destructor and CancelAll
// wait for completions running on other threads.
#pragma once

#include "platform/CDeviceHost.h"
#include "platform/linux/CLinuxHidIdentity.h"
#include "platform/linux/CLinuxHidWriter.h"
#include "platform/linux/CLinuxIoThread.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class CLinuxHidFile : public CHostFile, private CLinuxIoThread::CSource
{
public:
    // hidraw keeps the input reports of each open descriptor in a ring of 64 slots, one of them
    // always free: 63 reports, and it drops the newest while they wait. It cannot be resized,
    // so that is the only number of input buffers a handle can be given, and the one it tells.
    static constexpr ULONG HIDRAW_INPUT_QUEUE_REPORTS = 63;
    // The length field of HIDIOCGFEATURE/HIDIOCSFEATURE has 14 bits.
    static constexpr DWORD MAX_FEATURE_LENGTH = 0x3FFF;

    static DWORD Open(const std::string& devnode, DWORD access, const CLinuxHidIdentity& identity,
                      std::shared_ptr<CLinuxIoThread> ioThread, std::unique_ptr<CHostFile>& file);
    ~CLinuxHidFile() override;

    DWORD SubmitRead(const std::shared_ptr<CHostIo>& io, DWORD* bytes) override;
    DWORD SubmitWrite(const std::shared_ptr<CHostIo>& io, DWORD* bytes) override;
    void CancelAll() override;
    void Cancel(const void* issuer) override;
    DWORD GetAttributes(HIDD_ATTRIBUTES& attributes) override;
    DWORD GetCaps(HIDP_CAPS& caps) override;
    DWORD GetString(host_string_t which, ULONG index, std::u16string& text) override;
    DWORD GetFeature(BYTE* buffer, DWORD length) override;
    DWORD SetFeature(const BYTE* buffer, DWORD length) override;
    DWORD SetNumInputBuffers(ULONG count) override;
    DWORD GetNumInputBuffers(ULONG& count) override;

    // Whether the file knows its device is gone.
    bool IsGone() const;
    // Test hook: read() calls made on the node so far, for tests that check a gone file
    // stops reading.
    unsigned long long TestHookReadCalls() const;

    // errno of an open() or a failed request, as the platform's error code.
    static DWORD ErrorFromErrno(int error);

private:
    CLinuxHidFile(const CLinuxHidIdentity& identity, std::shared_ptr<CLinuxIoThread> ioThread);

    // CLinuxIoThread::CSource
    int PollFd() override;
    void OnReady(short revents) override;

    int FeatureFd() const;
    // Ends the pending transfers for which which() holds (CancelAll, Cancel).
    void CancelWhere(const std::function<bool(const CHostIo&)>& which);
    // Completes ios outside the lock, counted in `completing` so that CancelAll can wait.
    void CompleteAll(std::unique_lock<std::mutex>& lock,
                     const std::vector<std::shared_ptr<CHostIo>>& ios, DWORD error);
    void MarkGoneLocked(std::unique_lock<std::mutex>& lock);
    bool MayWaitForCompletions() const;

    CLinuxHidIdentity identity; // set before the file is handed out, read-only after
    const std::shared_ptr<CLinuxIoThread> ioThread;
    int readFd = -1;                         // O_RDONLY | O_NONBLOCK, with GENERIC_READ
    std::unique_ptr<CLinuxHidWriter> writer; // with GENERIC_WRITE: owns an O_WRONLY descriptor
    int controlFd = -1;                      // with access 0: whatever the node allows, or none
    bool registered = false;
    // Reports of this node's input come without the ID byte (unnumbered input reports).
    bool inputUnnumbered = true;

    mutable std::mutex mutex; // guards everything below; held during read() of a pending read
    std::condition_variable changed;
    bool gone = false;
    int completing = 0; // completions running outside the lock
    unsigned long long readCalls = 0;
    std::deque<std::shared_ptr<CHostIo>> pendingReads;
};
