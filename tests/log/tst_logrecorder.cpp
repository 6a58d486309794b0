// SPDX-License-Identifier: GPL-3.0-or-later
// Readings stamped on the steady clock, recorded as UTC: a setting of the wall clock, forward or
// back, ends one stretch of seconds where its own time was and goes on from the new time, with
// no reading lost and no second counted twice over.

#include "log/CLogDatabase.h"
#include "log/CLogRecorder.h"
#include "log/CLogTimeBase.h"

#include <QTemporaryDir>
#include <QtTest>

#include <cmath>

namespace {
// 2026-12-16 17:00:00 UTC.
constexpr qint64 T0_MS = 1797440400000;
constexpr qint64 T0_S = T0_MS / 1000;

// "0:1000:80.00": second after T0, covered ms, level.
QString Seconds(CLogDatabase& log)
{
    std::vector<log_second_t> seconds;
    log.ReadSeconds(T0_S - 100000, T0_S + 100000, seconds);
    QStringList texts;
    for (const log_second_t& second : seconds) {
        texts << QStringLiteral("%1:%2:%3")
                     .arg(second.second - T0_S)
                     .arg(second.coveredMs)
                     .arg(second.leqDb, 0, 'f', 2);
    }
    return texts.join(QLatin1Char(' '));
}
} // namespace

class TestLogRecorder : public QObject
{
    Q_OBJECT

private slots:
    void theWallClockSet_data()
    {
        QTest::addColumn<qint64>("stepMs");
        QTest::addColumn<QString>("seconds");
        QTest::addColumn<qint64>("firstAfterMs"); // the first reading after the setting, from T0
        QTest::newRow("forward an hour: the hour not lived is a gap")
            << qint64(3600000)
            << "0:1000:80.00 1:1000:80.00 2:1000:80.00 3603:1000:90.00 "
               "3604:1000:90.00"
            << qint64(3603000);
        // The same seconds twice: 10·log10((1 s·10^8 + 1 s·10^9) / 2 s) = 87.40, no more than
        // the whole second covered.
        QTest::newRow("back two seconds: the seconds lived twice are one")
            << qint64(-2000) << "0:1000:80.00 1:1000:87.40 2:1000:87.40" << qint64(1001);
    }
    void theWallClockSet()
    {
        QFETCH(qint64, stepMs);
        QFETCH(QString, seconds);
        QFETCH(qint64, firstAfterMs);
        QTemporaryDir dir;
        CLogDatabase log;
        QCOMPARE(log.Open(dir.filePath(QStringLiteral("levels.db")), CLogDatabase::WRITE),
                 LOG_OPEN_OK);
        CLogTimeBase time(0, T0_MS);
        CLogRecorder recorder(log, time, true);
        recorder.AddEvent(0, LOG_EVENT_RUN_START, QJsonObject());
        for (qint64 stamp = 0; stamp < 3000; stamp += 100) {
            recorder.AddReading(stamp, 800, 1);
        }
        qint64 step = 0;
        QVERIFY(!time.Check(2999, T0_MS + 2999 + 900, step));
        QVERIFY(time.Check(3000, T0_MS + 3000 + stepMs, step));
        QCOMPARE(step, stepMs);
        recorder.AddEvent(3000, LOG_EVENT_CLOCK, QJsonObject{{"stepMs", step}});
        for (qint64 stamp = 3000; stamp < 5000; stamp += 100) {
            recorder.AddReading(stamp, 900, 1);
        }
        recorder.EndStretch(5000);
        QVERIFY(recorder.Flush());
        QCOMPARE(Seconds(log), seconds);

        std::vector<log_reading_t> readings;
        QVERIFY(log.ReadReadings(T0_MS - 100000, T0_MS + 4000000, readings));
        QCOMPARE(readings.size(), size_t(50));
        qint64 firstAfter = 0;
        for (const log_reading_t& reading : readings) {
            if (reading.value == 900 && (firstAfter == 0 || reading.utcMs < firstAfter)) {
                firstAfter = reading.utcMs;
            }
        }
        QCOMPARE(firstAfter - T0_MS, firstAfterMs);
        std::vector<log_event_t> events;
        QVERIFY(log.ReadEvents(T0_MS - 100000, T0_MS + 4000000, events));
        QCOMPARE(events.size(), size_t(2));
        QCOMPARE(events[1].utcMs - T0_MS, 3000 + stepMs);
        // Every second once, to the live reader too.
        QCOMPARE(int(recorder.TakeLiveSeconds().size()),
                 seconds.count(QLatin1Char(' ')) + 1 + (stepMs < 0 ? 2 : 0));
    }
};

QTEST_GUILESS_MAIN(TestLogRecorder)
#include "tst_logrecorder.moc"
