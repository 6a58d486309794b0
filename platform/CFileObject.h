// SPDX-License-Identifier: GPL-3.0-or-later
// An open file handle: one opened HID interface of the device host, with the access and the
// overlapped flag it was opened with.
#pragma once

#include "platform/CDeviceHost.h"
#include "platform/CHandleObject.h"

#include <atomic>
#include <memory>

class CFileObject : public CHandleObject
{
public:
    CFileObject(std::unique_ptr<CHostFile> hostFile, DWORD access, bool overlapped)
        : CHandleObject(HANDLE_KIND_FILE), hostFile(std::move(hostFile)), access(access),
          overlapped(overlapped)
    {}
    ~CFileObject() override;

    CHostFile& Host() { return *hostFile; }
    bool CanRead() const { return (access & GENERIC_READ) != 0; }
    bool CanWrite() const { return (access & GENERIC_WRITE) != 0; }
    bool IsOverlapped() const { return overlapped; }

    // Hands a transfer to the host. A transfer that races with the closing of the handle on
    // another thread is cancelled, so that no transfer stays pending on a closed handle.
    DWORD Submit(bool write, const std::shared_ptr<CHostIo>& io, DWORD* bytes);
    // Closing ends every pending transfer, even while another thread still uses the object.
    void OnClose() override;

private:
    const std::unique_ptr<CHostFile> hostFile;
    const DWORD access;
    const bool overlapped;
    std::atomic<bool> closed{false};
};
