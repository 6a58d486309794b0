// SPDX-License-Identifier: GPL-3.0-or-later
// Device-change registration: arrival and removal messages for HID interfaces, delivered on
// the registering thread through its event loop, and none after unregistration.
#include "platform/PlatformTestHooks.h"
#include "platform/ServiceEntryPoints.h"
#include "tests/platform/PlatformTestSupport.h"

#include <QtTest>

#include <atomic>
#include <cstring>
#include <mutex>

namespace {
// Registers recording recipients for device-change messages, attaches or detaches interfaces on a
// virtual host, and spins the event loop until the messages arrive. The recipient copies what it
// needs out of a message under a lock, so a test can read it from another thread. That nothing was
// delivered is shown with a second, witness recipient whose message does arrive. A recipient has
// to outlive its registration, and cleanup checks that the open handle count is back where it was.
struct message_t
{
    WPARAM eventType;
    DWORD deviceType;
    DWORD size;
    bool hidClass;
    std::string name;
    QThread* thread;
};

class CRecordingRecipient : public CDeviceChangeRecipient
{
public:
    // The header and the interface record start with the same fields, so one pointer can be read
    // as both. The name is copied into a std::string, so nothing that is kept points into the
    // message.
    void OnDeviceChangeMessage(WPARAM eventType, LPARAM data) override
    {
        const auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(data);
        const auto* record = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_A*>(data);
        std::lock_guard<std::mutex> lock(mutex);
        messages.push_back({eventType, header->dbch_devicetype, header->dbch_size,
                            record->dbcc_classguid == ServiceEntryPoints::HidGuid(),
                            record->dbcc_name, QThread::currentThread()});
    }
    int Count()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return int(messages.size());
    }
    // Returns a copy, so the caller holds no reference into the vector while another thread may
    // append to it. vector::at throws for an index not yet recorded, so wait on Count first.
    message_t At(int i)
    {
        std::lock_guard<std::mutex> lock(mutex);
        return messages.at(std::size_t(i));
    }

private:
    std::mutex mutex; // guards messages: written on the registering thread, read by the test
    std::vector<message_t> messages;
};

DEV_BROADCAST_DEVICEINTERFACE_A HidFilter()
{
    // Zeroing first leaves the fields not set below at zero. badRegistrationsRefused starts from
    // this filter and overwrites its type and size.
    DEV_BROADCAST_DEVICEINTERFACE_A filter = {};
    filter.dbcc_size = sizeof(filter);
    filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    filter.dbcc_classguid = ServiceEntryPoints::HidGuid();
    return filter;
}
} // namespace

// A thread that registers a recipient, runs its event loop and unregisters at its end. It
// reports through atomics, so the hand-over stays visible to ThreadSanitizer.
class CRegisteringThread : public QThread
{
public:
    explicit CRegisteringThread(CRecordingRecipient* recipient) : recipient(recipient) {}
    std::atomic<HDEVNOTIFY> registration{nullptr};
    std::atomic<bool> unregistered{false};

protected:
    void run() override
    {
        DEV_BROADCAST_DEVICEINTERFACE_A filter = HidFilter();
        // A failed registration stores null, so the test that waits for a non-null value times out
        // instead of going on.
        registration = RegisterDeviceNotificationA(recipient, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
        // Runs until quit(). The unregistration then happens on the thread that registered, and
        // its result is stored before run returns, so it can be read after wait().
        exec();
        unregistered = UnregisterDeviceNotification(registration) != FALSE;
    }

private:
    CRecordingRecipient* const recipient;
};

class TestPlatformNotification : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls init and cleanup around each test function and each data row. A test's locals,
    // the virtual host among them, are destroyed before cleanup compares the counts.
    void init() { startHandles = TestHooks::OpenHandleCount(); }
    void cleanup() { QCOMPARE(TestHooks::OpenHandleCount(), startHandles); }

