// SPDX-License-Identifier: GPL-3.0-or-later
// lx40ctl log in process against simulated displays on the virtual host: every reading kept
// with its time, weighting and alarm flag, runs appended, the display followed through unplug
// and replug with the gap recorded, one logger per log, a full disk ending the run with the log
// whole; and the program itself killed with kill -9, its log whole up to the last second.

#include "ctl/CtlExitStatus.h"
#include "log/CLogDatabase.h"
#include "tests/common/CScopedFileSizeLimit.h"
#include "tests/ctl/CtlRig.h"
#include "tests/ctl/LogRig.h"
#include "tests/log/LogTestSupport.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <csignal>
#include <functional>

class TestCtlLog : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        dir = std::make_unique<QTemporaryDir>();
        QVERIFY(dir->isValid());
        path = dir->filePath(QStringLiteral("levels.db"));
    }

    // The level as the display sent it (tenths, alarm flag), the filter in force, the time of
    // arrival in UTC; the run and the display it logged on record.
    void everyReadingKept()
    {
        CCtlRig rig;
        CSimVirtualDisplay* display = rig.Plug();
        QVERIFY(display);
        const qint64 beforeMs = QDateTime::currentMSecsSinceEpoch();
        const std::vector<sim_event_t> events = {
            {0x34, 700}, {0x34, 0x8325}, {0x34, 499}, {0x36, 2}, {0x34, 900}};
        size_t sent = 0;
        const int status = RunLog(rig, {"log", "--db", path}, [&] {
            if (sent < events.size()) {
                display->Firmware().SendEvents({{0x01, 0}, events[sent++]});
                return true;
            }
            if (Contents(path).readings.size() < 4) {
                return true;
            }
            std::raise(SIGINT);
            return false;
        });
        QCOMPARE(status, CTL_EXIT_OK);
        const qint64 afterMs = QDateTime::currentMSecsSinceEpoch();
        const log_contents_t log = Contents(path);
        QCOMPARE(log.readings.size(), size_t(4));
        const std::vector<quint16> values = {700, 0x8325, 499, 900};
        const std::vector<int> filters = {1, 1, 1, 2};
        for (size_t i = 0; i < values.size(); ++i) {
            QCOMPARE(log.readings[i].value, values[i]);
            QCOMPARE(log.readings[i].filterCode, filters[i]);
            QVERIFY(log.readings[i].utcMs >= beforeMs && log.readings[i].utcMs <= afterMs);
        }
        QCOMPARE(Kinds(log.events), QStringList({"run-start", "connected", "run-end"}));
        QCOMPARE(Detail(log.events[1]).value("serial").toString(), QStringLiteral("0017-04-00042"));
        QCOMPARE(Detail(log.events[1]).value("firmware").toString(), QStringLiteral("2.3"));
        QVERIFY(!log.seconds.empty());
        // It asked for the identity and the filter, and then only listened.
        QCOMPARE(rig.Wire(), QStringList({QStringLiteral("00 00 00 00 00 00"),
                                          QStringLiteral("00 04 01 00 00 00")}));
    }

    // A second run appends; it does not begin the log again.
    void runsAreAppended()
    {
        CCtlRig rig;
        CSimVirtualDisplay* display = rig.Plug();
        QVERIFY(display);
        for (int run = 1; run <= 2; ++run) {
            const int status = RunLog(rig, {"log", "--db", path}, [&] {
                display->Firmware().SendEvents({{0x01, 0}, {0x34, 800}});
                if (Contents(path).readings.size() < size_t(3 * run)) {
                    return true;
                }
                std::raise(SIGTERM);
                return false;
            });
            QCOMPARE(status, CTL_EXIT_OK);
        }
        const log_contents_t log = Contents(path);
        QVERIFY(log.readings.size() >= 6);
        QCOMPARE(Kinds(log.events).count(QStringLiteral("run-start")), 2);
        QCOMPARE(IntegrityCheck(path), QStringLiteral("ok"));
    }

    // Unplugged, the run goes on: the loss is recorded, the display is found again when it is
    // back, and no second in between has a record.
    void unplugAndReplug()
    {
        CCtlRig rig;
        CSimVirtualDisplay* display = rig.Plug();
        QVERIFY(display);
        int stage = 0;
        qint64 unpluggedMs = 0;
        qint64 backMs = 0;
        size_t atReplug = 0;
        const int status = RunLog(rig, {"log", "--db", path}, [&] {
            const size_t readings = Contents(path).readings.size();
            if (stage == 0 || stage == 2) {
                if (display->IsAttached()) {
                    display->Firmware().SendEvents({{0x01, 0}, {0x34, 850}});
                }
            }
            if (stage == 0 && readings >= 5) {
                display->Detach();
                unpluggedMs = QDateTime::currentMSecsSinceEpoch();
                stage = 1;
            } else if (stage == 1 && rig.err.contains(QLatin1String("waiting for it")) &&
                       QDateTime::currentMSecsSinceEpoch() - unpluggedMs > 2500) {
                backMs = QDateTime::currentMSecsSinceEpoch();
                atReplug = readings;
                stage = display->Attach(*rig.host, rig.host->Root()) ? 2 : 3;
            } else if (stage == 3 || (stage == 2 && readings >= atReplug + 3)) {
                std::raise(SIGINT);
                return false;
            }
            return true;
        });
        QCOMPARE(status, CTL_EXIT_OK);
        QCOMPARE(stage, 2);
        QVERIFY2(
            rig.err.contains(QLatin1String("the display was lost (unplugged); waiting for it")),
            qPrintable(rig.err));
        const log_contents_t log = Contents(path);
        QCOMPARE(Kinds(log.events),
                 QStringList({"run-start", "connected", "lost", "connected", "run-end"}));
        QCOMPARE(Detail(log.events[2]).value("reason").toString(), QStringLiteral("unplugged"));
        // Readings before and after, none while it was away, and no second's record there.
        bool before = false;
        bool after = false;
        for (const log_reading_t& reading : log.readings) {
            before = before || reading.utcMs < unpluggedMs;
            after = after || reading.utcMs > backMs;
            QVERIFY(reading.utcMs < unpluggedMs + 100 || reading.utcMs > backMs);
        }
        QVERIFY(before && after);
        for (const log_second_t& second : log.seconds) {
            QVERIFY(second.second * 1000 < unpluggedMs + 1000 ||
                    second.second * 1000 >= backMs - 1000);
        }
    }

    void oneLoggerPerLog()
    {
        CCtlRig rig;
        QVERIFY(rig.Plug());
        int second = -1;
        QString secondErr;
        const int status = RunLog(rig, {"log", "--db", path}, [&] {
            if (!QFile::exists(path + QStringLiteral(".lock"))) {
                return true;
            }
            CCtlRig::output_t output;
            second = rig.RunApart({"log", "--db", path}, output);
            secondErr = output.err;
            std::raise(SIGINT);
            return false;
        });
        QCOMPARE(status, CTL_EXIT_OK);
        QCOMPARE(second, CTL_EXIT_BUSY);
        QVERIFY2(
            secondErr.contains(QStringLiteral("%1 is being written by another logger").arg(path)),
            qPrintable(secondErr));
    }

    // --keep removes everything older at the start; --keep-readings the raw readings alone,
    // their seconds' levels stay.
    void keepPrunes()
    {
        const qint64 nowS = QDateTime::currentSecsSinceEpoch();
        const std::vector<qint64> agesS = {3 * 86400, 5 * 3600, 3600};
        {
            CLogDatabase log;
            QCOMPARE(log.Open(path, CLogDatabase::WRITE), LOG_OPEN_OK);
            for (qint64 age : agesS) {
                log_second_t second;
                second.second = nowS - age;
                second.weighting = LOG_WEIGHTING_A;
                second.coveredMs = 1000;
                second.leqDb = 80.0;
                QVERIFY(log.Write({{(nowS - age) * 1000, 800, 1}}, {second},
                                  {{(nowS - age) * 1000, "connected", "{}"}}));
            }
        }
        CCtlRig rig;
        QVERIFY(rig.Plug());
        const int status =
            RunLog(rig, {"log", "--db", path, "--keep", "2d", "--keep-readings", "2h"}, [&] {
                if (!Kinds(Contents(path).events).contains(QStringLiteral("run-start"))) {
                    return true;
                }
                std::raise(SIGINT);
                return false;
            });
        QCOMPARE(status, CTL_EXIT_OK);
        const log_contents_t log = Contents(path);
        QCOMPARE(log.readings.size(), size_t(1));
        QCOMPARE(log.readings[0].utcMs, (nowS - 3600) * 1000);
        QCOMPARE(log.seconds.size(), size_t(2));
        QCOMPARE(log.seconds[0].second, nowS - 5 * 3600);
        // The two events kept, and the run's own.
        QCOMPARE(Kinds(log.events).count(QStringLiteral("connected")), 3);
    }

    void aFileThatIsNoLog()
    {
        CCtlRig rig;
        QVERIFY(rig.Plug());
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write("time,level\n") > 0);
        file.close();
        QCOMPARE(rig.Run({"log", "--db", path}), CTL_EXIT_USAGE);
        QVERIFY2(rig.err.contains(QLatin1String("holds something other than an lx40ctl noise log")),
                 qPrintable(rig.err));
    }

    // Where the log cannot grow (a full disk; a file-size limit here), the run ends with
    // status 6 and says why and up to when the log is whole; what was committed stays.
    void aFullDiskEndsTheRun()
    {
        CCtlRig rig;
        CSimVirtualDisplay* display = rig.Plug();
        QVERIFY(display);
        std::unique_ptr<CScopedFileSizeLimit> limit;
        std::vector<sim_event_t> flood(20, sim_event_t{0x34, 800});
        const int status = RunLog(rig, {"log", "--db", path}, [&] {
            display->Firmware().SendEvents(flood);
            if (!limit && Contents(path).readings.size() > 100) {
                CLogDatabase probe;
                QFileInfo db(path);
                QFileInfo wal(path + QStringLiteral("-wal"));
                limit = std::make_unique<CScopedFileSizeLimit>(
                    static_cast<rlim_t>(std::max(db.size(), wal.size()) + 16384));
            }
            return true;
        });
        limit.reset();
        QCOMPARE(status, CTL_EXIT_OUTPUT_FAILED);
        QVERIFY2(rig.err.contains(QStringLiteral("lx40ctl: cannot write %1: ").arg(path)) &&
                     rig.err.contains(QLatin1String("(File too large); logging stopped, the log "
                                                    "is whole up to ")),
                 qPrintable(rig.err));
        QCOMPARE(IntegrityCheck(path), QStringLiteral("ok"));
        QVERIFY(Contents(path).readings.size() > 100);
    }

    // The program killed with kill -9: its log is whole, holds every reading up to a second
    // before the kill, and the next logger takes the log over.
    void killedProgram()
    {
        QProcess logger;
        logger.setProgram(QStringLiteral(LX40CTL_PROGRAM));
        logger.setArguments({"--simulate", "log", "--db", path});
        logger.start();
        QVERIFY(logger.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(Contents(path).readings.size() >= 20, 30000);
        const size_t seen = Contents(path).readings.size();
        QTRY_VERIFY_WITH_TIMEOUT(Contents(path).readings.size() >= seen + 10, 30000);
        const qint64 killedMs = QDateTime::currentMSecsSinceEpoch();
        logger.kill();
        QVERIFY(logger.waitForFinished());
        QCOMPARE(logger.exitStatus(), QProcess::CrashExit);

        QCOMPARE(IntegrityCheck(path), QStringLiteral("ok"));
        const log_contents_t log = Contents(path);
        QVERIFY(!log.readings.empty());
        QVERIFY2(log.readings.back().utcMs >= killedMs - 1000,
                 qPrintable(QStringLiteral("the newest reading is %1 ms before the kill")
                                .arg(killedMs - log.readings.back().utcMs)));
        // None missing before it: the display sends one every 100 ms.
        for (size_t i = 1; i < log.readings.size(); ++i) {
            QVERIFY(log.readings[i].utcMs - log.readings[i - 1].utcMs < 500);
        }

        QProcess next;
        next.start(QStringLiteral(LX40CTL_PROGRAM), {"--simulate", "log", "--db", path});
        QVERIFY(next.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(Kinds(Contents(path).events).count("run-start") == 2, 30000);
        next.terminate();
        QVERIFY(next.waitForFinished());
        QCOMPARE(next.exitStatus(), QProcess::NormalExit);
        QCOMPARE(next.exitCode(), CTL_EXIT_OK);
        QCOMPARE(Kinds(Contents(path).events).count("run-end"), 1);
    }

    void theDefaultLogIsTheUsersOwn()
    {
        const QString data = dir->filePath(QStringLiteral("data"));
        qputenv("XDG_DATA_HOME", QFile::encodeName(data));
        CCtlRig rig;
        CSimVirtualDisplay* display = rig.Plug();
        QVERIFY(display);
        const QString expected = data + QStringLiteral("/lx40ctl/levels.db");
        const int status = RunLog(rig, {"log"}, [&] {
            display->Firmware().SendEvents({{0x01, 0}, {0x34, 800}});
            if (Contents(expected).readings.empty()) {
                return true;
            }
            std::raise(SIGINT);
            return false;
        });
        qunsetenv("XDG_DATA_HOME");
        QCOMPARE(status, CTL_EXIT_OK);
        QVERIFY2(rig.err.contains(QStringLiteral("logging to %1").arg(expected)),
                 qPrintable(rig.err));
    }

private:
    std::unique_ptr<QTemporaryDir> dir;
    QString path;
};

QTEST_GUILESS_MAIN(TestCtlLog)
#include "tst_ctllog.moc"
