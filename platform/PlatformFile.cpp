// SPDX-License-Identifier: GPL-3.0-or-later
// File handles over the device host: CreateFileA, reads and writes with and without
// overlapped I/O, completion routines, results and cancellation.
#include "platform/CFileObject.h"
#include "platform/CHandleTable.h"
#include "platform/CIoRequest.h"
#include "platform/Platform.h"
#include "platform/PlatformApi.h"

namespace {
std::shared_ptr<CFileObject> FileOf(HANDLE handle)
{
    return CHandleTable::Instance().GetAs<CFileObject>(handle, HANDLE_KIND_FILE);
}

BOOL Fail(DWORD error)
{
    SetLastError(error);
    return FALSE;
}

// The transfer names the calling thread as its issuer: CancelIo ends only that thread's.
std::shared_ptr<CHostIo> MakeHostIo(const std::shared_ptr<CIoRequest>& request, void* buffer,
                                    DWORD length, const CThreadContext* issuer)
{
    return std::make_shared<CHostIo>(
        static_cast<BYTE*>(buffer), length,
        [request](DWORD error, DWORD bytes) { request->Complete(error, bytes); }, issuer);
}

// ReadFile and WriteFile share everything but the direction.
BOOL Transfer(bool write, HANDLE file, void* buffer, DWORD length, DWORD* bytesDone,
              OVERLAPPED* overlapped)
{
    std::shared_ptr<CFileObject> object = FileOf(file);
    if (!object)
        return Fail(ERROR_INVALID_HANDLE);
    if (!(write ? object->CanWrite() : object->CanRead()))
        return Fail(ERROR_ACCESS_DENIED);
    if (!buffer && length > 0)
        return Fail(ERROR_INVALID_PARAMETER);
    if (bytesDone)
        *bytesDone = 0;

    if (!object->IsOverlapped()) {
        // A plain handle: the call returns when the transfer has ended.
        auto request = std::make_shared<CIoRequest>(nullptr, nullptr, nullptr,
                                                    std::weak_ptr<CThreadContext>());
        DWORD bytes = 0;
        DWORD result = object->Submit(
            write, MakeHostIo(request, buffer, length, CThreadContext::Current().get()), &bytes);
        if (result == ERROR_IO_PENDING)
            request->WaitDone(result, bytes);
        if (result != ERROR_SUCCESS)
            return Fail(result);
        if (bytesDone)
            *bytesDone = bytes;
        return TRUE;
    }

    if (!overlapped)
        return Fail(ERROR_INVALID_PARAMETER);
    std::shared_ptr<CEventObject> event;
    if (overlapped->hEvent) {
        event = CHandleTable::Instance().GetAs<CEventObject>(overlapped->hEvent, HANDLE_KIND_EVENT);
        if (!event)
            return Fail(ERROR_INVALID_HANDLE);
    }
    auto request =
        std::make_shared<CIoRequest>(overlapped, event, nullptr, std::weak_ptr<CThreadContext>());
    request->Begin();
    DWORD bytes = 0;
    const std::shared_ptr<CThreadContext> self = CThreadContext::Current();
    std::shared_ptr<CHostIo> io = MakeHostIo(request, buffer, length, self.get());
    DWORD result = object->Submit(write, io, &bytes);
    if (result == ERROR_IO_PENDING) {
        self->TrackIo(io, object);
        return Fail(ERROR_IO_PENDING);
    }
    if (result != ERROR_SUCCESS) {
        request->Fail(result);
        return Fail(result);
    }
    request->Complete(ERROR_SUCCESS, bytes);
    if (bytesDone)
        *bytesDone = bytes;
    return TRUE;
}
} // namespace

