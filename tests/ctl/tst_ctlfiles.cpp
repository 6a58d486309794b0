// SPDX-License-Identifier: GPL-3.0-or-later
// lx40ctl and its files: nothing reported saved that was lost, every failed write an exit status
// with the system's reason, a level log appended to and never cut, and inputs bounded. Full
// disks are a file-size limit here (it binds root too, unlike a directory's permissions) and
// /dev/full; the program itself is run where its main() matters.

#include "ctl/CtlExitStatus.h"
#include "tests/common/CScopedFileSizeLimit.h"
#include "tests/ctl/CtlRig.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <csignal>
#include <unistd.h>

namespace {

// Runs the monitor while the display sends `readings` levels (70.0 dB, 70.1 dB, ...), and
// stops it as Ctrl-C does once standard output has `lines` lines.
int MonitorReadings(CCtlRig& rig, CSimVirtualDisplay& display, const QStringList& arguments,
                    int readings, int lines)
{
    QTimer timer;
    int sent = 0;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        if (sent < readings) {
            display.Firmware().SendEvents(
                {{0x01, 0}, {0x34, static_cast<std::uint16_t>(700 + sent)}});
            ++sent;
        } else if (rig.out.count(QLatin1Char('\n')) >= lines) {
            timer.stop();
            std::raise(SIGINT);
        }
    });
    timer.start(20);
    return rig.Run(arguments);
}

struct process_result_t
{
    int status = -1;
    QString err;
};

// The real program, through a shell for its limits and redirections.
process_result_t RunProgram(const QString& shellCommand, const QString& directory)
{
    QProcess shell;
    shell.setWorkingDirectory(directory);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LX40CTL"), QStringLiteral(LX40CTL_PROGRAM));
    shell.setProcessEnvironment(environment);
    shell.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), shellCommand});
    process_result_t result;
    if (shell.waitForFinished(60000) && shell.exitStatus() == QProcess::NormalExit) {
        result.status = shell.exitCode();
    }
    result.err = QString::fromUtf8(shell.readAllStandardError());
    return result;
}

} // namespace

