// SPDX-License-Identifier: GPL-3.0-or-later
// lx40ctl monitor in process against a simulated display whose events the test sends: one line
// per reading, quiet readings kept, the weighting and alarm flag, the CSV file, and the clean
// end on Ctrl-C or when the display goes.

#include "ctl/CtlExitStatus.h"
#include "tests/ctl/CtlRig.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <csignal>
#include <fcntl.h>
#include <functional>
#include <thread>
#include <unistd.h>

namespace {

// A 0x34 event carries the level in tenths of a dB, with the alarm in the top bit: 0x81F4 is
// 0x8000 + 500, so 50.0 dB with alarm, and 0x01F3 is 499, so 49.9 dB without. The filter event
// comes before the levels, so all four are C weighted. Six events thus make four readings, the
// number the tests wait for.
const std::vector<sim_event_t> READINGS = {
    {0x01, 0},      // heartbeat
    {0x36, 2},      // filter: C weighting
    {0x34, 700},    // 70.0 dB
    {0x34, 0x81F4}, // 50.0 dB, above the threshold
    {0x34, 0x01F3}, // 49.9 dB: "--" on the display's readout
    {0x34, 0},      // 0.0 dB
};

// Runs one monitor command line while `step` is called every few milliseconds inside its
// event loop with the rig, until it returns false.
int RunMonitor(CCtlRig& rig, const QStringList& arguments, const std::function<bool()>& step)
{
    // The timer is started before the command but can fire only once an event loop turns inside
    // rig.Run(), which blocks until the command ends. It is destroyed on return, so the references
    // the lambda captured are not used after that.
    QTimer timer;
    bool stepping = true;
    // Once step has returned false it is not called again, even if the command takes several more
    // ticks to finish. This keeps a test from raising its signal twice.
    QObject::connect(&timer, &QTimer::timeout, [&] { stepping = stepping && step(); });
    timer.start(5);
    return rig.Run(arguments);
}

// Empty parts are skipped so that the final line end does not count as one more line.
QStringList Lines(const QString& text)
{
    return text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// Text that is not a JSON object yields an empty object, so a malformed line fails in the
// comparison of its values.
QJsonObject JsonLine(const QString& line)
{
    return QJsonDocument::fromJson(line.toUtf8()).object();
}

// A file that cannot be opened gives an empty list, which the callers' checks on the number of
// rows then catch.
QStringList CsvLines(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? Lines(QString::fromUtf8(file.readAll()))
                                          : QStringList();
}

} // namespace

// Each test plugs in its own simulated display and runs the monitor command to its end in the same
// thread. Most act from the step function of RunMonitor: it sends events once the command is
// listening, waits for the lines they cause, and ends the run with a signal or by detaching the
// display. The output is examined after the return, when the summary lines are there as well.
class TestCtlMonitor : public QObject
{
    Q_OBJECT

private slots:
    // One directory serves all tests of the class, so each test that writes a CSV file uses a name
    // of its own.
    void init() { QVERIFY(dir.isValid()); }

