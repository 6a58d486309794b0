// SPDX-License-Identifier: GPL-3.0-or-later
// "-debug" is read from the application's own command line, which is fixed once per process.
// So this test starts itself again for each command line: the child builds the QApplication
// from that argv, as the program's main does, builds the window and reports what it got.
// The child runs with QT_FATAL_WARNINGS=1, so any warning while the window is built (a slot
// named on_<object>_<signal> that matches no signal, a bad connection in the form) aborts it.

#include "app/MainWindow.h"
#include "tests/common/OffscreenApplication.h"

#include <QApplication>
#include <QGroupBox>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>

namespace {

const char CHILD_VARIABLE[] = "LX40_TEST_WINDOW_CHILD";

int RunWindowChild(int argc, char** argv)
{
    const auto application = CreateOffscreenApplication(argc, argv);
    MainWindow window;
    const auto* debugPanel = window.findChild<QGroupBox*>(QStringLiteral("groupBoxDebug"));
    std::printf("%s %dx%d\n", debugPanel && debugPanel->isVisibleTo(&window) ? "shown" : "hidden",
                window.width(), window.height());
    return 0;
}

} // namespace

class TestMainWindowOptions : public QObject
{
    Q_OBJECT

private slots:
    void debugOption_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("expected");
        const QString shown = QStringLiteral("shown 638x993");
        const QString hidden = QStringLiteral("hidden 638x893");
        QTest::newRow("no arguments") << QStringList() << hidden;
        QTest::newRow("option alone") << QStringList{"-debug"} << shown;
        QTest::newRow("option first") << QStringList{"-debug", "--verbose", "file"} << shown;
        QTest::newRow("option in the middle") << QStringList{"one", "-debug", "two"} << shown;
        QTest::newRow("option last") << QStringList{"one", "two", "-debug"} << shown;
        QTest::newRow("option twice") << QStringList{"-debug", "-debug"} << shown;
        QTest::newRow("other arguments only") << QStringList{"one", "two"} << hidden;
        QTest::newRow("upper case") << QStringList{"-DEBUG"} << hidden;
        QTest::newRow("capitalised") << QStringList{"x", "-Debug"} << hidden;
        QTest::newRow("double dash") << QStringList{"--debug"} << hidden;
        QTest::newRow("without dash") << QStringList{"debug"} << hidden;
        QTest::newRow("longer word") << QStringList{"-debugger"} << hidden;
        QTest::newRow("inside another argument") << QStringList{"x -debug"} << hidden;
    }

    void debugOption()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, expected);

        QTemporaryDir runtimeDir; // keeps Qt from warning about a missing XDG_RUNTIME_DIR
        QVERIFY(runtimeDir.isValid());
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(CHILD_VARIABLE), QStringLiteral("1"));
        environment.insert(QStringLiteral("QT_FATAL_WARNINGS"), QStringLiteral("1"));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir.path());

        QProcess child;
        child.setProcessEnvironment(environment);
        child.start(QCoreApplication::applicationFilePath(), arguments);
        QVERIFY2(child.waitForFinished(60000), "the window process did not finish");
        const QString errors = QString::fromLocal8Bit(child.readAllStandardError());
        QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0,
                 qPrintable(QStringLiteral("building the window failed:\n") + errors));
        QCOMPARE(QString::fromLocal8Bit(child.readAllStandardOutput()).trimmed(), expected);
    }
};

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsSet(CHILD_VARIABLE)) {
        return RunWindowChild(argc, argv);
    }
    QCoreApplication application(argc, argv);
    TestMainWindowOptions test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_mainwindow_options.moc"
