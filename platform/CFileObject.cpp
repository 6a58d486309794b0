// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/CFileObject.h"

CFileObject::~CFileObject() = default;

DWORD CFileObject::Submit(bool write, const std::shared_ptr<CHostIo>& io, DWORD* bytes)
{
    if (closed)
        return ERROR_INVALID_HANDLE;
    DWORD result = write ? hostFile->SubmitWrite(io, bytes) : hostFile->SubmitRead(io, bytes);
    // OnClose sets the flag before it cancels: either it saw this transfer, or we see the flag.
    if (result == ERROR_IO_PENDING && closed)
        hostFile->CancelAll();
    return result;
}

void CFileObject::OnClose()
{
    closed = true;
    hostFile->CancelAll();
}