    void everyReadingUntilCtrlC()
    {
        CCtlRig rig;
        CSimVirtualDisplay* display = rig.Plug();
        QVERIFY(display);
        const QString csv = dir.filePath("level.csv");
        bool sent = false;
        // With a period of one hour the short run closes it early, so the readings are followed by
        // one partial period and one total.
        const int status = RunMonitor(rig, {"monitor", "--csv", csv, "--leq", "1h"}, [&] {
            if (!sent) {
                display->Firmware().SendEvents(READINGS);
                sent = true;
                return true;
            }
            // The signal waits for all four reading lines; sent sooner, it could end the run with
            // events still on their way.
            if (Lines(rig.out).size() < 4) {
                return true;
            }
            std::raise(SIGINT);
            return false;
        });
        QCOMPARE(status, CTL_EXIT_OK);

        const QStringList lines = Lines(rig.out);
        // Four readings, the partial period and the whole run.
        QCOMPARE(lines.size(), 6);
        const QRegularExpression time(
            QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3}  "));
        const QStringList levels = {"70.0 dB(C)", "50.0 dB(C)  alarm", "49.9 dB(C)", "0.0 dB(C)"};
        for (int i = 0; i < levels.size(); ++i) {
            QVERIFY2(time.match(lines[i]).hasMatch(), qPrintable(lines[i]));
            // The time takes 23 characters and is followed by two spaces, so the level starts at
            // index 25.
            QCOMPARE(lines[i].mid(25), levels[i]);
        }
        QVERIFY2(lines[4].contains(QLatin1String("(4 readings, partial period")),
                 qPrintable(lines[4]));
        QVERIFY2(lines[5].startsWith(QLatin1String("Leq ")) &&
                     lines[5].contains(QLatin1String("over the whole run")) &&
                     lines[5].contains(QLatin1String("(4 readings")),
                 qPrintable(lines[5]));
        QVERIFY(rig.err.endsWith(QLatin1String("lx40ctl: 4 readings\n")));

        // The file is complete: header, the four readings, the period and the whole run.
        const QStringList rows = CsvLines(csv);
        // The header, four readings, one period and one total make seven.
        QCOMPARE(rows.size(), 7);
        QCOMPARE(rows[0], QStringLiteral("time,kind,level_db,weighting,alarm,period_start,"
                                         "covered_s,readings,gap_s"));
        // The four trailing commas leave the period columns of a reading empty: period_start,
        // covered_s, readings and gap_s.
        const QStringList fields = {"reading,70.0,C,0,,,,", "reading,50.0,C,1,,,,",
                                    "reading,49.9,C,0,,,,", "reading,0.0,C,0,,,,"};
        for (int i = 0; i < fields.size(); ++i) {
            // The time differs from run to run, so the row is matched from the comma after it, and
            // the time is only checked for being a valid one.
            QVERIFY2(rows[i + 1].endsWith(QLatin1Char(',') + fields[i]), qPrintable(rows[i + 1]));
            QVERIFY(
                QDateTime::fromString(rows[i + 1].section(',', 0, 0), Qt::ISODateWithMs).isValid());
        }
        // Counting from 0, column 1 is the kind and column 7 the number of readings.
        QVERIFY(rows[5].section(',', 1, 1) == QLatin1String("leq-partial") &&
                rows[5].section(',', 7, 7) == QLatin1String("4"));
        QVERIFY(rows[6].section(',', 1, 1) == QLatin1String("leq-total") &&
                rows[6].section(',', 7, 7) == QLatin1String("4"));
        // The monitor asked for the identity and the filter, and then only listened.
        QCOMPARE(rig.Wire(), QStringList({QStringLiteral("00 00 00 00 00 00"),
                                          QStringLiteral("00 04 01 00 00 00")}));
    }

    void jsonLines()
    {
        CCtlRig rig;
        CSimVirtualDisplay* display = rig.Plug();
        QVERIFY(display);
        bool sent = false;
        const int status = RunMonitor(rig, {"monitor", "--json", "--leq", "1h"}, [&] {
            if (!sent) {
                display->Firmware().SendEvents(READINGS);
                sent = true;
            } else if (Lines(rig.out).size() >= 4) {
                // SIGTERM here, where the other tests raise SIGINT: both must end the run with the
                // summary and a good status.
                std::raise(SIGTERM);
                return false;
            }
            return true;
        });
        QCOMPARE(status, CTL_EXIT_OK);
        const QStringList lines = Lines(rig.out);
        QCOMPARE(lines.size(), 6);
        const QJsonObject alarm = QJsonDocument::fromJson(lines[1].toUtf8()).object();
        QCOMPARE(alarm.value("level").toDouble(), 50.0);
        QCOMPARE(alarm.value("weighting").toString(), QStringLiteral("C"));
        QCOMPARE(alarm.value("alarm").toBool(), true);
        const QJsonObject total = QJsonDocument::fromJson(lines[5].toUtf8()).object();
        QCOMPARE(total.value("kind").toString(), QStringLiteral("leq-total"));
        QCOMPARE(total.value("readings").toInt(), 4);
        // One shape: every line says what it is, and a level is always written with its tenth.
        const QStringList kinds = {"reading", "reading",     "reading",
                                   "reading", "leq-partial", "leq-total"};
        for (int i = 0; i < lines.size(); ++i) {
            QCOMPARE(QJsonDocument::fromJson(lines[i].toUtf8()).object().value("kind").toString(),
                     kinds[i]);
        }
        // The raw text is searched because parsing makes 50.0 and 50 the same number, and the
        // written tenth would go unchecked.
        QVERIFY2(lines[1].contains(QLatin1String("\"level\":50.0,")), qPrintable(lines[1]));
        QVERIFY2(lines[3].contains(QLatin1String("\"level\":0.0,")), qPrintable(lines[3]));
    }

