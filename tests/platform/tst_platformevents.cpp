// SPDX-License-Identifier: GPL-3.0-or-later
// Events, waits with time-outs and the per-thread last error.
#include "platform/PlatformApi.h"
#include "platform/PlatformTestHooks.h"

#include <QtTest>

#include <atomic>
#include <thread>

// Checks events, waits and the last error through the platform API, one behaviour per test. Each
// test creates its own events, mostly polls them with a zero time-out so that a wrong state shows
// as a wrong return code, and closes them again. The open handle count taken before a test must be
// back afterwards, so a handle left open fails the test that left it. Where threads take part,
// they are joined before the results they leave in plain variables are read.
class TestPlatformEvents : public QObject
{
    Q_OBJECT

private slots:
    void init() { startHandles = TestHooks::OpenHandleCount(); }
    void cleanup() { QCOMPARE(TestHooks::OpenHandleCount(), startHandles); }

    void resetModes_data();
    void resetModes();
    void waitTimesOutOnUnsignalledEvent();
    void setFromAnotherThreadWakesWaiter();
    void autoResetReleasesOneWaiterPerSet();
    void invalidHandlesFail_data();
    void invalidHandlesFail();
    void lastErrorIsPerThread();

private:
    int startHandles = 0;
};

void TestPlatformEvents::resetModes_data()
{
    QTest::addColumn<bool>("manualReset");
    QTest::addColumn<bool>("initialState");
    QTest::addColumn<DWORD>("firstWait");
    QTest::addColumn<DWORD>("secondWait");

    // The second wait tells the modes apart: a manual-reset event answers both waits, an
    // auto-reset event only the first. An event that starts unset times out twice in either mode.
    QTest::newRow("manual, set: stays set") << true << true << WAIT_OBJECT_0 << WAIT_OBJECT_0;
    QTest::newRow("auto, set: one wait clears it")
        << false << true << WAIT_OBJECT_0 << WAIT_TIMEOUT;
    QTest::newRow("manual, not set") << true << false << WAIT_TIMEOUT << WAIT_TIMEOUT;
    QTest::newRow("auto, not set") << false << false << WAIT_TIMEOUT << WAIT_TIMEOUT;
}

void TestPlatformEvents::resetModes()
{
    QFETCH(bool, manualReset);
    QFETCH(bool, initialState);
    QFETCH(DWORD, firstWait);
    QFETCH(DWORD, secondWait);

    HANDLE event = CreateEventA(nullptr, manualReset, initialState, nullptr);
    QVERIFY(event != nullptr);
    // A time-out of 0 polls the state without blocking, but a successful poll still takes the
    // signal of an auto-reset event.
    QCOMPARE(WaitForSingleObject(event, 0), firstWait);
    QCOMPARE(WaitForSingleObject(event, 0), secondWait);
    // SetEvent and ResetEvent work the same in every mode.
    QVERIFY(SetEvent(event));
    QCOMPARE(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    // In auto mode the wait above has cleared the event, so it is set again; otherwise ResetEvent
    // would have nothing to clear.
    QVERIFY(SetEvent(event));
    QVERIFY(ResetEvent(event));
    QCOMPARE(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
    QVERIFY(CloseHandle(event));
}

void TestPlatformEvents::waitTimesOutOnUnsignalledEvent()
{
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    QElapsedTimer timer;
    timer.start();
    QCOMPARE(WaitForSingleObject(event, 50), WAIT_TIMEOUT);
    // A lower bound only: the wait must not return early.
    QVERIFY(timer.elapsed() >= 50);
    // Alertable, with nothing queued to this thread, the wait also just times out.
    QCOMPARE(WaitForSingleObjectEx(event, 10, TRUE), WAIT_TIMEOUT);
    CloseHandle(event);
}

void TestPlatformEvents::setFromAnotherThreadWakesWaiter()
{
    HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    std::thread setter([event]() {
        // The pause lets the main thread reach its wait first. If the set came earlier, the event
        // would stay signalled and the wait would still succeed.
        Sleep(20);
        SetEvent(event);
    });
    QCOMPARE(WaitForSingleObject(event, INFINITE), WAIT_OBJECT_0);
    setter.join();
    // The wait that was woken used up the signal, as auto-reset demands.
    QCOMPARE(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
    CloseHandle(event);
}

void TestPlatformEvents::autoResetReleasesOneWaiterPerSet()
{
    HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    std::atomic<int> released{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i) {
        waiters.emplace_back([&]() {
            if (WaitForSingleObject(event, INFINITE) == WAIT_OBJECT_0)
                ++released;
        });
    }
    SetEvent(event);
    // The count must reach 1 before the next set: setting an event that is still signalled adds
    // nothing, so two quick sets could release one waiter only.
    QTRY_COMPARE(released.load(), 1);
    // The released waiter took the signal with it.
    QCOMPARE(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
    SetEvent(event);
    QTRY_COMPARE(released.load(), 2);
    SetEvent(event);
    for (std::thread& waiter : waiters)
        waiter.join();
    QCOMPARE(released.load(), 3);
    CloseHandle(event);
}

void TestPlatformEvents::invalidHandlesFail_data()
{
    // Handles travel through the table as integers and are cast back in the test.
    QTest::addColumn<quintptr>("handle");
    QTest::newRow("null") << quintptr(0);
    QTest::newRow("invalid handle value")
        << quintptr(reinterpret_cast<quintptr>(INVALID_HANDLE_VALUE));
    QTest::newRow("never handed out") << quintptr(0x7ff0);
}

void TestPlatformEvents::invalidHandlesFail()
{
    QFETCH(quintptr, handle);
    HANDLE h = reinterpret_cast<HANDLE>(handle);
    // Cleared first, so that the error read below must come from the failed call.
    SetLastError(ERROR_SUCCESS);
    QCOMPARE(WaitForSingleObject(h, 0), WAIT_FAILED);
    QCOMPARE(GetLastError(), ERROR_INVALID_HANDLE);
    QVERIFY(!SetEvent(h));
    QVERIFY(!CloseHandle(h));
    QCOMPARE(GetLastError(), ERROR_INVALID_HANDLE);

    // A closed handle stays invalid: values are not reused.
    HANDLE event = CreateEventA(nullptr, TRUE, TRUE, nullptr);
    QVERIFY(CloseHandle(event));
    QVERIFY(!CloseHandle(event));
    QCOMPARE(WaitForSingleObject(event, 0), WAIT_FAILED);
}

void TestPlatformEvents::lastErrorIsPerThread()
{
    SetLastError(ERROR_ACCESS_DENIED);
    // Starts at a value other than ERROR_SUCCESS, so the comparison passes only if the thread has
    // stored what it read.
    DWORD seenByOther = 0xFFFF;
    std::thread other([&]() {
        seenByOther = GetLastError();
        SetLastError(ERROR_NOT_FOUND);
    });
    other.join();
    // A new thread starts with no error, and its own ERROR_NOT_FOUND does not replace the error of
    // this thread.
    QCOMPARE(seenByOther, ERROR_SUCCESS);
    QCOMPARE(GetLastError(), ERROR_ACCESS_DENIED);
}

QTEST_GUILESS_MAIN(TestPlatformEvents)
#include "tst_platformevents.moc"
