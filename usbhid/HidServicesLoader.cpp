// SPDX-License-Identifier: GPL-3.0-or-later
#include "usbhid/HidServicesLoader.h"

#include "platform/PlatformApi.h"

#include <cstring>
#include <tuple>
#include <type_traits>
#include <vector>

namespace {

// Process-wide and without a lock: holders take and drop references on the GUI thread only.
quint32 hidServicesRefCount = 0;

#define LX40_LIBRARY_HANDLE(library) HMODULE library##Library = nullptr;
LX40_HID_LIBRARIES(LX40_LIBRARY_HANDLE)
#undef LX40_LIBRARY_HANDLE

#define LX40_ENTRY_POINT_POINTER(library, result, type, name, parameters, arguments, failure)      \
    PFN_##name p##name = nullptr;
LX40_HID_ENTRY_POINTS(LX40_ENTRY_POINT_POINTER)
#undef LX40_ENTRY_POINT_POINTER

// GetProcAddress gives every entry point as one placeholder function type; the entry point's
// own type is known only here. The placeholder goes first to void (*)(), the type that the
// compilers take to stand for any function, so that the one conversion that states the real
// type is this one and no mismatch of signatures is left for the compiler to warn about.
using generic_function_t = void (*)();

template <typename T> bool Resolve(HMODULE library, const char* name, T& entryPoint)
{
    const auto generic = reinterpret_cast<generic_function_t>(GetProcAddress(library, name));
    entryPoint = reinterpret_cast<T>(generic);
    return entryPoint != nullptr;
}

void ForgetEntryPoints()
{
#define LX40_FORGET_ENTRY_POINT(library, result, type, name, parameters, arguments, failure)       \
    p##name = nullptr;
    LX40_HID_ENTRY_POINTS(LX40_FORGET_ENTRY_POINT)
#undef LX40_FORGET_ENTRY_POINT
}

bool ResolveEntryPoints()
{
    // Every one is attempted; the load succeeds only when all resolved.
    bool all = true;
#define LX40_RESOLVE_ENTRY_POINT(library, result, type, name, parameters, arguments, failure)      \
    all &= Resolve(library##Library, #name, p##name);
    LX40_HID_ENTRY_POINTS(LX40_RESOLVE_ENTRY_POINT)
#undef LX40_RESOLVE_ENTRY_POINT
    return all;
}

void FreeOne(HMODULE& library)
{
    if (library) {
        FreeLibrary(library);
        library = nullptr;
    }
}

template <typename T> bool NotResolved(T entryPoint)
{
    if (entryPoint)
        return false;
    SetLastError(ERROR_PROC_NOT_FOUND);
    return true;
}

// Turns the UTF-16 text that the platform wrote into buffer into UTF-8 text in the same
// buffer, ending in a zero byte, so that every character survives: the text ends at the first
// U+0000 unit (or at the end of the buffer when the platform wrote no terminating unit); an
// unpaired surrogate, which stands for no character, becomes U+FFFD. The units are copied out
// first, since UTF-8 may need more bytes than UTF-16 for the same text. Text whose UTF-8 does
// not fit the buffer is cut after its last whole character that fits.
void NarrowInPlace(void* buffer, ULONG bufferLength)
{
    if (bufferLength == 0)
        return;
    auto* bytes = static_cast<unsigned char*>(buffer);
    std::vector<char16_t> units;
    units.reserve(bufferLength / 2);
    for (ULONG i = 0; i + 1 < bufferLength; i += 2) {
        char16_t unit;
        std::memcpy(&unit, bytes + i, sizeof unit);
        if (unit == 0)
            break;
        units.push_back(unit);
    }

    ULONG length = 0;
    for (std::size_t i = 0; i < units.size(); ++i) {
        char32_t code = units[i];
        if (code >= 0xD800 && code <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
            units[i + 1] <= 0xDFFF) {
            code = 0x10000 + ((code - 0xD800) << 10) + (units[i + 1] - 0xDC00);
            ++i;
        } else if (code >= 0xD800 && code <= 0xDFFF) {
            code = 0xFFFD;
        }
        unsigned char encoded[4];
        ULONG size;
        if (code < 0x80) {
            encoded[0] = static_cast<unsigned char>(code);
            size = 1;
        } else if (code < 0x800) {
            encoded[0] = static_cast<unsigned char>(0xC0 | (code >> 6));
            encoded[1] = static_cast<unsigned char>(0x80 | (code & 0x3F));
            size = 2;
        } else if (code < 0x10000) {
            encoded[0] = static_cast<unsigned char>(0xE0 | (code >> 12));
            encoded[1] = static_cast<unsigned char>(0x80 | ((code >> 6) & 0x3F));
            encoded[2] = static_cast<unsigned char>(0x80 | (code & 0x3F));
            size = 3;
        } else {
            encoded[0] = static_cast<unsigned char>(0xF0 | (code >> 18));
            encoded[1] = static_cast<unsigned char>(0x80 | ((code >> 12) & 0x3F));
            encoded[2] = static_cast<unsigned char>(0x80 | ((code >> 6) & 0x3F));
            encoded[3] = static_cast<unsigned char>(0x80 | (code & 0x3F));
            size = 4;
        }
        // Room for the character and the terminating zero byte.
        if (length + size >= bufferLength)
            break;
        std::memcpy(bytes + length, encoded, size);
        length += size;
    }
    bytes[length] = 0;
}

void ClearText(void* buffer, ULONG bufferLength)
{
    if (bufferLength > 0)
        static_cast<unsigned char*>(buffer)[0] = 0;
}

#define LX40_HID_UNPAREN(...) __VA_ARGS__

// One guarded call: fails as hid_result_t says when the entry point is not resolved, and narrows
// the text of the text calls.
template <hid_result_t Result, typename R, typename F, typename V, typename... A>
R Call(F entryPoint, const V& failure, A... arguments)
{
    if constexpr (Result == HID_RESULT_TEXT) {
        static_assert(sizeof...(A) >= 2, "text goes into the last two parameters");
        const auto all = std::make_tuple(arguments...);
        void* const buffer = std::get<sizeof...(A) - 2>(all);
        const ULONG bufferLength = std::get<sizeof...(A) - 1>(all);
        ClearText(buffer, bufferLength);
        if (NotResolved(entryPoint))
            return failure;
        const R result = entryPoint(arguments...);
        if (result)
            NarrowInPlace(buffer, bufferLength);
        return result;
    } else if constexpr (Result == HID_RESULT_WRITES) {
        static_assert(std::is_void_v<R>, "the result goes through the last parameter");
        if (NotResolved(entryPoint)) {
            auto* const out = std::get<sizeof...(A) - 1>(std::make_tuple(arguments...));
            if (out)
                *out = failure;
            return;
        }
        entryPoint(arguments...);
    } else {
        if (NotResolved(entryPoint))
            return failure;
        return entryPoint(arguments...);
    }
}

} // namespace

bool LoadHidServices()
{
    if (hidServicesRefCount++ != 0)
        return true;

    // From the system's own folder alone: a bare name would be looked for beside the program
    // first, where anyone who can leave a file (an unpacked download's folder) could put their
    // own hid.dll.
    bool all = true;
#define LX40_LOAD_LIBRARY(library)                                                                 \
    library##Library =                                                                             \
        LoadLibraryExA(LX40_HID_LIBRARY_FILE(library), nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);     \
    all = all && library##Library;
    LX40_HID_LIBRARIES(LX40_LOAD_LIBRARY)
#undef LX40_LOAD_LIBRARY
    if (all && ResolveEntryPoints())
        return true;

    if (--hidServicesRefCount == 0)
        UnloadHidServices();
    return false;
}

void ReleaseHidServices()
{
    if (hidServicesRefCount == 0)
        return;
    if (--hidServicesRefCount == 0)
        UnloadHidServices();
}

void UnloadHidServices()
{
    ForgetEntryPoints();
#define LX40_FREE_LIBRARY(library) FreeOne(library##Library);
    LX40_HID_LIBRARIES(LX40_FREE_LIBRARY)
#undef LX40_FREE_LIBRARY
}

bool AreHidServicesLoaded()
{
#define LX40_LIBRARY_LOADED(library) library##Library ||
    return LX40_HID_LIBRARIES(LX40_LIBRARY_LOADED) false;
#undef LX40_LIBRARY_LOADED
}

quint32 TestHooks::HidServicesRefCount()
{
    return hidServicesRefCount;
}

namespace HidServices {

#define LX40_GUARDED_CALL(library, result, type, name, parameters, arguments, failure)             \
    type name parameters                                                                           \
    {                                                                                              \
        return Call<HID_RESULT_##result, type>(p##name, failure, LX40_HID_UNPAREN arguments);      \
    }
LX40_HID_ENTRY_POINTS(LX40_GUARDED_CALL)
#undef LX40_GUARDED_CALL

} // namespace HidServices