    // Unplugged: the run ends with the device error, yet with the summary and a complete file.
    void displayUnpluggedEndsTheRun()
    {
        CCtlRig rig;
        CSimVirtualDisplay* display = rig.Plug();
        QVERIFY(display);
        const QString csv = dir.filePath("cut.csv");
        // Stage 0 sends the events, stage 1 waits for their four lines and then unplugs. No signal
        // is raised, so the loss of the display alone has to end the run.
        int stage = 0;
        const int status = RunMonitor(rig, {"monitor", "--csv", csv, "--leq", "15m"}, [&] {
            if (stage == 0) {
                display->Firmware().SendEvents(READINGS);
                stage = 1;
            } else if (stage == 1 && Lines(rig.out).size() >= 4) {
                display->Detach();
                stage = 2;
            }
            return stage < 2;
        });
        QCOMPARE(status, CTL_EXIT_DEVICE_ERROR);
        QVERIFY2(rig.err.contains(QLatin1String("lx40ctl: the display was unplugged\n")),
                 qPrintable(rig.err));
        QVERIFY(Lines(rig.out).last().contains(QLatin1String("over the whole run")));
        const QStringList rows = CsvLines(csv);
        // The same seven rows as after Ctrl-C: the error status must not cost the file its partial
        // period or its total.
        QCOMPARE(rows.size(), 7);
        QCOMPARE(rows.last().section(',', 1, 1), QStringLiteral("leq-total"));
    }

    // The weighting is read from the display when the monitor starts, and follows its filter
    // events; filter code 0 shows as plain dB, as the window's filter label shows it.
    void weightingFromTheStart_data()
    {
        QTest::addColumn<int>("stored");
        QTest::addColumn<int>("reported"); // a filter event before the reading; -1: none
        QTest::addColumn<QString>("unit");
        QTest::addColumn<QString>("letter");
        QTest::newRow("A weighting, never reported") << 1 << -1 << "dB(A)"
                                                     << "A";
        QTest::newRow("C weighting, never reported") << 2 << -1 << "dB(C)"
                                                     << "C";
        QTest::newRow("filter code 0") << 0 << -1 << "dB"
                                       << "B";
        // The display starts with A stored, so plain dB in the output shows that the event
        // replaced the value read at the start. Text leaves the letter out for code 0, while JSON
        // gives B.
        QTest::newRow("filter code 0 reported") << 1 << 0x0100 << "dB"
                                                << "B";
        QTest::newRow("an unknown code") << 3 << -1 << "dB(?)"
                                         << "?";
    }
    void weightingFromTheStart()
    {
        QFETCH(int, stored);
        QFETCH(int, reported);
        QFETCH(QString, unit);
        QFETCH(QString, letter);
        CCtlRig rig;
        CSimVirtualDisplay* display = rig.Plug();
        QVERIFY(display);
        // Set before the run, as the monitor asks for the filter when it starts.
        display->Firmware().SetParameterValue(1, static_cast<std::uint16_t>(stored));
        std::vector<sim_event_t> events;
        if (reported >= 0) {
            events.push_back({0x36, static_cast<std::uint16_t>(reported)});
        }
        events.push_back({0x34, 915});
        // The command runs twice on the same display, once for each format. Each pass has its own
        // sent flag and takes lines.first() as its own first reading, so rig.out must hold only
        // the latest run.
        for (const bool json : {false, true}) {
            bool sent = false;
            const QStringList arguments = json ? QStringList{"monitor", "--json", "--leq", "1h"}
                                               : QStringList{"monitor", "--leq", "1h"};
            QCOMPARE(RunMonitor(rig, arguments,
                                [&] {
                                    if (!sent) {
                                        display->Firmware().SendEvents(events);
                                        sent = true;
                                    } else if (!Lines(rig.out).isEmpty()) {
                                        std::raise(SIGINT);
                                        return false;
                                    }
                                    return true;
                                }),
                     CTL_EXIT_OK);
            const QStringList lines = Lines(rig.out);
            if (json) {
                QCOMPARE(JsonLine(lines.first()).value("weighting").toString(), letter);
            } else {
                QCOMPARE(lines.first().mid(25), QStringLiteral("91.5 ") + unit);
                // With a single reading, the average over the run is that reading: 91.5 dB.
                QVERIFY2(lines.last().startsWith(QStringLiteral("Leq 91.5 ") + unit + " over"),
                         qPrintable(lines.last()));
            }
        }
    }

