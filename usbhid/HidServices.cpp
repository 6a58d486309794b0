/*
 * Loads three Windows libraries at run time, looks up their entry points by name and forwards
 * calls to them through wrappers of the same names. LoadHidServices and ReleaseHidServices count
 * the holders: the first one loads everything, and the last release clears the pointers and frees
 * the libraries. Each wrapper tests its own pointer first, so a call made outside that span
 * returns a failure value with ERROR_PROC_NOT_FOUND set instead of jumping through null. The
 * string wrappers also turn the UTF-16 text that Windows writes into UTF-8 within the caller's
 * buffer.
 */
#include "usbhid/HidServices.h"

#include "platform/PlatformApi.h"

#include <cstring>
#include <vector>

namespace {

// Process-wide and without a lock: holders take and drop references on the GUI thread only.
quint32 hidServicesRefCount = 0;

// Null while not loaded: FreeOne resets each handle as it frees the library.
HMODULE hidLibrary = nullptr;
HMODULE cfgmgrLibrary = nullptr;
HMODULE setupLibrary = nullptr;

// Null means that the call cannot be made. A pointer added here also needs a line in
// ResolveEntryPoints and one in ForgetEntryPoints; without the latter it would go on pointing into
// a library already freed.
PFN_HidD_GetAttributes pHidD_GetAttributes = nullptr;
PFN_HidD_GetHidGuid pHidD_GetHidGuid = nullptr;
PFN_HidD_GetPreparsedData pHidD_GetPreparsedData = nullptr;
PFN_HidP_GetCaps pHidP_GetCaps = nullptr;
PFN_HidD_FreePreparsedData pHidD_FreePreparsedData = nullptr;
PFN_HidD_GetNumInputBuffers pHidD_GetNumInputBuffers = nullptr;
PFN_HidD_SetNumInputBuffers pHidD_SetNumInputBuffers = nullptr;
PFN_HidD_GetManufacturerString pHidD_GetManufacturerString = nullptr;
PFN_HidD_GetSerialNumberString pHidD_GetSerialNumberString = nullptr;
PFN_HidD_GetIndexedString pHidD_GetIndexedString = nullptr;
PFN_HidD_GetProductString pHidD_GetProductString = nullptr;
PFN_HidD_GetFeature pHidD_GetFeature = nullptr;
PFN_HidD_SetFeature pHidD_SetFeature = nullptr;
PFN_CM_Locate_DevNodeA pCM_Locate_DevNodeA = nullptr;
PFN_CM_Get_Child pCM_Get_Child = nullptr;
PFN_CM_Get_Sibling pCM_Get_Sibling = nullptr;
PFN_CM_Get_Parent pCM_Get_Parent = nullptr;
PFN_SetupDiOpenDeviceInterfaceA pSetupDiOpenDeviceInterfaceA = nullptr;
PFN_SetupDiGetDeviceInterfaceDetailA pSetupDiGetDeviceInterfaceDetailA = nullptr;
PFN_SetupDiGetClassDevsA pSetupDiGetClassDevsA = nullptr;
PFN_SetupDiEnumDeviceInterfaces pSetupDiEnumDeviceInterfaces = nullptr;
PFN_SetupDiDestroyDeviceInfoList pSetupDiDestroyDeviceInfoList = nullptr;

// Returned by the configuration-manager calls when they cannot be made: any value other than
// CR_SUCCESS means "there is no such node".
constexpr CONFIGRET CR_NOT_LOADED = CR_NO_SUCH_DEVNODE;

// A failed lookup stores null, the very value that NotResolved tests for. T is deduced from the
// pointer passed in, so the cast takes its signature from there; nothing checks that signature
// against the name.
template <typename T> bool Resolve(HMODULE library, const char* name, T& entryPoint)
{
    entryPoint = reinterpret_cast<T>(GetProcAddress(library, name));
    return entryPoint != nullptr;
}

void ForgetEntryPoints()
{
    pHidD_GetAttributes = nullptr;
    pHidD_GetHidGuid = nullptr;
    pHidD_GetPreparsedData = nullptr;
    pHidP_GetCaps = nullptr;
    pHidD_FreePreparsedData = nullptr;
    pHidD_GetNumInputBuffers = nullptr;
    pHidD_SetNumInputBuffers = nullptr;
    pHidD_GetManufacturerString = nullptr;
    pHidD_GetSerialNumberString = nullptr;
    pHidD_GetIndexedString = nullptr;
    pHidD_GetProductString = nullptr;
    pHidD_GetFeature = nullptr;
    pHidD_SetFeature = nullptr;
    pCM_Locate_DevNodeA = nullptr;
    pCM_Get_Child = nullptr;
    pCM_Get_Sibling = nullptr;
    pCM_Get_Parent = nullptr;
    pSetupDiOpenDeviceInterfaceA = nullptr;
    pSetupDiGetDeviceInterfaceDetailA = nullptr;
    pSetupDiGetClassDevsA = nullptr;
    pSetupDiEnumDeviceInterfaces = nullptr;
    pSetupDiDestroyDeviceInfoList = nullptr;
}

bool ResolveEntryPoints()
{
    // Every one is attempted; the load succeeds only when all resolved.
    bool all = true;
    // The &= operator does not short-circuit, so a failed lookup does not stop those after it, and
    // once all is false it stays false.
    all &= Resolve(hidLibrary, "HidD_GetAttributes", pHidD_GetAttributes);
    all &= Resolve(hidLibrary, "HidD_GetHidGuid", pHidD_GetHidGuid);
    all &= Resolve(hidLibrary, "HidD_GetPreparsedData", pHidD_GetPreparsedData);
    all &= Resolve(hidLibrary, "HidP_GetCaps", pHidP_GetCaps);
    all &= Resolve(hidLibrary, "HidD_FreePreparsedData", pHidD_FreePreparsedData);
    all &= Resolve(hidLibrary, "HidD_GetNumInputBuffers", pHidD_GetNumInputBuffers);
    all &= Resolve(hidLibrary, "HidD_SetNumInputBuffers", pHidD_SetNumInputBuffers);
    all &= Resolve(hidLibrary, "HidD_GetManufacturerString", pHidD_GetManufacturerString);
    all &= Resolve(hidLibrary, "HidD_GetSerialNumberString", pHidD_GetSerialNumberString);
    all &= Resolve(hidLibrary, "HidD_GetIndexedString", pHidD_GetIndexedString);
    all &= Resolve(hidLibrary, "HidD_GetProductString", pHidD_GetProductString);
    all &= Resolve(hidLibrary, "HidD_GetFeature", pHidD_GetFeature);
    all &= Resolve(hidLibrary, "HidD_SetFeature", pHidD_SetFeature);
    all &= Resolve(cfgmgrLibrary, "CM_Locate_DevNodeA", pCM_Locate_DevNodeA);
    all &= Resolve(cfgmgrLibrary, "CM_Get_Child", pCM_Get_Child);
    all &= Resolve(cfgmgrLibrary, "CM_Get_Sibling", pCM_Get_Sibling);
    all &= Resolve(cfgmgrLibrary, "CM_Get_Parent", pCM_Get_Parent);
    all &= Resolve(setupLibrary, "SetupDiOpenDeviceInterfaceA", pSetupDiOpenDeviceInterfaceA);
    all &= Resolve(setupLibrary, "SetupDiGetDeviceInterfaceDetailA",
                   pSetupDiGetDeviceInterfaceDetailA);
    all &= Resolve(setupLibrary, "SetupDiGetClassDevsA", pSetupDiGetClassDevsA);
    all &= Resolve(setupLibrary, "SetupDiEnumDeviceInterfaces", pSetupDiEnumDeviceInterfaces);
    all &= Resolve(setupLibrary, "SetupDiDestroyDeviceInfoList", pSetupDiDestroyDeviceInfoList);
    return all;
}

// Takes the handle by reference to leave it null: a second call does nothing, and a library that
// never loaded is skipped.
void FreeOne(HMODULE& library)
{
    if (library) {
        FreeLibrary(library);
        library = nullptr;
    }
}

// The guard at the head of each wrapper. It touches the last error only when the entry point is
// missing.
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
    // With no bytes at all there is no room even for the terminating zero.
    if (bufferLength == 0)
        return;
    auto* bytes = static_cast<unsigned char*>(buffer);
    std::vector<char16_t> units;
    units.reserve(bufferLength / 2);
    // The bound leaves out an odd last byte: with a length of 5, units are read at 0 and 2, and
    // byte 4 is ignored.
    for (ULONG i = 0; i + 1 < bufferLength; i += 2) {
        char16_t unit;
        // Copied bytewise, since the caller's untyped buffer need not be aligned for char16_t.
        std::memcpy(&unit, bytes + i, sizeof unit);
        if (unit == 0)
            break;
        units.push_back(unit);
    }

