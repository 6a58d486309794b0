// SPDX-License-Identifier: GPL-3.0-or-later
// Rules evaluated over logged seconds, against levels worked out by hand: half hours of the
// local clock, rolling windows, gaps that are no silence, readings of another filter, the
// offset, the verdicts and the allowance left; and the local clock itself, with its changes.

#include "log/CLogRuleMeter.h"

#include <QtTest>

#include <cmath>

namespace {

const QTimeZone BERLIN("Europe/Berlin");

qint64 At(const QString& localTime, const QTimeZone& zone = BERLIN,
          const QString& date = QStringLiteral("2026-12-16"))
{
    return QDateTime(QDate::fromString(date, Qt::ISODate),
                     QTime::fromString(localTime, QStringLiteral("HH:mm:ss")), zone)
        .toSecsSinceEpoch();
}

QString Clock(qint64 utcS, const QTimeZone& zone = BERLIN)
{
    return QDateTime::fromSecsSinceEpoch(utcS, zone).toString(QStringLiteral("HH:mm:ss"));
}

// "17:50-18:00=90 18:00-18:10=110C": every second of each span at that level (A, or C), fed in
// time order; the meter begins at the first span and is advanced to `until`.
CLogRuleMeter& Feed(CLogRuleMeter& meter, const QString& spans, const QString& until)
{
    bool begun = false;
    for (const QString& span : spans.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        const QStringList parts = span.split(QLatin1Char('='));
        const QStringList times = parts[0].split(QLatin1Char('-'));
        const qint64 from = At(times[0] + QStringLiteral(":00"));
        const qint64 to = At(times[1] + QStringLiteral(":00"));
        QString level = parts[1];
        const int weighting = level.endsWith(QLatin1Char('C')) ? LOG_WEIGHTING_C : LOG_WEIGHTING_A;
        level.remove(QLatin1Char('C'));
        if (!begun) {
            meter.Begin(from);
            begun = true;
        }
        for (qint64 second = from; second < to; ++second) {
            log_second_t record;
            record.second = second;
            record.weighting = weighting;
            record.coveredMs = 1000;
            record.leqDb = level.toDouble();
            meter.Add(record);
        }
    }
    meter.AdvanceTo(At(until + QStringLiteral(":00")));
    return meter;
}

QString Verdict(const log_period_t& period)
{
    return CLogRuleMeter::VerdictWord(period.verdict) +
           (period.verdict == LOG_VERDICT_TIER ? QString::number(period.tier) : QString());
}

// "18:00-18:30 98.45 1800/1800 tier1 other=600 partial": span, level, covered and window
// seconds, verdict, seconds of another filter, and whether the seconds ended before it did.
QString Periods(const std::vector<log_period_t>& periods)
{
    QStringList texts;
    for (const log_period_t& period : periods) {
        QString text = QStringLiteral("%1-%2 %3 %4/%5 %6")
                           .arg(Clock(period.startS).left(5), Clock(period.endS).left(5))
                           .arg(period.hasLevel ? QString::number(period.levelDb, 'f', 2)
                                                : QStringLiteral("--"))
                           .arg(period.coveredMs / 1000)
                           .arg(period.windowS)
                           .arg(Verdict(period));
        if (period.otherMs > 0) {
            text += QStringLiteral(" other=%1").arg(period.otherMs / 1000);
        }
        if (!period.complete) {
            text += QStringLiteral(" partial");
        }
        texts << text;
    }
    return texts.join(QStringLiteral("; "));
}

log_rule_t Rolling15(double limitDb)
{
    log_rule_t rule;
    rule.periodS = 15 * 60;
    rule.rolling = true;
    rule.hasLimit = true;
    rule.limitDb = limitDb;
    return rule;
}

} // namespace

