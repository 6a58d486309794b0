// SPDX-License-Identifier: GPL-3.0-or-later
// A hid.dll such as anyone could leave in a folder the programs are unpacked to: it has none of
// the HID entry points, and when a process loads it, it leaves a file beside itself that says so.
#include <windows.h>

#include <string.h>

BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID reserved)
{
    (void)reserved;
    if (reason != DLL_PROCESS_ATTACH)
        return TRUE;
    char path[MAX_PATH + 32];
    const DWORD length = GetModuleFileNameA(self, path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return TRUE;
    char* name = strrchr(path, '\\');
    strcpy(name ? name + 1 : path, "planted-hid-loaded");
    HANDLE marker = CreateFileA(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
    if (marker != INVALID_HANDLE_VALUE)
        CloseHandle(marker);
    return TRUE;
}
