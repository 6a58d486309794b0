// SPDX-License-Identifier: GPL-3.0-or-later
// The services loader: reference count, all-or-nothing loading, guarded calls, narrowing.
#include "tests/usbhid/VirtualDisplay.h"

#include "platform/PlatformApi.h"
#include "platform/PlatformTestHooks.h"
#include "usbhid/CUsbHidPipe.h"
#include "usbhid/CUsbHidReport.h"
#include "usbhid/HidServicesLoader.h"

#include <QtTest>

#include <cstring>
#include <functional>
#include <tuple>
#include <type_traits>

// Drives the loader of the HID entry points and the string queries behind it against a virtual
// host instead of real hardware. The tests share process-wide state, the reference count and the
// withheld entry points in TestHooks, so each test relies on the count being back at zero, which
// cleanup() sees to, and restores whatever it withholds. Rows for the entry points are expanded
// from LX40_HID_ENTRY_POINTS, so an entry added to that list is tested without a change here. The
// narrowing tests attach an interface with chosen strings, load the services, open a handle and
// compare the bytes that the queries return.
Q_DECLARE_METATYPE(std::function<void()>)

namespace {
// A call whose entry point is not resolved reaches nothing (its arguments are null and zero),
// fails as its entry in the list says, and sets ERROR_PROC_NOT_FOUND.
template <hid_result_t Result, typename R, typename... P, typename V>
void CheckFailsWithoutEntryPoint(R (*call)(P...), const V& failure)
{
    // Buffer and out parameters are found by position from the end of the parameter list, so an
    // entry marked as writing or as text must keep them last.
    constexpr std::size_t count = sizeof...(P);
    // Value-initialization gives null pointers and zeros for whatever parameter types the
    // signature has.
    std::tuple<P...> arguments{};
    // Clears the error first, so the code compared at the end can only have been set by the call.
    SetLastError(ERROR_SUCCESS);
    if constexpr (Result == HID_RESULT_WRITES) {
        std::remove_pointer_t<std::tuple_element_t<count - 1, std::tuple<P...>>> out;
        // The pattern differs from a zeroed result, so a call that returns without writing its
        // failure value does not pass.
        std::memset(&out, 0x5A, sizeof out);
        std::get<count - 1>(arguments) = &out;
        std::apply(call, arguments);
        QVERIFY(out == failure);
    } else if constexpr (Result == HID_RESULT_TEXT) {
        char text[8];
        std::memset(text, 'x', sizeof text);
        // Text entries end in a buffer and its size, here 8 bytes. The buffer holds no null
        // beforehand, so the empty string checked below must have been written by the call.
        std::get<count - 2>(arguments) = text;
        std::get<count - 1>(arguments) = sizeof text;
        QCOMPARE(std::apply(call, arguments), R(failure));
        QCOMPARE(text[0], '\0');
    } else {
        // The failure value from the list may be a plain literal of another type; R() converts it
        // to the return type for QCOMPARE.
        QCOMPARE(std::apply(call, arguments), R(failure));
    }
    // The check macros return from this helper only, not from the test that called it. A caller
    // that did more work after the call would carry on despite a failure.
    QCOMPARE(GetLastError(), ERROR_PROC_NOT_FOUND);
}

// The device opened without access rights: string queries need none.
HANDLE OpenForQueries(const std::string& path)
{
    // The caller compares the result with INVALID_HANDLE_VALUE, not with null, and closes the
    // handle itself.
    return CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                       0, nullptr);
}
} // namespace

// QtTest calls the private slots one after another; a slot with the suffix _data fills the table
// of the slot it is named after, and cleanup() runs after each test and each row.
class TestHidServices : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();
    void referenceCount();
    void releaseWithoutHolder();
    void missingEntryPoint_data();
    void missingEntryPoint();
    void callsWithoutServices_data();
    void callsWithoutServices();
    void channelWithoutServices();
    void failedLoadReleasesNothing();
    void narrowing_data();
    void narrowing();
    void narrowingStaysInTheBuffer();
    void narrowingCutsAfterAWholeCharacter();
    void failedStringQuery();
};

