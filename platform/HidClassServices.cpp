// SPDX-License-Identifier: GPL-3.0-or-later
// The HID class entry points (hid.dll), over the device host's open files.
#include "platform/CFileObject.h"
#include "platform/CHandleTable.h"
#include "platform/PlatformApi.h"
#include "platform/ServiceEntryPoints.h"

#include <mutex>
#include <set>
#include <string>

namespace {
// The block behind a PHIDP_PREPARSED_DATA: the capabilities read at the request. Live blocks
// are remembered, so that a foreign or already freed pointer is refused rather than used.
struct preparsed_data_t
{
    HIDP_CAPS caps;
};

std::mutex& PreparsedMutex()
{
    static std::mutex* mutex = new std::mutex;
    return *mutex;
}
std::set<const void*>& LivePreparsed() // guarded by PreparsedMutex
{
    static std::set<const void*>* live = new std::set<const void*>;
    return *live;
}

BOOLEAN Fail(DWORD error)
{
    SetLastError(error);
    return FALSE;
}

BOOLEAN Result(DWORD error)
{
    if (error != ERROR_SUCCESS)
        return Fail(error);
    return TRUE;
}

std::shared_ptr<CFileObject> FileOf(HANDLE handle)
{
    return CHandleTable::Instance().GetAs<CFileObject>(handle, HANDLE_KIND_FILE);
}

// Writes the text as UTF-16LE with a terminating zero unit; fails when it does not fit.
BOOLEAN GetString(HANDLE file, host_string_t which, ULONG index, void* buffer, ULONG bufferLength)
{
    std::shared_ptr<CFileObject> object = FileOf(file);
    if (!object)
        return Fail(ERROR_INVALID_HANDLE);
    if (!buffer)
        return Fail(ERROR_INVALID_PARAMETER);
    std::u16string text;
    DWORD error = object->Host().GetString(which, index, text);
    if (error != ERROR_SUCCESS)
        return Fail(error);
    const std::size_t needed = (text.size() + 1) * sizeof(char16_t);
    if (needed > bufferLength)
        return Fail(ERROR_INSUFFICIENT_BUFFER);
    BYTE* out = static_cast<BYTE*>(buffer);
    for (std::size_t i = 0; i <= text.size(); ++i) {
        const char16_t unit = i < text.size() ? text[i] : u'\0';
        out[2 * i] = static_cast<BYTE>(unit & 0xFF);
        out[2 * i + 1] = static_cast<BYTE>(unit >> 8);
    }
    return TRUE;
}
} // namespace