    // A display that stops sending its heartbeat is lost within two checks.
    void silentDisplayEndsTheRun()
    {
        CCtlRig rig;
        CSimVirtualDisplay* display = rig.Plug();
        QVERIFY(display);
        // The step does nothing and raises no signal. The display sends nothing by itself here, so
        // the run ends only because the monitor misses the heartbeat.
        const int status = RunMonitor(rig, {"monitor"}, [] { return false; });
        QCOMPARE(status, CTL_EXIT_DEVICE_ERROR);
        QVERIFY2(rig.err.contains(QLatin1String("the display was lost: no heartbeat for 3 s")),
                 qPrintable(rig.err));
    }

    // No reading for well over the display's interval: the period counts only the time
    // covered and says how long the gap was.
    void gapInAPeriod()
    {
        CCtlRig rig;
        CSimVirtualDisplay* display = rig.Plug();
        QVERIFY(display);
        // Measures the silence from the first reading, independently of the times the monitor
        // prints.
        QElapsedTimer sinceFirst;
        int stage = 0;
        const int status = RunMonitor(rig, {"monitor", "--json", "--leq", "1h"}, [&] {
            if (stage == 0) {
                display->Firmware().SendEvents({{0x01, 0}, {0x34, 800}});
                sinceFirst.start();
                stage = 1;
            } else if (stage == 1 && sinceFirst.elapsed() > 2000) {
                // The scenario itself: the display was silent for two seconds.
                display->Firmware().SendEvents({{0x01, 0}, {0x34, 800}});
                stage = 2;
            } else if (stage == 2 && Lines(rig.out).size() >= 2) {
                std::raise(SIGINT);
                return false;
            }
            return true;
        });
        QCOMPARE(status, CTL_EXIT_OK);
        const QJsonObject period = JsonLine(Lines(rig.out).at(2));
        QCOMPARE(period.value("kind").toString(), QStringLiteral("leq-partial"));
        QCOMPARE(period.value("readings").toInt(), 2);
        // Time without readings must not count as silence. If half the period were taken as no
        // sound at all, 80.0 dB would drop by 10·log10(2), to 77.0.
        QCOMPARE(period.value("leq").toDouble(), 80.0);
        const double gap = period.value("gapSeconds").toDouble();
        QVERIFY2(gap >= 0.9, qPrintable(Lines(rig.out).at(2)));
        const double span =
            QDateTime::fromString(period.value("to").toString(), Qt::ISODateWithMs)
                .toMSecsSinceEpoch() -
            QDateTime::fromString(period.value("from").toString(), Qt::ISODateWithMs)
                .toMSecsSinceEpoch();
        // Covered time and gap must add up to the whole period without remainder. Both sides are
        // rounded to whole milliseconds, so floating point error in the seconds cannot upset the
        // comparison.
        QCOMPARE(qRound((period.value("coveredSeconds").toDouble() + gap) * 1000), qRound(span));
    }