    void arrivalAndRemovalReachRecipient();
    void deliveredOnRegisteringThread();
    void noMessagesAfterUnregister();
    void otherClassGetsNothing();
    void badRegistrationsRefused_data();
    void badRegistrationsRefused();

private:
    int startHandles = 0;
};

void TestPlatformNotification::arrivalAndRemovalReachRecipient()
{
    CScopedVirtualHost host;
    CRecordingRecipient recipient;
    DEV_BROADCAST_DEVICEINTERFACE_A filter = HidFilter();
    HDEVNOTIFY registration =
        RegisterDeviceNotificationA(&recipient, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
    QVERIFY(registration != nullptr);

    auto device = host->Attach(host->Root(), DisplayInterfaceConfig("\\\\?\\hid#notify#1"));
    // Delivered through the event loop, not from inside Attach.
    QCOMPARE(recipient.Count(), 0);
    // QTRY_COMPARE processes events between its checks, which is what lets the queued message
    // through.
    QTRY_COMPARE(recipient.Count(), 1);
    host->Detach(device);
    QTRY_COMPARE(recipient.Count(), 2);

    const message_t arrival = recipient.At(0);
    QCOMPARE(arrival.eventType, DBT_DEVICEARRIVAL);
    QCOMPARE(arrival.deviceType, DBT_DEVTYP_DEVICEINTERFACE);
    QVERIFY(arrival.hidClass);
    QCOMPARE(arrival.name, std::string("\\\\?\\hid#notify#1"));
    // The name runs on past the array declared at the end of the struct, so a record may be larger
    // than its sizeof.
    QVERIFY(arrival.size >= sizeof(DEV_BROADCAST_DEVICEINTERFACE_A));
    QCOMPARE(arrival.thread, QThread::currentThread());
    QCOMPARE(recipient.At(1).eventType, DBT_DEVICEREMOVECOMPLETE);

    QVERIFY(UnregisterDeviceNotification(registration));
    // The first call used up the registration, so the same handle is now unknown.
    QVERIFY(!UnregisterDeviceNotification(registration));
    QCOMPARE(GetLastError(), ERROR_INVALID_HANDLE);
}

void TestPlatformNotification::deliveredOnRegisteringThread()
{
    CScopedVirtualHost host;
    CRecordingRecipient recipient;
    CRegisteringThread worker(&recipient);
    worker.start();
    QTRY_VERIFY(worker.registration.load() != nullptr);

    // The change is reported on a third thread; the message still reaches the worker.
    std::thread plug(
        [&host]() { host->Attach(host->Root(), DisplayInterfaceConfig("\\\\?\\hid#notify#2")); });
    plug.join();
    QTRY_COMPARE(recipient.Count(), 1);
    QCOMPARE(recipient.At(0).thread, static_cast<QThread*>(&worker));
    // The message came through exec(), so the loop is known to be running and quit() ends it.
    // wait() then returns only after run has stored its result.
    worker.quit();
    worker.wait();
    QVERIFY(worker.unregistered.load());
}

void TestPlatformNotification::noMessagesAfterUnregister()
{
    CScopedVirtualHost host;
    CRecordingRecipient recipient;
    DEV_BROADCAST_DEVICEINTERFACE_A filter = HidFilter();
    HDEVNOTIFY registration =
        RegisterDeviceNotificationA(&recipient, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
    // Queued but not yet delivered when the registration ends: dropped.
    auto device = host->Attach(host->Root(), DisplayInterfaceConfig("\\\\?\\hid#notify#3"));
    QVERIFY(UnregisterDeviceNotification(registration));
    // Covers the other case: a change made after the registration ended is not reported to it
    // either.
    host->Detach(device);

    // A second registration, made afterwards, shows that the loop did run.
    CRecordingRecipient witness;
    HDEVNOTIFY witnessRegistration =
        RegisterDeviceNotificationA(&witness, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
    host->Attach(host->Root(), DisplayInterfaceConfig("\\\\?\\hid#notify#4"));
    QTRY_COMPARE(witness.Count(), 1);
    // Both recipients registered on this thread. The witness's message belongs to a later change,
    // so the zero here does not just mean that the loop had no chance to run.
    QCOMPARE(recipient.Count(), 0);
    UnregisterDeviceNotification(witnessRegistration);
}

void TestPlatformNotification::otherClassGetsNothing()
{
    CScopedVirtualHost host;
    CRecordingRecipient other;
    CRecordingRecipient witness;
    DEV_BROADCAST_DEVICEINTERFACE_A otherFilter = HidFilter();
    // Flipping one bit gives a class that differs from the HID class in nothing else.
    otherFilter.dbcc_classguid.Data1 ^= 1;
    DEV_BROADCAST_DEVICEINTERFACE_A filter = HidFilter();
    HDEVNOTIFY otherRegistration =
        RegisterDeviceNotificationA(&other, &otherFilter, DEVICE_NOTIFY_WINDOW_HANDLE);
    HDEVNOTIFY witnessRegistration =
        RegisterDeviceNotificationA(&witness, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
    QVERIFY(otherRegistration && witnessRegistration);
    host->Attach(host->Root(), DisplayInterfaceConfig("\\\\?\\hid#notify#5"));
    QTRY_COMPARE(witness.Count(), 1);
    QCOMPARE(other.Count(), 0);
    UnregisterDeviceNotification(otherRegistration);
    UnregisterDeviceNotification(witnessRegistration);
}

void TestPlatformNotification::badRegistrationsRefused_data()
{
    QTest::addColumn<bool>("withRecipient");
    QTest::addColumn<bool>("withFilter");
    QTest::addColumn<DWORD>("deviceType");
    QTest::addColumn<DWORD>("size");
    QTest::addColumn<DWORD>("flags");
    const DWORD size = sizeof(DEV_BROADCAST_DEVICEINTERFACE_A);
    // Each row spoils one argument and keeps the others valid, so a refusal can only come from
    // that argument.
    QTest::newRow("no recipient") << false << true << DBT_DEVTYP_DEVICEINTERFACE << size
                                  << DEVICE_NOTIFY_WINDOW_HANDLE;
    QTest::newRow("no filter") << true << false << DBT_DEVTYP_DEVICEINTERFACE << size
                               << DEVICE_NOTIFY_WINDOW_HANDLE;
    QTest::newRow("volume filter")
        << true << true << DBT_DEVTYP_VOLUME << size << DEVICE_NOTIFY_WINDOW_HANDLE;
    // 12 bytes is less than the full interface record, although type and class are right.
    QTest::newRow("filter size too small")
        << true << true << DBT_DEVTYP_DEVICEINTERFACE << DWORD(12) << DEVICE_NOTIFY_WINDOW_HANDLE;
    QTest::newRow("unknown flags")
        << true << true << DBT_DEVTYP_DEVICEINTERFACE << size << DWORD(4);
}

void TestPlatformNotification::badRegistrationsRefused()
{
    QFETCH(bool, withRecipient);
    QFETCH(bool, withFilter);
    QFETCH(DWORD, deviceType);
    QFETCH(DWORD, size);
    QFETCH(DWORD, flags);
    CRecordingRecipient recipient;
    DEV_BROADCAST_DEVICEINTERFACE_A filter = HidFilter();
    filter.dbcc_devicetype = deviceType;
    filter.dbcc_size = size;
    // The filter is always built, but the row decides whether its address or null is passed.
    HDEVNOTIFY registration = RegisterDeviceNotificationA(withRecipient ? &recipient : nullptr,
                                                          withFilter ? &filter : nullptr, flags);
    QVERIFY(registration == nullptr);
    QCOMPARE(GetLastError(), ERROR_INVALID_PARAMETER);
}

QTEST_GUILESS_MAIN(TestPlatformNotification)
#include "tst_platformnotification.moc"