namespace ServiceEntryPoints {

const GUID& HidGuid()
{
    static const GUID guid = {
        0x6c4e2f1a, 0x93d7, 0x4b52, {0xa1, 0x0e, 0x5f, 0x27, 0x8c, 0x3d, 0x94, 0x61}};
    return guid;
}

BOOLEAN HidD_GetAttributes(HANDLE file, HIDD_ATTRIBUTES* attributes)
{
    std::shared_ptr<CFileObject> object = FileOf(file);
    if (!object)
        return Fail(ERROR_INVALID_HANDLE);
    if (!attributes)
        return Fail(ERROR_INVALID_PARAMETER);
    HIDD_ATTRIBUTES read = {};
    DWORD error = object->Host().GetAttributes(read);
    if (error != ERROR_SUCCESS)
        return Fail(error);
    *attributes = read;
    attributes->Size = sizeof(HIDD_ATTRIBUTES);
    return TRUE;
}

void HidD_GetHidGuid(GUID* guid)
{
    if (guid)
        *guid = HidGuid();
}

BOOLEAN HidD_GetPreparsedData(HANDLE file, PHIDP_PREPARSED_DATA* data)
{
    std::shared_ptr<CFileObject> object = FileOf(file);
    if (!object)
        return Fail(ERROR_INVALID_HANDLE);
    if (!data)
        return Fail(ERROR_INVALID_PARAMETER);
    auto* block = new preparsed_data_t{};
    DWORD error = object->Host().GetCaps(block->caps);
    if (error != ERROR_SUCCESS) {
        delete block;
        return Fail(error);
    }
    {
        std::lock_guard<std::mutex> lock(PreparsedMutex());
        LivePreparsed().insert(block);
    }
    *data = reinterpret_cast<PHIDP_PREPARSED_DATA>(block);
    return TRUE;
}

NTSTATUS HidP_GetCaps(PHIDP_PREPARSED_DATA data, HIDP_CAPS* caps)
{
    std::lock_guard<std::mutex> lock(PreparsedMutex());
    if (!caps || !LivePreparsed().count(data))
        return HIDP_STATUS_INVALID_PREPARSED_DATA;
    *caps = reinterpret_cast<const preparsed_data_t*>(data)->caps;
    return HIDP_STATUS_SUCCESS;
}

BOOLEAN HidD_FreePreparsedData(PHIDP_PREPARSED_DATA data)
{
    {
        std::lock_guard<std::mutex> lock(PreparsedMutex());
        if (LivePreparsed().erase(data) == 0)
            return Fail(ERROR_INVALID_PARAMETER);
    }
    delete reinterpret_cast<preparsed_data_t*>(data);
    return TRUE;
}

int PreparsedDataCount()
{
    std::lock_guard<std::mutex> lock(PreparsedMutex());
    return static_cast<int>(LivePreparsed().size());
}

BOOLEAN HidD_GetNumInputBuffers(HANDLE file, ULONG* count)
{
    std::shared_ptr<CFileObject> object = FileOf(file);
    if (!object)
        return Fail(ERROR_INVALID_HANDLE);
    if (!count)
        return Fail(ERROR_INVALID_PARAMETER);
    return Result(object->Host().GetNumInputBuffers(*count));
}

BOOLEAN HidD_SetNumInputBuffers(HANDLE file, ULONG count)
{
    std::shared_ptr<CFileObject> object = FileOf(file);
    if (!object)
        return Fail(ERROR_INVALID_HANDLE);
    return Result(object->Host().SetNumInputBuffers(count));
}

BOOLEAN HidD_GetManufacturerString(HANDLE file, void* buffer, ULONG bufferLength)
{
    return GetString(file, HOST_STRING_MANUFACTURER, 0, buffer, bufferLength);
}

BOOLEAN HidD_GetSerialNumberString(HANDLE file, void* buffer, ULONG bufferLength)
{
    return GetString(file, HOST_STRING_SERIAL_NUMBER, 0, buffer, bufferLength);
}

BOOLEAN HidD_GetIndexedString(HANDLE file, ULONG stringIndex, void* buffer, ULONG bufferLength)
{
    return GetString(file, HOST_STRING_INDEXED, stringIndex, buffer, bufferLength);
}

BOOLEAN HidD_GetProductString(HANDLE file, void* buffer, ULONG bufferLength)
{
    return GetString(file, HOST_STRING_PRODUCT, 0, buffer, bufferLength);
}

BOOLEAN HidD_GetFeature(HANDLE file, void* buffer, ULONG bufferLength)
{
    std::shared_ptr<CFileObject> object = FileOf(file);
    if (!object)
        return Fail(ERROR_INVALID_HANDLE);
    if (!buffer || bufferLength == 0)
        return Fail(ERROR_INVALID_PARAMETER);
    return Result(object->Host().GetFeature(static_cast<BYTE*>(buffer), bufferLength));
}

BOOLEAN HidD_SetFeature(HANDLE file, void* buffer, ULONG bufferLength)
{
    std::shared_ptr<CFileObject> object = FileOf(file);
    if (!object)
        return Fail(ERROR_INVALID_HANDLE);
    if (!buffer || bufferLength == 0)
        return Fail(ERROR_INVALID_PARAMETER);
    return Result(object->Host().SetFeature(static_cast<const BYTE*>(buffer), bufferLength));
}

} // namespace ServiceEntryPoints
