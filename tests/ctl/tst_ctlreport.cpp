// SPDX-License-Identifier: GPL-3.0-or-later
// lx40ctl report against logs made second by second, with levels worked out by hand: half
// hours of the clock with the offset, a gap and readings on another filter, an evening of a
// rolling rule as it was logged, several evenings; as text, CSV and JSON, and drawn as pages
// read back with poppler's PDF tools; the same report from a log whose raw readings are gone;
// and the program drawing pages without a display server.

#include "ctl/CCtlReportChart.h"
#include "ctl/CtlExitStatus.h"
#include "log/CLogDatabase.h"
#include "log/CLogRecorder.h"
#include "log/CLogRules.h"
#include "log/CLogTimeBase.h"
#include "tests/ctl/CtlRig.h"

#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QtTest>

namespace {

// The zone in which the fixtures are written and the reports read. The dates used are in winter,
// so local time is one hour ahead of UTC, the +01:00 of the expected output.
const QTimeZone BERLIN("Europe/Berlin");

// Takes a date and an HH:mm time on the Berlin clock and gives UTC seconds: 18:00 on 2026-12-16 is
// 17:00 UTC. Event() and the time base of the recorder need milliseconds, so those callers
// multiply by 1000.
qint64 At(const QString& date, const QString& time)
{
    return QDateTime(QDate::fromString(date, Qt::ISODate),
                     QTime::fromString(time, QStringLiteral("HH:mm")), BERLIN)
        .toSecsSinceEpoch();
}

// "18:00-18:20=100 18:45-18:50=105C": every second of each span of that date at that level, A
// or C weighting.
std::vector<log_second_t> Seconds(const QString& date, const QString& spans)
{
    // Records come out in the order of the spans in the text, one for each second, and time
    // between two spans gets no record. That is how a test writes a gap.
    std::vector<log_second_t> seconds;
    for (const QString& span : spans.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        const QStringList parts = span.split(QLatin1Char('='));
        const QStringList times = parts[0].split(QLatin1Char('-'));
        QString level = parts[1];
        const bool c = level.endsWith(QLatin1Char('C'));
        level.remove(QLatin1Char('C'));
        // The end is exclusive: 18:00-18:20 gives 1200 records, the last at 18:19:59, so a span
        // that starts at 18:20 adds no duplicate second.
        for (qint64 second = At(date, times[0]); second < At(date, times[1]); ++second) {
            log_second_t record;
            record.second = second;
            record.weighting = c ? LOG_WEIGHTING_C : LOG_WEIGHTING_A;
            // Each second counts as fully covered, so the covered share of a period follows from
            // the number of records: 600 records in a half hour are 33.3 %.
            record.coveredMs = 1000;
            record.leqDb = level.toDouble();
            seconds.push_back(record);
        }
    }
    return seconds;
}

// Takes seconds and stores milliseconds. The detail is kept as compact JSON text, the form in
// which the report finds the rule, the offset, the serial number and the reason of a loss.
log_event_t Event(qint64 utcS, const char* kind, const QJsonObject& detail)
{
    return {utcS * 1000, QString::fromLatin1(kind),
            QString::fromUtf8(QJsonDocument(detail).toJson(QJsonDocument::Compact))};
}

// The detail of a connection event. The serial number and firmware come back in the "Display" line
// of the reports, so the two evenings of MakeLog() use different serial numbers to be told apart.
QJsonObject Connected(const QString& serial)
{
    return {{"serial", serial}, {"firmware", "2.3"}, {"path", "/dev/hidraw0"}};
}

// Two evenings: the 16th logged without a rule, with a gap and five minutes on C; the 17th
// logged under the Swiss preset with an offset of 1 dB.
void MakeLog(const QString& path)
{
    // QVERIFY returns from this function alone, but it marks the running test as failed, and Qt
    // Test does not run a test function whose init() failed.
    CLogDatabase log;
    QVERIFY(log.Open(path, CLogDatabase::WRITE) == LOG_OPEN_OK);
    const QString first = QStringLiteral("2026-12-16");
    // The C-weighted span is louder than any A-weighted second, so a report that let it in would
    // show it at once: with an offset of 2 dB the loudest second would be 107 dB instead of 102
    // dB. The lost event stands at the start of the gap from 18:40 to 18:45 and gives its reason;
    // the second connection, of the same display, ends it.
    QVERIFY(
        log.Write({},
                  Seconds(first, "17:50-18:00=90 18:00-18:20=100 18:20-18:30=90 "
                                 "18:30-18:40=95 18:45-18:50=105C 18:50-19:00=80"),
                  {Event(At(first, "17:50"), LOG_EVENT_RUN_START, {{"rule", QJsonValue()}}),
                   Event(At(first, "17:50"), LOG_EVENT_CONNECTED, Connected("0017-04-00042")),
                   Event(At(first, "18:40"), LOG_EVENT_LOST, {{"reason", "unplugged"}}),
                   Event(At(first, "18:45"), LOG_EVENT_CONNECTED, Connected("0017-04-00042"))}));
    // The run starts a minute before the first reading, so a block that begins at 20:00 shows that
    // periods follow the readings and not the start of the run. The constant 85 dB makes any
    // average 85, or 86 with the logged offset.
    const QString second = QStringLiteral("2026-12-17");
    QVERIFY(
        log.Write({}, Seconds(second, "20:00-20:15=85"),
                  {Event(At(second, "19:59"), LOG_EVENT_RUN_START,
                         {{"rule", CLogRules::ToJson(*CLogRules::Find("ch"))}, {"offsetDb", 1.0}}),
                   Event(At(second, "19:59"), LOG_EVENT_CONNECTED, Connected("0017-04-00043"))}));
}

// Runs of spaces as one: pdftotext lays the page out with them.
QString Squeezed(const QString& text)
{
    // Works on a copy and leaves line ends alone, so an expected phrase has to stand on one line
    // of the page to be found.
    return QString(text).replace(QRegularExpression(QStringLiteral("[ \\t]+")),
                                 QStringLiteral(" "));
}

// Gives the standard output of a program, or an empty string when it cannot be started, takes
// longer than a minute or exits with an error. Callers look for text in the result, so a missing
// PDF tool shows up as a failed check.
QString Run(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(60000) || process.exitCode() != 0) {
        return QString();
    }
    return QString::fromUtf8(process.readAllStandardOutput());
}

} // namespace

