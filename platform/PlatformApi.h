// SPDX-License-Identifier: GPL-3.0-or-later
// The file, event, wait, library, mutex and device-change services, under the names and with
// the behaviour that the HID and discovery layers rely on. The HID, device-setup and
// configuration-manager entry points are not declared here: they are reached only through
// LoadLibraryA/GetProcAddress (see HidEntryPoints.h). The Windows build has the operating
// system's own.
#pragma once

#include "platform/PlatformTypes.h"

#ifndef LX40_WINDOWS_SERVICES

BOOL CloseHandle(HANDLE handle);

HANDLE CreateEventA(void* securityAttributes, BOOL manualReset, BOOL initialState,
                    const char* name);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);
// Alertable waits run the completion routines queued to the calling thread and then return
// WAIT_IO_COMPLETION.
DWORD WaitForSingleObjectEx(HANDLE handle, DWORD milliseconds, BOOL alertable);
void Sleep(DWORD milliseconds);

DWORD GetLastError();
void SetLastError(DWORD error);

HANDLE CreateFileA(const char* path, DWORD desiredAccess, DWORD shareMode, void* securityAttributes,
                   DWORD creationDisposition, DWORD flagsAndAttributes, HANDLE templateFile);
BOOL ReadFile(HANDLE file, void* buffer, DWORD bytesToRead, DWORD* bytesRead,
              OVERLAPPED* overlapped);
BOOL ReadFileEx(HANDLE file, void* buffer, DWORD bytesToRead, OVERLAPPED* overlapped,
                LPOVERLAPPED_COMPLETION_ROUTINE completionRoutine);
BOOL WriteFile(HANDLE file, const void* buffer, DWORD bytesToWrite, DWORD* bytesWritten,
               OVERLAPPED* overlapped);
BOOL GetOverlappedResult(HANDLE file, OVERLAPPED* overlapped, DWORD* bytesTransferred, BOOL wait);
BOOL CancelIo(HANDLE file);

HMODULE LoadLibraryA(const char* fileName);
// The built-in libraries are the system's own, so LOAD_LIBRARY_SEARCH_SYSTEM32 finds them as
// a bare name does; other flags, and a file handle (reserved), are refused.
HMODULE LoadLibraryExA(const char* fileName, HANDLE file, DWORD flags);
FARPROC GetProcAddress(HMODULE module, const char* procName);
BOOL FreeLibrary(HMODULE module);

// Named mutexes live per user; a name disappears with its last handle.
HANDLE CreateMutexA(void* securityAttributes, BOOL initialOwner, const char* name);

HDEVNOTIFY RegisterDeviceNotificationA(HWND recipient, void* notificationFilter, DWORD flags);
BOOL UnregisterDeviceNotification(HDEVNOTIFY handle);

#endif // LX40_WINDOWS_SERVICES
