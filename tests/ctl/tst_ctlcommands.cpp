// SPDX-License-Identifier: GPL-3.0-or-later
// lx40ctl's commands in process against simulated displays: what each prints, its exit status,
// and the exact requests each display received.

#include "ctl/CCtlSimulation.h"
#include "ctl/CtlExitStatus.h"
#include "log/CLogRules.h"
#include "session/CAppDisplaySession.h"
#include "session/CAppSettingsTable.h"
#include "tests/ctl/CtlRig.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Runs command lines through the program in the same process and compares the printed text, the
// exit status and the recorded USB requests with literal expectations. Most tests build their own
// CCtlRig, plug in simulated displays, call Run and then look at out, err and Wire. Run leaves the
// text of the last command in out and err. Wire hands back the requests since it was last called,
// so a bare call to it discards earlier traffic before the command under test. Profiles pass
// between commands as files in one temporary directory that the tests share.
const QStringList CONNECT_12 = CSessionRig::Connection(12);
// The identity request comes first in the connection sequence. Tests that expect single
// descriptors between it and a whole table read therefore join IDENTITY, the descriptors and
// CONNECT_12.mid(1), so that the identity is expected once.
const QString IDENTITY = CONNECT_12.first();

// The request for the descriptor of one index.
QString Descriptor(int index)
{
    // The index becomes two lower-case hex digits, so 10 gives "00 04 0a 00 00 00". Requests are
    // compared as text, so the zero padding and the letter case have to match what Wire returns.
    return QStringLiteral("00 04 %1 00 00 00").arg(index, 2, 16, QLatin1Char('0'));
}

// True when no set request is among the requests.
bool NothingWritten(const QStringList& requests)
{
    // A set request is known by its first two bytes, "00 06", so just the start of each text is
    // looked at. An empty list also counts as nothing written; callers check the exit status and
    // message as well.
    for (const QString& request : requests) {
        if (request.startsWith(QLatin1String("00 06"))) {
            return false;
        }
    }
    return true;
}

// A second display with the next serial number (in its USB strings and its identity record)
// and other settings: C weighting, -3.0 dB, digits at 70, limiter on, 20 s sanction time.
sim_display_config_t OtherDisplay()
{
    // Against the default display five of the twelve values differ: MIC_FILTER 2 for 1,
    // MIC_CORRECTION -30 for 20, ILLUM_NUMBERS 70 for 80, LIMITER_FUNCTION 1 for 0 and
    // SANCTION_TIME 20 for 15. The expected changes in the profile tests are built on these
    // numbers, so altering one here alters their texts and requests too.
    return CCtlSimulation::DisplayConfig(1);
}

QJsonDocument Json(const QString& text)
{
    // Text that does not parse gives a null document. Its array() and object() are empty, and
    // looking up a value in them gives a default instead of an error.
    return QJsonDocument::fromJson(text.toUtf8());
}

// The requests of writing each of these (index, data length, value) and reading it back.
QStringList Writes(const QList<QList<int>>& writes)
{
    QStringList requests;
    // Each inner list must hold three numbers: {2, 2, -70} means index 2, two data bytes, value
    // -70.
    for (const QList<int>& write : writes) {
        // Appending flattens the write and its read-back into one list in the order sent, so the
        // result can be joined to a connection sequence and compared with Wire() as a whole. The
        // first element for each entry is the write itself, which applyUnpluggedPartWay relies on.
        requests << CSessionRig::WriteAndReadBack(write[0], write[1], write[2]);
    }
    return requests;
}

// Holds no "display", "taken" or "type" member, which profileWithoutItsOrigin needs. The rows of
// applyRefusesBadProfiles are made from it by replacing text, and replace() changes every match,
// so "50", "]" and the version member must each occur once. The value 50 differs from the default
// 60, so applying it is a real change.
const QByteArray MINIMAL_PROFILE =
    R"({"format": "lx40ctl-profile", "version": 1, "parameters": [{"name": "ILLUM_BAR", "value": 50}]})";

} // namespace

// Qt Test runs each private slot as a test and calls a slot ending in _data first to fill the rows
// for the slot of the same name. All of them run on one object, so dir is shared, while rigs are
// local and start without displays.
class TestCtlCommands : public QObject
{
    Q_OBJECT

private slots:
    // Called before each test function and each data row. If the temporary directory could not be
    // made, the test stops here instead of failing later on a missing profile.
    void init() { QVERIFY(dir.isValid()); }