// Each test gets a new directory with the log of MakeLog() from init(), so tests may add files
// without affecting one another. Most run the command through CCtlRig, which returns the exit
// status and keeps the output of the latest run in out and err; the last test starts the real
// program as a process of its own.
class TestCtlReport : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // The drawer is set once for the whole class, before any test asks for a PDF or a picture.
        CCtlProgram::SetPageDrawer(CCtlReportChart::Drawer());
        QVERIFY(BERLIN.isValid());
        // No argument of the report names a zone, yet the expected texts say Europe/Berlin, so the
        // test process itself has to run in that zone. A failure here stops the whole class with
        // one clear message instead of many wrong times.
        QCOMPARE(QTimeZone::systemTimeZoneId(), QByteArray("Europe/Berlin"));
    }

    void init()
    {
        // Replacing the pointer deletes the directory of the previous test together with its
        // files.
        dir = std::make_unique<QTemporaryDir>();
        QVERIFY(dir->isValid());
        path = dir->filePath(QStringLiteral("levels.db"));
        MakeLog(path);
    }

    // DIN 15905-5's half hours with +2 dB: 10·log10((20 min·10^10 + 10 min·10^9) / 30 min)
    // = 98.45, 100.5 with the offset, over; after 18:30 the A-weighted ten minutes of 95 dB and
    // ten of 80 dB: 10·log10((10^9.5 + 10^8) / 2) = 92.12, 94.1; the gap and the five minutes
    // on C count towards no level.
    void halfHoursWithAnOffset()
    {
        CCtlRig rig;
        QCOMPARE(rig.Run({"report", "--db", path, "--from", "2026-12-16", "--to", "2026-12-16",
                          "--rule", "de", "--offset", "2"}),
                 CTL_EXIT_OK);
        // The whole text is compared, column spacing included. The first row begins at 17:30
        // although readings begin at 17:50, because periods follow the clock: 600 of 1800 s are
        // 33.3 %, at 90 + 2 = 92.0 dB. The last has 1200 s on A, 66.7 %, and its 94.1 dB stays
        // below the 95 dB tier. Of the 1200 equally loud seconds the first is named.
        const QString expected = QStringLiteral(
            "Evening of Wednesday 16 December 2026, 17:30 to 19:00 (Europe/Berlin, UTC+01:00)\n"
            "Display 0017-04-00042, firmware 2.3\n"
            "Rule de: Germany, DIN 15905-5: each half hour of the clock at the loudest audience "
            "place; records kept as proof: LAeq over each 30 min of the clock, at most 99.0 dB(A); "
            "from 85.0 dB(A) the audience is to be told; from 95.0 dB(A) hearing protection is to "
            "be offered\n"
            "Offset +2.0 dB, added to every level: the correction from the measuring point to the "
            "loudest audience place\n"
            "\n"
            "START     END       LAEQ         COVERED  VERDICT\n"
            "17:30:00  18:00:00  92.0 dB(A)   33.3 %   tier 85.0 dB(A): the audience is to be "
            "told\n"
            "18:00:00  18:30:00  100.5 dB(A)  100.0 %  OVER the limit of 99.0 dB(A)\n"
            "18:30:00  19:00:00  94.1 dB(A)   66.7 %   tier 85.0 dB(A): the audience is to be "
            "told; 5:00 on another filter\n"
            "\n"
            "Loudest second: 102.0 dB(A) at 18:00:00\n"
            "Without readings: 18:40:00-18:45:00 (5:00, the display was lost: unplugged)\n"
            "On another filter, counted towards no level of the rule: 5:00 on C weighting\n");
        QCOMPARE(rig.out, expected);

        QCOMPARE(rig.Run({"report", "--db", path, "--from", "2026-12-16", "--to", "2026-12-16",
                          "--rule", "de", "--offset", "2", "--csv", "-"}),
                 CTL_EXIT_OK);
        // The dash after --csv sends the table to standard output. Row 0 is the header, rows 1 to
        // 3 are the half hours, then come the loudest second and the gap.
        const QStringList rows = rig.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(rows[0], QStringLiteral("kind,evening,start,end,rule,weighting,offset_db,level_db,"
                                         "level_at,covered_s,window_s,other_filter_s,verdict,"
                                         "tier_db,complete"));
        // The CSV gives levels to two decimals, 98.45 + 2 = 100.45, where the text rounds to one.
        // The tier column is filled even when the verdict is over: it holds the highest tier
        // reached, 95.0.
        QCOMPARE(rows[2], QStringLiteral("period,2026-12-16,2026-12-16T18:00:00+01:00,"
                                         "2026-12-16T18:30:00+01:00,de,A,2.0,100.45,,1800.000,"
                                         "1800,0.000,over,95.0,1"));
        // Column 7, counted from 0, is level_db, and column 11 is other_filter_s: the five minutes
        // on C are 300 s, reported beside the level but not part of it.
        QCOMPARE(rows[3].section(',', 7, 7), QStringLiteral("94.12"));
        QCOMPARE(rows[3].section(',', 11, 11), QStringLiteral("300.000"));
        // The loudest second is a row of its own kind, with a window of 1 s, and leaves the
        // columns for coverage and verdict empty.
        QCOMPARE(rows[4], QStringLiteral("loudest,2026-12-16,2026-12-16T18:00:00+01:00,"
                                         "2026-12-16T18:00:01+01:00,de,A,2.0,102.00,,,1,,,,"));
        // A gap has no level. Its length stands in window_s, and the verdict column carries the
        // reason of the loss.
        QCOMPARE(rows[5], QStringLiteral("gap,2026-12-16,2026-12-16T18:40:00+01:00,"
                                         "2026-12-16T18:45:00+01:00,de,A,2.0,,,,300,,unplugged,,"));
    }

    // Without a rule, the last evening logged under the rule and offset it was logged with: the
    // Swiss preset, 60 minutes rolling, +1 dB; its one block has the highest rolling level,
    // 86.0 dB over the quarter hour covered.
    void theLastEveningAsLogged()
    {
        CCtlRig rig;
        QCOMPARE(rig.Run({"report", "--db", path, "--json"}), CTL_EXIT_OK);
        const QJsonObject report = QJsonDocument::fromJson(rig.out.toUtf8()).object();
        QCOMPARE(report.value("timeZone").toString(), QStringLiteral("Europe/Berlin"));
        const QJsonArray evenings = report.value("evenings").toArray();
        // The log holds two evenings; with no time asked, the later one alone is reported.
        QCOMPARE(evenings.size(), 1);
        const QJsonObject evening = evenings[0].toObject();
        QCOMPARE(evening.value("date").toString(), QStringLiteral("2026-12-17"));
        QCOMPARE(evening.value("ruleLogged").toBool(), true);
        QCOMPARE(evening.value("offsetDb").toDouble(), 1.0);
        QCOMPARE(evening.value("rule").toObject().value("name").toString(), QStringLiteral("ch"));
        QCOMPARE(evening.value("displays").toArray()[0].toObject().value("serial").toString(),
                 QStringLiteral("0017-04-00043"));
        const QJsonArray periods = evening.value("periods").toArray();
        QCOMPARE(periods.size(), 1);
        const QJsonObject block = periods[0].toObject();
        // The block is a full hour of the clock although readings end at 20:15. The part with
        // readings shows in coveredSeconds, 15 × 60 = 900.
        QCOMPARE(block.value("from").toString(), QStringLiteral("2026-12-17T20:00:00+01:00"));
        QCOMPARE(block.value("to").toString(), QStringLiteral("2026-12-17T21:00:00+01:00"));
        // The level of 85 dB plus the logged offset of 1 dB. The time given with it, 20:15, is the
        // end of the last logged second.
        QCOMPARE(block.value("leq").toDouble(), 86.0);
        QCOMPARE(block.value("levelAt").toString(), QStringLiteral("2026-12-17T20:15:00+01:00"));
        QCOMPARE(block.value("coveredSeconds").toDouble(), 900.0);
        QCOMPARE(block.value("verdict").toString(), QStringLiteral("within"));
        // Parsing turns 86.00 and 86 into the same number, so the two decimals can be checked in
        // the raw text alone.
        QVERIFY2(rig.out.contains(QLatin1String("\"leq\":86.00,")), qPrintable(rig.out));

        // The text says so, and --offset changes the offset alone.
        QCOMPARE(rig.Run({"report", "--db", path, "--offset", "-3"}), CTL_EXIT_OK);
        QVERIFY2(rig.out.contains(QLatin1String("Rule ch, as logged: Switzerland")),
                 qPrintable(rig.out));
        QVERIFY2(rig.out.contains(QLatin1String("Offset -3.0 dB, added to every level: the "
                                                "correction from the measuring point to the "
                                                "loudest audience place\n")),
                 qPrintable(rig.out));
        // The offset given replaces the logged one and is not added to it: 85 - 3 = 82.0, where
        // adding both would give 83.0. The rule stays the logged one, as the text above shows.
        QVERIFY(rig.out.contains(QLatin1String("20:00:00  21:00:00  82.0 dB(A)")));
    }

    // A log is anyone's to edit: an offset no logger takes is no record, and the evening is
    // reported as logged without a rule.
    void anOffsetNoLoggerTakes()
    {
        const QString edited = dir->filePath(QStringLiteral("edited.db"));
        {
            // The block closes this database before the report opens the same file.
            CLogDatabase log;
            QVERIFY(log.Open(edited, CLogDatabase::WRITE) == LOG_OPEN_OK);
            const QString day = QStringLiteral("2026-12-18");
            QVERIFY(log.Write(
                {}, Seconds(day, "20:00-20:15=85"),
                {Event(At(day, "19:59"), LOG_EVENT_RUN_START,
                       {{"rule", CLogRules::ToJson(*CLogRules::Find("ch"))}, {"offsetDb", 1e300}}),
                 Event(At(day, "19:59"), LOG_EVENT_CONNECTED, Connected("0017-04-00042"))}));
        }
        CCtlRig rig;
        QCOMPARE(rig.Run({"report", "--db", edited, "--json"}), CTL_EXIT_OK);
        const QJsonObject evening = QJsonDocument::fromJson(rig.out.toUtf8())
                                        .object()
                                        .value("evenings")
                                        .toArray()[0]
                                        .toObject();
        // The rule beside the offset is a valid preset, yet it is dropped too: rule and offset are
        // taken from the log together or not at all. The level below is therefore the plain 85 dB
        // as logged.
        QCOMPARE(evening.value("ruleLogged").toBool(), false);
        QCOMPARE(evening.value("offsetDb").toDouble(), 0.0);
        QCOMPARE(evening.value("loudestSecond").toObject().value("leq").toDouble(), 85.0);
    }

    // Each evening its page: the PDF read back with poppler's own tools.
    void pagesReadBack()
    {
        CCtlRig rig;
        const QString pdf = dir->filePath(QStringLiteral("report.pdf"));
        QCOMPARE(rig.Run({"report", "--db", path, "--from", "2026-12-16", "--to", "2026-12-17",
                          "--rule", "de", "--offset", "2", "--pdf", pdf}),
                 CTL_EXIT_OK);
        // One page for each evening. The rule on the command line holds for both, so the second
        // evening is not reported under its logged preset here.
        QCOMPARE(rig.out, QStringLiteral("wrote %1 (2 pages)\n").arg(pdf));
        const QString info = Run(QStringLiteral("pdfinfo"), {pdf});
        QVERIFY2(info.contains(QRegularExpression(QStringLiteral("Pages:\\s+2\n"))),
                 qPrintable(info));
        // A4 lying on its side: 297 × 210 mm at 72 points to the inch are 842 × 595 points.
        QVERIFY2(info.contains(
                     QRegularExpression(QStringLiteral("Page size:\\s+842 x 595 pts \\(A4\\)"))),
                 qPrintable(info));
        // The options -f and -l limit the text to one page, so a phrase printed on the second page
        // cannot satisfy a check of the first. The final dash sends the text to standard output.
        const QString first =
            Squeezed(Run(QStringLiteral("pdftotext"), {"-layout", "-f", "1", "-l", "1", pdf, "-"}));
        // Written with single spaces to match the squeezed text. "limit 99.0 dB(A)" is not covered
        // by the table row, which says "limit of 99.0 dB(A)", so it has to be printed elsewhere on
        // the page.
        for (const char* expected :
             {"Sound level, evening of Wednesday 16 December 2026",
              "Display 0017-04-00042, firmware 2.3 · weighting A · 17:30 to 19:00, time zone "
              "Europe/Berlin (UTC+01:00)",
              "Rule de: Germany, DIN 15905-5", "Offset +2.0 dB, added to every level",
              "18:00:00 18:30:00 100.5 dB(A) 100.0 % OVER the limit of 99.0 dB(A)",
              "17:30:00 18:00:00 92.0 dB(A) 33.3 % tier 85.0 dB(A): the audience is to be told",
              "Loudest second: 102.0 dB(A) at 18:00:00",
              "Without readings: 18:40:00-18:45:00 (5:00, the display was lost: unplugged)",
              "limit 99.0 dB(A)", "18:30", "page 1 of 2"}) {
            // The list contains a character outside ASCII, hence fromUtf8. A failure prints the
            // phrase that was not found.
            QVERIFY2(first.contains(QString::fromUtf8(expected)), expected);
        }
        const QString second =
            Squeezed(Run(QStringLiteral("pdftotext"), {"-layout", "-f", "2", "-l", "2", pdf, "-"}));
        QVERIFY2(second.contains(QLatin1String("Thursday 17 December 2026")), qPrintable(second));
        QVERIFY(second.contains(QLatin1String("Display 0017-04-00043, firmware 2.3")));
    }

    // A picture of the page, one file an evening when there are several, named by its date.
    void pictures()
    {
        CCtlRig rig;
        const QString png = dir->filePath(QStringLiteral("evening.png"));
        QCOMPARE(rig.Run({"report", "--db", path, "--from", "2026-12-16", "--to", "2026-12-17",
                          "--rule", "de", "--png", png}),
                 CTL_EXIT_OK);
        // The name given is not used as it stands: the date goes in before the extension, so
        // evening.png becomes evening-2026-12-16.png.
        const QString first = dir->filePath(QStringLiteral("evening-2026-12-16.png"));
        QCOMPARE(rig.out, QStringLiteral("wrote %1, %2\n")
                              .arg(first, dir->filePath(QStringLiteral("evening-2026-12-17.png"))));
        const QImage image(first);
        // A4 lying on its side at 150 pixels to the inch: 297 mm are 1754 pixels and 210 mm are
        // 1240.
        QCOMPARE(image.size(), QSize(1754, 1240));
        // The period over the limit is drawn in red, the gap shaded grey.
        int red = 0;
        int grey = 0;
        // Looks at every second pixel of every second row, a quarter of the picture. Colours have
        // to match exactly, so pixels blended at the edge of a line do not count. The bounds below
        // are far under the half million samples and ask for presence, not for an exact area.
        for (int y = 0; y < image.height(); y += 2) {
            for (int x = 0; x < image.width(); x += 2) {
                const QRgb pixel = image.pixel(x, y);
                red += pixel == qRgb(0xc0, 0x39, 0x2b) ? 1 : 0;
                grey += pixel == qRgb(0xd9, 0xd9, 0xd9) ? 1 : 0;
            }
        }
        QVERIFY2(red > 100 && grey > 1000, qPrintable(QStringLiteral("%1 %2").arg(red).arg(grey)));
    }

    // Reports are made from every second's record alone: the same when the raw readings of
    // their time are gone.
    void theSameWithoutTheRawReadings()
    {
        const QString recorded = dir->filePath(QStringLiteral("recorded.db"));
        {
            CLogDatabase log;
            QCOMPARE(log.Open(recorded, CLogDatabase::WRITE), LOG_OPEN_OK);
            // Ties stamp 0 to 18:10 local time, so the 40 minutes of readings run to 18:50 and
            // touch two half hours.
            CLogTimeBase time(0, At("2026-12-16", "18:10") * 1000);
            CLogRecorder recorder(log, time, false);
            for (qint64 stamp = 0; stamp < 40 * 60 * 1000; stamp += 100) {
                // A level that rises and falls, and the filter on C for two minutes.
                const int tenths = 800 + static_cast<int>((stamp / 700) % 250);
                recorder.AddReading(stamp, static_cast<quint16>(tenths),
                                    stamp / 60000 == 20 || stamp / 60000 == 21 ? 2 : 1);
            }
            recorder.EndStretch(40 * 60 * 1000);
            // The recorder has to write out what it holds before the block ends and the report
            // reads the file.
            QVERIFY(recorder.Flush());
        }
        CCtlRig rig;
        const QStringList arguments = {"report", "--db", recorded, "--rule", "de", "--json"};
        QCOMPARE(rig.Run(arguments), CTL_EXIT_OK);
        const QString before = rig.out;
        // Makes sure that there is something to compare: two reports without levels would be equal
        // as well. The first half hour averages about 97 dB, between the 95 dB tier and the limit
        // of 99 dB.
        QVERIFY(before.contains(QLatin1String("\"verdict\":\"tier\"")));
        {
            CLogDatabase log;
            QCOMPARE(log.Open(recorded, CLogDatabase::WRITE), LOG_OPEN_OK);
            QVERIFY(log.Prune(std::numeric_limits<qint64>::max(), 0));
            std::vector<log_reading_t> readings;
            // Confirms that the pruning left no raw reading. Otherwise the second report could
            // still draw on them and the comparison would prove nothing.
            QVERIFY(log.ReadReadings(0, std::numeric_limits<qint64>::max(), readings));
            QVERIFY(readings.empty());
        }
        QCOMPARE(rig.Run(arguments), CTL_EXIT_OK);
        QCOMPARE(rig.out, before);
    }

    void theTimeAsked_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("said"); // in standard output, or standard error
        // The five minutes asked are 300 of 1800 s, 16.7 %, yet the row still names the whole half
        // hour and is marked partial. A level of exactly 95.0 dB reaches the 95 dB tier. The two
        // times also cover both ways of writing one, with and without a UTC offset.
        QTest::newRow("a time within an evening cuts it")
            << QStringList{"--from", "2026-12-16 18:30",
                           "--to",   "2026-12-16T18:35:00+01:00",
                           "--rule", "de"}
            << int(CTL_EXIT_OK)
            << "18:30:00  19:00:00  95.0 dB(A)  16.7 %   tier 95.0 dB(A): hearing protection is to "
               "be offered; partial\n";
        // An empty result is an answer and not an error, so the status is still OK.
        QTest::newRow("nothing logged then")
            << QStringList{"--from", "2026-11-01", "--to", "2026-11-02"} << int(CTL_EXIT_OK)
            << "holds no readings in the time asked";
        QTest::newRow("a time that is none")
            << QStringList{"--from", "yesterday"} << int(CTL_EXIT_USAGE)
            << "--from takes a date (2026-12-16: its evening) or a time";
        QTest::newRow("the wrong way round")
            << QStringList{"--from", "2026-12-17", "--to", "2026-12-16"} << int(CTL_EXIT_USAGE)
            << "--from must come before --to";
    }
    void theTimeAsked()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, status);
        QFETCH(QString, said);
        CCtlRig rig;
        QCOMPARE(rig.Run(QStringList{"report", "--db", path} + arguments), status);
        // The text is looked for in both streams joined, because results and usage errors do not
        // go to the same one.
        QVERIFY2((rig.out + rig.err).contains(said), qPrintable(rig.out + rig.err));
    }

    void aLogThatIsNotThere()
    {
        CCtlRig rig;
        const QString missing = dir->filePath(QStringLiteral("missing.db"));
        QCOMPARE(rig.Run({"report", "--db", missing}), CTL_EXIT_USAGE);
        QCOMPARE(rig.err, QStringLiteral("lx40ctl: there is no log at %1\n").arg(missing));
        // Asking for a report must not create the log that it failed to find.
        QVERIFY(!QFile::exists(missing));
    }

    // The program itself draws its pages where there is no display server and Qt would look
    // for one.
    void withoutADisplayServer()
    {
        // This needs a process of its own: the platform plugin is chosen when a Qt application
        // starts, and the test's own application is already running.
        QProcess program;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(QStringLiteral("DISPLAY"));
        environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
        // The xcb plugin cannot start without a display, so a program that followed this setting
        // would end with an error before drawing.
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        program.setProcessEnvironment(environment);
        const QString pdf = dir->filePath(QStringLiteral("program.pdf"));
        program.start(QStringLiteral(LX40CTL_PROGRAM), {"report", "--db", path, "--pdf", pdf});
        QVERIFY(program.waitForFinished(60000));
        QCOMPARE(program.exitCode(), CTL_EXIT_OK);
        // Complaints of Qt about a platform plugin go to standard error, so it has to be empty as
        // well as the exit status being right.
        QCOMPARE(QString::fromUtf8(program.readAllStandardError()), QString());
        QVERIFY(Run(QStringLiteral("pdftotext"), {pdf, "-"}).contains(QLatin1String("Rule ch")));
    }

private:
    std::unique_ptr<QTemporaryDir> dir;
    QString path;
};

QTEST_MAIN(TestCtlReport)
#include "tst_ctlreport.moc"
