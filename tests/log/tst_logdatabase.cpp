// SPDX-License-Identifier: GPL-3.0-or-later
// The noise log's file: what is written reads back, runs append to it, one writer at a time
// with readers beside it, a writer that died leaves its lock to the next, nothing else is taken
// for a log, a file that cannot grow fails the write and stays whole, and pruning keeps what is
// asked.

#include "log/CLogDatabase.h"
#include "tests/common/CScopedFileSizeLimit.h"
#include "tests/log/LogTestSupport.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <sqlite3.h>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Seconds are named in whole seconds while readings and events carry milliseconds, so second 1000
// here goes with readings from 1000000 to 1000999. The alarm time defaults to none.
log_second_t Second(qint64 second, int weighting, int coveredMs, double leqDb, int alarmMs = 0)
{
    log_second_t record;
    record.second = second;
    record.weighting = weighting;
    record.coveredMs = coveredMs;
    record.leqDb = leqDb;
    record.alarmMs = alarmMs;
    return record;
}

} // namespace

// Each test works on a log path of its own through real CLogDatabase objects. Since one open
// writer shuts out the next, a test that needs a second writer, or edits the file with plain
// SQLite, first ends the earlier one by a block or by Close.
class TestLogDatabase : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this before each test function and each data row. The new folder replaces the
    // old one, which QTemporaryDir deletes, so no log or lock file carries over. The folder "sub"
    // is deliberately not made here.
    void init()
    {
        dir = std::make_unique<QTemporaryDir>();
        QVERIFY(dir->isValid());
        path = dir->filePath(QStringLiteral("sub/levels.db"));
    }

    // Made with its folder, written in one transaction, appended to by a later writer, and read
    // back by time.
    void writtenReadBackAndAppended()
    {
        {
            // The block ends this writer before the next one opens the same path; while it lived,
            // the second Open would give LOG_OPEN_BUSY.
            CLogDatabase log;
            QCOMPARE(log.Open(path, CLogDatabase::WRITE), LOG_OPEN_OK);
            // 0x8352 is 33618, more than a signed 16-bit number holds, and -1 is a negative filter
            // code. Both must come back unchanged below.
            QVERIFY(log.Write({{1000500, 0x8352, 1}, {1000600, 850, -1}},
                              {Second(1000, LOG_WEIGHTING_A, 1000, 85.25, 100)},
                              {{1000000, "run-start", "{}"}}));
        }
        CLogDatabase log;
        QCOMPARE(log.Open(path, CLogDatabase::WRITE), LOG_OPEN_OK);
        QVERIFY(log.Write({{1001000, 860, 2}}, {Second(1001, LOG_WEIGHTING_C, 400, 86.0)},
                          {{1001000, "lost", "{\"reason\":\"unplugged\"}"}}));
        std::vector<log_reading_t> readings;
        // A log opened for writing can be read through the same object. The range takes in both
        // runs, and the indexes below rely on the readings coming back in order of time.
        QVERIFY(log.ReadReadings(0, 2000000, readings));
        QCOMPARE(readings.size(), size_t(3));
        QCOMPARE(readings[0].utcMs, qint64(1000500));
        QCOMPARE(readings[0].value, quint16(0x8352));
        QCOMPARE(readings[1].filterCode, -1);
        QCOMPARE(readings[2].filterCode, 2);
        std::vector<log_second_t> seconds;
        QVERIFY(log.ReadSeconds(1000, 1002, seconds));
        QCOMPARE(seconds.size(), size_t(2));
        QCOMPARE(seconds[0].leqDb, 85.25);
        QCOMPARE(seconds[0].alarmMs, 100);
        QCOMPARE(seconds[1].second, qint64(1001));
        QCOMPARE(seconds[1].weighting, LOG_WEIGHTING_C);
        std::vector<log_event_t> events;
        QVERIFY(log.ReadEvents(0, 2000000, events));
        QCOMPARE(events.size(), size_t(2));
        QCOMPARE(events[1].kind, QStringLiteral("lost"));
        bool found = false;
        qint64 second = 0;
        // The searches report "nothing there" apart from failure: the call returns true and found
        // tells the rest. FirstSecond counts its bound in, as 1001 finds 1001, while from 1002 on
        // there is nothing and the call still succeeds.
        QVERIFY(log.LastSecond(5000, second, found) && found && second == 1001);
        QVERIFY(log.FirstSecond(1001, second, found) && found && second == 1001);
        QVERIFY(log.FirstSecond(1002, second, found) && !found);
        log_event_t event;
        // The search goes by kind: the "lost" event is later, yet the run-start at 1000000 is what
        // comes back.
        QVERIFY(log.LastEventBefore("run-start", 1001000, event, found) && found);
        QCOMPARE(event.utcMs, qint64(1000000));
        QCOMPARE(IntegrityCheck(path), QStringLiteral("ok"));
    }

    // Readings of one millisecond (the clock set back) all stay, and two stretches of one second
    // are one second: their energetic mean, 10·log10((0.5·10^8 + 0.5·10^9) / 1) = 87.404.
    void theSameTimeTwice()
    {
        CLogDatabase log;
        QCOMPARE(log.Open(path, CLogDatabase::WRITE), LOG_OPEN_OK);
        QVERIFY(log.Write({{5000, 800, 1}}, {Second(5, LOG_WEIGHTING_A, 500, 80.0, 500)}, {}));
        QVERIFY(log.Write({{5000, 900, 1}}, {Second(5, LOG_WEIGHTING_A, 600, 90.0, 600)}, {}));
        std::vector<log_reading_t> readings;
        QVERIFY(log.ReadReadings(0, 10000, readings));
        QCOMPARE(readings.size(), size_t(2));
        // The second reading also came in at 5000. It is kept by moving it on to 5001, so it does
        // not replace the first.
        QCOMPARE(readings[1].utcMs, qint64(5001));
        QCOMPARE(readings[1].value, quint16(900));
        std::vector<log_second_t> seconds;
        QVERIFY(log.ReadSeconds(5, 6, seconds));
        QCOMPARE(seconds.size(), size_t(1));
        // 500 and 600 ms add up to 1100, more than a second has, so the covered time stops at
        // 1000. The alarm time is held to the same bound.
        QCOMPARE(seconds[0].coveredMs, 1000);
        QCOMPARE(seconds[0].alarmMs, 1000);
        // The mean weighs each stretch by its full time, 500 and 600 ms, before the total is held
        // to 1000: (0.5e8 + 0.6e9) / 1.1 is about 5.909e8, which gives 87.715 dB. Comparing text
        // of three decimals keeps the last bits of the doubles out of it.
        QCOMPARE(QString::number(seconds[0].leqDb, 'f', 3),
                 QString::number(10 * std::log10((0.5e8 + 0.6e9) / 1.1), 'f', 3));
    }

    void oneWriterReadersBeside()
    {
        CLogDatabase writer;
        QCOMPARE(writer.Open(path, CLogDatabase::WRITE), LOG_OPEN_OK);
        CLogDatabase second;
        QCOMPARE(second.Open(path, CLogDatabase::WRITE), LOG_OPEN_BUSY);
        // Both writers live in this process, so the process named is the test itself: the lock
        // also holds between two objects of one program.
        QVERIFY2(second.ErrorText().contains(QStringLiteral("another logger (process %1")
                                                 .arg(QCoreApplication::applicationPid())),
                 qPrintable(second.ErrorText()));
        CLogDatabase reader;
        QCOMPARE(reader.Open(path, CLogDatabase::READ), LOG_OPEN_OK);
        // The reader was opened before this write and must see it without being opened again.
        QVERIFY(writer.Write({{7000, 700, 1}}, {Second(7, LOG_WEIGHTING_A, 1000, 70.0)}, {}));
        std::vector<log_second_t> seconds;
        QVERIFY(reader.ReadSeconds(0, 10, seconds));
        QCOMPARE(seconds.size(), size_t(1));
        // A reader writes nothing.
        QVERIFY(!reader.Write({{8000, 700, 1}}, {}, {}));
        writer.Close();
        // The object whose Open was refused is used again: a busy answer leaves it fit for another
        // try once the lock is free.
        QCOMPARE(second.Open(path, CLogDatabase::WRITE), LOG_OPEN_OK);
    }

    // kill -9 leaves the lock file behind: the next writer takes it over, and the log is whole.
    void aWriterThatDiedLeavesItsLock()
    {
        const pid_t child = fork();
        if (child == 0) {
            CLogDatabase log;
            if (log.Open(path, CLogDatabase::WRITE) == LOG_OPEN_OK &&
                log.Write({{9000, 900, 1}}, {}, {})) {
                // SIGKILL cannot be caught, so no destructor runs in the child and nothing
                // releases the lock. The reading was committed before.
                raise(SIGKILL);
            }
            // Reached only when the open or the write failed. _exit ends the child without running
            // the exit handlers it copied from the test program, and the parent then fails on the
            // missing signal.
            _exit(1);
        }
        int status = 0;
        // The child is reaped first, so its process is gone for certain when the next writer looks
        // at the lock.
        QCOMPARE(waitpid(child, &status, 0), child);
        QVERIFY(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
        // Shows that the Open below really meets a leftover lock; without this the test would also
        // pass if no lock file had been there.
        QVERIFY(QFile::exists(path + QStringLiteral(".lock")));
        QCOMPARE(IntegrityCheck(path), QStringLiteral("ok"));
        CLogDatabase log;
        QCOMPARE(log.Open(path, CLogDatabase::WRITE), LOG_OPEN_OK);
        std::vector<log_reading_t> readings;
        QVERIFY(log.ReadReadings(0, 10000, readings));
        QCOMPARE(readings.size(), size_t(1));
    }

    void nothingElseIsTakenForALog_data()
    {
        QTest::addColumn<QByteArray>("contents");
        QTest::addColumn<QString>("sql"); // run on the file first, when not empty
        // The expected results of Open, first for a writer and then for a reader of the same file.
        // They travel as int, which needs no registration with Qt's meta types.
        QTest::addColumn<int>("writer");
        QTest::addColumn<int>("reader");
        QTest::newRow("a text file") << QByteArray("time,level\n1,2\n") << QString()
                                     << int(LOG_OPEN_NOT_A_LOG) << int(LOG_OPEN_NOT_A_LOG);
        QTest::newRow("another program's database")
            << QByteArray() << "CREATE TABLE t (x);" << int(LOG_OPEN_NOT_A_LOG)
            << int(LOG_OPEN_NOT_A_LOG);
        // The application id is right here, so only the layout number can make Open refuse the
        // file.
        QTest::newRow("a log of a newer layout")
            << QByteArray()
            << QStringLiteral("PRAGMA application_id=%1; PRAGMA user_version=9;")
                   .arg(CLogDatabase::APPLICATION_ID)
            << int(LOG_OPEN_NOT_A_LOG) << int(LOG_OPEN_NOT_A_LOG);
        QTest::newRow("an empty file: a new log for a writer")
            << QByteArray() << QString() << int(LOG_OPEN_OK) << int(LOG_OPEN_OK);
    }
    void nothingElseIsTakenForALog()
    {
        QFETCH(QByteArray, contents);
        QFETCH(QString, sql);
        QFETCH(int, writer);
        QFETCH(int, reader);
        // No writer has run yet, so the folder has to be made here. Opening the file for writing
        // creates it even when there are no contents.
        QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(contents) == contents.size());
        file.close();
        if (!sql.isEmpty()) {
            sqlite3* db = nullptr;
            QCOMPARE(sqlite3_open(QFile::encodeName(path).constData(), &db), SQLITE_OK);
            QCOMPARE(sqlite3_exec(db, sql.toUtf8().constData(), nullptr, nullptr, nullptr),
                     SQLITE_OK);
            sqlite3_close(db);
        }
        // Taken after the SQL has run, so that the comparison below covers only what CLogDatabase
        // does to the file.
        const QByteArray before = [&] {
            QFile read(path);
            return read.open(QIODevice::ReadOnly) ? read.readAll() : QByteArray();
        }();
        CLogDatabase log;
        QCOMPARE(int(log.Open(path, CLogDatabase::WRITE)), writer);
        if (writer != LOG_OPEN_OK) {
            QVERIFY2(log.ErrorText().startsWith(path), qPrintable(log.ErrorText()));
            // Left as it was.
            QFile read(path);
            QVERIFY(read.open(QIODevice::ReadOnly));
            QCOMPARE(read.readAll(), before);
        }
        // Also called after a refused Open, which it has to bear.
        log.Close();
        // In the row of the empty file, the writer above has by now made it a log, which is what
        // the reader finds.
        QCOMPARE(int(log.Open(path, CLogDatabase::READ)), reader);
    }

    void aReaderNeedsALog()
    {
        CLogDatabase log;
        // Neither the file nor its folder exists. A writer would make both; a reader answers
        // LOG_OPEN_MISSING, which is told apart from a file that is no log.
        QCOMPARE(log.Open(path, CLogDatabase::READ), LOG_OPEN_MISSING);
        QCOMPARE(log.ErrorText(), QStringLiteral("there is no log at %1").arg(path));
    }

    // Past a file-size limit, as on a full disk: the write fails with the system's reason,
    // the transaction is not half there, and all that was committed before stays.
    void aFileThatCannotGrow()
    {
        CLogDatabase log;
        QCOMPARE(log.Open(path, CLogDatabase::WRITE), LOG_OPEN_OK);
        QVERIFY(log.Write({{1000, 700, 1}}, {Second(1, LOG_WEIGHTING_A, 1000, 70.0)}, {}));
        std::vector<log_reading_t> many;
        // 20000 readings, a millisecond apart from 2000 to 21999. Even at one byte each they would
        // not fit into the 8192 bytes of growth allowed below.
        for (qint64 t = 2000; t < 2000 + 20000; ++t) {
            many.push_back({t, 700, 1});
        }
        bool written = true;
        QString error;
        {
            // The limit holds for the whole process, so the block is kept short and the result and
            // error text are carried out of it: the checks and the later opens should not run
            // under it.
            CScopedFileSizeLimit limit(static_cast<rlim_t>(log.SizeBytes() + 8192));
            QVERIFY(limit.IsActive());
            written = log.Write(many, {}, {});
            error = log.ErrorText();
        }
        QVERIFY(!written);
        QVERIFY2(error.startsWith(QStringLiteral("cannot write %1: ").arg(path)) &&
                     error.contains(QLatin1String("(File too large)")),
                 qPrintable(error));
        log.Close();
        QCOMPARE(IntegrityCheck(path), QStringLiteral("ok"));
        QCOMPARE(log.Open(path, CLogDatabase::READ), LOG_OPEN_OK);
        std::vector<log_reading_t> readings;
        QVERIFY(log.ReadReadings(0, 1000000, readings));
        // The range spans the times of the failed readings too, so a single one left behind would
        // raise the count.
        QCOMPARE(readings.size(), size_t(1));
    }

    // A log is a file anyone may edit: records no logger writes are left out when read.
    void recordsNoLoggerWrites()
    {
        {
            CLogDatabase log;
            QCOMPARE(log.Open(path, CLogDatabase::WRITE), LOG_OPEN_OK);
            QVERIFY(log.Write({}, {Second(1, LOG_WEIGHTING_A, 1000, 80.0)}, {}));
        }
        sqlite3* db = nullptr;
        QCOMPARE(sqlite3_open(QFile::encodeName(path).constData(), &db), SQLITE_OK);
        // Seconds 2 to 8 (key = second * 4 + weighting): no time, more than a second, a level of
        // infinity, none at all, an alarm longer than the time covered, more time than 32 bits
        // hold, less than none.
        QCOMPARE(sqlite3_exec(db,
                              "INSERT INTO seconds VALUES (9, 0, 80.0, 0), (13, 5000, 80.0, 0), "
                              "(17, 1000, 9e999, 0), (21, 1000, 'loud', 0), (25, 500, 70.0, 900), "
                              "(29, 4294967396, 80.0, 0), (33, -500, 80.0, 0)",
                              nullptr, nullptr, nullptr),
                 SQLITE_OK);
        sqlite3_close(db);
        {
            CLogDatabase log;
            QCOMPARE(log.Open(path, CLogDatabase::READ), LOG_OPEN_OK);
            std::vector<log_second_t> seconds;
            QVERIFY(log.ReadSeconds(0, 10, seconds));
            // Second 1 from the logger and second 6 remain. Second 6 is usable but for its alarm
            // time, which is cut from 900 to the 500 ms covered.
            QCOMPARE(seconds.size(), size_t(2));
            QCOMPARE(seconds[0].second, qint64(1));
            QCOMPARE(seconds[1].second, qint64(6));
            QCOMPARE(seconds[1].alarmMs, 500);
        }
        // A logger's second meeting such a record takes its place instead of adding to it.
        CLogDatabase log;
        QCOMPARE(log.Open(path, CLogDatabase::WRITE), LOG_OPEN_OK);
        // These three meet the records of 5000, 2^32 + 100 and -500 ms. Had second 3 been averaged
        // with its old record, 80 dB over 5000 ms would have pulled it to about 79.6 dB.
        QVERIFY(
            log.Write({},
                      {Second(3, LOG_WEIGHTING_A, 500, 70.0), Second(7, LOG_WEIGHTING_A, 500, 70.0),
                       Second(8, LOG_WEIGHTING_A, 500, 70.0)},
                      {}));
        std::vector<log_second_t> seconds;
        QVERIFY(log.ReadSeconds(3, 9, seconds));
        // Seconds 3, 6, 7 and 8; the bad records of 4 and 5 are still left out. Index 1 is second
        // 6, which was not written again, so the loop passes over it.
        QCOMPARE(seconds.size(), size_t(4));
        for (const log_second_t& second : {seconds[0], seconds[2], seconds[3]}) {
            QCOMPARE(second.coveredMs, 500);
            QCOMPARE(QString::number(second.leqDb, 'f', 3), QStringLiteral("70.000"));
        }
    }

    void pruneKeepsWhatIsAsked()
    {
        CLogDatabase log;
        QCOMPARE(log.Open(path, CLogDatabase::WRITE), LOG_OPEN_OK);
        QVERIFY(log.Write({{1000, 1, 1}, {2000, 2, 1}, {3000, 3, 1}},
                          {Second(1, 1, 1000, 1), Second(2, 1, 1000, 2), Second(3, 1, 1000, 3)},
                          {{1000, "a", "{}"}, {3000, "b", "{}"}}));
        // The readings before 3 s go; the seconds and events before 2 s too.
        QVERIFY(log.Prune(3000, 2000));
        std::vector<log_reading_t> readings;
        std::vector<log_second_t> seconds;
        std::vector<log_event_t> events;
        QVERIFY(log.ReadReadings(0, 10000, readings) && log.ReadSeconds(0, 10, seconds) &&
                log.ReadEvents(0, 10000, events));
        QCOMPARE(readings.size(), size_t(1));
        QCOMPARE(readings[0].utcMs, qint64(3000));
        QCOMPARE(seconds.size(), size_t(2));
        QCOMPARE(seconds[0].second, qint64(2));
        QCOMPARE(events.size(), size_t(1));
    }

private:
    std::unique_ptr<QTemporaryDir> dir;
    // Lies inside dir, so the file lasts only until init replaces the folder.
    QString path;
};

QTEST_GUILESS_MAIN(TestLogDatabase)
#include "tst_logdatabase.moc"
