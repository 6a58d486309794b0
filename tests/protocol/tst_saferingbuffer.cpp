// SPDX-License-Identifier: GPL-3.0-or-later
// The bounded reply queue: order, the two overflow policies, index reset and the wait.
#include "protocol/CSafeRingbuffer.h"

#include <QtTest>

#include <chrono>
#include <thread>

// Drives a four-slot queue of ints through Push, Pop and Clear and checks what comes out and where
// the read and write indexes stand. Contents are read by popping with a wait of 0 until Pop
// returns false, which also empties the queue. Each test builds its own ring, so none depends on
// another's order.
class TestSafeRingbuffer : public QObject
{
    Q_OBJECT

private slots:
    void Overflow_data();
    void Overflow();
    void EmptyingResetsIndexes();
    void WrapsAround();
    void ClearForgetsItems();
    void PopWithoutWait();
    void PopTimesOut();
    void PopWakesOnPushFromAnotherThread();
};

void TestSafeRingbuffer::Overflow_data()
{
    QTest::addColumn<bool>("dropWhenFull");
    QTest::addColumn<QList<int>>("expected");
    QTest::newRow("drop when full keeps the first four") << true << QList<int>{1, 2, 3, 4};
    QTest::newRow("overwrite keeps the last four") << false << QList<int>{2, 3, 4, 5};
}

void TestSafeRingbuffer::Overflow()
{
    QFETCH(bool, dropWhenFull);
    QFETCH(QList<int>, expected);
    CSafeRingbuffer<int, 4> ring;
    QVERIFY(ring.GetDropWhenFull()); // the default
    ring.SetDropWhenFull(dropWhenFull);
    for (int i = 1; i <= 4; ++i) {
        QVERIFY(ring.Push(i));
    }
    // False here means that an item was lost, not which one: with dropping on, 5 is discarded;
    // with it off, 5 is stored and 1 goes.
    QVERIFY(!ring.Push(5));
    QCOMPARE(ring.GetCount(), quint16(4));
    QList<int> popped;
    int item = 0;
    while (ring.Pop(item, 0)) {
        popped << item;
    }
    QCOMPARE(popped, expected);
}

void TestSafeRingbuffer::EmptyingResetsIndexes()
{
    CSafeRingbuffer<int, 4> ring;
    ring.Push(1);
    ring.Push(2);
    ring.Push(3);
    int item = 0;
    QVERIFY(ring.Pop(item, 0));
    QCOMPARE(ring.GetReadIndex(), quint16(1));
    QVERIFY(ring.Pop(item, 0));
    QVERIFY(ring.Pop(item, 0));
    QCOMPARE(item, 3);
    // Taking the last item puts both indexes back to 0; merely advancing would have left them at
    // 3.
    QCOMPARE(ring.GetReadIndex(), quint16(0));
    QCOMPARE(ring.GetWriteIndex(), quint16(0));
    ring.Push(4); // lands in slot 0
    QCOMPARE(ring.GetWriteIndex(), quint16(1));
    QCOMPARE(ring.GetReadIndex(), quint16(0));
}

void TestSafeRingbuffer::WrapsAround()
{
    CSafeRingbuffer<int, 4> ring;
    int item = 0;
    for (int i = 1; i <= 4; ++i) {
        ring.Push(i);
    }
    // The write index has wrapped onto the read index, so equal indexes can mean full as well as
    // empty.
    QCOMPARE(ring.GetWriteIndex(), quint16(0));
    ring.Pop(item, 0);
    ring.Pop(item, 0);
    // Two items remain, so the indexes are not reset: 5 and 6 go into slots 0 and 1 behind 3 and
    // 4.
    QVERIFY(ring.Push(5));
    QVERIFY(ring.Push(6));
    QCOMPARE(ring.GetWriteIndex(), quint16(2));
    QList<int> popped;
    while (ring.Pop(item, 0)) {
        popped << item;
    }
    QCOMPARE(popped, (QList<int>{3, 4, 5, 6}));
}

void TestSafeRingbuffer::ClearForgetsItems()
{
    CSafeRingbuffer<int, 4> ring;
    ring.Push(1);
    ring.Push(2);
    ring.Clear();
    QCOMPARE(ring.GetCount(), quint16(0));
    QCOMPARE(ring.GetWriteIndex(), quint16(0));
    int item = 0;
    QVERIFY(!ring.Pop(item, 0));
    ring.Push(3);
    QVERIFY(ring.Pop(item, 0));
    QCOMPARE(item, 3);
}

void TestSafeRingbuffer::PopWithoutWait()
{
    CSafeRingbuffer<int, 4> ring;
    int item = 7;
    QVERIFY(!ring.Pop(item, 0));
    // A failed Pop leaves the caller's variable untouched; 7 is just a recognisable starting
    // value.
    QCOMPARE(item, 7);
}

void TestSafeRingbuffer::PopTimesOut()
{
    CSafeRingbuffer<int, 4> ring;
    int item = 7;
    QElapsedTimer timer;
    timer.start();
    QVERIFY(!ring.Pop(item, 30));
    QVERIFY(timer.elapsed() >= 25); // it did wait, not just give up
    QCOMPARE(item, 7);
}

void TestSafeRingbuffer::PopWakesOnPushFromAnotherThread()
{
    CSafeRingbuffer<int, 4> ring;
    std::thread producer([&ring] {
        // The delay normally lets Pop begin waiting on the empty ring before the item arrives.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ring.Push(42);
    });
    int item = 0;
    // Far longer than the producer needs; the pop returns as soon as the item is pushed.
    QVERIFY(ring.Pop(item, 10000));
    QCOMPARE(item, 42);
    producer.join();
}

QTEST_GUILESS_MAIN(TestSafeRingbuffer)
#include "tst_saferingbuffer.moc"