    ULONG length = 0;
    for (std::size_t i = 0; i < units.size(); ++i) {
        char32_t code = units[i];
        // A high surrogate is joined with the next unit only when that is a low one, which is then
        // skipped. D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        if (code >= 0xD800 && code <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
            units[i + 1] <= 0xDFFF) {
            code = 0x10000 + ((code - 0xD800) << 10) + (units[i + 1] - 0xDC00);
            ++i;
        } else if (code >= 0xD800 && code <= 0xDFFF) {
            code = 0xFFFD;
        }
        unsigned char encoded[4];
        ULONG size;
        // The lead byte tells the number of bytes, and each byte after it carries six bits. U+20AC
        // takes the three-byte branch and becomes E2 82 AC.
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
    // The check above keeps length below bufferLength, so the zero fits. Two U+20AC units filling
    // a 4-byte buffer end as three bytes and the zero: the second would need 3 + 3 bytes and is
    // dropped.
    bytes[length] = 0;
}

// Makes the buffer read as empty text, so that a missing entry point does not leave the caller
// with what it held before.
void ClearText(void* buffer, ULONG bufferLength)
{
    if (bufferLength > 0)
        static_cast<unsigned char*>(buffer)[0] = 0;
}

} // namespace

// True takes one reference, to be given back with ReleaseHidServices; false takes none. One
// missing library or entry point undoes the whole load.
bool LoadHidServices()
{
    // The test sees the count before the increment. Later callers need no check of their own,
    // because a failed first load puts the count back to 0.
    if (hidServicesRefCount++ != 0)
        return true;

    hidLibrary = LoadLibraryA("hid.dll");
    cfgmgrLibrary = LoadLibraryA("cfgmgr32.dll");
    setupLibrary = LoadLibraryA("setupapi.dll");
    if (hidLibrary && cfgmgrLibrary && setupLibrary && ResolveEntryPoints())
        return true;

    // Gives back the reference taken above and frees whatever did load, for instance two libraries
    // when the third was not found.
    if (--hidServicesRefCount == 0)
        UnloadHidServices();
    return false;
}