class TestCtlFiles : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        dir = std::make_unique<QTemporaryDir>();
        QVERIFY(dir->isValid());
    }

    // A profile that cannot be written whole leaves the old one as it was, and says why.
    void saveKeepsTheOldProfile_data()
    {
        QTest::addColumn<bool>("existing");
        QTest::addColumn<QString>("outcome");
        QTest::newRow("over a good profile") << true << "it keeps its old contents";
        QTest::newRow("a new file") << false << "nothing was saved";
    }
    void saveKeepsTheOldProfile()
    {
        QFETCH(bool, existing);
        QFETCH(QString, outcome);
        CCtlRig rig;
        QVERIFY(rig.Plug());
        const QString file = dir->filePath("hall.json");
        if (existing) {
            QCOMPARE(rig.Run({"save", file}), CTL_EXIT_OK);
        }
        const QByteArray before = ReadFile(file);
        int status = 0;
        {
            CScopedFileSizeLimit limit(1024);
            QVERIFY(limit.IsActive());
            status = rig.Run({"save", file});
        }
        QCOMPARE(status, CTL_EXIT_OUTPUT_FAILED);
        QVERIFY2(rig.err.contains(
                     QStringLiteral("cannot write %1: File too large; %2").arg(file, outcome)),
                 qPrintable(rig.err));
        QVERIFY(rig.out.isEmpty());
        QCOMPARE(ReadFile(file), before);
        QCOMPARE(QFileInfo::exists(file), existing);
        // No new file was left beside it either.
        QCOMPARE(QDir(dir->path()).entryList(QDir::Files).size(), existing ? 1 : 0);
    }

    // Standard output that cannot be written: every command ends with status 6 and the
    // system's reason, whatever it did with the display.
    void everyCommandOnAFullStandardOutput_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("save -") << QStringList{"save", "-"};
        QTest::newRow("info --json") << QStringList{"info", "--json"};
        QTest::newRow("list") << QStringList{"list"};
        QTest::newRow("get") << QStringList{"get", "ILLUM_BAR"};
        QTest::newRow("set") << QStringList{"set", "ILLUM_BAR=50"};
        QTest::newRow("monitor") << QStringList{"monitor", "--leq", "1s", "--duration", "200ms"};
        QTest::newRow("--help") << QStringList{"--help"};
    }
    void everyCommandOnAFullStandardOutput()
    {
        QFETCH(QStringList, arguments);
        CCtlRig rig;
        QVERIFY(rig.Plug());
        QFile full(QStringLiteral("/dev/full"));
        QVERIFY(full.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
        QCOMPARE(rig.RunTo(full, arguments), CTL_EXIT_OUTPUT_FAILED);
        QVERIFY2(rig.err.contains(
                     QLatin1String("cannot write to standard output: No space left on device")),
                 qPrintable(rig.err));
    }

    // A log grows from run to run: the header once, every row of every run, nothing cut.
    void csvLogIsAppendedTo()
    {
        CCtlRig rig;
        CSimVirtualDisplay* display = rig.Plug();
        QVERIFY(display);
        const QString csv = dir->filePath("level.csv");
        QCOMPARE(MonitorReadings(rig, *display, {"monitor", "--csv", csv}, 3, 3), CTL_EXIT_OK);
        const QStringList first = QString::fromUtf8(ReadFile(csv)).split('\n', Qt::SkipEmptyParts);
        QCOMPARE(first.size(), 4);
        // A row cut short by a crash stays on its own line.
        QFile cut(csv);
        QVERIFY(cut.open(QIODevice::Append) && cut.write("2026-12-16T12:00:00.000Z,readi") > 0);
        cut.close();
        QCOMPARE(MonitorReadings(rig, *display, {"monitor", "--csv", csv}, 2, 2), CTL_EXIT_OK);
        const QStringList rows = QString::fromUtf8(ReadFile(csv)).split('\n', Qt::SkipEmptyParts);
        QCOMPARE(rows.size(), 7);
        QCOMPARE(rows.mid(0, 4), first);
        QCOMPARE(rows[4], QStringLiteral("2026-12-16T12:00:00.000Z,readi"));
        QVERIFY(rows[5].endsWith(QLatin1String(",reading,70.0,A,0,,,,")));
        QCOMPARE(rows.count(rows[0]), 1);
    }

    void csvLogOfOtherColumnsIsRefused()
    {
        CCtlRig rig;
        QVERIFY(rig.Plug());
        const QString csv = dir->filePath("other.csv");
        const QByteArray other = "time,kind,level_db\n2026-12-16T12:00:00Z,reading,90.1\n";
        QVERIFY(WriteFile(csv, other));
        QCOMPARE(rig.Run({"monitor", "--csv", csv}), CTL_EXIT_USAGE);
        QVERIFY2(rig.err.contains(QLatin1String("holds something other than lx40ctl's level log")),
                 qPrintable(rig.err));
        QCOMPARE(ReadFile(csv), other);
    }

    void csvToStandardOutput()
    {
        CCtlRig rig;
        CSimVirtualDisplay* display = rig.Plug();
        QVERIFY(display);
        QCOMPARE(MonitorReadings(rig, *display, {"monitor", "--csv", "-"}, 2, 3), CTL_EXIT_OK);
        const QStringList rows = rig.out.split('\n', Qt::SkipEmptyParts);
        QCOMPARE(rows.size(), 3);
        QCOMPARE(rows[0], QStringLiteral("time,kind,level_db,weighting,alarm,period_start,"
                                         "covered_s,readings,gap_s"));
        QVERIFY(rows[2].endsWith(QLatin1String(",reading,70.1,A,0,,,,")));
        QVERIFY(!QFileInfo::exists(dir->filePath("-")));
    }

    // The log on a full disk ends the run at once, with the reason.
    void csvLogOnAFullDisk()
    {
        CCtlRig rig;
        CSimVirtualDisplay* display = rig.Plug();
        QVERIFY(display);
        const QString csv = dir->filePath("full.csv");
        int status = 0;
        {
            CScopedFileSizeLimit limit(200);
            QVERIFY(limit.IsActive());
            status = MonitorReadings(rig, *display, {"monitor", "--csv", csv}, 100, 100);
        }
        QCOMPARE(status, CTL_EXIT_OUTPUT_FAILED);
        QVERIFY2(rig.err.contains(QStringLiteral("cannot write %1: File too large").arg(csv)),
                 qPrintable(rig.err));
        QVERIFY(QFileInfo(csv).size() <= 200);
    }

    // What apply reads is bounded, and a missing name gets the program's own message.
    void profileInputIsBounded_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("message");
        QTest::newRow("a device without end") << "/dev/zero"
                                              << "/dev/zero is larger than 1024 KiB";
        QTest::newRow("a file just too large") << "large"
                                               << "large is larger than 1024 KiB";
        QTest::newRow("no name") << ""
                                 << "no profile file given";
        QTest::newRow("a directory") << "."
                                     << ". is a directory, not a profile";
        QTest::newRow("a missing file") << "missing.json"
                                        << "cannot read missing.json: No such";
    }
    void profileInputIsBounded()
    {
        QFETCH(QString, file);
        QFETCH(QString, message);
        CCtlRig rig;
        QVERIFY(rig.Plug());
        // A profile of valid JSON, padded with spaces to one byte over the bound.
        QByteArray large = "{\"format\": \"lx40ctl-profile\", \"version\": 1, \"parameters\": []}";
        large += QByteArray((1 << 20) + 1 - large.size(), ' ');
        QVERIFY(WriteFile(dir->filePath("large"), large));
        QDir::setCurrent(dir->path());
        QCOMPARE(rig.Run({"apply", file}), CTL_EXIT_USAGE);
        QVERIFY2(rig.err.contains(message), qPrintable(rig.err));
        QVERIFY(!rig.err.contains(QLatin1String("QFSFileEngine")));
        QCOMPARE(rig.Wire(), QStringList());
    }

    // The program as it ships: its main() lets a write past the file-size limit fail instead
    // of ending it, and finds standard output full.
    void theProgramReportsLostOutput_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("status");
        QTest::newRow("save past the file-size limit")
            << "ulimit -f 1 && exec \"$LX40CTL\" --simulate save hall.json"
            << "cannot write hall.json: File too large; it keeps its old contents"
            << CTL_EXIT_OUTPUT_FAILED;
        QTest::newRow("JSON to a full standard output")
            << "exec \"$LX40CTL\" --simulate info --json >/dev/full"
            << "cannot write to standard output: No space left on device" << CTL_EXIT_OUTPUT_FAILED;
        // The file is replaced whole through a new one beside it: its directory must be
        // writable, even when the file itself is. Run as nobody where the test runs as root,
        // since root passes every permission check.
        QTest::newRow("save into a read-only directory over a writable file")
            << "chmod 0666 hall.json && chmod 0555 . && "
               "if [ \"$(id -u)\" = 0 ]; then set -- setpriv --reuid=65534 --regid=65534 "
               "--clear-groups; fi; \"$@\" \"$LX40CTL\" --simulate save hall.json; status=$?; "
               "chmod 0755 .; exit $status"
            << "its directory %1 must be writable, since the file is replaced whole"
            << CTL_EXIT_USAGE;
    }
    void theProgramReportsLostOutput()
    {
        QFETCH(QString, command);
        QFETCH(QString, message);
        QFETCH(int, status);
        const QByteArray good = "{\"a good profile\": true}\n";
        QVERIFY(WriteFile(dir->filePath("hall.json"), good));
        // Where the program finds the simulation's claims, whoever it runs as.
        QVERIFY(QFile::setPermissions(dir->path(), QFile::ReadOwner | QFile::WriteOwner |
                                                       QFile::ExeOwner | QFile::ReadOther |
                                                       QFile::ExeOther));
        const process_result_t result = RunProgram(command, dir->path());
        QCOMPARE(result.status, status);
        if (message.contains(QLatin1String("%1"))) {
            message = message.arg(dir->path());
        }
        QVERIFY2(result.err.contains(message), qPrintable(result.err));
        QCOMPARE(ReadFile(dir->filePath("hall.json")), good);
    }

private:
    std::unique_ptr<QTemporaryDir> dir;
};

QTEST_GUILESS_MAIN(TestCtlFiles)

#include "tst_ctlfiles.moc"
