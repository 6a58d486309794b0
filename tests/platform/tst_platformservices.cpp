// SPDX-License-Identifier: GPL-3.0-or-later
// The built-in service libraries: loading and reference counts, withheld entry points, and
// the HID, device-setup and configuration-manager entry points over the virtual host.
#include "platform/CScopedDeviceHost.h"
#include "platform/HidEntryPoints.h"
#include "platform/PlatformTestHooks.h"
#include "tests/platform/PlatformTestSupport.h"

#include <QtTest>

#include <cstring>

namespace {
// Every entry point, resolved once per test from freshly loaded libraries.
struct services_t
{
// The list macros apply a given macro to each library or entry point. Here that makes one module
// handle per library, such as hid and cfgmgr32, and below one function pointer per entry point,
// named like the function. A test can therefore write services.HidD_GetAttributes(...) as if it
// called the function directly. An entry added to a list is declared, loaded and resolved without
// a change here.
#define LX40_LIBRARY_MEMBER(library) HMODULE library = nullptr;
    LX40_HID_LIBRARIES(LX40_LIBRARY_MEMBER)
#undef LX40_LIBRARY_MEMBER
#define LX40_ENTRY_POINT_MEMBER(library, result, type, name, parameters, arguments, failure)       \
    PFN_##name name = nullptr;
    LX40_HID_ENTRY_POINTS(LX40_ENTRY_POINT_MEMBER)
#undef LX40_ENTRY_POINT_MEMBER

    template <class F> bool Resolve(F& target, HMODULE module, const char* name)
    {
        // F is deduced from the member passed in, so the untyped address gets the signature
        // declared for that name.
        target = reinterpret_cast<F>(GetProcAddress(module, name));
        return target != nullptr;
    }
    bool Load()
    {
        bool all = true;
// The load stands before the test of all, so each library is tried even after one has failed, and
// Unload can release those that did load.
#define LX40_LOAD_LIBRARY(library)                                                                 \
    library = LoadLibraryA(LX40_HID_LIBRARY_FILE(library));                                        \
    all = all && library;
        LX40_HID_LIBRARIES(LX40_LOAD_LIBRARY)
#undef LX40_LOAD_LIBRARY
#define LX40_RESOLVE_ENTRY_POINT(library, result, type, name, parameters, arguments, failure)      \
    all = all && Resolve(name, library, #name);
        LX40_HID_ENTRY_POINTS(LX40_RESOLVE_ENTRY_POINT)
#undef LX40_RESOLVE_ENTRY_POINT
        return all;
    }
    void Unload()
    {
// Skips null handles, so a test that has already freed a library sets its member to null to
// prevent a second free. The members keep their old values afterwards; cleanup resets them.
#define LX40_FREE_LIBRARY(library)                                                                 \
    if (library)                                                                                   \
        FreeLibrary(library);
        LX40_HID_LIBRARIES(LX40_FREE_LIBRARY)
#undef LX40_FREE_LIBRARY
    }
    GUID HidGuid() const
    {
        GUID guid = {};
        HidD_GetHidGuid(&guid);
        return guid;
    }
};

// One listed interface as the enumeration reads it.
struct listed_t
{
    // Copied out of the detail buffer, which lives only for one pass of the loop in List.
    std::string path;
    // The device node that owns the interface, as the detail query reports it; tests compare it
    // with the Node() of the attached interface.
    DEVINST devInst;
    DWORD flags;
};
} // namespace

class TestPlatformServices : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void libraryLoadsAreCounted();
    void withheldEntryPointAndLibrary();
    void unknownLibraryAndEntryPoint();
    void attributesAndCaps();
    void strings_data();
    void strings();
    void slowStringQuery();
    void features();
    void inputBufferCount();
    void requestsOnGoneDevice();
    void interfaceSetListing();
    void detailQueryChecksSizes_data();
    void detailQueryChecksSizes();
    void openDeviceInterfaceAndInactiveFlag();
    void listingFailsAndNoHost();
    void treeWalk();
    void rootMissing();

private:
    std::vector<listed_t> List();
    HANDLE OpenControl();

    // Declared before device, so the interface reference is released first if the members are
    // destroyed without a cleanup.
    std::unique_ptr<CScopedVirtualHost> host;
    std::shared_ptr<CVirtualHidInterface> device;
    services_t services;
    int startHandles = 0;
};

void TestPlatformServices::init()
{
    // Taken before the host exists, so cleanup can compare after the host is gone and also count
    // anything the host itself holds.
    startHandles = TestHooks::OpenHandleCount();
    host.reset(new CScopedVirtualHost);
    // The interface hangs below a node of its own rather than directly under the root. treeWalk
    // depends on this extra level.
    device = (*host)->Attach((*host)->AddNode((*host)->Root()),
                             DisplayInterfaceConfig("\\\\?\\hid#services#1"));
    QVERIFY(services.Load());
}