    // Standard output that is not read for seconds (a paused pager): the readings are timed
    // as they arrive and every period has its own, as if it had been read all along.
    void stalledReaderDoesNotHoldUpTheMeter()
    {
        CCtlRig rig;
        sim_display_config_t config = SimDefaultConfig();
        config.levelIntervalMs = 20; // 50 readings a second fill the pipe within a second
        CSimVirtualDisplay* display = rig.Plug(config);
        QVERIFY(display);
        // Starts the simulated firmware so that it sends levels by itself; no step function feeds
        // it in this test.
        display->Firmware().Start();
        int ends[2];
        QVERIFY(pipe2(ends, O_CLOEXEC) == 0);
        // A pipe usually holds far more than this; at 4096 bytes it fills early in the stall and
        // writes to it start to block.
        fcntl(ends[1], F_SETPIPE_SZ, 4096);
        QFile writeEnd;
        // Unbuffered, so that no lines wait inside the QFile. The QFile now owns this end of the
        // pipe and closes it; the read end is closed by hand further down.
        QVERIFY(writeEnd.open(ends[1], QIODevice::WriteOnly | QIODevice::Unbuffered,
                              QFileDevice::AutoCloseHandle));
        QByteArray received;
        // The reader needs its own thread because RunTo() blocks this one until the command is
        // done.
        std::thread reader([&] {
            // The stall itself: nobody reads for three seconds.
            std::this_thread::sleep_for(std::chrono::seconds(3));
            char buffer[4096];
            ssize_t count = 0;
            // read() returns 0 only when no write end is open any more, and this is what ends the
            // loop.
            while ((count = read(ends[0], buffer, sizeof buffer)) > 0) {
                received.append(buffer, static_cast<int>(count));
            }
        });
        // Five seconds outlast the stall of three, so the run covers both the blocked time and the
        // catching up.
        const int status =
            rig.RunTo(writeEnd, {"monitor", "--json", "--leq", "1s", "--duration", "5s"});
        // The order matters: join() would wait for ever while the write end is open, and received
        // may be looked at only once the reader has finished.
        writeEnd.close();
        reader.join();
        close(ends[0]);
        QCOMPARE(status, CTL_EXIT_OK);

        int readingLines = 0;
        int periodReadings = 0;
        int fullPeriods = 0;
        for (const QString& line : Lines(QString::fromUtf8(received))) {
            const QJsonObject object = JsonLine(line);
            const QString kind = object.value("kind").toString();
            readingLines += kind == QLatin1String("reading") ? 1 : 0;
            // The leq-total line is left out, as it would count all the readings a second time.
            if (kind == QLatin1String("leq") || kind == QLatin1String("leq-partial")) {
                periodReadings += object.value("readings").toInt();
            }
            if (kind == QLatin1String("leq")) {
                ++fullPeriods;
                // At 20 ms apart about 50 readings belong to each second, so more than 10 is a
                // loose bound. Readings timed when written instead of when they arrived would
                // bunch up after the stall and leave periods before it nearly empty.
                QVERIFY2(object.value("readings").toInt() > 10 && !object.value("leq").isNull() &&
                             object.value("coveredSeconds").toDouble() > 0.9,
                         qPrintable(line));
            }
        }
        // Five seconds hold about five periods of 1 s; asking for three leaves room for those cut
        // short at the start and the end.
        QVERIFY2(fullPeriods >= 3, received.constData());
        // Each printed reading belongs to exactly one period, so none was lost or counted twice
        // during the stall.
        QCOMPARE(periodReadings, readingLines);
    }

private:
    QTemporaryDir dir;
};

QTEST_GUILESS_MAIN(TestCtlMonitor)

#include "tst_ctlmonitor.moc"