class TestLogRuleMeter : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(BERLIN.isValid()); }

    // DIN 15905-5's preset: half hours of the clock, 99 dB(A), tiers at 85 and 95. The meter is
    // advanced to `until`, where the seconds end: the period open then closes as partial.
    void halfHoursOfTheClock_data()
    {
        QTest::addColumn<QString>("spans");
        QTest::addColumn<double>("offsetDb");
        QTest::addColumn<QString>("until");
        QTest::addColumn<QString>("periods");
        // 10·log10((20 min·10^10 + 10 min·10^9) / 30 min) = 10·log10(7·10^9) = 98.45
        QTest::newRow("blocks of the clock, not of the first reading")
            << "17:50-18:00=90 18:00-18:20=100 18:20-18:30=90 18:30-18:40=95" << 0.0 << "18:40"
            << "17:30-18:00 90.00 600/1800 tier0; 18:00-18:30 98.45 1800/1800 tier1; "
               "18:30-19:00 95.00 600/1800 tier1 partial";
        QTest::newRow("the offset added to every level, and judged with it")
            << "17:50-18:00=90 18:00-18:20=100 18:20-18:30=90 18:30-18:40=95" << 2.0 << "18:40"
            << "17:30-18:00 92.00 600/1800 tier0; 18:00-18:30 100.45 1800/1800 over; "
               "18:30-19:00 97.00 600/1800 tier1 partial";
        QTest::newRow("a gap is no silence: the level of the time covered")
            << "18:10-18:30=100" << 0.0 << "18:30"
            << "18:00-18:30 100.00 1200/1800 over";
        QTest::newRow("another filter counts towards no A-weighted level, and is told")
            << "18:00-18:10=110C 18:10-18:30=90" << 0.0 << "18:30"
            << "18:00-18:30 90.00 1200/1800 tier0 other=600";
        QTest::newRow("a period without readings has no level")
            << "18:00-18:30=80 19:00-19:30=80" << 0.0 << "19:30"
            << "18:00-18:30 80.00 1800/1800 within; 18:30-19:00 -- 0/1800 none; "
               "19:00-19:30 80.00 1800/1800 within";
        // 99.04 is shown as 99.0: within, as the figure beside the verdict says.
        QTest::newRow("judged as shown, to a tenth") << "18:00-18:30=99.04" << 0.0 << "18:30"
                                                     << "18:00-18:30 99.04 1800/1800 tier1";
    }
    void halfHoursOfTheClock()
    {
        QFETCH(QString, spans);
        QFETCH(double, offsetDb);
        QFETCH(QString, until);
        QFETCH(QString, periods);
        CLogRuleMeter meter(*CLogRules::Find(QStringLiteral("de")), offsetDb, CLogTimeZone(BERLIN),
                            false);
        Feed(meter, spans, until).Finish();
        QCOMPARE(Periods(meter.TakeClosedPeriods()), periods);
    }

    // A 15-minute window, every second: 10 min at 90 dB, then 10 min at 100 dB.
    void rollingWindows()
    {
        CLogRuleMeter meter(Rolling15(100.0), 0.0, CLogTimeZone(BERLIN), true);
        Feed(meter, QStringLiteral("18:00-18:10=90 18:10-18:20=100"), QStringLiteral("18:30"));
        std::map<QString, QString> levels;
        for (const log_rolling_t& rolling : meter.TakeRollingLevels()) {
            levels[Clock(rolling.endS)] = QStringLiteral("%1/%2")
                                              .arg(rolling.levelDb, 0, 'f', 2)
                                              .arg(rolling.coveredMs / 1000);
        }
        QCOMPARE(levels[QStringLiteral("18:10:00")], QStringLiteral("90.00/600"));
        // 10·log10((10·10^9 + 5·10^10) / 15) = 96.02; 10·log10((5·10^9 + 10·10^10) / 15) = 98.45
        QCOMPARE(levels[QStringLiteral("18:15:00")], QStringLiteral("96.02/900"));
        QCOMPARE(levels[QStringLiteral("18:20:00")], QStringLiteral("98.45/900"));
        // The readings ended at 18:20: what is left of the window is the 100 dB it covered.
        QCOMPARE(levels[QStringLiteral("18:25:00")], QStringLiteral("100.00/600"));
        QCOMPARE(levels.count(QStringLiteral("18:00:00")), size_t(0));
        // The blocks of the window's length, each with the highest level that ended in it: the
        // second block's first reaches 100.0 dB at 18:25, and is not over it.
        const std::vector<log_period_t> blocks = meter.TakeClosedPeriods();
        QCOMPARE(Periods(blocks),
                 QStringLiteral("18:00-18:15 96.02 900/900 within; 18:15-18:30 100.00 600/900 "
                                "within"));
        QCOMPARE(Clock(blocks[1].levelEndS), QStringLiteral("18:25:00"));
    }

    // A rolling window reaches back before the first block: a report of 18:10 on knows the
    // ten minutes before it.
    void rollingWindowsReachBack()
    {
        CLogRuleMeter meter(Rolling15(100.0), 0.0, CLogTimeZone(BERLIN), true);
        meter.Begin(At(QStringLiteral("18:15:00")));
        log_second_t record;
        record.weighting = LOG_WEIGHTING_A;
        record.coveredMs = 1000;
        record.leqDb = 90.0;
        for (qint64 second = At(QStringLiteral("18:05:00")); second < At("18:16:00"); ++second) {
            record.second = second;
            meter.Add(record);
        }
        meter.AdvanceTo(At(QStringLiteral("18:16:00")));
        const std::vector<log_rolling_t> levels = meter.TakeRollingLevels();
        QCOMPARE(Clock(levels.front().endS), QStringLiteral("18:15:01"));
        QCOMPARE(levels.front().coveredMs, qint64(601000));
    }

    void allowance_data()
    {
        QTest::addColumn<bool>("rolling");
        QTest::addColumn<QString>("spans");
        QTest::addColumn<QString>("now");
        QTest::addColumn<double>("allowanceDb"); // NaN: exhausted
        QTest::addColumn<qint64>("allowanceS");
        // The rest (20 min) at x keeps the half hour at 99 dB:
        // 10·log10((30 min·10^9.9 − 10 min·10^10) / 20 min) = 98.40
        QTest::newRow("the rest of the half hour") << false << "18:00-18:10=100"
                                                   << "18:10" << 98.40 << qint64(1200);
        // 20 min at 105 dB hold more than 30 min at 99 dB may.
        QTest::newRow("used up: even silence would not keep it within")
            << false << "18:00-18:20=105"
            << "18:20" << std::nan("") << qint64(600);
        // The window 5 min from now keeps the last 10 min (90 dB):
        // 10·log10((15 min·10^10 − 10 min·10^9) / 5 min) = 104.47
        QTest::newRow("rolling: the next five minutes") << true << "18:00-18:15=90"
                                                        << "18:15" << 104.47 << qint64(300);
    }
    void allowance()
    {
        QFETCH(bool, rolling);
        QFETCH(QString, spans);
        QFETCH(QString, now);
        QFETCH(double, allowanceDb);
        QFETCH(qint64, allowanceS);
        const log_rule_t rule = rolling ? Rolling15(100.0) : *CLogRules::Find(QStringLiteral("de"));
        CLogRuleMeter meter(rule, 0.0, CLogTimeZone(BERLIN), false);
        const log_running_t running = Feed(meter, spans, now).Running();
        QVERIFY(running.valid);
        QCOMPARE(running.allowanceS, allowanceS);
        QCOMPARE(running.exhausted, std::isnan(allowanceDb));
        QCOMPARE(running.hasAllowance, !std::isnan(allowanceDb));
        if (running.hasAllowance) {
            QCOMPARE(QString::number(running.allowanceDb, 'f', 2),
                     QString::number(allowanceDb, 'f', 2));
        }
    }

    // Periods of the local clock: a half hour in a zone half an hour off the hour, hours across
    // the night the clock goes back, and an evening from noon to noon that has 25 hours then.
    void theLocalClock()
    {
        const QTimeZone kolkata("Asia/Kolkata");
        const CLogTimeZone india(kolkata);
        QCOMPARE(Clock(india.PeriodStart(At("18:10:00", kolkata), 1800), kolkata),
                 QStringLiteral("18:00:00"));
        QCOMPARE(india.OffsetText(At("18:10:00", kolkata)), QStringLiteral("UTC+05:30"));

        const CLogTimeZone berlin(BERLIN);
        const QString night = QStringLiteral("2026-10-25");
        // 02:30 is there twice; the hour that holds the first is the hour before the change.
        qint64 start = berlin.PeriodStart(At("01:30:00", BERLIN, night), 3600);
        QStringList ends;
        for (int i = 0; i < 4; ++i) {
            start = berlin.PeriodEnd(start, 3600);
            ends << Clock(start) + berlin.OffsetText(start).mid(3);
        }
        QCOMPARE(ends, QStringList({"02:00:00+02:00", "02:00:00+01:00", "03:00:00+01:00",
                                    "04:00:00+01:00"}));
        const qint64 evening = berlin.EveningStart(At("23:00:00", BERLIN, "2026-10-24"));
        QCOMPARE(Clock(evening), QStringLiteral("12:00:00"));
        QCOMPARE(berlin.EveningEnd(evening) - evening, qint64(25 * 3600));
        QVERIFY(berlin.IsStep(At("18:01:00"), 60));
        QVERIFY(!berlin.IsStep(At("18:01:01"), 60));
    }

    // A rule read from a log, which anyone may edit: periods and steps beyond what a rule takes
    // are refused, however far beyond.
    void rulesFromAFileAreChecked_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<double>("value");
        QTest::newRow("period far beyond") << "periodSeconds" << 1e300;
        QTest::newRow("period far below") << "periodSeconds" << -1e300;
        QTest::newRow("step far beyond") << "stepSeconds" << 1e300;
        QTest::newRow("period a day and a second") << "periodSeconds" << 86401.0;
    }

    void rulesFromAFileAreChecked()
    {
        QFETCH(QString, key);
        QFETCH(double, value);
        QJsonObject object = CLogRules::ToJson(*CLogRules::Find(QStringLiteral("ch")));
        object.insert(key, value);
        log_rule_t read;
        QVERIFY(!CLogRules::FromJson(object, read));
    }

    void presetsAreSound()
    {
        QStringList names;
        for (const log_rule_t& rule : CLogRules::Presets()) {
            QVERIFY2(CLogRules::Check(rule).isEmpty(), qPrintable(rule.name));
            QVERIFY(!names.contains(rule.name));
            names << rule.name;
            log_rule_t back;
            QVERIFY(CLogRules::FromJson(CLogRules::ToJson(rule), back));
            QCOMPARE(CLogRules::Describe(back), CLogRules::Describe(rule));
        }
        QCOMPARE(CLogRules::Describe(*CLogRules::Find(QStringLiteral("DE"))),
                 QStringLiteral("LAeq over each 30 min of the clock, at most 99.0 dB(A); from 85.0 "
                                "dB(A) the audience is to be told; from 95.0 dB(A) hearing "
                                "protection is to be offered"));
    }
};

QTEST_GUILESS_MAIN(TestLogRuleMeter)
#include "tst_logrulemeter.moc"
