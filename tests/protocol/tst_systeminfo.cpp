// SPDX-License-Identifier: GPL-3.0-or-later
// The identity record's readers and texts.
#include "protocol/CSystemInfo.h"

#include <QtTest>

namespace {
// Builds identity records from raw bytes and checks how they decode into versions, a serial number
// and a summary text. Record places its arguments at their byte positions, with the serial parts
// out of order, and hands the array to SetRecord; the tests then compare the getters with expected
// values.
CSystemInfo Record(quint8 siv, quint8 sw, quint8 hw, quint8 serialFirst, quint8 serialSecond,
                   quint8 serialThird)
{
    quint8 bytes[CSystemInfo::RECORD_SIZE] = {};
    bytes[0] = siv;
    bytes[1] = sw;
    bytes[2] = hw;
    bytes[3] = 0x5A;
    bytes[4] = serialThird;
    // Non-zero, so a reader that wrongly took in this byte would change the expected serial.
    bytes[5] = 0x99; // not part of any field
    bytes[6] = serialSecond;
    bytes[7] = serialFirst;
    CSystemInfo info;
    info.SetRecord(bytes);
    return info;
}
} // namespace

class TestSystemInfo : public QObject
{
    Q_OBJECT

private slots:
    void Readers_data();
    void Readers();
    void Summary();
};

void TestSystemInfo::Readers_data()
{
    QTest::addColumn<quint8>("siv");
    QTest::addColumn<quint8>("sw");
    QTest::addColumn<quint8>("first");
    QTest::addColumn<quint8>("second");
    QTest::addColumn<quint8>("third");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("serial");

    // The first serial part is stored with 44 added: 61 - 44 gives 17, padded to four digits.
    QTest::newRow("siv 0") << quint8(0) << quint8(12) << quint8(17 + 44) << quint8(4) << quint8(42)
                           << true << "0017-04-00042";
    // 10 - 44 is -34, which becomes 222 modulo 256; 255 overflows the two-digit middle field and
    // is printed in full.
    QTest::newRow("siv 0, first field wraps in 8 bits")
        << quint8(0) << quint8(7) << quint8(10) << quint8(255) << quint8(255) << true
        << "0222-255-00255";
    // Same bytes as the first row apart from siv, so siv alone turns the versions and serial to
    // zero.
    QTest::newRow("siv 1 reads as nothing") << quint8(1) << quint8(12) << quint8(17 + 44)
                                            << quint8(4) << quint8(42) << false << "0000-00-00000";
}

void TestSystemInfo::Readers()
{
    QFETCH(quint8, siv);
    QFETCH(quint8, sw);
    QFETCH(quint8, first);
    QFETCH(quint8, second);
    QFETCH(quint8, third);
    QFETCH(bool, valid);
    QFETCH(QString, serial);

    const CSystemInfo info = Record(siv, sw, 34, first, second, third);
    QCOMPARE(info.IsValid(), valid);
    QCOMPARE(info.GetSwVersion(), valid ? sw : quint8(0));
    QCOMPARE(info.GetHwVersion(), valid ? quint8(34) : quint8(0));
    QCOMPARE(info.GetSerialText(), serial);
    // Kept as received either way.
    QCOMPARE(info.GetRecord().siv, siv);
    QCOMPARE(info.GetRecord().swVersion, sw);
}

// The summary ignores siv.
void TestSystemInfo::Summary()
{
    // Versions print as tenths: 255 becomes 25.5 and 7 becomes 0.7.
    QCOMPARE(Record(0, 255, 7, 17 + 44, 4, 42).GetSummaryText(),
             QStringLiteral("siv:\t0\t\tsw:\t25.5\nhw:\t0.7\t\tfeat.:\tstandard\n"
                            "serial:\t0017-04-00042"));
    // With siv 1 the getters return 0, yet the summary still shows 1.2 and 3.4. The stored 44
    // decodes to a serial part of 0.
    QCOMPARE(Record(1, 12, 34, 44, 0, 0).GetSummaryText(),
             QStringLiteral("siv:\t1\t\tsw:\t1.2\nhw:\t3.4\t\tfeat.:\tstandard\n"
                            "serial:\t0000-00-00000"));
}

QTEST_GUILESS_MAIN(TestSystemInfo)
#include "tst_systeminfo.moc"