void TestHidServices::cleanup()
{
    // A check that fails returns early and may leave several references: if referenceCount() stops
    // after its second load, two releases are needed to get from 2 to 0.
    while (TestHooks::HidServicesRefCount() > 0)
        ReleaseHidServices();
}

void TestHidServices::referenceCount()
{
    QVERIFY(!AreHidServicesLoaded());
    QVERIFY(LoadHidServices());
    QVERIFY(AreHidServicesLoaded());
    // The three are hid.dll, cfgmgr32.dll and setupapi.dll. A second load raises only the count,
    // from 1 to 2, and loads no library again.
    QCOMPARE(TestHooks::LoadedLibraryCount(), 3);
    QVERIFY(LoadHidServices());
    QCOMPARE(TestHooks::HidServicesRefCount(), 2u);
    QCOMPARE(TestHooks::LoadedLibraryCount(), 3);

    // Goes from 2 to 1: one holder remains, so nothing may be unloaded yet. Only the next release,
    // from 1 to 0, unloads.
    ReleaseHidServices();
    QVERIFY(AreHidServicesLoaded());
    QCOMPARE(TestHooks::LoadedLibraryCount(), 3);
    ReleaseHidServices();
    QVERIFY(!AreHidServicesLoaded());
    QCOMPARE(TestHooks::LoadedLibraryCount(), 0);
    QCOMPARE(TestHooks::HidServicesRefCount(), 0u);

    // Unloaded entry points are not used again.
    GUID guid{};
    // A nonzero start value shows that the call itself clears the GUID when its entry point is
    // gone.
    guid.Data1 = 0x1234;
    HidServices::HidD_GetHidGuid(&guid);
    QCOMPARE(guid.Data1, DWORD(0));
    QCOMPARE(GetLastError(), ERROR_PROC_NOT_FOUND);
    DEVINST parent = 0;
    QCOMPARE(HidServices::CM_Get_Parent(&parent, 1, 0), CR_NO_SUCH_DEVNODE);
}

void TestHidServices::releaseWithoutHolder()
{
    // Releasing at zero must leave the count at zero. If it wrapped below zero, the load that
    // follows would not give a count of 1.
    ReleaseHidServices();
    QCOMPARE(TestHooks::HidServicesRefCount(), 0u);
    QVERIFY(LoadHidServices());
    QCOMPARE(TestHooks::HidServicesRefCount(), 1u);
}

