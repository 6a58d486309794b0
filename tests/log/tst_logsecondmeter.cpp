// SPDX-License-Identifier: GPL-3.0-or-later
// Every second's equivalent level from readings, against levels worked out by hand: a reading
// stands until the next one and no longer than its limit, its energy falls into the seconds of
// the clock it stood in, one record per weighting, and the time the alarm flag stood.

#include "log/CLogSecondMeter.h"

#include <QtTest>

namespace {

// "0:80 500:90:C 900:80!" -> readings at 0 ms of 80 dB (A), at 500 ms of 90 dB (C), at 900 ms
// of 80 dB with the alarm flag; each stands for at most limitMs; the stretch ends at endMs.
QString Seconds(const QString& readings, qint64 limitMs, qint64 endMs)
{
    CLogSecondMeter meter;
    for (const QString& reading : readings.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        QStringList parts = reading.split(QLatin1Char(':'));
        const bool alarm = parts.last().endsWith(QLatin1Char('!'));
        parts.last().remove(QLatin1Char('!'));
        const int weighting =
            parts.size() > 2 && parts[2] == QLatin1String("C") ? LOG_WEIGHTING_C : LOG_WEIGHTING_A;
        meter.AddReading(parts[0].toLongLong(), parts[1].toDouble(), weighting, alarm, limitMs);
    }
    meter.End(endMs);
    // "0A:1000:87.404 1C:200:90.000a50": second, weighting, covered ms, level, alarm ms.
    QStringList records;
    for (const log_second_t& second : meter.TakeSeconds()) {
        records << QStringLiteral("%1%2:%3:%4%5")
                       .arg(second.second)
                       .arg(second.weighting == LOG_WEIGHTING_C ? QLatin1Char('C')
                                                                : QLatin1Char('A'))
                       .arg(second.coveredMs)
                       .arg(second.leqDb, 0, 'f', 3)
                       .arg(second.alarmMs > 0 ? QStringLiteral("a%1").arg(second.alarmMs)
                                               : QString());
    }
    return records.join(QLatin1Char(' '));
}

} // namespace

class TestLogSecondMeter : public QObject
{
    Q_OBJECT

private slots:
    void handComputed_data()
    {
        QTest::addColumn<QString>("readings");
        QTest::addColumn<qint64>("limitMs");
        QTest::addColumn<qint64>("endMs");
        QTest::addColumn<QString>("seconds");

        // 10·log10((0.5 s·10^8 + 0.5 s·10^9) / 1 s) = 10·log10(5.5·10^8) = 87.404
        QTest::newRow("each reading weighted by the time it stood")
            << "0:80 500:90" << qint64(1000) << qint64(1000) << "0A:1000:87.404";
        // 100 ms of 80 dB in second 0; 100 ms of 80 dB and 100 ms of 90 dB in second 1.
        QTest::newRow("a reading across the second's end")
            << "900:80 1100:90" << qint64(1000) << qint64(1200) << "0A:100:80.000 1A:200:87.404";
        QTest::newRow("no longer than its limit: a gap, and seconds without a record")
            << "0:80 3000:70" << qint64(1000) << qint64(3500) << "0A:1000:80.000 3A:500:70.000";
        QTest::newRow("one record per weighting in a second")
            << "0:80 400:90:C" << qint64(1000) << qint64(1000) << "0A:400:80.000 0C:600:90.000";
        QTest::newRow("the time the alarm flag stood")
            << "0:80! 250:80" << qint64(1000) << qint64(1000) << "0A:1000:80.000a250";
        QTest::newRow("the end of the stretch ends the last reading")
            << "0:80" << qint64(1000) << qint64(300) << "0A:300:80.000";
        QTest::newRow("a faulty level far above any sound keeps its arithmetic")
            << "0:3276.7 500:0" << qint64(1000) << qint64(1000) << "0A:1000:3273.690";
    }
    void handComputed()
    {
        QFETCH(QString, readings);
        QFETCH(qint64, limitMs);
        QFETCH(qint64, endMs);
        QFETCH(QString, seconds);
        QCOMPARE(Seconds(readings, limitMs, endMs), seconds);
    }

    // A second is handed out once time has passed its end, not before: another reading may
    // still fall into it.
    void secondsCompleteWhenTimePassesThem()
    {
        CLogSecondMeter meter;
        meter.AddReading(100, 80.0, LOG_WEIGHTING_A, false, 1000);
        meter.AdvanceTo(900);
        QVERIFY(meter.TakeSeconds().empty());
        QCOMPARE(meter.CompleteBefore(), qint64(0));
        meter.AdvanceTo(1000);
        const std::vector<log_second_t> seconds = meter.TakeSeconds();
        QCOMPARE(seconds.size(), size_t(1));
        QCOMPARE(seconds[0].coveredMs, 900);
        QCOMPARE(meter.CompleteBefore(), qint64(1));
        // Stamped before the time counted: it cannot have stood anywhere.
        meter.AddReading(950, 120.0, LOG_WEIGHTING_A, false, 1000);
        meter.End(1100);
        const std::vector<log_second_t> rest = meter.TakeSeconds();
        QCOMPARE(rest.size(), size_t(1));
        QCOMPARE(rest[0].second, qint64(1));
        QCOMPARE(rest[0].leqDb, 80.0);
    }
};

QTEST_GUILESS_MAIN(TestLogSecondMeter)
#include "tst_logsecondmeter.moc"
