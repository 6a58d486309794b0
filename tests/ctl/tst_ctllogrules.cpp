// SPDX-License-Identifier: GPL-3.0-or-later
// lx40ctl log with a rule, in process against a simulated display: the periods and the level so
// far with the offset and the allowance left, a period that goes on across runs, the command of
// --on-limit, the rule options, and the presets.

#include "ctl/CtlExitStatus.h"
#include "log/CLogRules.h"
#include "tests/ctl/LogRig.h"

#include <QJsonArray>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

// Runs the log and rules commands inside the test process and checks their exit status, printed
// lines and files. The live tests plug in a simulated display and hand RunLog a step function,
// which feeds the display or just watches rig.out and rig.err for the awaited text, then raises
// SIGINT and returns false to end the run. Asserts on the collected output follow once RunLog has
// returned. Runs within a test share state through the log file at path, whose directory init()
// replaces before each test row, so no row sees another's readings.
class TestCtlLogRules : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this before each test function and each data row. Assigning the new directory
    // destroys the old one and the files in it.
    void init()
    {
        dir = std::make_unique<QTemporaryDir>();
        QVERIFY(dir->isValid());
        // Only the name is set here; no file exists yet, which ruleOptions() relies on when it
        // checks that a refused command line has created none.
        path = dir->filePath(QStringLiteral("levels.db"));
    }

    // With a rule: every period that closed and once a second the level so far, with the offset
    // added and stated; the allowance left.
    void theRuleLive_data()
    {
        QTest::addColumn<bool>("json");
        QTest::newRow("text") << false;
        QTest::newRow("JSON") << true;
    }
    void theRuleLive()
    {
        QFETCH(bool, json);
        CCtlRig rig;
        CSimVirtualDisplay* display = rig.Plug();
        QVERIFY(display);
        // The limit of 75 applies to the level with the offset, so it stands for 73 dB at the
        // measuring point.
        QStringList arguments = {"log", "--db",    path, "--period", "2s", "--limit",
                                 "75",  "--tiers", "70", "--offset", "2"};
        if (json) {
            arguments << "--json";
        }
        const int status = RunLog(rig, arguments, [&] {
            // A heartbeat and 72.0 dB go out on every step. As the level never changes, a period
            // averages 74.0 dB with the offset however many readings fall into it.
            display->Firmware().SendEvents({{0x01, 0}, {0x34, 720}});
            // Waits for two closed periods. In text they must be fully covered, because the run
            // may join the first period midway.
            if (rig.out.count(json ? QStringLiteral("\"kind\":\"period\"")
                                   : QStringLiteral("covered 100.0 %")) < 2) {
                return true;
            }
            // The signal goes to the test process itself, so the command must be handling it by
            // now; the default action of SIGINT would end the whole test.
            std::raise(SIGINT);
            return false;
        });
        QCOMPARE(status, CTL_EXIT_OK);
        QStringList closed;
        QStringList running;
        for (const QString& line : rig.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            // In text, a closed period that was only partly covered lands in running, where
            // nothing is checked. In JSON the kind decides, so whatever is left over has to be a
            // running line.
            const bool isPeriod = json ? line.contains(QLatin1String("\"kind\":\"period\""))
                                       : line.contains(QLatin1String(" covered 100.0 %"));
            (isPeriod ? closed : running) << line;
        }
        QVERIFY2(closed.size() >= 2, qPrintable(rig.out));
        if (!json) {
            // 72.0 dB at the measuring point, 74.0 dB with the offset: tier 70, within 75.
            QVERIFY2(closed[0].contains(QRegularExpression(
                         "  given  \\d\\d:\\d\\d:\\d[02468]-\\d\\d:\\d\\d:\\d[02468]  LAeq 74.0 "
                         "dB\\(A\\)  covered 100.0 %  tier 70.0 dB\\(A\\); offset \\+2.0 dB$")),
                     qPrintable(closed[0]));
            QVERIFY2(rig.out.contains(QRegularExpression(
                         "  given  LAeq 74.0 dB\\(A\\) since \\d\\d:\\d\\d:\\d[02468], covered "
                         "0:01, tier 70.0 dB\\(A\\); the remaining 0:01 may average 75.8 "
                         "dB\\(A\\); offset \\+2.0 dB\\n")),
                     qPrintable(rig.out));
            return;
        }
        const QJsonObject period = QJsonDocument::fromJson(closed[0].toUtf8()).object();
        QCOMPARE(period.value("leq").toDouble(), 74.0);
        QCOMPARE(period.value("verdict").toString(), QStringLiteral("tier"));
        QCOMPARE(period.value("tier").toDouble(), 70.0);
        QCOMPARE(period.value("offsetDb").toDouble(), 2.0);
        QCOMPARE(period.value("windowSeconds").toInt(), 2);
        // Checked in the raw text, since parsing turns 74.00 into a plain number and loses the two
        // decimals.
        QVERIFY2(closed[0].contains(QLatin1String("\"leq\":74.00,")), qPrintable(closed[0]));
        // Few lines, perhaps one, show exactly one second covered and one left. The flag makes the
        // test fail if none did, instead of passing without having compared anything.
        bool allowance = false;
        for (const QString& line : running) {
            const QJsonObject object = QJsonDocument::fromJson(line.toUtf8()).object();
            QCOMPARE(object.value("kind").toString(), QStringLiteral("running"));
            // 1 s at 72 dB: the other second may average 10·log10(2·10^7.3 − 10^7.2) = 73.8 dB
            // at the measuring point (the limit less the offset), 75.8 dB with the offset.
            if (object.value("coveredSeconds").toDouble() == 1.0 &&
                object.value("allowanceSeconds").toInt() == 1) {
                // The value is compared at one decimal: 10·log10(24,056,314) is 73.81, and the
                // offset of 2 makes it 75.81.
                QCOMPARE(QString::number(object.value("allowance").toDouble(), 'f', 1),
                         QStringLiteral("75.8"));
                allowance = true;
            }
        }
        QVERIFY(allowance);
    }

    // A second run in the same period goes on with it: the level so far is read back from the
    // log, as a report of the log would make it.
    void aPeriodGoesOnAcrossRuns()
    {
        CCtlRig rig;
        CSimVirtualDisplay* display = rig.Plug();
        QVERIFY(display);
        // Both runs use these same arguments, and so the same log file and the same hour.
        const QStringList arguments = {"log", "--db", path, "--period", "1h", "--json"};
        int status = RunLog(rig, arguments, [&] {
            display->Firmware().SendEvents({{0x01, 0}, {0x34, 800}});
            // Running lines come once a second, so by the third at least one full second is
            // covered, as the check after the run demands.
            if (rig.out.count(QLatin1Char('\n')) < 3) {
                return true;
            }
            std::raise(SIGINT);
            return false;
        });
        QCOMPARE(status, CTL_EXIT_OK);
        const QStringList first = rig.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        double coveredBefore = 0.0;
        for (const QString& line : first) {
            const QJsonObject object = QJsonDocument::fromJson(line.toUtf8()).object();
            // Keeps the largest coverage printed; a line without the field counts as 0.
            coveredBefore = std::max(coveredBefore, object.value("coveredSeconds").toDouble());
        }
        QVERIFY(coveredBefore >= 1.0);
        // This step sends no events, so the level and the coverage in the first line can only come
        // from the log. It also needs rig.out to start empty for the second run.
        status = RunLog(rig, arguments, [&] {
            if (rig.out.isEmpty()) {
                return true;
            }
            std::raise(SIGINT);
            return false;
        });
        QCOMPARE(status, CTL_EXIT_OK);
        const QJsonObject running =
            QJsonDocument::fromJson(rig.out.section(QLatin1Char('\n'), 0, 0).toUtf8()).object();
        QCOMPARE(running.value("kind").toString(), QStringLiteral("running"));
        // At least as much, not exactly as much: the first run may have stored more after its last
        // printed line.
        QVERIFY2(running.value("coveredSeconds").toDouble() >= coveredBefore, qPrintable(rig.out));
        QCOMPARE(running.value("leq").toDouble(), 80.0);
    }

    // The command of --on-limit: run without a shell with what happened in its environment; a
    // command that fails or runs long is said, and the log goes on meanwhile.
    void theCommandOnTheLimit_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<QString>("said");
        // $0 is the path of the script, so its output lands beside it as "on limit.sh.env", a name
        // the test can work out.
        QTest::newRow("its environment") << "env | grep '^LX40_' | sort > \"$0.env\"" << QString();
        QTest::newRow("one that fails") << "exit 3"
                                        << "failed with status 3";
        // With exec the sleep takes the place of the shell, so the process that was started is
        // itself the one still running when the next 1 s period goes over.
        QTest::newRow("one that runs long") << "exec sleep 60"
                                            << "not run for over: the last one still runs";
    }
    void theCommandOnTheLimit()
    {
        QFETCH(QString, script);
        QFETCH(QString, said);
        // The space in the name checks that the quotes around the command are honoured although no
        // shell splits the line.
        const QString command = dir->filePath(QStringLiteral("on limit.sh"));
        QFile file(command);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("#!/bin/sh\n" + script.toUtf8() + "\n");
        // Closed before the run, which writes out the buffer; Linux also refuses to execute a file
        // that is still open for writing.
        file.close();
        QVERIFY(file.setPermissions(file.permissions() | QFileDevice::ExeOwner));
        CCtlRig rig;
        CSimVirtualDisplay* display = rig.Plug();
        QVERIFY(display);
        const QString quoted = QLatin1Char('"') + command + QLatin1Char('"');
        const int status = RunLog(
            rig, {"log", "--db", path, "--period", "1s", "--limit", "70", "--on-limit", quoted},
            [&] {
                display->Firmware().SendEvents({{0x01, 0}, {0x34, 800}});
                // The row without a message waits for the script's file, the others for their text
                // on standard error.
                const bool done =
                    said.isEmpty() ? QFile::exists(command + ".env") : rig.err.contains(said);
                // Periods go on being written while the command runs.
                if (!done || rig.out.count(QLatin1String("OVER the limit")) < 3) {
                    return true;
                }
                std::raise(SIGINT);
                return false;
            });
        QCOMPARE(status, CTL_EXIT_OK);
        if (!said.isEmpty()) {
            QVERIFY2(rig.err.contains(said), qPrintable(rig.err));
            return;
        }
        // The shell creates the file before sort has written to it, so its existence alone does
        // not mean there is anything to read.
        QTRY_VERIFY(QFileInfo(command + ".env").size() > 0);
        QFile env(command + ".env");
        QVERIFY(env.open(QIODevice::ReadOnly));
        const QString variables = QString::fromUtf8(env.readAll());
        for (const char* expected :
             {"LX40_LEVEL_DB=80.0", "LX40_LIMIT_DB=70.0", "LX40_OFFSET_DB=0.0", "LX40_RULE=given",
              "LX40_SERIAL=0017-04-00042", "LX40_WEIGHTING=A"}) {
            // The line end is part of the match, so that a longer value with the same beginning
            // does not pass.
            QVERIFY2(variables.contains(QLatin1String(expected) + QLatin1Char('\n')),
                     qPrintable(variables));
        }
        QVERIFY2(variables.contains(QStringLiteral("LX40_LOG=%1\n").arg(path)),
                 qPrintable(variables));
        // Either event may have written the file last. 80 dB carries ten times the energy of 70
        // dB, so a tenth of the period already uses up the allowance, before the period closes as
        // over.
        QVERIFY2(variables.contains(QRegularExpression("LX40_EVENT=(over|allowance-used-up)\\n")),
                 qPrintable(variables));
        QVERIFY(variables.contains(QRegularExpression("LX40_PERIOD_START=\\d{4}-\\d\\d-\\d\\dT")));
    }

    // Each row breaks one rule and is otherwise valid. For example, the limit of "de" is 99.0 dB,
    // so a tier of 100 lies above it, and a step of 1m is 60 s against a period of 10 s.
    void ruleOptions_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("error");
        QTest::newRow("a rule that is not there")
            << QStringList{"--rule", "xx"}
            << "there is no rule \"xx\" ('lx40ctl rules' lists them)";
        QTest::newRow("tiers above the limit") << QStringList{"--rule", "de", "--tiers", "100"}
                                               << "a rule's tiers lie at or below its limit";
        QTest::newRow("a step longer than the window")
            << QStringList{"--period", "10s", "--rolling=1m"}
            << "a rolling rule's step is from 1 s to its period";
        QTest::newRow("a command without a limit")
            << QStringList{"--period", "10s", "--on-limit", "true"}
            << "--on-limit needs a rule with a limit";
        QTest::newRow("an offset beyond any correction")
            << QStringList{"--offset", "55"} << "--offset takes a level in dB from -40 to 40";
        QTest::newRow("parts of a second")
            << QStringList{"--period", "1500ms"} << "--period takes whole seconds";
    }
    void ruleOptions()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, error);
        CCtlRig rig;
        // The display is plugged in, so the refusal cannot stem from a missing device.
        QVERIFY(rig.Plug());
        QCOMPARE(rig.Run(QStringList{"log", "--db", path} + arguments), CTL_EXIT_USAGE);
        QVERIFY2(rig.err.contains(error), qPrintable(rig.err));
        // The options have to be checked before the log is opened; otherwise a mistyped command
        // would leave a file behind.
        QVERIFY(!QFile::exists(path));
    }

    // No display is plugged in here, since listing the presets must work without one. The order
    // counts too: "de" comes first and "ch" second.
    void theRules()
    {
        CCtlRig rig;
        QCOMPARE(rig.Run({"rules"}), CTL_EXIT_OK);
        QVERIFY(rig.out.startsWith(QStringLiteral(
            "de\n    Germany, DIN 15905-5: each half hour of the clock at the loudest audience "
            "place; records kept as proof\n    LAeq over each 30 min of the clock, at most 99.0 "
            "dB(A); from 85.0 dB(A) the audience is to be told; from 95.0 dB(A) hearing "
            "protection is to be offered\n")));
        QVERIFY(rig.out.contains(QLatin1String("They are not legal advice.")));
        QCOMPARE(rig.Run({"rules", "--json"}), CTL_EXIT_OK);
        const QJsonArray rules = QJsonDocument::fromJson(rig.out.toUtf8()).array();
        // The count is taken from the presets themselves, so adding one does not break this line;
        // inserting one before "ch" breaks the checks below.
        QCOMPARE(rules.size(), int(CLogRules::Presets().size()));
        QCOMPARE(rules[1].toObject().value("name").toString(), QStringLiteral("ch"));
        QCOMPARE(rules[1].toObject().value("limitDb").toDouble(), 100.0);
        QCOMPARE(rules[1].toObject().value("rolling").toBool(), true);
    }

private:
    std::unique_ptr<QTemporaryDir> dir;
    QString path;
};

// Gives the test a core application without a GUI, so it needs no window system. The generated moc
// file is included below because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestCtlLogRules)
#include "tst_ctllogrules.moc"