void TestHidServices::missingEntryPoint_data()
{
    QTest::addColumn<QByteArray>("library");
    QTest::addColumn<QByteArray>("procName"); // empty: the library itself
    // Each entry point, also those the layers never call.
#define LX40_MISSING_ROW(library, result, type, name, parameters, arguments, failure)              \
    QTest::newRow(LX40_HID_LIBRARY_FILE(library) " " #name)                                        \
        << QByteArray(LX40_HID_LIBRARY_FILE(library)) << QByteArray(#name);
    // Each row is named after library and function, and the function name is turned into text from
    // the list, so it cannot drift from the entry it withholds.
    LX40_HID_ENTRY_POINTS(LX40_MISSING_ROW)
#undef LX40_MISSING_ROW
    QTest::newRow("hid.dll missing") << QByteArray("hid.dll") << QByteArray();
    QTest::newRow("cfgmgr32.dll missing") << QByteArray("cfgmgr32.dll") << QByteArray();
    QTest::newRow("setupapi.dll missing") << QByteArray("setupapi.dll") << QByteArray();
}

void TestHidServices::missingEntryPoint()
{
    QFETCH(QByteArray, library);
    QFETCH(QByteArray, procName);
    // A null name withholds the library as a whole rather than one of its functions.
    const char* proc = procName.isEmpty() ? nullptr : procName.constData();

    TestHooks::WithholdEntryPoint(library.constData(), proc, true);
    // The results are stored first and checked only after the entry point is restored. A failing
    // check returns at once, and the entry point would otherwise stay withheld for the following
    // rows.
    const bool loaded = LoadHidServices();
    const quint32 count = TestHooks::HidServicesRefCount();
    const bool anyLoaded = AreHidServicesLoaded();
    const int libraries = TestHooks::LoadedLibraryCount();
    TestHooks::WithholdEntryPoint(library.constData(), proc, false);

    QVERIFY(!loaded);
    QCOMPARE(count, 0u);
    QVERIFY(!anyLoaded);
    // Holds wherever the gap is: libraries that had already loaded before the missing one was
    // found must be let go as well.
    QCOMPARE(libraries, 0);

    // Nothing half-loaded stays behind: the next call loads everything.
    QVERIFY(LoadHidServices());
    QCOMPARE(TestHooks::HidServicesRefCount(), 1u);
    QCOMPARE(TestHooks::LoadedLibraryCount(), 3);
}

void TestHidServices::callsWithoutServices_data()
{
    // Each entry point has its own signature, so each row wraps its own instantiation of the
    // helper in a function without parameters.
    QTest::addColumn<std::function<void()>>("check");
#define LX40_CALL_ROW(library, result, type, name, parameters, arguments, failure)                 \
    QTest::newRow(#name) << std::function<void()>(                                                 \
        [] { CheckFailsWithoutEntryPoint<HID_RESULT_##result>(&HidServices::name, failure); });
    LX40_HID_ENTRY_POINTS(LX40_CALL_ROW)
#undef LX40_CALL_ROW
}

void TestHidServices::callsWithoutServices()
{
    QFETCH(std::function<void()>, check);
    // With the services loaded, the null and zero arguments would be passed on to the resolved
    // entry points.
    QVERIFY(!AreHidServicesLoaded());
    check();
}

void TestHidServices::channelWithoutServices()
{
    // A channel does not examine the load result; without the services it must fail without
    // reaching a missing entry point, and leave no handle open.
    CVirtualDisplay display;
    const auto hidInterface = display.Attach();
    const int handlesBefore = TestHooks::OpenHandleCount();

    // Withheld across the construction of the pipe, during which the load is attempted. One
    // missing function is enough to make the whole load fail.
    TestHooks::WithholdEntryPoint("hid.dll", "HidD_GetPreparsedData", true);
    {
        // The block ends the life of the pipe before the handles are counted again.
        CUsbHidPipe pipe;
        QVERIFY(!AreHidServicesLoaded());
        QCOMPARE(pipe.Open(hidInterface->Config().path.c_str(),
                           CVirtualDisplay::DevInfoOf(hidInterface)),
                 USBHID_OPEN_FAILED);
        QVERIFY(!pipe.IsOpen());
        QCOMPARE(pipe.CheckInterfacePresent(hidInterface->Config().path.c_str()),
                 USBHID_NOT_CONNECTED);
        QCOMPARE(pipe.GetGrandparentDevNode(), DEVINST(0));
        // The closed pipe takes an arrival as a chance to reopen; as no interface can be found, it
        // asks for a rescan.
        QCOMPARE(pipe.OnDeviceChange(0x8000), USBHID_RESCAN_NEEDED);
        CUsbHidReport report;
        pipe.AllocFeatureReport(&report);
        QCOMPARE(pipe.GetFeatureReport(report), USBHID_NOT_OPEN);
    }
    TestHooks::WithholdEntryPoint("hid.dll", "HidD_GetPreparsedData", false);
    // The two overlapped events of the channel are gone with it.
    QCOMPARE(TestHooks::OpenHandleCount(), handlesBefore);
    QCOMPARE(TestHooks::HidServicesRefCount(), 0u);
}

// Regression: a channel whose load of the services failed released a reference when it was
// deleted: the other holder's, so the services were unloaded under it.
void TestHidServices::failedLoadReleasesNothing()
{
    TestHooks::WithholdEntryPoint("hid.dll", "HidD_GetPreparsedData", true);
    auto channel = std::make_unique<CUsbHidPipe>();
    TestHooks::WithholdEntryPoint("hid.dll", "HidD_GetPreparsedData", false);
    QCOMPARE(TestHooks::HidServicesRefCount(), 0u);

    QVERIFY(LoadHidServices()); // another holder, as the device manager is
    channel.reset();
    // The failed channel never took a reference, so deleting it must not turn this 1 into 0.
    QCOMPARE(TestHooks::HidServicesRefCount(), 1u);
    QVERIFY(AreHidServicesLoaded());
    // Starts zeroed, so a nonzero field proves that the call reached the resolved entry point.
    GUID guid{};
    HidServices::HidD_GetHidGuid(&guid);
    QVERIFY(guid.Data1 != 0);
}

void TestHidServices::narrowing_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("narrowed");
    QTest::newRow("ascii") << QStringLiteral("LX-40 Display") << QByteArray("LX-40 Display");
    // Regression: each unit became its low byte, which lost every character above U+00FF and
    // made those above U+007F unreadable as UTF-8; a unit such as U+0100 ended the text.
    QTest::newRow("Latin-1 characters as UTF-8") << QString::fromUtf16(u"Gr\u00FC\u00DFe \u00AE")
                                                 << QByteArray("Gr\xC3\xBC\xC3\x9F"
                                                               "e \xC2\xAE");
    // U+0100 becomes C4 80. The expected literal is split because a hex escape takes in all hex
    // digits that follow: written together, C and D would become part of \x80.
    QTest::newRow("U+0100 is a character") << QString::fromUtf16(u"AB\u0100CD")
                                           << QByteArray("AB\xC4\x80"
                                                         "CD");
    // Here the low byte is 0 and the high byte is 0x41, the letter A, so neither a cut at a zero
    // byte nor a mix-up of the two bytes goes unnoticed.
    QTest::newRow("U+4100 is a character") << QString::fromUtf16(u"AB\u4100CD")
                                           << QByteArray("AB\xE4\x84\x80"
                                                         "CD");
    // U+1F50A is the pair D83D DD0A in UTF-16 and must become the four bytes F0 9F 94 8A, not
    // three bytes for each half.
    QTest::newRow("a surrogate pair is one character") << QString::fromUtf16(u"A\U0001F50AB")
                                                       << QByteArray("A\xF0\x9F\x94\x8A"
                                                                     "B");
    // D83D is followed by B instead of a low surrogate, so it is replaced by U+FFFD, which is EF
    // BF BD in UTF-8, and the B after it survives.
    QTest::newRow("an unpaired surrogate stands for no character") << QString::fromUtf16(u"A\xD83D"
                                                                                         u"B")
                                                                   << QByteArray("A\xEF\xBF\xBD"
                                                                                 "B");
}

void TestHidServices::narrowing()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, narrowed);

    CVirtualDisplay display;
    auto config = CVirtualDisplay::Config();
    // size() counts UTF-16 units, not characters, so a surrogate pair contributes two and is
    // copied whole.
    const std::u16string units(reinterpret_cast<const char16_t*>(text.utf16()), text.size());
    config.manufacturer = units;
    config.product = units;
    config.serialNumber = units;
    // The indexed query below asks for the same index, 2.
    config.indexedStrings[2] = units;
    const auto hidInterface = display.Attach(config);

    QVERIFY(LoadHidServices());
    const HANDLE handle = OpenForQueries(config.path);
    QVERIFY(handle != INVALID_HANDLE_VALUE);

    const std::function<BOOLEAN(char*)> queries[] = {
        [handle](char* b) { return HidServices::HidD_GetManufacturerString(handle, b, 256); },
        [handle](char* b) { return HidServices::HidD_GetProductString(handle, b, 256); },
        [handle](char* b) { return HidServices::HidD_GetSerialNumberString(handle, b, 256); },
        [handle](char* b) { return HidServices::HidD_GetIndexedString(handle, 2, b, 256); },
    };
    for (const auto& query : queries) {
        char buffer[256];
        // The comparison reads up to the first null, so the terminator has to come from the query,
        // not from the buffer's earlier content.
        std::memset(buffer, 'x', sizeof buffer);
        QVERIFY(query(buffer));
        QCOMPARE(QByteArray(buffer), narrowed);
    }
    CloseHandle(handle);
}

void TestHidServices::narrowingStaysInTheBuffer()
{
    // 200 units do not fit into 256 bytes: whatever the platform writes, the narrowed text ends
    // inside the buffer, as a prefix of the device's text.
    CVirtualDisplay display;
    auto config = CVirtualDisplay::Config();
    config.manufacturer = std::u16string(200, u'M');
    display.Attach(config);

    QVERIFY(LoadHidServices());
    const HANDLE handle = OpenForQueries(config.path);
    QVERIFY(handle != INVALID_HANDLE_VALUE);
    // The query is told 256 bytes; the 16 behind them keep their 'x' unless something writes past
    // the end.
    char buffer[256 + 16];
    std::memset(buffer, 'x', sizeof buffer);
    // Both outcomes are accepted: text cut to the buffer, or a refusal that leaves an empty
    // string.
    if (HidServices::HidD_GetManufacturerString(handle, buffer, 256)) {
        const void* end = std::memchr(buffer, 0, 256);
        QVERIFY(end != nullptr);
        const QByteArray text(buffer);
        // 256 bytes hold at most 128 UTF-16 units, and each M narrows to one byte.
        QVERIFY(text.size() <= 128);
        QCOMPARE(text, QByteArray(text.size(), 'M'));
    } else {
        QCOMPARE(buffer[0], '\0');
    }
    QCOMPARE(buffer[256], 'x');
    CloseHandle(handle);
}

// Text whose UTF-8 is longer than the buffer ends after the last whole character that fits,
// also where its UTF-16 fitted.
void TestHidServices::narrowingCutsAfterAWholeCharacter()
{
    CVirtualDisplay display;
    auto config = CVirtualDisplay::Config();
    config.manufacturer = std::u16string(100, u'\u6E2C'); // 200 bytes in UTF-16, 300 in UTF-8
    display.Attach(config);
    QVERIFY(LoadHidServices());
    const HANDLE handle = OpenForQueries(config.path);
    QVERIFY(handle != INVALID_HANDLE_VALUE);
    char buffer[256 + 16];
    std::memset(buffer, 'x', sizeof buffer);
    QVERIFY(HidServices::HidD_GetManufacturerString(handle, buffer, 256));
    // One byte is kept for the null, leaving 255, and each character takes 3: 255 / 3 = 85
    // characters, with nothing left over.
    QCOMPARE(QString::fromUtf8(buffer), QString(85, QChar(0x6E2C)));
    QCOMPARE(buffer[256], 'x');
    CloseHandle(handle);
}

void TestHidServices::failedStringQuery()
{
    CVirtualDisplay display;
    const auto hidInterface = display.Attach();
    QVERIFY(LoadHidServices());
    const HANDLE handle = OpenForQueries(hidInterface->Config().path);
    QVERIFY(handle != INVALID_HANDLE_VALUE);
    // Detached only after opening, so the handle is valid and it is the query that fails.
    display.host->Detach(hidInterface);

    char buffer[256];
    std::memset(buffer, 'x', sizeof buffer);
    QVERIFY(!HidServices::HidD_GetProductString(handle, buffer, 256));
    // A caller that ignores the result must find an empty string, not the old content of its
    // buffer.
    QCOMPARE(buffer[0], '\0');
    CloseHandle(handle);
}

QTEST_GUILESS_MAIN(TestHidServices)
#include "tst_hidservices.moc"
