// SPDX-License-Identifier: GPL-3.0-or-later
// The Leq arithmetic against levels worked out by hand: the energetic mean, each reading
// weighted by the time it stood, over fixed periods and the whole run; gaps, where no reading
// stood, count towards no level.

#include "session/CAppLeqMeter.h"

#include <QtTest>

#include <cmath>

namespace {

// "0:60 1000:70" -> readings at 0 ms of 60 dB and at 1000 ms of 70 dB, all A-weighted;
// "0:60:A 10:60:C" gives each its weighting.
void Feed(CAppLeqMeter& meter, const QString& readings)
{
    for (const QString& reading : readings.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        const QStringList parts = reading.split(QLatin1Char(':'));
        meter.AddReading(parts[0].toLongLong(), parts[1].toDouble(),
                         parts.size() > 2 ? parts[2] : QStringLiteral("A"));
    }
}

QString Levels(const std::vector<app_leq_t>& periods)
{
    QStringList levels;
    for (const app_leq_t& period : periods) {
        // "0-2000:55.500p gap1000": the span, its level ("--" without one), p when partial, and
        // the time no reading stood when there was such time.
        levels << QStringLiteral("%1-%2:%3%4%5")
                      .arg(period.startMs)
                      .arg(period.endMs)
                      .arg(period.coveredMs > 0 ? QString::number(period.leqDb, 'f', 3)
                                                : QStringLiteral("--"))
                      .arg(period.partial ? QStringLiteral("p") : QString())
                      .arg(period.gapMs > 0 ? QStringLiteral(" gap%1").arg(period.gapMs)
                                            : QString());
    }
    return levels.join(QLatin1Char(' '));
}

} // namespace

class TestLeqMeter : public QObject
{
    Q_OBJECT

private slots:
    void handComputed_data()
    {
        QTest::addColumn<qint64>("periodMs");
        QTest::addColumn<QString>("readings");
        QTest::addColumn<qint64>("endMs");
        QTest::addColumn<QString>("periods");
        QTest::addColumn<double>("total");
        QTest::addColumn<qint64>("totalGapMs");

        // 10·log10((10^6·1 s + 10^7·1 s) / 2 s) = 10·log10(5.5·10^6) = 67.404;
        // then (10^7 + 10^8) / 2 = 5.5·10^7: 77.404; whole run
        // (10^6·1 + 10^7·2 + 10^8·1) / 4 = 3.025·10^7: 74.807.
        QTest::newRow("levels rising over two periods")
            << qint64(2000) << "0:60 1000:70 3000:80" << qint64(4000)
            << "0-2000:67.404 2000-4000:77.404" << 74.807 << qint64(0);
        // Time-weighted, not the mean of the readings (65): 10^9 for 0.1 s and 10^4 for 9.9 s
        // over 10 s is 1.00099·10^7: 70.004. The quiet readings, below the readout's 50 dB,
        // count.
        QTest::newRow("a short loud reading beside long quiet ones")
            << qint64(0)
            << "0:90 100:40 1000:40 2000:40 3000:40 4000:40 5000:40 6000:40 7000:40 8000:40 9000:40"
            << qint64(10000) << "" << 70.004 << qint64(0);
        // A lone reading stands for the stand limit (1 s) and no longer: the rest of its
        // period is a gap, and periods without a reading have no level.
        QTest::newRow("a reading stands no longer than the limit")
            << qint64(2000) << "0:55.5" << qint64(5000)
            << "0-2000:55.500 gap1000 2000-4000:-- gap2000 4000-5000:--p gap1000" << 55.5
            << qint64(4000);
        // Readings every 100 ms stop for 2.8 s: the last stands 1 s, then 1.8 s of gap until
        // the next. (10^6·1.2 s + 10^8·1 s) / 2.2 s: 76.628.
        QTest::newRow("a gap counts towards no level")
            << qint64(0) << "0:60 100:60 200:60 3000:80" << qint64(4000) << "" << 76.628
            << qint64(1800);
        // A display that reports every 2 s: the first reading stands the floor of 1 s, then the
        // interval is learned and its readings stand until the next.
        QTest::newRow("the display's own interval is learned")
            << qint64(0) << "0:60 2000:60 4000:60 6000:60" << qint64(8000) << "" << 60.0
            << qint64(1000);
        // 70 dB from 500 to 1500 ms spans the boundary: first period (10^5·0.5 + 10^7·0.5)/1
        // = 5.05·10^6: 67.033; second (10^7·0.5 + 10^5·0.5)/1: the same.
        QTest::newRow("a reading across a boundary")
            << qint64(1000) << "0:50 500:70 1500:50" << qint64(2000)
            << "0-1000:67.033 1000-2000:67.033" << 67.033 << qint64(0);
        QTest::newRow("the run ends on a boundary: no empty partial period")
            << qint64(1000) << "0:60 1000:60" << qint64(2000) << "0-1000:60.000 1000-2000:60.000"
            << 60.0 << qint64(0);
        // 10^(L/10) of the loudest level an event can claim is beyond a double's range; the
        // mean of it and 0 dB is half of it: 3276.7 + 10·log10(0.5) = 3273.690.
        QTest::newRow("the loudest level an event can claim")
            << qint64(0) << "0:3276.7 1000:0" << qint64(2000) << "" << 3273.690 << qint64(0);
        // A reading stamped before the last one is left out: (10^6 + 10^8) / 2 = 5.05·10^7.
        QTest::newRow("time never runs back")
            << qint64(0) << "0:60 1000:80 500:100" << qint64(2000) << "" << 77.033 << qint64(0);
    }
    void handComputed()
    {
        QFETCH(qint64, periodMs);
        QFETCH(QString, readings);
        QFETCH(qint64, endMs);
        QFETCH(QString, periods);
        QFETCH(double, total);
        QFETCH(qint64, totalGapMs);
        CAppLeqMeter meter(periodMs);
        Feed(meter, readings);
        meter.Finish(endMs);
        QCOMPARE(Levels(meter.TakeClosedPeriods()), periods);
        const app_leq_t whole = meter.Total();
        QCOMPARE(QString::number(whole.leqDb, 'f', 3), QString::number(total, 'f', 3));
        QCOMPARE(whole.endMs, endMs);
        QCOMPARE(whole.gapMs, totalGapMs);
    }

