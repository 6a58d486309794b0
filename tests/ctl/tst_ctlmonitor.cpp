// lx40ctl monitor in process against a simulated display whose events the test sends: one line
// per reading, quiet readings kept, the weighting and alarm flag, the CSV file, and the clean
// end on Ctrl-C or when the display goes.

#include "ctl/CtlExitStatus.h"
#include "tests/ctl/CtlRig.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <csignal>
#include <functional>

namespace {

// Pushes a fixed list of device events into a simulated display while the monitor command runs in
// the test process, then checks what the command left behind. A short timer supplies the control
// flow: one tick sends the events, later ticks poll the captured output, and once four reading
// lines are there the test raises a signal or detaches the display. Only after the command has
// returned are exit status, output, error text and CSV rows compared. The six events give four
// lines, because the heartbeat and the weighting event print none. The weighting event has to stay
// ahead of the levels, which are expected with C.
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
    // Run blocks until the command ends, so the test can only act through a timer that fires
    // inside the command's event loop. It has to be started before Run.
    QTimer timer;
    bool stepping = true;
    // Once step has returned false it is not called again, although the timer keeps firing until
    // Run returns. Without this latch a signal could be raised twice.
    QObject::connect(&timer, &QTimer::timeout, [&] { stepping = stepping && step(); });
    timer.start(5);
    return rig.Run(arguments);
}

QStringList Lines(const QString& text)
{
    // The newline at the end of the output would otherwise add an empty entry and spoil the line
    // counts.
    return text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QStringList CsvLines(const QString& path)
{
    QFile file(path);
    // A file that cannot be opened gives an empty list, so the row count check in the caller fails
    // before any row is indexed.
    return file.open(QIODevice::ReadOnly) ? Lines(QString::fromUtf8(file.readAll()))
                                          : QStringList();
}

} // namespace

class TestCtlMonitor : public QObject
{
    Q_OBJECT

private slots:
    // Runs before each test function; if the check fails, QtTest does not run that function.
    void init() { QVERIFY(dir.isValid()); }

    void everyReadingUntilCtrlC()
    {
        CCtlRig rig;
        CSimVirtualDisplay* display = rig.Plug();
        QVERIFY(display);
        const QString csv = dir.filePath("level.csv");
        bool sent = false;
        const int status = RunMonitor(rig, {"monitor", "--csv", csv, "--leq", "1h"}, [&] {
            if (!sent) {
                display->Firmware().SendEvents(READINGS);
                sent = true;
                return true;
            }
            if (Lines(rig.out).size() < 4) {
                return true;
            }
            // Raised only after the fourth line is out, so no reading is lost to the end of the
            // run.
            std::raise(SIGINT);
            return false;
        });
        QCOMPARE(status, CTL_EXIT_OK);

        const QStringList lines = Lines(rig.out);
        // Four readings, the unfinished 1h period and the whole run.
        QCOMPARE(lines.size(), 6);
        const QRegularExpression time(
            QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3}  "));
        // The low bits are tenths of a decibel and the top bit is the alarm: 0x81F4 is 0x8000 plus
        // 500, so 50.0 with alarm, while 0x01F3 is 499, so 49.9 without.
        const QStringList levels = {"70.0 dB(C)", "50.0 dB(C)  alarm", "49.9 dB(C)", "0.0 dB(C)"};
        for (int i = 0; i < levels.size(); ++i) {
            QVERIFY2(time.match(lines[i]).hasMatch(), qPrintable(lines[i]));
            // The time stamp takes 23 characters and two spaces follow, so the level starts at
            // index 25.
            QCOMPARE(lines[i].mid(25), levels[i]);
        }
        QVERIFY2(lines[4].contains(QLatin1String("(4 readings, partial period)")),
                 qPrintable(lines[4]));
        QVERIFY2(lines[5].startsWith(QLatin1String("Leq ")) &&
                     lines[5].contains(QLatin1String("over the whole run")) &&
                     lines[5].endsWith(QLatin1String("(4 readings)")),
                 qPrintable(lines[5]));
        QVERIFY(rig.err.endsWith(QLatin1String("lx40ctl: 4 readings\n")));

        // The file is complete: header, the four readings, the period and the whole run.
        const QStringList rows = CsvLines(csv);
        QCOMPARE(rows.size(), 7);
        QCOMPARE(
            rows[0],
            QStringLiteral("time,kind,level_db,weighting,alarm,period_start,covered_s,readings"));
        // The three commas at the end stand for empty period_start, covered_s and readings
        // columns, which only the leq rows fill.
        const QStringList fields = {"reading,70.0,C,0,,,", "reading,50.0,C,1,,,",
                                    "reading,49.9,C,0,,,", "reading,0.0,C,0,,,"};
        for (int i = 0; i < fields.size(); ++i) {
            // The comma put in front makes the match start at a column border, right behind the
            // time.
            QVERIFY2(rows[i + 1].endsWith(QLatin1Char(',') + fields[i]), qPrintable(rows[i + 1]));
            QVERIFY(
                QDateTime::fromString(rows[i + 1].section(',', 0, 0), Qt::ISODateWithMs).isValid());
        }
        QVERIFY(rows[5].section(',', 1, 1) == QLatin1String("leq-partial") &&
                rows[5].endsWith(",4"));
        QVERIFY(rows[6].section(',', 1, 1) == QLatin1String("leq-total") && rows[6].endsWith(",4"));
        // The monitor only listened.
        QCOMPARE(rig.Wire(), QStringList{QStringLiteral("00 00 00 00 00 00")});
    }

    // Ends the run with SIGTERM instead of SIGINT, which must give the same clean exit status and
    // the same six lines.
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
                std::raise(SIGTERM);
                return false;
            }
            return true;
        });
        QCOMPARE(status, CTL_EXIT_OK);
        const QStringList lines = Lines(rig.out);
        QCOMPARE(lines.size(), 6);
        // The second line is the 50.0 dB reading, the one with the alarm bit. Text that is not
        // JSON would give an empty object, and the comparisons below would fail.
        const QJsonObject alarm = QJsonDocument::fromJson(lines[1].toUtf8()).object();
        QCOMPARE(alarm.value("level").toDouble(), 50.0);
        QCOMPARE(alarm.value("weighting").toString(), QStringLiteral("C"));
        QCOMPARE(alarm.value("alarm").toBool(), true);
        const QJsonObject total = QJsonDocument::fromJson(lines[5].toUtf8()).object();
        QCOMPARE(total.value("kind").toString(), QStringLiteral("leq-total"));
        QCOMPARE(total.value("readings").toInt(), 4);
    }

    // Unplugged: the run ends with the device error, yet with the summary and a complete file.
    void displayUnpluggedEndsTheRun()
    {
        CCtlRig rig;
        CSimVirtualDisplay* display = rig.Plug();
        QVERIFY(display);
        const QString csv = dir.filePath("cut.csv");
        int stage = 0;
        // Stage 0 sends, stage 1 waits for four lines and detaches, stage 2 does nothing more. No
        // signal is raised, so the command has to notice the loss and end by itself.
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
        QCOMPARE(rows.size(), 7);
        QCOMPARE(rows.last().section(',', 1, 1), QStringLiteral("leq-total"));
    }

private:
    // Shared by the test functions of this object, which is why they use different file names.
    QTemporaryDir dir;
};

QTEST_GUILESS_MAIN(TestCtlMonitor)

#include "tst_ctlmonitor.moc"
