// SPDX-License-Identifier: GPL-3.0-or-later
// One handle open on a virtual HID interface.
#pragma once

#include "platform/virtual/CVirtualInterface.h"

#include <memory>

// Ties a per-handle state to the interface that does the work: the interface is given the state's
// address for as long as the handle exists, and the handle passes its calls on to it.
class CVirtualFile : public CHostFile
{
public:
    CVirtualFile(std::shared_ptr<CVirtualInterface> hidInterface, DWORD access);
    ~CVirtualFile() override;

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

private:
    // Shared, so that a handle still open after its interface was detached has something to call,
    // up to the RemoveFile in its own destructor.
    const std::shared_ptr<CVirtualInterface> hidInterface;
    CVirtualInterface::file_state_t state; // guarded by the interface's mutex
};
