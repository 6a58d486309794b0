// SPDX-License-Identifier: GPL-3.0-or-later
// The real program, started with real command lines on a virtual X server whose work area
// leaves room for a task bar at the top and a panel on the left: the window must come up with
// the size that "-debug" asks for, centred on that work area rather than on the whole screen.
// Needs Xvfb and the X utilities xprop and xwininfo (Debian: xvfb, x11-utils). The program
// looks for displays through the Linux device host, so it runs in an empty umockdev testbed
// (umockdev-run): it must never reach the computer's own devices.

#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace {

const QString TITLE = QStringLiteral("LUMORA LX-40 configuration");
const QSize SCREEN(1280, 1024);
// x, y, width, height, as a window manager publishes it in _NET_WORKAREA.
const QRect WORK_AREA(100, 40, 1180, 984);
const int WAIT_MS = 30000;

} // namespace

class TestProgramX11 : public QObject
{
    Q_OBJECT

private:
    QProcess xvfb;
    QString display;
    QString xprop;
    QString xwininfo;
    QString umockdevRun;
    QTemporaryDir runtimeDir;

    // xwininfo's report on the program's window, empty while the window is not mapped.
    QString WindowInfo()
    {
        QProcess query;
        query.start(xwininfo, {"-display", display, "-name", TITLE});
        if (!query.waitForFinished(WAIT_MS) || query.exitCode() != 0) {
            return QString();
        }
        const QString info = QString::fromLocal8Bit(query.readAllStandardOutput());
        return info.contains(QStringLiteral("IsViewable")) ? info : QString();
    }

    static int Field(const QString& info, const QString& name)
    {
        const QRegularExpression pattern(QRegularExpression::escape(name) +
                                         QStringLiteral(":\\s*(-?\\d+)"));
        const QRegularExpressionMatch match = pattern.match(info);
        return match.hasMatch() ? match.captured(1).toInt() : INT_MIN;
    }

private slots:
    void initTestCase()
    {
        const QString server = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
        xprop = QStandardPaths::findExecutable(QStringLiteral("xprop"));
        xwininfo = QStandardPaths::findExecutable(QStringLiteral("xwininfo"));
        umockdevRun = QStandardPaths::findExecutable(QStringLiteral("umockdev-run"));
        if (server.isEmpty() || xprop.isEmpty() || xwininfo.isEmpty() || umockdevRun.isEmpty()) {
            QSKIP("needs Xvfb, xprop, xwininfo and umockdev-run (Debian packages xvfb, "
                  "x11-utils and umockdev)");
        }
        QVERIFY(runtimeDir.isValid());

        // -displayfd picks a free display and prints its number once the server is ready;
        // -noreset keeps the root window's properties when the last client disconnects.
        xvfb.start(server, {"-displayfd", "1", "-noreset", "-nolisten", "tcp", "-screen", "0",
                            QStringLiteral("%1x%2x24").arg(SCREEN.width()).arg(SCREEN.height())});
        QVERIFY(xvfb.waitForStarted(WAIT_MS));
        QElapsedTimer waited;
        waited.start();
        while (!xvfb.canReadLine() && xvfb.state() == QProcess::Running &&
               waited.elapsed() < WAIT_MS) {
            xvfb.waitForReadyRead(1000);
        }
        const QString number = QString::fromLatin1(xvfb.readLine()).trimmed();
        QVERIFY2(!number.isEmpty(), xvfb.readAllStandardError().constData());
        display = QLatin1Char(':') + number;

        const QString workArea = QStringLiteral("%1,%2,%3,%4")
                                     .arg(WORK_AREA.x())
                                     .arg(WORK_AREA.y())
                                     .arg(WORK_AREA.width())
                                     .arg(WORK_AREA.height());
        QCOMPARE(QProcess::execute(xprop, {"-display", display, "-root", "-f", "_NET_WORKAREA",
                                           "32c", "-set", "_NET_WORKAREA", workArea}),
                 0);
    }

    void cleanupTestCase()
    {
        if (xvfb.state() != QProcess::NotRunning) {
            xvfb.terminate();
            xvfb.waitForFinished(WAIT_MS);
        }
    }

    void sizeAndPlace_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("height");
        QTest::newRow("without option") << QStringList() << 893;
        QTest::newRow("option among others") << QStringList{"first", "-debug", "last"} << 993;
    }

    void sizeAndPlace()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, height);

        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DISPLAY"), display);
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir.path());
        // AddressSanitizer wants to come first in the preload list; umockdev's comes first.
        const QString asan = environment.value(QStringLiteral("ASAN_OPTIONS"));
        environment.insert(QStringLiteral("ASAN_OPTIONS"),
                           asan + (asan.isEmpty() ? "" : ":") + "verify_asan_link_order=0");
        QProcess program;
        program.setProcessEnvironment(environment);
        program.start(umockdevRun, QStringList{"--", QStringLiteral(LX40_PROGRAM)} + arguments);
        QVERIFY(program.waitForStarted(WAIT_MS));

        QString info;
        QTRY_VERIFY_WITH_TIMEOUT(
            !(info = WindowInfo()).isEmpty() || program.state() == QProcess::NotRunning, WAIT_MS);
        QVERIFY2(!info.isEmpty(), program.readAllStandardError().constData());
        program.terminate();
        program.waitForFinished(WAIT_MS);

        // Centre of the work area, inclusive edges, rounded down; no window manager, so the
        // frame is the window itself.
        const int centreX = (WORK_AREA.left() + WORK_AREA.right()) / 2;
        const int centreY = (WORK_AREA.top() + WORK_AREA.bottom()) / 2;
        QCOMPARE(Field(info, "Width"), 638);
        QCOMPARE(Field(info, "Height"), height);
        QCOMPARE(Field(info, "Absolute upper-left X"), centreX - (638 - 1) / 2);
        QCOMPARE(Field(info, "Absolute upper-left Y"), centreY - (height - 1) / 2);
    }
};

QTEST_GUILESS_MAIN(TestProgramX11)
#include "tst_program_x11.moc"
