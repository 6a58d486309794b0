// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/virtual/CVirtualFile.h"

// Forwards the requests on an open handle to the interface it was opened on. Reads, writes,
// cancels and the input buffer count take the handle's own state along, while attributes, caps,
// strings and features are asked of the interface alone. The constructor registers the state with
// the interface and the destructor takes it out again.
CVirtualFile::CVirtualFile(std::shared_ptr<CVirtualInterface> hidInterface, DWORD access)
    : hidInterface(std::move(hidInterface))
{
    state.access = access;
    // The parameter hides the member of the same name and has been moved from, so it is null here:
    // this-> is needed.
    this->hidInterface->AddFile(&state);
}

CVirtualFile::~CVirtualFile()
{
    hidInterface->RemoveFile(&state);
}

DWORD CVirtualFile::SubmitRead(const std::shared_ptr<CHostIo>& io, DWORD* /*bytes*/)
{
    return hidInterface->SubmitRead(state, io);
}

DWORD CVirtualFile::SubmitWrite(const std::shared_ptr<CHostIo>& io, DWORD* /*bytes*/)
{
    return hidInterface->SubmitWrite(state, io);
}

void CVirtualFile::CancelAll()
{
    hidInterface->CancelAll(state);
}

void CVirtualFile::Cancel(const void* issuer)
{
    hidInterface->Cancel(state, issuer);
}

DWORD CVirtualFile::GetAttributes(HIDD_ATTRIBUTES& attributes)
{
    return hidInterface->GetAttributes(attributes);
}

DWORD CVirtualFile::GetCaps(HIDP_CAPS& caps)
{
    return hidInterface->GetCaps(caps);
}

DWORD CVirtualFile::GetString(host_string_t which, ULONG index, std::u16string& text)
{
    return hidInterface->GetString(which, index, text);
}

DWORD CVirtualFile::GetFeature(BYTE* buffer, DWORD length)
{
    return hidInterface->GetFeature(buffer, length);
}

DWORD CVirtualFile::SetFeature(const BYTE* buffer, DWORD length)
{
    return hidInterface->SetFeature(buffer, length);
}

DWORD CVirtualFile::SetNumInputBuffers(ULONG count)
{
    return hidInterface->SetNumInputBuffers(state, count);
}

DWORD CVirtualFile::GetNumInputBuffers(ULONG& count)
{
    return hidInterface->GetNumInputBuffers(state, count);
}