void ReleaseHidServices()
{
    // An unmatched release is ignored. The count is unsigned: going below 0 would wrap it to
    // 4294967295, and the next LoadHidServices would return true without loading anything.
    if (hidServicesRefCount == 0)
        return;
    if (--hidServicesRefCount == 0)
        UnloadHidServices();
}

// Leaves the count alone, so it belongs at a count of 0, as in both calls above. With holders
// left, their wrappers would start to fail and LoadHidServices would not load again.
void UnloadHidServices()
{
    // The pointers go first, since they lead into the libraries freed next.
    ForgetEntryPoints();
    FreeOne(hidLibrary);
    FreeOne(cfgmgrLibrary);
    FreeOne(setupLibrary);
}

bool AreHidServicesLoaded()
{
    // One handle is enough for true, so this does not by itself say that the entry points
    // resolved.
    return hidLibrary || cfgmgrLibrary || setupLibrary;
}

quint32 HidServicesRefCount()
{
    return hidServicesRefCount;
}

namespace HidServices {

BOOLEAN HidD_GetAttributes(HANDLE device, HIDD_ATTRIBUTES* attributes)
{
    if (NotResolved(pHidD_GetAttributes))
        return FALSE;
    return pHidD_GetAttributes(device, attributes);
}

void HidD_GetHidGuid(GUID* guid)
{
    if (NotResolved(pHidD_GetHidGuid)) {
        // There is no result to carry the failure, so the caller gets an all-zero GUID rather than
        // an unset one.
        if (guid)
            *guid = GUID{};
        return;
    }
    pHidD_GetHidGuid(guid);
}

BOOLEAN HidD_GetPreparsedData(HANDLE device, PHIDP_PREPARSED_DATA* data)
{
    if (NotResolved(pHidD_GetPreparsedData))
        return FALSE;
    return pHidD_GetPreparsedData(device, data);
}

NTSTATUS HidP_GetCaps(PHIDP_PREPARSED_DATA data, HIDP_CAPS* caps)
{
    // The result is a status code, not a BOOLEAN, so the failure value is one of the HIDP error
    // codes.
    if (NotResolved(pHidP_GetCaps))
        return HIDP_STATUS_INVALID_PREPARSED_DATA;
    return pHidP_GetCaps(data, caps);
}

// Data from HidD_GetPreparsedData has to come back through here while a reference is still held;
// once the libraries are released, this frees nothing.
BOOLEAN HidD_FreePreparsedData(PHIDP_PREPARSED_DATA data)
{
    if (NotResolved(pHidD_FreePreparsedData))
        return FALSE;
    return pHidD_FreePreparsedData(data);
}

BOOLEAN HidD_GetNumInputBuffers(HANDLE device, ULONG* count)
{
    if (NotResolved(pHidD_GetNumInputBuffers))
        return FALSE;
    return pHidD_GetNumInputBuffers(device, count);
}

BOOLEAN HidD_SetNumInputBuffers(HANDLE device, ULONG count)
{
    if (NotResolved(pHidD_SetNumInputBuffers))
        return FALSE;
    return pHidD_SetNumInputBuffers(device, count);
}

// Clear, call, convert: the other string wrappers take the same steps. bufferLength counts bytes,
// not characters, and on success the buffer holds UTF-8, so callers must not read it as wide text.
BOOLEAN HidD_GetManufacturerString(HANDLE device, void* buffer, ULONG bufferLength)
{
    ClearText(buffer, bufferLength);
    if (NotResolved(pHidD_GetManufacturerString))
        return FALSE;
    const BOOLEAN result = pHidD_GetManufacturerString(device, buffer, bufferLength);
    // Converted only on success, as after a failure the buffer need not hold UTF-16 text.
    if (result)
        NarrowInPlace(buffer, bufferLength);
    return result;
}

BOOLEAN HidD_GetProductString(HANDLE device, void* buffer, ULONG bufferLength)
{
    ClearText(buffer, bufferLength);
    if (NotResolved(pHidD_GetProductString))
        return FALSE;
    const BOOLEAN result = pHidD_GetProductString(device, buffer, bufferLength);
    if (result)
        NarrowInPlace(buffer, bufferLength);
    return result;
}

BOOLEAN HidD_GetSerialNumberString(HANDLE device, void* buffer, ULONG bufferLength)
{
    ClearText(buffer, bufferLength);
    if (NotResolved(pHidD_GetSerialNumberString))
        return FALSE;
    const BOOLEAN result = pHidD_GetSerialNumberString(device, buffer, bufferLength);
    if (result)
        NarrowInPlace(buffer, bufferLength);
    return result;
}

BOOLEAN HidD_GetIndexedString(HANDLE device, ULONG stringIndex, void* buffer, ULONG bufferLength)
{
    ClearText(buffer, bufferLength);
    if (NotResolved(pHidD_GetIndexedString))
        return FALSE;
    const BOOLEAN result = pHidD_GetIndexedString(device, stringIndex, buffer, bufferLength);
    if (result)
        NarrowInPlace(buffer, bufferLength);
    return result;
}

// The report goes both ways: byte 0 holds the wanted report ID on entry, which is where
// CUsbHidReport keeps it, and the device's data comes back in the same buffer.
BOOLEAN HidD_GetFeature(HANDLE device, void* report, ULONG reportLength)
{
    if (NotResolved(pHidD_GetFeature))
        return FALSE;
    return pHidD_GetFeature(device, report, reportLength);
}

BOOLEAN HidD_SetFeature(HANDLE device, void* report, ULONG reportLength)
{
    if (NotResolved(pHidD_SetFeature))
        return FALSE;
    return pHidD_SetFeature(device, report, reportLength);
}

CONFIGRET CM_Locate_DevNodeA(DEVINST* node, const char* deviceId, ULONG flags)
{
    // CR_SUCCESS is 0, and so is FALSE: returning FALSE here, as the BOOL wrappers do, would read
    // as success.
    if (NotResolved(pCM_Locate_DevNodeA))
        return CR_NOT_LOADED;
    return pCM_Locate_DevNodeA(node, deviceId, flags);
}

// When the entry point is missing, child is not written, so the result must be tested before it is
// used. The same goes for the sibling and parent calls.
CONFIGRET CM_Get_Child(DEVINST* child, DEVINST node, ULONG flags)
{
    if (NotResolved(pCM_Get_Child))
        return CR_NOT_LOADED;
    return pCM_Get_Child(child, node, flags);
}

CONFIGRET CM_Get_Sibling(DEVINST* sibling, DEVINST node, ULONG flags)
{
    if (NotResolved(pCM_Get_Sibling))
        return CR_NOT_LOADED;
    return pCM_Get_Sibling(sibling, node, flags);
}

CONFIGRET CM_Get_Parent(DEVINST* parent, DEVINST node, ULONG flags)
{
    if (NotResolved(pCM_Get_Parent))
        return CR_NOT_LOADED;
    return pCM_Get_Parent(parent, node, flags);
}

BOOL SetupDiOpenDeviceInterfaceA(HDEVINFO set, const char* devicePath, DWORD flags,
                                 SP_DEVICE_INTERFACE_DATA* interfaceData)
{
    if (NotResolved(pSetupDiOpenDeviceInterfaceA))
        return FALSE;
    return pSetupDiOpenDeviceInterfaceA(set, devicePath, flags, interfaceData);
}

// Usually called twice, first without a detail buffer to learn requiredSize. That first call
// returns FALSE even when it works, with ERROR_INSUFFICIENT_BUFFER; only the last error tells it
// from a missing entry point.
BOOL SetupDiGetDeviceInterfaceDetailA(HDEVINFO set, SP_DEVICE_INTERFACE_DATA* interfaceData,
                                      SP_DEVICE_INTERFACE_DETAIL_DATA_A* detail, DWORD detailSize,
                                      DWORD* requiredSize, SP_DEVINFO_DATA* devInfo)
{
    if (NotResolved(pSetupDiGetDeviceInterfaceDetailA))
        return FALSE;
    return pSetupDiGetDeviceInterfaceDetailA(set, interfaceData, detail, detailSize, requiredSize,
                                             devInfo);
}

HDEVINFO SetupDiGetClassDevsA(const GUID* classGuid, const char* enumerator, HWND parent,
                              DWORD flags)
{
    // SetupDiGetClassDevsA itself fails with this value and not with null, so one test covers both
    // cases.
    if (NotResolved(pSetupDiGetClassDevsA))
        return INVALID_HANDLE_VALUE;
    return pSetupDiGetClassDevsA(classGuid, enumerator, parent, flags);
}

// FALSE also ends a normal enumeration, with ERROR_NO_MORE_ITEMS as the last error; a missing
// entry point leaves ERROR_PROC_NOT_FOUND instead.
BOOL SetupDiEnumDeviceInterfaces(HDEVINFO set, SP_DEVINFO_DATA* devInfo, const GUID* classGuid,
                                 DWORD memberIndex, SP_DEVICE_INTERFACE_DATA* interfaceData)
{
    if (NotResolved(pSetupDiEnumDeviceInterfaces))
        return FALSE;
    return pSetupDiEnumDeviceInterfaces(set, devInfo, classGuid, memberIndex, interfaceData);
}

// A set has to be destroyed before the last reference is released, since afterwards this call
// frees nothing.
BOOL SetupDiDestroyDeviceInfoList(HDEVINFO set)
{
    if (NotResolved(pSetupDiDestroyDeviceInfoList))
        return FALSE;
    return pSetupDiDestroyDeviceInfoList(set);
}

} // namespace HidServices
