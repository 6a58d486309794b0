// The Leq arithmetic against levels worked out by hand: the energetic mean, each reading
// weighted by the time it stood, over fixed periods and the whole run.

#include "ctl/CCtlLeqMeter.h"

#include <QtTest>

#include <cmath>

namespace {

// "0:60 1000:70" -> readings at 0 ms of 60 dB and at 1000 ms of 70 dB, all A-weighted;
// "0:60:A 10:60:C" gives each its weighting.
void Feed(CCtlLeqMeter& meter, const QString& readings)
{
    for (const QString& reading : readings.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        const QStringList parts = reading.split(QLatin1Char(':'));
        meter.AddReading(parts[0].toLongLong(), parts[1].toDouble(),
                         parts.size() > 2 ? parts[2] : QStringLiteral("A"));
    }
}

QString Levels(const std::vector<ctl_leq_t>& periods)
{
    QStringList levels;
    for (const ctl_leq_t& period : periods) {
        levels << QStringLiteral("%1-%2:%3%4")
                      .arg(period.startMs)
                      .arg(period.endMs)
                      .arg(period.leqDb, 0, 'f', 3)
                      .arg(period.partial ? QStringLiteral("p") : QString());
    }
    return levels.join(QLatin1Char(' '));
}

} // namespace

class TestCtlLeq : public QObject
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

        // 10·log10((10^6·1 s + 10^7·1 s) / 2 s) = 10·log10(5.5·10^6) = 67.404;
        // then (10^7 + 10^8) / 2 = 5.5·10^7: 77.404; whole run
        // (10^6·1 + 10^7·2 + 10^8·1) / 4 = 3.025·10^7: 74.807.
        QTest::newRow("levels rising over two periods")
            << qint64(2000) << "0:60 1000:70 3000:80" << qint64(4000)
            << "0-2000:67.404 2000-4000:77.404" << 74.807;
        // Time-weighted, not the mean of the readings (65): 10^9 for 0.1 s and 10^4 for 9.9 s
        // over 10 s is 1.00099·10^7: 70.004. The quiet reading, below the readout's 50 dB,
        // counts.
        QTest::newRow("a short loud reading beside a long quiet one")
            << qint64(0) << "0:90 100:40" << qint64(10000) << "" << 70.004;
        // A level that stands with no new reading fills every period it spans; the run ends
        // inside the third, which is kept as partial.
        QTest::newRow("one reading standing through periods")
            << qint64(2000) << "0:55.5" << qint64(5000)
            << "0-2000:55.500 2000-4000:55.500 4000-5000:55.500p" << 55.5;
        // 70 dB from 500 to 1500 ms spans the boundary: first period (10^5·0.5 + 10^7·0.5)/1
        // = 5.05·10^6: 67.033; second (10^7·0.5 + 10^5·0.5)/1: the same.
        QTest::newRow("a reading across a boundary")
            << qint64(1000) << "0:50 500:70 1500:50" << qint64(2000)
            << "0-1000:67.033 1000-2000:67.033" << 67.033;
        QTest::newRow("the run ends on a boundary: no empty partial period")
            << qint64(1000) << "0:60 1000:60" << qint64(2000) << "0-1000:60.000 1000-2000:60.000"
            << 60.0;
        // 10^(L/10) of the loudest level an event can claim is beyond a double's range; the
        // mean of it and 0 dB is half of it: 3276.7 + 10·log10(0.5) = 3273.690.
        QTest::newRow("the loudest level an event can claim")
            << qint64(0) << "0:3276.7 1000:0" << qint64(2000) << "" << 3273.690;
        // A reading stamped before the last one is left out: (10^6 + 10^8) / 2 = 5.05·10^7.
        QTest::newRow("time never runs back")
            << qint64(0) << "0:60 1000:80 500:100" << qint64(2000) << "" << 77.033;
    }
    void handComputed()
    {
        QFETCH(qint64, periodMs);
        QFETCH(QString, readings);
        QFETCH(qint64, endMs);
        QFETCH(QString, periods);
        QFETCH(double, total);
        CCtlLeqMeter meter(periodMs);
        Feed(meter, readings);
        meter.Finish(endMs);
        QCOMPARE(Levels(meter.TakeClosedPeriods()), periods);
        const ctl_leq_t whole = meter.Total();
        QCOMPARE(QString::number(whole.leqDb, 'f', 3), QString::number(total, 'f', 3));
        QCOMPARE(whole.endMs, endMs);
    }

    // Periods close as time passes, also while no reading arrives, and each is handed out once.
    void periodsCloseAsTimePasses()
    {
        CCtlLeqMeter meter(1000);
        meter.AddReading(100, 60, QStringLiteral("A"));
        meter.AdvanceTo(900);
        QVERIFY(meter.TakeClosedPeriods().empty());
        meter.AdvanceTo(2100);
        const std::vector<ctl_leq_t> closed = meter.TakeClosedPeriods();
        QCOMPARE(Levels(closed), QStringLiteral("100-1100:60.000 1100-2100:60.000"));
        QCOMPARE(closed[0].readings, 1);
        QCOMPARE(closed[1].readings, 0);
        QVERIFY(meter.TakeClosedPeriods().empty());
    }

    void weightingOfEachSpan()
    {
        CCtlLeqMeter meter(1000);
        Feed(meter, QStringLiteral("0:60:A 500:60:C 1000:60:C"));
        meter.Finish(2000);
        const std::vector<ctl_leq_t> closed = meter.TakeClosedPeriods();
        QCOMPARE(closed.size(), size_t(2));
        QCOMPARE(closed[0].weighting, QStringLiteral("A+C"));
        QCOMPARE(closed[1].weighting, QStringLiteral("C"));
        QCOMPARE(meter.Total().readings, 3);
        QCOMPARE(meter.Total().coveredMs, qint64(2000));
    }

    void nothingMeasuredWithoutReadings()
    {
        CCtlLeqMeter meter(1000);
        meter.AdvanceTo(5000);
        meter.Finish(6000);
        QVERIFY(!meter.HasReadings());
        QVERIFY(meter.TakeClosedPeriods().empty());
        QCOMPARE(meter.Total().coveredMs, qint64(0));
    }
};

QTEST_APPLESS_MAIN(TestCtlLeq)

#include "tst_ctlleq.moc"