HANDLE CreateFileA(const char* path, DWORD desiredAccess, DWORD /*shareMode*/,
                   void* /*securityAttributes*/, DWORD creationDisposition,
                   DWORD flagsAndAttributes, HANDLE /*templateFile*/)
{
    if (!path || creationDisposition != OPEN_EXISTING) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    std::shared_ptr<CDeviceHost> host = PlatformGetDeviceHost();
    if (!host) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    const DWORD access = desiredAccess & (GENERIC_READ | GENERIC_WRITE);
    std::unique_ptr<CHostFile> hostFile;
    DWORD result = host->Open(path, access, hostFile);
    if (result != ERROR_SUCCESS || !hostFile) {
        SetLastError(result != ERROR_SUCCESS ? result : ERROR_GEN_FAILURE);
        return INVALID_HANDLE_VALUE;
    }
    return CHandleTable::Instance().Add(std::make_shared<CFileObject>(
        std::move(hostFile), access, (flagsAndAttributes & FILE_FLAG_OVERLAPPED) != 0));
}

BOOL ReadFile(HANDLE file, void* buffer, DWORD bytesToRead, DWORD* bytesRead,
              OVERLAPPED* overlapped)
{
    return Transfer(false, file, buffer, bytesToRead, bytesRead, overlapped);
}

BOOL WriteFile(HANDLE file, const void* buffer, DWORD bytesToWrite, DWORD* bytesWritten,
               OVERLAPPED* overlapped)
{
    // The host only reads the buffer of a write.
    return Transfer(true, file, const_cast<void*>(buffer), bytesToWrite, bytesWritten, overlapped);
}

BOOL ReadFileEx(HANDLE file, void* buffer, DWORD bytesToRead, OVERLAPPED* overlapped,
                LPOVERLAPPED_COMPLETION_ROUTINE completionRoutine)
{
    std::shared_ptr<CFileObject> object = FileOf(file);
    if (!object)
        return Fail(ERROR_INVALID_HANDLE);
    if (!object->IsOverlapped() || !overlapped || (!buffer && bytesToRead > 0))
        return Fail(ERROR_INVALID_PARAMETER);
    if (!object->CanRead())
        return Fail(ERROR_ACCESS_DENIED);

    // The buffer and the record are filled when the report arrives, on whichever thread the
    // host completes the read; only the routine waits for one of this thread's alertable waits.
    std::shared_ptr<CThreadContext> self = CThreadContext::Current();
    auto request = std::make_shared<CIoRequest>(overlapped, nullptr, completionRoutine, self);
    request->Begin();
    DWORD bytes = 0;
    std::shared_ptr<CHostIo> io = MakeHostIo(request, buffer, bytesToRead, self.get());
    DWORD result = object->Submit(false, io, &bytes);
    if (result == ERROR_IO_PENDING) {
        self->TrackIo(io, object);
    } else if (result == ERROR_SUCCESS) {
        request->Complete(ERROR_SUCCESS, bytes);
    } else if (result != ERROR_IO_PENDING) {
        // Refused at issue (for example the device is gone): no routine will run.
        request->Fail(result);
        return Fail(result);
    }
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL GetOverlappedResult(HANDLE /*file*/, OVERLAPPED* overlapped, DWORD* bytesTransferred,
                         BOOL wait)
{
    // The record alone holds the transfer's state, as on the platform this layer stands in
    // for: a transfer that completed before its handle was closed (on another thread, say)
    // still gives its result, and one still pending ends when it completes, which closing its
    // handle makes it do. The handle is not needed for either.
    if (!overlapped)
        return Fail(ERROR_INVALID_PARAMETER);
    DWORD error;
    {
        std::unique_lock<std::mutex> lock(CThreadContext::SyncMutex());
        if (overlapped->Internal == IO_STATUS_PENDING) {
            if (!wait) {
                lock.unlock();
                return Fail(ERROR_IO_INCOMPLETE);
            }
            while (overlapped->Internal == IO_STATUS_PENDING)
                CThreadContext::WaitLocked(lock);
        }
        error = static_cast<DWORD>(overlapped->Internal);
        if (bytesTransferred)
            *bytesTransferred = static_cast<DWORD>(overlapped->InternalHigh);
    }
    if (error != ERROR_SUCCESS)
        return Fail(error);
    return TRUE;
}

BOOL CancelIo(HANDLE file)
{
    std::shared_ptr<CFileObject> object = FileOf(file);
    if (!object)
        return Fail(ERROR_INVALID_HANDLE);
    // Only the calling thread's transfers on this handle; another thread's read goes on.
    object->Host().Cancel(CThreadContext::Current().get());
    return TRUE;
}