void TestPlatformServices::cleanup()
{
    // Libraries go first, then the interface, then the host, and only then are the counts
    // compared. A count taken earlier would include what the fixture itself still holds.
    services.Unload();
    // Clears handles and function pointers that belong to the freed libraries, so the next init
    // starts from null.
    services = services_t();
    device.reset();
    host.reset();
    QCOMPARE(TestHooks::LoadedLibraryCount(), 0);
    QCOMPARE(TestHooks::OpenHandleCount(), startHandles);
    QCOMPARE(TestHooks::PreparsedDataCount(), 0);
}

HANDLE TestPlatformServices::OpenControl()
{
    // Opens for reading and writing, unlike the tests that pass 0 as access and only send queries.
    // The caller closes the handle.
    return OpenPath(device->Config().path, GENERIC_READ | GENERIC_WRITE, false);
}

std::vector<listed_t> TestPlatformServices::List()
{
    std::vector<listed_t> listed;
    const GUID guid = services.HidGuid();
    HDEVINFO set = services.SetupDiGetClassDevsA(&guid, nullptr, nullptr,
                                                 DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    // A failed listing and an empty one both come back as an empty vector, so callers cannot tell
    // them apart.
    if (set == INVALID_HANDLE_VALUE)
        return listed;
    SP_DEVICE_INTERFACE_DATA interfaceData = {};
    interfaceData.cbSize = sizeof(interfaceData);
    SP_DEVINFO_DATA deviceData = {};
    deviceData.cbSize = sizeof(deviceData);
    // The index counts up until the enumeration returns false, which is the normal end of the
    // list.
    for (DWORD index = 0;
         services.SetupDiEnumDeviceInterfaces(set, nullptr, &guid, index, &interfaceData);
         ++index) {
        DWORD needed = 0;
        // First of two calls: with no buffer it fails, but stores the number of bytes needed. The
        // second call passes a buffer of exactly that size.
        services.SetupDiGetDeviceInterfaceDetailA(set, &interfaceData, nullptr, 0, &needed,
                                                  &deviceData);
        std::vector<char> buffer(needed);
        auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(buffer.data());
        // cbSize is the size of the fixed struct, not of the buffer. The buffer's length goes in
        // as a separate argument.
        detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
        // On failure the loop ends, the set is still destroyed below, and the entries read so far
        // are returned.
        if (!services.SetupDiGetDeviceInterfaceDetailA(set, &interfaceData, detail, needed, nullptr,
                                                       &deviceData))
            break;
        listed.push_back({detail->DevicePath, deviceData.DevInst, interfaceData.Flags});
    }
    services.SetupDiDestroyDeviceInfoList(set);
    return listed;
}

void TestPlatformServices::libraryLoadsAreCounted()
{
    // init loaded each library once.
    QCOMPARE(TestHooks::LoadedLibraryCount(), 3);
    // Written in capitals to show that library names match without regard to case. The second load
    // returns the same handle and adds one to its count.
    HMODULE again = LoadLibraryA("HID.DLL");
    QCOMPARE(again, services.hid);
    QVERIFY(FreeLibrary(services.hid));
    // One load is still held: the entry points stay.
    QCOMPARE(TestHooks::LoadedLibraryCount(), 3);
    QVERIFY(GetProcAddress(services.hid, "HidD_GetAttributes") != nullptr);
    QVERIFY(FreeLibrary(again));
    // Two loads were freed, init's and the one made here, so hid.dll is gone and the other two
    // libraries remain.
    QCOMPARE(TestHooks::LoadedLibraryCount(), 2);
    // Freed: no entry points, and a further free fails.
    QVERIFY(GetProcAddress(services.hid, "HidD_GetAttributes") == nullptr);
    QCOMPARE(GetLastError(), ERROR_MOD_NOT_FOUND);
    QVERIFY(!FreeLibrary(services.hid));
    // Keeps Unload in cleanup from freeing the library once more.
    services.hid = nullptr;
}

void TestPlatformServices::withheldEntryPointAndLibrary()
{
    TestHooks::WithholdEntryPoint("hid.dll", "HidD_GetNumInputBuffers", true);
    QVERIFY(GetProcAddress(services.hid, "HidD_GetNumInputBuffers") == nullptr);
    QCOMPARE(GetLastError(), ERROR_PROC_NOT_FOUND);
    // Withholding one name leaves its neighbours in the same library available.
    QVERIFY(GetProcAddress(services.hid, "HidD_SetNumInputBuffers") != nullptr);
    TestHooks::WithholdEntryPoint("hid.dll", "HidD_GetNumInputBuffers", false);
    QVERIFY(GetProcAddress(services.hid, "HidD_GetNumInputBuffers") != nullptr);

    TestHooks::WithholdEntryPoint("cfgmgr32.dll", nullptr, true);
    // Refused although init already holds this library: withholding also stops a further load of a
    // loaded library. Passing null as the entry point name withholds the whole library.
    QVERIFY(LoadLibraryA("cfgmgr32.dll") == nullptr);
    QCOMPARE(GetLastError(), ERROR_MOD_NOT_FOUND);
    TestHooks::WithholdEntryPoint("cfgmgr32.dll", nullptr, false);
    HMODULE cfgmgr = LoadLibraryA("cfgmgr32.dll");
    QCOMPARE(cfgmgr, services.cfgmgr32);
    // Balances the extra load; otherwise cleanup would still find one library loaded.
    FreeLibrary(cfgmgr);
}

void TestPlatformServices::unknownLibraryAndEntryPoint()
{
    // A library that exists on Windows, but is not one of the built-in ones, so it is not found.
    QVERIFY(LoadLibraryA("kernel32.dll") == nullptr);
    QCOMPARE(GetLastError(), ERROR_MOD_NOT_FOUND);
    QVERIFY(LoadLibraryA(nullptr) == nullptr);
    // From the system's folder, the same library; a reserved handle or a search this layer does
    // not know is refused.
    HMODULE system = LoadLibraryExA("hid.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    QCOMPARE(system, services.hid);
    // A load through LoadLibraryExA counts like any other and needs its own free.
    QVERIFY(FreeLibrary(system));
    int reserved = 0;
    QVERIFY(LoadLibraryExA("hid.dll", &reserved, LOAD_LIBRARY_SEARCH_SYSTEM32) == nullptr);
    QCOMPARE(GetLastError(), ERROR_INVALID_PARAMETER);
    QVERIFY(LoadLibraryExA("hid.dll", nullptr, 0x00000200) == nullptr);
    QCOMPARE(GetLastError(), ERROR_INVALID_PARAMETER);
    // Entry points belong to their own library only.
    QVERIFY(GetProcAddress(services.hid, "CM_Get_Parent") == nullptr);
    QCOMPARE(GetLastError(), ERROR_PROC_NOT_FOUND);
    QVERIFY(GetProcAddress(services.hid, nullptr) == nullptr);
}

void TestPlatformServices::attributesAndCaps()
{
    // Access 0 is enough for attribute and descriptor queries; nothing is read from or written to
    // the device.
    HANDLE file = OpenPath(device->Config().path, 0, false);
    HIDD_ATTRIBUTES attributes = {};
    QVERIFY(services.HidD_GetAttributes(file, &attributes));
    // The record was zeroed above, so the size found here was filled in by the call.
    QCOMPARE(attributes.Size, ULONG(sizeof(HIDD_ATTRIBUTES)));
    QCOMPARE(attributes.VendorID, USHORT(0x3E71));
    QCOMPARE(attributes.ProductID, USHORT(0x0011));
    QCOMPARE(attributes.VersionNumber, USHORT(0x0102));

    PHIDP_PREPARSED_DATA data = nullptr;
    QVERIFY(services.HidD_GetPreparsedData(file, &data));
    QCOMPARE(TestHooks::PreparsedDataCount(), 1);
    HIDP_CAPS caps = {};
    QCOMPARE(services.HidP_GetCaps(data, &caps), HIDP_STATUS_SUCCESS);
    // The lengths include the leading report ID byte: 65 is 1 + 64 bytes of data, and the 9 of the
    // feature report is 1 + 8.
    QCOMPARE(caps.InputReportByteLength, USHORT(65));
    QCOMPARE(caps.OutputReportByteLength, USHORT(65));
    QCOMPARE(caps.FeatureReportByteLength, USHORT(9));
    QCOMPARE(caps.UsagePage, USHORT(0xFF00));
    QVERIFY(services.HidD_FreePreparsedData(data));
    QCOMPARE(TestHooks::PreparsedDataCount(), 0);
    // Freed data is refused, not used.
    QCOMPARE(services.HidP_GetCaps(data, &caps), HIDP_STATUS_INVALID_PREPARSED_DATA);
    // A second free of the same data fails as well, and does not bring the count below zero.
    QVERIFY(!services.HidD_FreePreparsedData(data));

    QVERIFY(!services.HidD_GetAttributes(INVALID_HANDLE_VALUE, &attributes));
    QCOMPARE(GetLastError(), ERROR_INVALID_HANDLE);
    CloseHandle(file);
}

void TestPlatformServices::strings_data()
{
    // Selects the query: 0 manufacturer, 1 product, 2 serial number, anything else the indexed
    // string. The index column matters only for the last.
    QTest::addColumn<int>("which");
    QTest::addColumn<ULONG>("index");
    // For rows 0 to 2 this text is put into the device and expected back. For indexed rows it is
    // only the expected text, since the device keeps its default strings.
    QTest::addColumn<QString>("stored");
    QTest::addColumn<ULONG>("bufferLength");
    QTest::addColumn<bool>("succeeds");

    QTest::newRow("manufacturer") << 0 << ULONG(0) << "Lumora" << ULONG(256) << true;
    QTest::newRow("product") << 1 << ULONG(0) << "LX-40" << ULONG(256) << true;
    QTest::newRow("serial number") << 2 << ULONG(0) << "0042" << ULONG(256) << true;
    QTest::newRow("indexed 2") << 3 << ULONG(2) << "LX-40" << ULONG(256) << true;
    QTest::newRow("indexed 5") << 3 << ULONG(5) << "Sound level display" << ULONG(256) << true;
    QTest::newRow("unknown index") << 3 << ULONG(7) << "" << ULONG(256) << false;
    // U+0100 is stored as the bytes 00 01. The row fails if units are cut to one byte, or if the
    // zero low byte is taken for the end of the string.
    QTest::newRow("units above 0xFF kept")
        << 0 << ULONG(0) << QString::fromUtf16(u"A\u0100B") << ULONG(256) << true;
    // Six units take 12 bytes and the terminator 2, so 14 is the smallest length that works. The
    // next row gives 13 and has to fail.
    QTest::newRow("exactly fits with terminator") << 0 << ULONG(0) << "Lumora" << ULONG(14) << true;
    QTest::newRow("no room for terminator") << 0 << ULONG(0) << "Lumora" << ULONG(13) << false;
    QTest::newRow("absent string") << 2 << ULONG(0) << "" << ULONG(256) << false;
}

void TestPlatformServices::strings()
{
    QFETCH(int, which);
    QFETCH(ULONG, index);
    QFETCH(QString, stored);
    QFETCH(ULONG, bufferLength);
    QFETCH(bool, succeeds);

    // A device of its own, so that the row can set the stored string.
    virtual_interface_config_t config = DisplayInterfaceConfig("\\\\?\\hid#strings");
    const std::u16string text(reinterpret_cast<const char16_t*>(stored.utf16()),
                              std::size_t(stored.size()));
    if (which == 0)
        config.manufacturer = text;
    else if (which == 1)
        config.product = text;
    else if (which == 2)
        config.serialNumber = text;
    auto stringDevice = (*host)->Attach((*host)->Root(), config);
    HANDLE file = OpenPath(config.path, 0, false);

    // The filler 0xEE differs from the bytes expected in the text and terminator, so an untouched
    // byte can be recognised.
    std::vector<BYTE> buffer(256, 0xEE);
    BOOLEAN result = FALSE;
    switch (which) {
    case 0:
        result = services.HidD_GetManufacturerString(file, buffer.data(), bufferLength);
        break;
    case 1:
        result = services.HidD_GetProductString(file, buffer.data(), bufferLength);
        break;
    case 2:
        result = services.HidD_GetSerialNumberString(file, buffer.data(), bufferLength);
        break;
    default:
        result = services.HidD_GetIndexedString(file, index, buffer.data(), bufferLength);
        break;
    }
    // BOOLEAN is an integer type, so the result is first reduced to true or false to compare with
    // the column.
    QCOMPARE(result != FALSE, succeeds);
    if (succeeds) {
        // UTF-16LE units, then a zero unit; nothing written beyond.
        for (int i = 0; i < stored.size(); ++i) {
            QCOMPARE(buffer[std::size_t(2 * i)], BYTE(stored.at(i).unicode() & 0xFF));
            QCOMPARE(buffer[std::size_t(2 * i + 1)], BYTE(stored.at(i).unicode() >> 8));
        }
        QCOMPARE(buffer[std::size_t(2 * stored.size())], BYTE(0));
        QCOMPARE(buffer[std::size_t(2 * stored.size() + 1)], BYTE(0));
        // The first byte behind the terminator. For a text of six units the zeros are at 12 and
        // 13, and byte 14 still holds the filler.
        QCOMPARE(buffer[std::size_t(2 * stored.size() + 2)], BYTE(0xEE));
    } else {
        // A failed query leaves the buffer alone, checked on its first byte.
        QCOMPARE(buffer[0], BYTE(0xEE));
    }
    CloseHandle(file);
    (*host)->Detach(stringDevice);
}

void TestPlatformServices::slowStringQuery()
{
    HANDLE file = OpenPath(device->Config().path, 0, false);
    device->Faults().stringDelayMs = 120;
    BYTE buffer[256];
    QElapsedTimer timer;
    timer.start();
    QVERIFY(services.HidD_GetProductString(file, buffer, sizeof(buffer)));
    // A lower bound only: the query takes at least the delay.
    QVERIFY(timer.elapsed() >= 120);
    CloseHandle(file);
}

void TestPlatformServices::features()
{
    HANDLE file = OpenPath(device->Config().path, 0, false);
    std::vector<BYTE> lastSet;
    // The first handler answers reads, the second takes writes. The read handler puts report ID +
    // 0x10 into byte 1 and accepts only report 3, so 3 is answered with 0x13.
    device->SetFeatureHandlers(
        [](std::vector<BYTE>& report) {
            report[1] = BYTE(report[0] + 0x10);
            return report[0] == 3;
        },
        [&lastSet](const std::vector<BYTE>& report) {
            lastSet = report;
            return true;
        });
    // Byte 0 names the report wanted. The length of 9 matches the feature report length, ID
    // included.
    BYTE buffer[9] = {3};
    QVERIFY(services.HidD_GetFeature(file, buffer, sizeof(buffer)));
    QCOMPARE(buffer[0], BYTE(3));
    QCOMPARE(buffer[1], BYTE(0x13));
    // The handler refuses report 4.
    buffer[0] = 4;
    QVERIFY(!services.HidD_GetFeature(file, buffer, sizeof(buffer)));
    // A buffer shorter than the feature report is refused.
    QVERIFY(!services.HidD_GetFeature(file, buffer, 8));
    QCOMPARE(GetLastError(), ERROR_INVALID_USER_BUFFER);

    BYTE out[9] = {3, 1, 2, 3, 4, 5, 6, 7, 8};
    // The write handler receives the whole buffer, with the report ID still in front.
    QVERIFY(services.HidD_SetFeature(file, out, sizeof(out)));
    QCOMPARE(lastSet, std::vector<BYTE>(out, out + 9));

    device->Faults().featureRefused = true;
    QVERIFY(!services.HidD_SetFeature(file, out, sizeof(out)));
    // Back to report 3, which the handler accepts, so this refusal comes from the fault and not
    // from the handler.
    buffer[0] = 3;
    QVERIFY(!services.HidD_GetFeature(file, buffer, sizeof(buffer)));
    // The write handler refers to the local lastSet, while the device lives on until cleanup, so
    // the handlers are removed before this function returns.
    device->SetFeatureHandlers(nullptr, nullptr);
    CloseHandle(file);
}

void TestPlatformServices::inputBufferCount()
{
    HANDLE file = OpenControl();
    ULONG count = 0;
    QVERIFY(services.HidD_GetNumInputBuffers(file, &count));
    QCOMPARE(count, VIRTUAL_DEFAULT_INPUT_BUFFERS);
    // A driver that takes at most 128: 200 fails, 128 works.
    device->Faults().maxInputBuffers = 128;
    QVERIFY(!services.HidD_SetNumInputBuffers(file, 200));
    QCOMPARE(GetLastError(), ERROR_INVALID_PARAMETER);
    QVERIFY(services.HidD_SetNumInputBuffers(file, 128));
    // Reads the count back through the handle, and the line after next asks the device itself, so
    // both sides have to agree on 128.
    QVERIFY(services.HidD_GetNumInputBuffers(file, &count));
    QCOMPARE(count, ULONG(128));
    QCOMPARE(device->LastNumInputBuffers(), ULONG(128));
    // 1 is well under the maximum of 128, so this refusal shows that there is a lower limit too.
    QVERIFY(!services.HidD_SetNumInputBuffers(file, 1));
    CloseHandle(file);
}

void TestPlatformServices::requestsOnGoneDevice()
{
    // Opened before the device goes away: the handle stays open across Detach, and requests on it
    // fail from then on.
    HANDLE file = OpenControl();
    (*host)->Detach(device);
    HIDD_ATTRIBUTES attributes = {};
    QVERIFY(!services.HidD_GetAttributes(file, &attributes));
    QCOMPARE(GetLastError(), ERROR_DEVICE_NOT_CONNECTED);
    PHIDP_PREPARSED_DATA data = nullptr;
    QVERIFY(!services.HidD_GetPreparsedData(file, &data));
    BYTE buffer[256];
    QVERIFY(!services.HidD_GetProductString(file, buffer, sizeof(buffer)));
    QVERIFY(!services.HidD_GetFeature(file, buffer, 9));
    // 65 is the device's output report length, so the write fails because the device is gone and
    // not because of its size.
    QVERIFY(!WriteFile(file, buffer, 65, nullptr, nullptr));
    QCOMPARE(GetLastError(), ERROR_DEVICE_NOT_CONNECTED);
    CloseHandle(file);
}

void TestPlatformServices::interfaceSetListing()
{
    const DEVINST hub = (*host)->AddNode((*host)->Root());
    auto second = (*host)->Attach(hub, DisplayInterfaceConfig("\\\\?\\hid#services#2"));
    auto generated = (*host)->Attach(hub, DisplayInterfaceConfig(""));
    QVERIFY(!generated->Config().path.empty());

    // Entries come in the order of attachment: the one from init first, then the two made here.
    std::vector<listed_t> listed = List();
    QCOMPARE(listed.size(), std::size_t(3));
    QCOMPARE(listed[0].path, device->Config().path);
    QCOMPARE(listed[0].devInst, device->Node());
    QCOMPARE(listed[1].path, second->Config().path);
    QCOMPARE(listed[2].path, generated->Config().path);
    for (const listed_t& entry : listed)
        QCOMPARE(entry.flags, SPINT_ACTIVE);

    (*host)->SetListingOrderReversed(true);
    listed = List();
    QCOMPARE(listed.size(), std::size_t(3));
    // Reversed, the first and last entries change places; the middle one of three stays where it
    // is.
    QCOMPARE(listed[0].path, generated->Config().path);
    QCOMPARE(listed[2].path, device->Config().path);

    // A path already attached is refused; a parent that does not exist too.
    QVERIFY(!(*host)->Attach(hub, DisplayInterfaceConfig("\\\\?\\HID#SERVICES#2")));
    // 9999 stands for a node number that the host has not given out.
    QVERIFY(!(*host)->Attach(9999, DisplayInterfaceConfig("\\\\?\\hid#services#3")));
}

void TestPlatformServices::detailQueryChecksSizes_data()
{
    QTest::addColumn<DWORD>("interfaceSize");
    QTest::addColumn<DWORD>("deviceSize");
    QTest::addColumn<DWORD>("detailSize");
    QTest::addColumn<int>("bufferDelta");
    QTest::addColumn<DWORD>("error");

    const DWORD ifSize = sizeof(SP_DEVICE_INTERFACE_DATA);
    const DWORD devSize = sizeof(SP_DEVINFO_DATA);
    // This size includes the first character of the path and any padding, so it is not the offset
    // at which the path starts.
    const DWORD fixed = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
    QTest::newRow("all sizes right") << ifSize << devSize << fixed << 0 << ERROR_SUCCESS;
    // With a pointer-sized last field of 4 bytes the record takes 4 + 16 + 4 + 4 = 28 bytes; with
    // 8 bytes it takes 32. A caller built with the wrong layout is refused.
    QTest::newRow("32-bit interface record size")
        << DWORD(28) << devSize << fixed << 0 << ERROR_INVALID_USER_BUFFER;
    QTest::newRow("32-bit device record size")
        << ifSize << DWORD(28) << fixed << 0 << ERROR_INVALID_USER_BUFFER;
    // 5 is the 4-byte size field plus one character without padding, the packed 32-bit layout.
    QTest::newRow("32-bit detail record size")
        << ifSize << devSize << DWORD(5) << 0 << ERROR_INVALID_USER_BUFFER;
    QTest::newRow("buffer one byte short")
        << ifSize << devSize << fixed << -1 << ERROR_INSUFFICIENT_BUFFER;
}

void TestPlatformServices::detailQueryChecksSizes()
{
    QFETCH(DWORD, interfaceSize);
    QFETCH(DWORD, deviceSize);
    QFETCH(DWORD, detailSize);
    QFETCH(int, bufferDelta);
    QFETCH(DWORD, error);

    const GUID guid = services.HidGuid();
    HDEVINFO set = services.SetupDiGetClassDevsA(&guid, nullptr, nullptr,
                                                 DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    QVERIFY(set != INVALID_HANDLE_VALUE);
    SP_DEVICE_INTERFACE_DATA interfaceData = {};
    interfaceData.cbSize = sizeof(interfaceData);
    QVERIFY(services.SetupDiEnumDeviceInterfaces(set, nullptr, &guid, 0, &interfaceData));
    // init attached a single interface, so index 0 exists and index 1 is already past the end.
    QVERIFY(!services.SetupDiEnumDeviceInterfaces(set, nullptr, &guid, 1, &interfaceData));
    QCOMPARE(GetLastError(), ERROR_NO_MORE_ITEMS);

    // The size query: fails with the needed size, and fills the device record.
    DWORD needed = 0;
    SP_DEVINFO_DATA deviceData = {};
    deviceData.cbSize = sizeof(deviceData);
    QVERIFY(!services.SetupDiGetDeviceInterfaceDetailA(set, &interfaceData, nullptr, 0, &needed,
                                                       &deviceData));
    QCOMPARE(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    const std::string path = device->Config().path;
    // Counted from the offset of the path, not from sizeof, which may include padding. For this
    // path of 18 characters that is 4 + 18 + 1 = 23 bytes.
    QCOMPARE(needed,
             DWORD(offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath) + path.size() + 1));
    QCOMPARE(deviceData.DevInst, device->Node());

    // The size query above ran with correct sizes. The row's values go in only now, so an error
    // belongs to the second call.
    interfaceData.cbSize = interfaceSize;
    deviceData.cbSize = deviceSize;
    // Cleared so that a successful call has to fill it in again; the value left by the size query
    // would pass the check below.
    deviceData.DevInst = 0;
    // The 16 extra bytes hold a known letter, so a write past the needed size shows up without
    // leaving the buffer.
    std::vector<char> buffer(needed + 16, 'x');
    auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(buffer.data());
    detail->cbSize = detailSize;
    // The delta is negative in the short row, so the sum is made in int and then converted: 23 - 1
    // gives 22.
    const DWORD given = DWORD(int(needed) + bufferDelta);
    BOOL result = services.SetupDiGetDeviceInterfaceDetailA(set, &interfaceData, detail, given,
                                                            nullptr, &deviceData);
    if (error == ERROR_SUCCESS) {
        QVERIFY(result);
        QCOMPARE(std::string(detail->DevicePath), path);
        QCOMPARE(deviceData.DevInst, device->Node());
        QVERIFY(deviceData.ClassGuid == guid);
    } else {
        QVERIFY(!result);
        QCOMPARE(GetLastError(), error);
        // Nothing was written past what was given.
        QCOMPARE(buffer[needed], 'x');
    }
    QVERIFY(services.SetupDiDestroyDeviceInfoList(set));
    // The set is gone after the first call, so destroying it again fails.
    QVERIFY(!services.SetupDiDestroyDeviceInfoList(set));
}

void TestPlatformServices::openDeviceInterfaceAndInactiveFlag()
{
    const GUID guid = services.HidGuid();
    HDEVINFO set = services.SetupDiGetClassDevsA(&guid, nullptr, nullptr,
                                                 DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    SP_DEVICE_INTERFACE_DATA data = {};
    data.cbSize = sizeof(data);
    // Finds the interface by its path instead of by index, and fills the same record as the
    // enumeration.
    QVERIFY(services.SetupDiOpenDeviceInterfaceA(set, device->Config().path.c_str(), 0, &data));
    QCOMPARE(data.Flags, SPINT_ACTIVE);
    // Paths compare without regard to case.
    QVERIFY(services.SetupDiOpenDeviceInterfaceA(set, "\\\\?\\HID#Services#1", 0, &data));
    QVERIFY(!services.SetupDiOpenDeviceInterfaceA(set, "\\\\?\\hid#other", 0, &data));
    QCOMPARE(GetLastError(), ERROR_NOT_FOUND);
    // The set is a snapshot: an interface attached later is not in it.
    auto later = (*host)->Attach((*host)->Root(), DisplayInterfaceConfig("\\\\?\\hid#later"));
    QVERIFY(!services.SetupDiOpenDeviceInterfaceA(set, "\\\\?\\hid#later", 0, &data));
    QVERIFY(services.SetupDiDestroyDeviceInfoList(set));
    // CloseHandle is not the way to release a set.
    set = services.SetupDiGetClassDevsA(&guid, nullptr, nullptr,
                                        DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    // The refused close leaves the set alive, so it is still destroyed properly at the end of the
    // test.
    QVERIFY(!CloseHandle(set));

    // Listed, but not active.
    device->Faults().inactive = true;
    // Taken after the fault was set, because an older set would not have to show the change.
    HDEVINFO inactiveSet = services.SetupDiGetClassDevsA(&guid, nullptr, nullptr,
                                                         DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    QVERIFY(
        services.SetupDiOpenDeviceInterfaceA(inactiveSet, device->Config().path.c_str(), 0, &data));
    QCOMPARE(data.Flags, DWORD(0));
    std::vector<listed_t> listed = List();
    // Two entries: the one from init, now inactive, and the one attached above, which is not
    // affected by the other's fault.
    QCOMPARE(listed.size(), std::size_t(2));
    QCOMPARE(listed[0].flags, DWORD(0));
    QCOMPARE(listed[1].flags, SPINT_ACTIVE);
    services.SetupDiDestroyDeviceInfoList(inactiveSet);
    services.SetupDiDestroyDeviceInfoList(set);
}

void TestPlatformServices::listingFailsAndNoHost()
{
    const GUID guid = services.HidGuid();
    (*host)->SetListingFails(true);
    // Failure is reported as INVALID_HANDLE_VALUE and not as null, so callers have to compare with
    // that value.
    QCOMPARE(services.SetupDiGetClassDevsA(&guid, nullptr, nullptr,
                                           DIGCF_PRESENT | DIGCF_DEVICEINTERFACE),
             INVALID_HANDLE_VALUE);
    (*host)->SetListingFails(false);

    // Another class has no members; without a host nothing is present.
    GUID other = guid;
    other.Data1 ^= 1;
    HDEVINFO set = services.SetupDiGetClassDevsA(&other, nullptr, nullptr,
                                                 DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    // A class without members still gives a valid set, only an empty one, and that set has to be
    // destroyed too.
    QVERIFY(set != INVALID_HANDLE_VALUE);
    SP_DEVICE_INTERFACE_DATA data = {};
    data.cbSize = sizeof(data);
    QVERIFY(!services.SetupDiEnumDeviceInterfaces(set, nullptr, &guid, 0, &data));
    services.SetupDiDestroyDeviceInfoList(set);
    // Holds to the end of the function, so both the listing and the search for the root below run
    // without a host.
    const CScopedDeviceHost noDevices(nullptr);
    QVERIFY(List().empty());
    DEVINST root = 0;
    QVERIFY(services.CM_Locate_DevNodeA(&root, nullptr, CM_LOCATE_DEVNODE_NORMAL) != CR_SUCCESS);
}

void TestPlatformServices::treeWalk()
{
    // root -> usbDevice (init's first node) -> device; root -> hub -> {ifA -> hidA, hidB}
    const DEVINST usbDevice = [this]() {
        // Asks for the parent through the entry point, since init did not keep the number of the
        // node it added.
        DEVINST parent = 0;
        services.CM_Get_Parent(&parent, device->Node(), 0);
        return parent;
    }();
    const DEVINST hub = (*host)->AddNode((*host)->Root());
    const DEVINST ifA = (*host)->AddNode(hub);
    auto hidA = (*host)->Attach(ifA, DisplayInterfaceConfig("\\\\?\\hid#a"));
    auto hidB = (*host)->Attach(hub, DisplayInterfaceConfig("\\\\?\\hid#b"));

    // The depth-first walk of the discovery layer: node, children, then next sibling.
    std::vector<DEVINST> visited;
    DEVINST node = 0;
    QCOMPARE(services.CM_Locate_DevNodeA(&node, nullptr, CM_LOCATE_DEVNODE_NORMAL), CR_SUCCESS);
    QCOMPARE(node, (*host)->Root());
    // Each pass records one node and goes to its first child if there is one. Otherwise the inner
    // loop looks for the next node.
    for (;;) {
        visited.push_back(node);
        DEVINST next = 0;
        if (services.CM_Get_Child(&next, node, 0) == CR_SUCCESS) {
            node = next;
            continue;
        }
        bool done = false;
        // Climbs until a node has a sibling. From hidA there is none, so it goes up to ifA, whose
        // sibling is hidB. From hidB it climbs through hub to the root, which has neither sibling
        // nor parent, and the walk ends.
        for (;;) {
            if (services.CM_Get_Sibling(&next, node, 0) == CR_SUCCESS) {
                node = next;
                break;
            }
            if (services.CM_Get_Parent(&next, node, 0) != CR_SUCCESS) {
                done = true;
                break;
            }
            // The parent was recorded on the way down, so it is not visited again; only its
            // siblings are tried next.
            node = next;
        }
        if (done)
            break;
    }
    // Children appear in the order in which they were added, so usbDevice from init comes before
    // hub, and ifA before hidB.
    const std::vector<DEVINST> expected = {(*host)->Root(), usbDevice,   device->Node(), hub, ifA,
                                           hidA->Node(),    hidB->Node()};
    QCOMPARE(visited, expected);

    // Grandparents: the interface's node, two levels up.
    DEVINST parent = 0;
    DEVINST grandparent = 0;
    QCOMPARE(services.CM_Get_Parent(&parent, hidA->Node(), 0), CR_SUCCESS);
    QCOMPARE(services.CM_Get_Parent(&grandparent, parent, 0), CR_SUCCESS);
    QCOMPARE(grandparent, hub);

    // Unknown nodes and null outputs.
    QVERIFY(services.CM_Get_Parent(&parent, 9999, 0) != CR_SUCCESS);
    // parent held ifA from the call above, so the zero shows that a failed call clears its output.
    QCOMPARE(parent, DEVINST(0));
    QCOMPARE(services.CM_Get_Child(nullptr, hub, 0), CR_INVALID_POINTER);

    // Detaching takes the node out of the tree, though its parent is still answered (a gone
    // device's channel still asks for it); attaching the same path under the same parent gets
    // the node back, as a replug into the same port does.
    const DEVINST oldNode = hidA->Node();
    (*host)->Detach(hidA);
    QCOMPARE(services.CM_Locate_DevNodeA(&node, nullptr, CM_LOCATE_DEVNODE_NORMAL), CR_SUCCESS);
    // hidA was the only child of ifA, so ifA has no children left.
    QCOMPARE(services.CM_Get_Child(&node, ifA, 0), CR_NO_SUCH_DEVNODE);
    QCOMPARE(services.CM_Get_Parent(&parent, oldNode, 0), CR_SUCCESS);
    QCOMPARE(parent, ifA);
    auto replugged = (*host)->Attach(ifA, DisplayInterfaceConfig("\\\\?\\hid#a"));
    QCOMPARE(replugged->Node(), oldNode);
}

void TestPlatformServices::rootMissing()
{
    (*host)->SetRootMissing(true);
    DEVINST root = 77;
    QVERIFY(services.CM_Locate_DevNodeA(&root, nullptr, CM_LOCATE_DEVNODE_NORMAL) != CR_SUCCESS);
    (*host)->SetRootMissing(false);
    // The same call succeeds once the root is back, so the failure above came from the hook and
    // not from the arguments.
    QCOMPARE(services.CM_Locate_DevNodeA(&root, nullptr, CM_LOCATE_DEVNODE_NORMAL), CR_SUCCESS);
    // Only the root can be located here.
    QVERIFY(services.CM_Locate_DevNodeA(&root, "USB\\VID_3E71", 0) != CR_SUCCESS);
}

// Supplies main with an event loop but no GUI. The include after it brings in the meta-object
// code, which a Q_OBJECT class defined in a .cpp file needs.
QTEST_GUILESS_MAIN(TestPlatformServices)
#include "tst_platformservices.moc"