    // Periods close as time passes, also while no reading arrives (the second period is then
    // a gap), and each is handed out once.
    void periodsCloseAsTimePasses()
    {
        CAppLeqMeter meter(1000);
        meter.AddReading(100, 60, QStringLiteral("A"));
        meter.AdvanceTo(900);
        QVERIFY(meter.TakeClosedPeriods().empty());
        meter.AdvanceTo(2100);
        const std::vector<app_leq_t> closed = meter.TakeClosedPeriods();
        QCOMPARE(Levels(closed), QStringLiteral("100-1100:60.000 1100-2100:-- gap1000"));
        QCOMPARE(closed[0].readings, 1);
        QCOMPARE(closed[1].readings, 0);
        QVERIFY(meter.TakeClosedPeriods().empty());
    }

    void weightingOfEachSpan()
    {
        CAppLeqMeter meter(1000);
        Feed(meter, QStringLiteral("0:60:A 500:60:C 1000:60:C"));
        meter.Finish(2000);
        const std::vector<app_leq_t> closed = meter.TakeClosedPeriods();
        QCOMPARE(closed.size(), size_t(2));
        QCOMPARE(closed[0].weighting, QStringLiteral("A+C"));
        QCOMPARE(closed[1].weighting, QStringLiteral("C"));
        QCOMPARE(meter.Total().readings, 3);
        QCOMPARE(meter.Total().coveredMs, qint64(2000));
    }

    void nothingMeasuredWithoutReadings()
    {
        CAppLeqMeter meter(1000);
        meter.AdvanceTo(5000);
        meter.Finish(6000);
        QVERIFY(!meter.HasReadings());
        QVERIFY(meter.TakeClosedPeriods().empty());
        QCOMPARE(meter.Total().coveredMs, qint64(0));
    }
};

QTEST_APPLESS_MAIN(TestLeqMeter)

#include "tst_leqmeter.moc"