    // Wrong command lines are refused before any display is asked anything.
    void commandLineRefused_data()
    {
        // The column names and types must match the QFETCH lines of the test, and each row must
        // give its values in this order. The message is a fragment that is searched for in the
        // error text, so a row need not repeat the whole line.
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("message");
        // An option alone is not a command, even though --json is accepted in front of one.
        QTest::newRow("no command") << QStringList{"--json"} << "no command given";
        QTest::newRow("unknown command") << QStringList{"reset"} << "unknown command \"reset\"";
        QTest::newRow("unknown option") << QStringList{"--loud", "info"} << "unknown option --loud";
        QTest::newRow("get without names") << QStringList{"get"} << "wrong number of arguments";
        QTest::newRow("save to two files") << QStringList{"save", "a", "b"} << "wrong number";
        // --csv is known to the program but belongs to another command, so options are checked
        // against the command they are given with, wherever they stand.
        QTest::newRow("option of another command")
            << QStringList{"info", "--csv", "x.csv"} << "--csv is not an option of info";
        QTest::newRow("--device without a value")
            << QStringList{"info", "-d"} << "-d needs a value";
        QTest::newRow("duration with an unknown unit")
            << QStringList{"monitor", "--leq", "15x"} << "--leq takes a duration";
        // Zero gets the same message as an unreadable duration. The 1ms row further down is a
        // readable duration that is too short for an Leq period, and has a message of its own.
        QTest::newRow("zero duration")
            << QStringList{"monitor", "--leq", "0"} << "--leq takes a duration";
        QTest::newRow("assignment without a value")
            << QStringList{"set", "ILLUM_BAR"} << "is not NAME=VALUE";
        QTest::newRow("value of the wrong type")
            << QStringList{"set", "ILLUM_BAR=bright"} << "\"bright\" is not a whole number";
        // A fraction is refused, not rounded or cut to 1, because the stored values are whole
        // numbers.
        QTest::newRow("fractional value")
            << QStringList{"set", "ILLUM_BAR=1.5"} << "is not a whole number";
        QTest::newRow("too many simulated displays")
            << QStringList{"--simulate=9", "list"} << "--simulate takes";
        QTest::newRow("an Leq period shorter than a second")
            << QStringList{"monitor", "--leq", "1ms"} << "--leq takes a period of at least 1 s";
        // A file name of "-" sends the CSV to standard output, where the JSON would go as well,
        // and the two mixed could not be read by either kind of reader.
        QTest::newRow("CSV and JSON both on standard output")
            << QStringList{"monitor", "--json", "--csv", "-"} << "would both write to standard";
        // The trailing comma splits into ILLUM_BAR and an empty name. The refusal comes from the
        // option text alone, so p.json need not exist.
        QTest::newRow("an empty name for --only")
            << QStringList{"apply", "--only", "ILLUM_BAR,", "p.json"} << "--only takes names";
    }
    void commandLineRefused()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, message);
        CCtlRig rig;
        // A usable display is plugged in so that the empty request list at the end means
        // something: the refusal came before even the identity was asked for, not because there
        // was nobody to ask.
        QVERIFY(rig.Plug());
        QCOMPARE(rig.Run(arguments), CTL_EXIT_USAGE);
        QVERIFY2(rig.err.contains(message), qPrintable(rig.err));
        // Errors go to standard error alone, so a script reading standard output gets nothing from
        // a refused command.
        QVERIFY(rig.out.isEmpty());
        QCOMPARE(rig.Wire(), QStringList());
    }

    void helpListsCommandsAndExitStatuses()
    {
        // No display is plugged in: help and version must succeed without one.
        CCtlRig rig;
        QCOMPARE(rig.Run({"--help"}), CTL_EXIT_OK);
        for (const char* word : {"list",
                                 "info",
                                 "get NAME",
                                 "set NAME=VALUE",
                                 "save FILE",
                                 "apply FILE",
                                 "lamp-test",
                                 "monitor",
                                 "--device",
                                 "--json",
                                 "--dry-run",
                                 "--skip-unknown",
                                 "--csv",
                                 "--leq",
                                 "--simulate",
                                 "Exit status",
                                 "verification failed",
                                 "in use by another lx40ctl",
                                 "--force",
                                 "--include-calibration",
                                 "--only",
                                 "--exclude",
                                 "output lost"}) {
            // The word itself is the failure message, so a missing entry is named in the test log.
            QVERIFY2(rig.out.contains(QLatin1String(word)), word);
        }
        QCOMPARE(rig.Run({"--version"}), CTL_EXIT_OK);
        // Just the name in front is fixed here, so the version number can change without touching
        // the test.
        QVERIFY(rig.out.startsWith(QLatin1String("lx40ctl ")));
    }

    // Each assignment is written in the order given, the value narrowed by its entry's type as
    // the window narrows it, and read back.
    void setWritesInOrderAndReadsBack()
    {
        CCtlRig rig;
        QVERIFY(rig.Plug());
        // The four assignments cover the ways to write one: a name, a name in lower case, an
        // index, and a value in hex. 3 is GREEN_RED_THRESHOLD and 0x63 is 99.
        QCOMPARE(rig.Run({"set", "MIC_FILTER=2", "mic_correction=-70", "3=700", "ILLUM_BAR=0x63"}),
                 CTL_EXIT_OK);
        // The two known names are asked for alone; the index reads the whole table, which
        // then serves the last name.
        QCOMPARE(rig.Wire(), QStringList({IDENTITY, Descriptor(1), Descriptor(2)}) +
                                 CONNECT_12.mid(1) +
                                 Writes({{1, 1, 2}, {2, 2, -70}, {3, 2, 700}, {7, 1, 99}}));
        // The old value on the left comes from the descriptors read before writing. The names are
        // printed as the table spells them, whatever the user typed: mic_correction and 3 both
        // come out as table names.
        QCOMPARE(rig.out, QStringLiteral("MIC_FILTER: 1 -> 2  written\n"
                                         "MIC_CORRECTION: 20 -> -70  written\n"
                                         "GREEN_RED_THRESHOLD: 1000 -> 700  written\n"
                                         "ILLUM_BAR: 60 -> 99  written\n"));
        // The simulation stores 16 bits, so -70 is held as 65536 - 70 = 65466. The expected value
        // is cast the same way to compare like with like.
        QCOMPARE(rig.Value(0, 2), std::uint16_t(-70));
        QCOMPARE(rig.Value(0, 7), std::uint16_t(99));
    }

    // Every assignment is checked before the first is written: one bad one writes nothing.
    void setRefusesBadValuesBeforeWriting_data()
    {
        QTest::addColumn<QStringList>("assignments");
        QTest::addColumn<QString>("message");
        // The valid ILLUM_BAR=50 comes first on purpose. If assignments were checked one by one
        // while writing, it would already have been sent when LOUDNESS is refused.
        QTest::newRow("unknown name") << QStringList{"ILLUM_BAR=50", "LOUDNESS=3"}
                                      << "the display has no parameter \"LOUDNESS\"";
        // The test's table has 14 entries, index 0 to 13, so 14 is the first one beyond it.
        QTest::newRow("index beyond the table") << QStringList{"14=1"} << "no parameter \"14\"";
        QTest::newRow("beyond the window's limit")
            << QStringList{"ILLUM_BAR=50", "ILLUM_NUMBERS=100"} << "100 is out of range 0 ... 99";
        QTest::newRow("below the window's limit")
            << QStringList{"SANCTION_TIME=9"} << "9 is out of range 10 ... 30";
        // The limit comes from the window's choices, not from the entry's width: 3 would fit the
        // stored type, but the allowed codes are 0 to 2.
        QTest::newRow("filter code the window has no button for")
            << QStringList{"MIC_FILTER=3"} << "3 is out of range 0 ... 2";
        // This entry has no limit from the window, so the range of its type applies: 255 is the
        // largest 8-bit value and 256 the first to be refused.
        QTest::newRow("wider than an 8-bit entry")
            << QStringList{"RESERVED_12=256"} << "256 is out of range 0 ... 255 (8-bit parameter)";
        QTest::newRow("read-only entry") << QStringList{"RESERVED_13=1"} << "read-only";
        // Twenty nines exceed 64 bits, while the eleven nines of the next row fit in 64 bits but
        // not in the 16-bit entry. Both must be reported as out of range with the digits as typed,
        // never as a wrapped number that might land between 600 and 1200.
        QTest::newRow("a number too large for 64 bits")
            << QStringList{"GREEN_RED_THRESHOLD=99999999999999999999"}
            << "99999999999999999999 is out of range 600 ... 1200";
        QTest::newRow("a number too large for the type")
            << QStringList{"GREEN_RED_THRESHOLD=99999999999"}
            << "99999999999 is out of range 600 ... 1200";
    }
    void setRefusesBadValuesBeforeWriting()
    {
        QFETCH(QStringList, assignments);
        QFETCH(QString, message);
        CCtlRig rig;
        sim_display_config_t config = SimDefaultConfig();
        // Two entries more than the default table, so that the rows can name RESERVED_12 and
        // RESERVED_13. Both changes to the table have to be made before Plug, which takes the
        // configuration.
        config.parameters = SimDefaultParameters(14);
        config.parameters[13].type = SIM_TYPE_RO_U16;
        QVERIFY(rig.Plug(config));
        QCOMPARE(rig.Run(QStringList{"set"} + assignments), CTL_EXIT_USAGE);
        QVERIFY2(rig.err.contains(message), qPrintable(rig.err));
        // Reading is allowed here: names, types and limits are checked against the display's own
        // table, so requests other than writes may have been sent.
        QVERIFY(NothingWritten(rig.Wire()));
    }

    void getAndInfoShowStoredValues()
    {
        CCtlRig rig;
        QVERIFY(rig.Plug());
        // Values are printed in the order asked, not in table order.
        QCOMPARE(rig.Run({"get", "mic_correction", "3", "MIC_FILTER"}), CTL_EXIT_OK);
        QCOMPARE(rig.out,
                 QStringLiteral("MIC_CORRECTION=20\nGREEN_RED_THRESHOLD=1000\nMIC_FILTER=1\n"));
        // mic_correction is a known name and is read alone. The index 3 then causes the whole
        // table to be read, and MIC_FILTER is answered from that table, so no Descriptor(1) is
        // sent ahead of it.
        QCOMPARE(rig.Wire(), QStringList({IDENTITY, Descriptor(2)}) + CONNECT_12.mid(1));

        QCOMPARE(rig.Run({"--json", "get", "MIC_CORRECTION"}), CTL_EXIT_OK);
        // With --json the result is an array with one object for each name, and the value is a
        // number, not text.
        QCOMPARE(Json(rig.out).array().at(0).toObject().value("value").toInt(), 20);

        QCOMPARE(rig.Run({"info"}), CTL_EXIT_OK);
        QVERIFY(rig.out.contains(QLatin1String("siv:\t0\t\tsw:\t2.3\nhw:\t1.2\t\tfeat.:\tstandard\n"
                                               "serial:\t0017-04-00042")));
        // The stored number counts tenths of a dB, so 20 is shown as +2.0 dB beside the raw value.
        // The pattern allows any number of spaces, so column widths may change.
        QVERIFY(rig.out.contains(QRegularExpression(
            QStringLiteral("\n2 +MIC_CORRECTION +4 \\(16-bit\\) +20 +\\+2.0 dB\n"))));

        QCOMPARE(rig.Run({"info", "--json"}), CTL_EXIT_OK);
        const QJsonObject info = Json(rig.out).object();
        QCOMPARE(info.value("identity").toObject().value("serial").toString(),
                 QStringLiteral("0017-04-00042"));
        const QJsonArray parameters = info.value("parameters").toArray();
        QCOMPARE(parameters.size(), 12);
        // The array follows the table, so position 4 is the parameter with index 4.
        QCOMPARE(parameters.at(4).toObject().value("name").toString(),
                 QStringLiteral("BAR_RESPONSE_TIME"));
        QCOMPARE(parameters.at(4).toObject().value("value").toInt(), 5);
        // "meaning" puts a stored code into words: MIC_FILTER holds 1, which is A weighting.
        QCOMPARE(parameters.at(1).toObject().value("meaning").toString(),
                 QStringLiteral("A weighting"));
    }

    void noDisplay()
    {
        CCtlRig rig;
        // Nothing is plugged into this rig, so the command must end at the search for a display,
        // before ILLUM_BAR is looked up.
        QCOMPARE(rig.Run({"get", "ILLUM_BAR"}), CTL_EXIT_NO_DISPLAY);
        QCOMPARE(rig.err, QStringLiteral("lx40ctl: no LX-40 found\n"));
        QCOMPARE(rig.Run({"list", "--json"}), CTL_EXIT_NO_DISPLAY);
        // The list in JSON is still written, as an empty array, so a program reading it has valid
        // JSON to parse even though the exit status reports no display.
        QCOMPARE(Json(rig.out).array().size(), 0);
    }

    // Regression: a display that is present but may not be opened (its node not readable by
    // this user, most often) was reported as no display at all. Now each one is named with why
    // and what to do, by list and by every command that finds no usable display; still 3.
    void displayThatCannotBeOpenedIsNamed()
    {
        CCtlRig rig;
        CSimVirtualDisplay* refused = rig.Plug();
        QVERIFY(refused);
        // Set after plugging in, so the display is still found but opening it for reading fails.
        refused->Interface()->Faults().refuseReadOpen = true;
        const QString path = QString::fromStdString(refused->Path());
        // The USB serial number can be given here because it comes from the USB strings. The
        // serial number in the identity record would take a request, and so an open display.
        const QString named =
            QStringLiteral("lx40ctl: an LX-40 at %1 (USB serial 0017-04-00042) cannot be "
                           "opened: permission denied; install the udev rule that comes "
                           "with lx40-config (/usr/lib/udev/rules.d/70-lx40.rules) and plug "
                           "the display in again; the rule gives access to the user logged "
                           "in at the seat, so over ssh or from a service add a rule with "
                           "GROUP=\"plugdev\", MODE=\"0660\" and join that group\n")
                .arg(path);
        // Follows the notices for the single displays when no usable one is left. Where another
        // display can be used, this line must be missing, as the checks on err further down show.
        const QString none = QStringLiteral("lx40ctl: no LX-40 found that can be opened\n");
        for (const QStringList& command : {QStringList{"list"}, QStringList{"get", "ILLUM_BAR"},
                                           QStringList{"monitor", "--duration", "1s"}}) {
            QCOMPARE(rig.Run(command), CTL_EXIT_NO_DISPLAY);
            QCOMPARE(rig.err, named + none);
            QVERIFY(rig.out.isEmpty());
        }
        QCOMPARE(rig.Run({"list", "--json"}), CTL_EXIT_NO_DISPLAY);
        // The notices went to standard error, so standard output still holds nothing but the empty
        // array.
        QCOMPARE(Json(rig.out).array().size(), 0);
        QCOMPARE(rig.err, named + none);

        // Beside a usable one: listed with the other, and named when --device names it.
        QVERIFY(rig.Plug(OtherDisplay()));
        QCOMPARE(rig.Run({"list"}), CTL_EXIT_OK);
        // Two lines are the heading and the usable display; the refused one is not in the table
        // but is named on standard error.
        QCOMPARE(rig.out.split('\n', Qt::SkipEmptyParts).size(), 2);
        QCOMPARE(rig.err, named);
        // The refused display is chosen by its path, so the usable one beside it must not be taken
        // in its place.
        QCOMPARE(rig.Run({"-d", path, "info"}), CTL_EXIT_NO_DISPLAY);
        QCOMPARE(rig.err, named + none);
        QCOMPARE(rig.Run({"-d", "0017-04-00043", "get", "ILLUM_BAR"}), CTL_EXIT_OK);
        // Once a usable display has been chosen, the refused one is no longer mentioned.
        QVERIFY(rig.err.isEmpty());
    }

    void listAndChoosingOneOfSeveral()
    {
        CCtlRig rig;
        QVERIFY(rig.Plug());
        // The two serial numbers are made to differ, so choosing by 0017-04-00043 can succeed
        // through the identity record alone.
        sim_display_config_t second = OtherDisplay();
        second.serialNumber = u"USB-B"; // only its identity record gives 0017-04-00043
        QVERIFY(rig.Plug(second));
        const QString path0 = QString::fromStdString(rig.displays[0]->Path());
        const QString path1 = QString::fromStdString(rig.displays[1]->Path());

        QCOMPARE(rig.Run({"list"}), CTL_EXIT_OK);
        const QStringList lines = rig.out.split('\n', Qt::SkipEmptyParts);
        // A heading and one line for each of the two displays.
        QCOMPARE(lines.size(), 3);
        // Split at runs of spaces, so the column widths are not fixed by the test. The columns are
        // index, path, serial number and firmware.
        QCOMPARE(lines[1].split(' ', Qt::SkipEmptyParts),
                 QStringList({"0", path0, "0017-04-00042", "2.3"}));
        QCOMPARE(lines[2].split(' ', Qt::SkipEmptyParts),
                 QStringList({"1", path1, "0017-04-00043", "2.3"}));
        QCOMPARE(rig.Run({"list", "--json"}), CTL_EXIT_OK);
        QCOMPARE(Json(rig.out).array().at(1).toObject().value("serial").toString(),
                 QStringLiteral("0017-04-00043"));
        rig.Wire(0);
        rig.Wire(1);

        // Several and no choice: an error that lists them, and nothing written.
        QCOMPARE(rig.Run({"set", "ILLUM_BAR=10"}), CTL_EXIT_USAGE);
        QVERIFY(rig.err.contains(QLatin1String("2 LX-40 found; choose one with --device")));
        QVERIFY(rig.err.contains(path0) && rig.err.contains(path1) &&
                rig.err.contains("0017-04-00043"));
        QVERIFY(rig.out.isEmpty());
        // Both displays must keep the default 60: neither may be picked silently when the command
        // could change the wrong one.
        QCOMPARE(rig.Value(0, 7), std::uint16_t(60));
        QCOMPARE(rig.Value(1, 7), std::uint16_t(60));

        // By index, path, USB serial and identity serial.
        const QList<QPair<QString, size_t>> choices = {
            {"1", 1}, {path0, 0}, {"0017-04-00042", 0}, {"0017-04-00043", 1}};
        for (const auto& choice : choices) {
            // Drops the traffic of the previous choice, so the last request seen below belongs to
            // this run.
            rig.Wire(0);
            rig.Wire(1);
            QCOMPARE(rig.Run({"-d", choice.first, "get", "ILLUM_NUMBERS"}), CTL_EXIT_OK);
            // ILLUM_NUMBERS is 80 on the first display and 70 on the second, so the printed value
            // shows which of them answered.
            QCOMPARE(rig.out, choice.second == 0 ? QStringLiteral("ILLUM_NUMBERS=80\n")
                                                 : QStringLiteral("ILLUM_NUMBERS=70\n"));
            // Just the last request is compared. What comes before it, such as the identity needed
            // to match a serial number, may differ with the way of choosing.
            QVERIFY(rig.Wire(choice.second).endsWith(Descriptor(6)));
        }
        QCOMPARE(rig.Run({"--device", "0017-04-00099", "info"}), CTL_EXIT_NO_DISPLAY);
        QVERIFY(rig.err.contains(QLatin1String("no LX-40 matches --device 0017-04-00099")));
        // The indexes are 0 and 1, so 2 is one past the end. A choice that matches nothing is
        // reported as no display, not as a wrong command line.
        QCOMPARE(rig.Run({"-d", "2", "info"}), CTL_EXIT_NO_DISPLAY);
    }

    // A profile saved from one display and applied to another with different values: only the
    // differences are written, each read back, and the displays then agree.
    void profileCopiedToAnotherDisplay()
    {
        CCtlRig rig;
        QVERIFY(rig.Plug());
        QVERIFY(rig.Plug(OtherDisplay()));
        // applyUnpluggedPartWay uses the same file name in the shared directory. Each of the two
        // saves the file before reading it, so they do not depend on the order in which they run.
        const QString file = dir.filePath("hall.json");
        QCOMPARE(rig.Run({"-d", "0", "save", file}), CTL_EXIT_OK);
        QCOMPARE(rig.out, QStringLiteral("saved 12 parameters of 0017-04-00042 to %1\n").arg(file));
        const QJsonObject profile = QJsonDocument::fromJson(ReadFile(file)).object();
        QCOMPARE(profile.value("display").toObject().value("serial").toString(),
                 QStringLiteral("0017-04-00042"));
        QCOMPARE(profile.value("display").toObject().value("firmware").toString(),
                 QStringLiteral("2.3"));
        QVERIFY(
            QDateTime::fromString(profile.value("taken").toString(), Qt::ISODateWithMs).isValid());
        // Saved parameters are in table order, so position 2 is MIC_CORRECTION with the first
        // display's 20.
        QCOMPARE(profile.value("parameters").toArray().at(2).toObject().value("value").toInt(), 20);
        // Saving has read the first display, and its requests would otherwise be counted in the
        // comparisons below.
        rig.Wire(0);
        rig.Wire(1);

        // A dry run still reads the whole table, since it has to know the present values to tell
        // what would change, but sends no write.
        QCOMPARE(rig.Run({"-d", "1", "apply", "--dry-run", file}), CTL_EXIT_OK);
        QCOMPARE(rig.Wire(1), CONNECT_12);
        // The other unit's microphone calibration stays unless asked for.
        QCOMPARE(rig.out, QStringLiteral("MIC_FILTER: 2 -> 1  would be written\n"
                                         "ILLUM_NUMBERS: 70 -> 80  would be written\n"
                                         "LIMITER_FUNCTION: 1 -> 0  would be written\n"
                                         "SANCTION_TIME: 20 -> 15  would be written\n"
                                         "left out, the microphone calibration of 0017-04-00042: "
                                         "MIC_CORRECTION (--include-calibration copies it)\n"
                                         "would change 4, 7 already equal, on 0017-04-00043 "
                                         "(profile of 0017-04-00042, taken %1)\n")
                              .arg(profile.value("taken").toString()));

        // The same five differences as above, now with the calibration: 5 written and 7 equal make
        // up the 12 of the profile. Without the option it was 4, 7 and one left out.
        QCOMPARE(rig.Run({"-d", "1", "apply", "--include-calibration", file}), CTL_EXIT_OK);
        QCOMPARE(rig.Wire(1),
                 CONNECT_12 + Writes({{1, 1, 1}, {2, 2, 20}, {6, 1, 80}, {8, 1, 0}, {9, 1, 15}}));
        QVERIFY(rig.out.startsWith(QLatin1String("MIC_FILTER: 2 -> 1  written\n")));
        QVERIFY(rig.out.contains(QLatin1String("changed 5, 7 already equal, on 0017-04-00043")));
        // Compared in the simulated firmware itself, not through another command, so a mistake in
        // reading back could not hide a wrong value.
        for (size_t index = 0; index < 12; ++index) {
            QCOMPARE(rig.Value(1, index), rig.Value(0, index));
        }
        // The first display was saved from but is not the target, so applying to index 1 must not
        // ask it anything.
        QCOMPARE(rig.Wire(0), QStringList());

        // Applied again: nothing differs, nothing is written.
        QCOMPARE(rig.Run({"-d", "1", "apply", "--json", file}), CTL_EXIT_OK);
        QCOMPARE(rig.Wire(1), CONNECT_12);
        // MIC_CORRECTION is counted here without --include-calibration, because both displays now
        // hold 20 and there is nothing to leave out.
        QCOMPARE(Json(rig.out).object().value("unchanged").toInt(), 12);
        QVERIFY(Json(rig.out).object().value("changes").toArray().isEmpty());
    }

    void applyRefusesBadProfiles_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("message");
        QTest::newRow("malformed JSON") << QByteArray("{\"format\": lx40}") << "not valid JSON";
        // Half of a valid profile stands for a file that was cut off while being written. It must
        // be refused as a whole, not applied as far as it goes.
        QTest::newRow("truncated JSON")
            << MINIMAL_PROFILE.left(MINIMAL_PROFILE.size() / 2) << "not valid JSON";
        QTest::newRow("empty file") << QByteArray() << "not valid JSON";
        QTest::newRow("other JSON") << QByteArray("[1, 2]") << "not an lx40ctl profile";
        // The content is otherwise valid, so the version number alone must cause the refusal.
        QTest::newRow("a newer format")
            << QByteArray(MINIMAL_PROFILE).replace("\"version\": 1", "\"version\": 2")
            << "format version 2";
        QTest::newRow("no parameters")
            << QByteArray(R"({"format": "lx40ctl-profile", "version": 1})")
            << "no \"parameters\" list";
        // The number is put in quotes: a text that looks like a number is not converted.
        QTest::newRow("value as text") << QByteArray(MINIMAL_PROFILE).replace("50", "\"50\"")
                                       << "ILLUM_BAR: \"value\" must be a whole number";
        QTest::newRow("fractional value")
            << QByteArray(MINIMAL_PROFILE).replace("50", "50.5") << "must be a whole number";
        // The closing bracket is replaced by a second entry and a new bracket. Two values for one
        // name, 50 and 51, leave no way to tell which is meant, so neither is used.
        QTest::newRow("named twice")
            << QByteArray(MINIMAL_PROFILE).replace("]", R"(, {"name": "ILLUM_BAR", "value": 51}])")
            << "ILLUM_BAR is named twice";
        // Values from a file meet the same limits as those of the set command: 150 is above the 99
        // allowed for ILLUM_BAR.
        QTest::newRow("value beyond the window's limit")
            << QByteArray(MINIMAL_PROFILE).replace("50", "150")
            << "ILLUM_BAR: 150 is out of range 0 ... 99";
    }
    void applyRefusesBadProfiles()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, message);
        CCtlRig rig;
        QVERIFY(rig.Plug());
        const QString file = dir.filePath("bad.json");
        QVERIFY(WriteFile(file, content));
        QCOMPARE(rig.Run({"apply", file}), CTL_EXIT_USAGE);
        QVERIFY2(rig.err.contains(message), qPrintable(rig.err));
        QVERIFY(rig.out.isEmpty());
        // Does the same check as NothingWritten, but shows the offending request when it fails.
        for (const QString& request : rig.Wire()) {
            QVERIFY2(!request.startsWith(QLatin1String("00 06")), qPrintable(request));
        }
        QCOMPARE(rig.Value(0, 7), std::uint16_t(60));
    }

    // A display whose table ends at index 7 lacks the limiter entries of a full profile.
    void profileForATableTheDisplayLacks()
    {
        CCtlRig rig;
        // The full display is plugged in first and has index 0; the one with the short table has
        // index 1.
        QVERIFY(rig.Plug(OtherDisplay()));
        sim_display_config_t small = SimDefaultConfig();
        // Eight entries, index 0 to 7, so of the twelve in the profile the last four have no place
        // here.
        small.parameters = SimDefaultParameters(8);
        small.serialNumber = u"0017-04-00050";
        QVERIFY(rig.Plug(small));
        const QString file = dir.filePath("full.json");
        QCOMPARE(rig.Run({"-d", "0", "save", file}), CTL_EXIT_OK);
        rig.Wire(1);

        // The missing names are all listed at once, and the parameters that do exist are not
        // written either: without --skip-unknown the profile is applied whole or not at all.
        QCOMPARE(rig.Run({"-d", "1", "apply", file}), CTL_EXIT_USAGE);
        QVERIFY2(rig.err.contains(QLatin1String(
                     "the display has no parameter LIMITER_FUNCTION, SANCTION_TIME, "
                     "SANCTION_RESET_TIME, SPL_REDUCTION_ON_BAR (its table has 8 entries)")),
                 qPrintable(rig.err));
        QCOMPARE(rig.Wire(1), CSessionRig::Connection(8));

        QCOMPARE(rig.Run({"-d", "1", "apply", "--skip-unknown", "--include-calibration", file}),
                 CTL_EXIT_OK);
        // Of the five differences between the two settings, LIMITER_FUNCTION and SANCTION_TIME lie
        // beyond this table. That leaves indexes 1, 2 and 6, with -30 as the stored form of -3.0
        // dB.
        QCOMPARE(rig.Wire(1),
                 CSessionRig::Connection(8) + Writes({{1, 1, 2}, {2, 2, -30}, {6, 1, 70}}));
        QVERIFY(rig.out.contains(QLatin1String(
            "skipped, the display has no such parameter: LIMITER_FUNCTION, SANCTION_TIME, "
            "SANCTION_RESET_TIME, SPL_REDUCTION_ON_BAR\n")));
    }

    // Unplugged by the third of five writes: the first two are written and read back, the
    // third may or may not have been taken, the rest are not written; never a success.
    void applyUnpluggedPartWay()
    {
        CCtlRig rig;
        QVERIFY(rig.Plug());
        QVERIFY(rig.Plug(OtherDisplay()));
        const QString file = dir.filePath("hall.json");
        QCOMPARE(rig.Run({"-d", "0", "save", file}), CTL_EXIT_OK);
        sim_faults_t faults;
        // Command 0x06 is the second byte of a set request and argument 6 the index of
        // ILLUM_NUMBERS. The display vanishes when exactly that request arrives, so the writes to
        // indexes 1 and 2 before it complete normally.
        faults.faultCommand = 0x06;
        faults.faultArgument = 6;
        faults.unplugOnRequest = true;
        rig.displays[1]->Firmware().SetFaults(faults);
        rig.Wire(1);

        QCOMPARE(rig.Run({"-d", "1", "apply", "--include-calibration", file}),
                 CTL_EXIT_DEVICE_ERROR);
        // The last element is the write to index 6 without its read-back, since the display is
        // gone by then. Nothing may follow it for indexes 8 and 9.
        QCOMPARE(rig.Wire(1), CONNECT_12 + Writes({{1, 1, 1}, {2, 2, 20}}) +
                                  QStringList{Writes({{6, 1, 80}}).first()});
        // Three outcomes are told apart: "written" was read back, "unknown" was sent without an
        // answer, and "not written" was never sent. Reporting the third line as either of the
        // others would claim more than the program knows.
        QCOMPARE(rig.out, QStringLiteral("MIC_FILTER: 2 -> 1  written\n"
                                         "MIC_CORRECTION: -30 -> 20  written\n"
                                         "ILLUM_NUMBERS: 70 -> 80  unknown\n"
                                         "LIMITER_FUNCTION: 1 -> 0  not written\n"
                                         "SANCTION_TIME: 20 -> 15  not written\n"));
        QVERIFY2(rig.err.contains(QLatin1String(
                     "ILLUM_NUMBERS was sent but neither acknowledged nor readable: the display "
                     "may or may not hold 80")),
                 qPrintable(rig.err));
        QVERIFY(rig.err.contains(QLatin1String(
            "written and read back: MIC_FILTER, MIC_CORRECTION; uncertain: ILLUM_NUMBERS; "
            "not written: LIMITER_FUNCTION, SANCTION_TIME")));

        // Plugged in again, the rest is applied; unplugged once more on the same value, the
        // JSON report says the same.
        QVERIFY(rig.displays[1]->Replug());
        // The fault is still set in the firmware, so the same write unplugs the display again.
        // MIC_FILTER and MIC_CORRECTION took their values in the first run, are equal now, and so
        // no longer appear among the changes.
        QCOMPARE(rig.Run({"-d", "1", "--json", "apply", "--include-calibration", file}),
                 CTL_EXIT_DEVICE_ERROR);
        const QJsonObject report = Json(rig.out).object();
        QCOMPARE(report.value("ok").toBool(), false);
        QStringList outcomes;
        for (const QJsonValue& change : report.value("changes").toArray()) {
            outcomes << change.toObject().value("name").toString() + "=" +
                            change.toObject().value("outcome").toString();
        }
        // The JSON spells the outcome "not-written" with a hyphen, where the printed text has a
        // space.
        QCOMPARE(outcomes, QStringList({"ILLUM_NUMBERS=unknown", "LIMITER_FUNCTION=not-written",
                                        "SANCTION_TIME=not-written"}));
    }

    void readBackThatDiffersFailsVerification()
    {
        CCtlRig rig;
        CSimVirtualDisplay* display = rig.Plug();
        QVERIFY(display);
        // Makes index 7 end up holding 50 whatever is written to it, while the write is still
        // acknowledged. An acknowledgement alone therefore does not count as success.
        CSessionRig::KeepAnotherValue(*display, 7, 50);
        QCOMPARE(rig.Run({"set", "ILLUM_BAR=99", "ILLUM_NUMBERS=10"}), CTL_EXIT_VERIFY_FAILED);
        QVERIFY(rig.err.contains(QLatin1String(
            "ILLUM_BAR was acknowledged, but the display reads back 50 instead of 99")));
        QCOMPARE(rig.out, QStringLiteral("ILLUM_BAR: 60 -> 99  read back differs\n"
                                         "ILLUM_NUMBERS: 80 -> 10  not written\n"));
        // After the mismatch at ILLUM_BAR the command stops, so the second assignment is not sent
        // and the default 80 remains.
        QCOMPARE(rig.Value(0, 6), std::uint16_t(80));
    }

    // Another lx40ctl's claim: nothing is asked of the display but listening.
    void displayInUseIsLeftAlone()
    {
        CCtlRig rig;
        QVERIFY(rig.Plug());
        // A session in this process plays the part of the other program. The vector stays in scope
        // to the end of the test, so the claiming session lives through all three commands.
        std::vector<std::unique_ptr<CAppDisplaySession>> other = CAppDisplaySession::FindAll();
        QCOMPARE(other.size(), size_t(1));
        QVERIFY(other[0]->Claim());
        const QString path = QString::fromStdString(rig.displays[0]->Path());

        // Writing needs the claim for itself, so set is refused with a status of its own, while
        // list and monitor below still succeed.
        QCOMPARE(rig.Run({"set", "ILLUM_BAR=10"}), CTL_EXIT_BUSY);
        QCOMPARE(
            rig.err,
            QStringLiteral("lx40ctl: the display at %1 is in use by another lx40ctl\n").arg(path));
        QCOMPARE(rig.Run({"list"}), CTL_EXIT_OK);
        QVERIFY(rig.out.contains(QLatin1String("in use by another lx40ctl")));
        QCOMPARE(rig.Run({"monitor", "--duration", "100ms"}), CTL_EXIT_OK);
        QVERIFY(rig.err.contains(QLatin1String("listening without asking it anything")));
        // Covers everything since the display was plugged in: finding it, claiming it and all
        // three commands sent it no request.
        QCOMPARE(rig.Wire(), QStringList());
    }

    // A command asks the display only what it needs: a known name goes straight to its index
    // (its descriptor carries the value), anything else reads the whole table.
    void requestsEachCommandNeeds_data()
    {
        QTest::addColumn<QStringList>("arguments");
        // When true, the names at indexes 6 and 7 change places before the display is plugged in;
        // their values stay where they are.
        QTest::addColumn<bool>("namesSwapped");
        QTest::addColumn<QString>("out");
        QTest::addColumn<QStringList>("requests");
        QTest::newRow("get of a known name")
            << QStringList{"get", "ILLUM_NUMBERS"} << false << "ILLUM_NUMBERS=80\n"
            << QStringList{IDENTITY, Descriptor(6)};
        QTest::newRow("get of two known names, in any letter case")
            << QStringList{"get", "illum_numbers", "Illum_Bar"} << false
            << "ILLUM_NUMBERS=80\nILLUM_BAR=60\n"
            << QStringList{IDENTITY, Descriptor(6), Descriptor(7)};
        // The descriptor read beforehand supplies the old value 80 and the type, so no table read
        // is needed before writing.
        QTest::newRow("set of a known name")
            << QStringList{"set", "ILLUM_NUMBERS=50"} << false
            << "ILLUM_NUMBERS: 80 -> 50  written\n"
            << QStringList{IDENTITY, Descriptor(6)} + CSessionRig::WriteAndReadBack(6, 1, 50);
        QTest::newRow("an index reads the table")
            << QStringList{"get", "6"} << false << "ILLUM_NUMBERS=80\n"
            << CONNECT_12;
        // The descriptor at the name's usual index names another parameter: the table says
        // where it is.
        QTest::newRow("a display that lays its table out otherwise")
            << QStringList{"get", "ILLUM_NUMBERS"} << true << "ILLUM_NUMBERS=60\n"
            << QStringList{IDENTITY, Descriptor(6)} + CONNECT_12.mid(1);
    }
    void requestsEachCommandNeeds()
    {
        QFETCH(QStringList, arguments);
        QFETCH(bool, namesSwapped);
        QFETCH(QString, out);
        QFETCH(QStringList, requests);
        sim_display_config_t config = SimDefaultConfig();
        if (namesSwapped) {
            // With the names swapped, index 6 calls itself ILLUM_BAR and index 7, holding 60, is
            // ILLUM_NUMBERS. The guess at index 6 must be checked by name, or get would print 80.
            std::swap(config.parameters[6].name, config.parameters[7].name);
        }
        CCtlRig rig;
        QVERIFY(rig.Plug(config));
        QCOMPARE(rig.Run(arguments), CTL_EXIT_OK);
        QCOMPARE(rig.out, out);
        QCOMPARE(rig.Wire(), requests);
    }

    // A profile of other firmware, or one whose type for a parameter differs from the
    // display's, is refused with both named and nothing written, unless forced.
    void applyRefusesAProfileOfAnotherKind_data()
    {
        QTest::addColumn<QString>("firmware");
        QTest::addColumn<int>("illumNumbersType");
        QTest::addColumn<QString>("message");
        // Each row changes one thing and leaves the other as saved: here the type stays 1, in the
        // next row the firmware stays 2.3. So each message comes from its own check.
        QTest::newRow("other firmware")
            << "9.9" << 1 << "is a profile of firmware 9.9, but 0017-04-00043 has firmware 2.3";
        QTest::newRow("another type")
            << "2.3" << 3 << "ILLUM_NUMBERS: type 3 in the profile, but type 1 on the display";
    }
    void applyRefusesAProfileOfAnotherKind()
    {
        QFETCH(QString, firmware);
        QFETCH(int, illumNumbersType);
        QFETCH(QString, message);
        CCtlRig rig;
        QVERIFY(rig.Plug());
        QVERIFY(rig.Plug(OtherDisplay()));
        const QString file = dir.filePath("other.json");
        QCOMPARE(rig.Run({"-d", "0", "save", file}), CTL_EXIT_OK);
        // The saved file is altered, not written from scratch, so all but the two tested members
        // are what the program itself produces.
        QJsonObject profile = QJsonDocument::fromJson(ReadFile(file)).object();
        QJsonObject display = profile.value("display").toObject();
        display.insert("firmware", firmware);
        // QJsonObject and QJsonArray are values, so display and parameters are changed as copies
        // and have to be put back into the profile.
        profile.insert("display", display);
        QJsonArray parameters = profile.value("parameters").toArray();
        QJsonObject illumNumbers = parameters.at(6).toObject();
        // Makes sure position 6 is the intended parameter before its type is changed; otherwise
        // the message about ILLUM_NUMBERS could not be trusted to test that entry.
        QCOMPARE(illumNumbers.value("name").toString(), QStringLiteral("ILLUM_NUMBERS"));
        illumNumbers.insert("type", illumNumbersType);
        parameters.replace(6, illumNumbers);
        profile.insert("parameters", parameters);
        QVERIFY(WriteFile(file, QJsonDocument(profile).toJson()));
        rig.Wire(1);

        QCOMPARE(rig.Run({"-d", "1", "apply", file}), CTL_EXIT_USAGE);
        QVERIFY2(rig.err.contains(message), qPrintable(rig.err));
        QVERIFY(rig.err.contains(QLatin1String("--force")));
        QVERIFY(NothingWritten(rig.Wire(1)));

        QCOMPARE(rig.Run({"-d", "1", "apply", "--force", file}), CTL_EXIT_OK);
        // --force overrides the firmware and type checks but not the rule about calibration: 4
        // changed and 7 equal leave one of 12, MIC_CORRECTION, untouched.
        QVERIFY(rig.out.contains(QLatin1String("changed 4, 7 already equal")));
        QCOMPARE(rig.Value(1, 6), std::uint16_t(80));
    }

    // The microphone correction is one unit's calibration: copied onto the unit the profile
    // came from, onto another only when asked.
    void calibrationStaysWithItsUnit()
    {
        CCtlRig rig;
        QVERIFY(rig.Plug());
        QVERIFY(rig.Plug(OtherDisplay()));
        const QString file = dir.filePath("own.json");
        QCOMPARE(rig.Run({"-d", "0", "save", file}), CTL_EXIT_OK);

        QCOMPARE(rig.Run({"-d", "1", "--json", "apply", file}), CTL_EXIT_OK);
        QCOMPARE(Json(rig.out).object().value("leftOut").toArray(), QJsonArray({"MIC_CORRECTION"}));
        // Still the second display's own -30, although the profile holds 20.
        QCOMPARE(rig.Value(1, 2), std::uint16_t(-30));
        QCOMPARE(rig.Run({"-d", "1", "apply", "--include-calibration", file}), CTL_EXIT_OK);
        QCOMPARE(rig.Value(1, 2), std::uint16_t(20));

        // Its own unit takes it back without asking.
        rig.displays[0]->Firmware().SetParameterValue(2, std::uint16_t(-50));
        // The profile's serial number is that of the target, so MIC_CORRECTION is written without
        // --include-calibration. It is the one value changed since saving, hence 1 changed and 11
        // equal.
        QCOMPARE(rig.Run({"-d", "0", "apply", file}), CTL_EXIT_OK);
        QCOMPARE(
            rig.out,
            QStringLiteral("MIC_CORRECTION: -50 -> 20  written\n"
                           "changed 1, 11 already equal, on 0017-04-00042 "
                           "(profile of 0017-04-00042, taken %1)\n")
                .arg(QJsonDocument::fromJson(ReadFile(file)).object().value("taken").toString()));
    }

    void onlyAndExcludeChooseTheParameters_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QStringList>("written");
        // Names are accepted in any letter case and reported in the table's spelling.
        QTest::newRow("only") << QStringList{"--only", "illum_numbers,SANCTION_TIME"}
                              << QStringList{"ILLUM_NUMBERS", "SANCTION_TIME"};
        // The option may be repeated, and its value may follow a space or an equals sign. Of the
        // five differences the calibration stays out by itself and two are excluded here, which
        // leaves two.
        QTest::newRow("exclude") << QStringList{"--exclude", "MIC_FILTER",
                                                "--exclude=ILLUM_NUMBERS"}
                                 << QStringList{"LIMITER_FUNCTION", "SANCTION_TIME"};
        // --only narrows the choice to two names and --exclude then takes one of them away, so
        // exclusion wins for a name given to both.
        QTest::newRow("both") << QStringList{"--only", "MIC_FILTER,LIMITER_FUNCTION", "--exclude",
                                             "LIMITER_FUNCTION"}
                              << QStringList{"MIC_FILTER"};
    }
    void onlyAndExcludeChooseTheParameters()
    {
        QFETCH(QStringList, options);
        QFETCH(QStringList, written);
        CCtlRig rig;
        QVERIFY(rig.Plug());
        QVERIFY(rig.Plug(OtherDisplay()));
        const QString file = dir.filePath("some.json");
        QCOMPARE(rig.Run({"-d", "0", "save", file}), CTL_EXIT_OK);
        QCOMPARE(rig.Run(QStringList{"-d", "1", "--json", "apply"} + options + QStringList{file}),
                 CTL_EXIT_OK);
        QStringList names;
        for (const QJsonValue& change : Json(rig.out).object().value("changes").toArray()) {
            names << change.toObject().value("name").toString();
        }
        // A comparison of whole lists, so both the choice and the order of the changes, which
        // follows the table, are checked.
        QCOMPARE(names, written);
    }

    void onlyNamesWhatTheProfileHolds()
    {
        CCtlRig rig;
        QVERIFY(rig.Plug());
        const QString file = dir.filePath("minimal.json");
        QVERIFY(WriteFile(file, MINIMAL_PROFILE));
        // ILLUM_BAR is in the profile, yet the one name that is not stops the command: a misspelt
        // name would otherwise leave a parameter unapplied without notice.
        QCOMPARE(rig.Run({"apply", "--only", "ILLUM_BAR,LOUDNESS", file}), CTL_EXIT_USAGE);
        QVERIFY2(rig.err.contains(
                     QStringLiteral("--only names LOUDNESS, which %1 does not hold").arg(file)),
                 qPrintable(rig.err));
        // The names are compared with the file alone, before the display is asked for even its
        // identity.
        QCOMPARE(rig.Wire(), QStringList());
    }

    // A profile that says nothing of its origin is applied without a made-up one.
    void profileWithoutItsOrigin()
    {
        CCtlRig rig;
        QVERIFY(rig.Plug());
        const QString file = dir.filePath("minimal.json");
        QVERIFY(WriteFile(file, MINIMAL_PROFILE));
        QCOMPARE(rig.Run({"apply", file}), CTL_EXIT_OK);
        // The summary ends at the display's serial number, without the "(profile of ..., taken
        // ...)" part. The counts are over the parameters in the profile, one here, not over the
        // display's twelve.
        QCOMPARE(rig.out, QStringLiteral("ILLUM_BAR: 60 -> 50  written\n"
                                         "changed 1, 0 already equal, on 0017-04-00042\n"));
    }

    // The manual page and the bash completion are written by hand: every command and option
    // of the table, and every name of the settings the window knows, must be in them.
    void documentsEveryCommandAndOption()
    {
        const QString manual = QString::fromUtf8(ReadFile(QStringLiteral(LX40CTL_MAN_PAGE)));
        const QString completion = QString::fromUtf8(ReadFile(QStringLiteral(LX40CTL_COMPLETION)));
        // Stops here if either file could not be read, instead of reporting every word as missing
        // below.
        QVERIFY(!manual.isEmpty() && !completion.isEmpty());
        // The manual page escapes hyphens.
        const auto inManual = [&manual](QString word) {
            return manual.contains(word.replace(QLatin1Char('-'), QLatin1String("\\-")));
        };
        for (const ctl_command_t& command : CCtlProgram::Commands()) {
            const QString name = QLatin1String(command.name);
            // In the page a command's name is set with .B when it stands alone and with .BI when
            // arguments in italics follow, so either form counts.
            QVERIFY2(inManual(QStringLiteral(".B ") + name) ||
                         inManual(QStringLiteral(".BI ") + name),
                     qPrintable(name));
            // Word boundaries keep a short name such as "set" from being found inside a longer
            // word.
            QVERIFY2(completion.contains(QRegularExpression(QStringLiteral("\\b%1\\b").arg(name))),
                     qPrintable(name));
        }
        for (const ctl_option_t& option : CCtlOptions::Options()) {
            const QString name = QStringLiteral("--") + QLatin1String(option.longName);
            QVERIFY2(inManual(name), qPrintable(name));
            QVERIFY2(completion.contains(name), qPrintable(name));
            // A short name of 0 means that the option has just the long form.
            if (option.shortName != 0) {
                const QString shortName = QStringLiteral("-") + QLatin1Char(option.shortName);
                QVERIFY2(inManual(shortName) && completion.contains(shortName),
                         qPrintable(shortName));
            }
        }
        for (const app_setting_t& setting : CAppSettingsTable::All()) {
            QVERIFY2(completion.contains(QLatin1String(setting.name)), setting.name);
        }
        // The names of the log rule presets are typed by users too, so a new preset must also be
        // added to the completion script.
        for (const log_rule_t& rule : CLogRules::Presets()) {
            QVERIFY2(
                completion.contains(QRegularExpression(QStringLiteral("\\b%1\\b").arg(rule.name))),
                qPrintable(rule.name));
        }
    }

    void lampTest()
    {
        CCtlRig rig;
        QVERIFY(rig.Plug());
        // No options and no parameters are needed: the identity is asked for, then the single lamp
        // test request follows.
        QCOMPARE(rig.Run({"lamp-test"}), CTL_EXIT_OK);
        // The key "LX40" little-endian ahead of the state byte 1.
        QCOMPARE(rig.Wire(), QStringList({"00 00 00 00 00 00", "00 b6 00 05 30 34"}));
        // The request on the wire does not show that the display accepted it; the firmware's own
        // count and state do.
        QCOMPARE(rig.displays[0]->Firmware().LampTestCount(), 1u);
        QCOMPARE(int(rig.displays[0]->Firmware().LampTestState()), 1);
    }

    // The program as main() runs it, with its own simulated displays.
    void simulatedDisplays()
    {
        QString out;
        QString err;
        QTextStream outStream(&out);
        QTextStream errStream(&err);
        // Hands over an empty host, so a display attached to the machine running the tests cannot
        // be reached. With --simulate the program has to provide its own host.
        const auto noRealHost = [] { return std::shared_ptr<CDeviceHost>(); };
        QCOMPARE(
            CCtlProgram::Main({"--simulate=2", "-d", "1", "get", "MIC_FILTER", "ILLUM_NUMBERS"},
                              outStream, errStream, noRealHost),
            CTL_EXIT_OK);
        outStream.flush();
        // Display 1 answers with the values of OtherDisplay, filter 2 and digits at 70, which
        // shows that -d chose the second of the simulated displays.
        QCOMPARE(out, QStringLiteral("MIC_FILTER=2\nILLUM_NUMBERS=70\n"));
        // The number of displays may also follow --simulate as an argument of its own.
        out.clear();
        // The stream goes on appending to the same string, which is why out was emptied first. The
        // "2" must be taken as the number of displays, not as a command.
        QCOMPARE(CCtlProgram::Main({"--simulate", "2", "-d", "1", "get", "ILLUM_NUMBERS"},
                                   outStream, errStream, noRealHost),
                 CTL_EXIT_OK);
        outStream.flush();
        QCOMPARE(out, QStringLiteral("ILLUM_NUMBERS=70\n"));
        // The simulated host must be gone when Main returns, or later code in this process would
        // still find its displays.
        QVERIFY(!PlatformGetDeviceHost());
        // Without --simulate the empty host from noRealHost is used, so the search ends with no
        // display instead of failing on the null pointer.
        QCOMPARE(CCtlProgram::Main({"info"}, outStream, errStream, noRealHost),
                 CTL_EXIT_NO_DISPLAY);
    }

private:
    // Lives as long as the test object and removes its files with it, so saved profiles do not
    // outlast the run.
    QTemporaryDir dir;
};

// Starts the tests with a QCoreApplication, so they run without a graphical session.
QTEST_GUILESS_MAIN(TestCtlCommands)

#include "tst_ctlcommands.moc"
