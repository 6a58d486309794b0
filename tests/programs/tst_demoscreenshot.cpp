// SPDX-License-Identifier: GPL-3.0-or-later
// The demo's screenshot: where nobody can see the window (a virtual X server), the demo keeps a
// picture of it in the file named after "--screenshot", whole and at the window's size.

#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {

const int WAIT_MS = 30000;

} // namespace

class TestDemoScreenshot : public QObject
{
    Q_OBJECT

private slots:
    void keepsAPictureOfTheWindow()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("demo.png"));
        QProcess demo;
        demo.setProcessChannelMode(QProcess::ForwardedChannels);
        demo.start(QStringLiteral(LX40_DEMO_PROGRAM), {QStringLiteral("--screenshot"), path});
        QVERIFY(demo.waitForStarted(WAIT_MS));

        QImage picture;
        QTRY_VERIFY_WITH_TIMEOUT(picture.load(path), WAIT_MS);
        // The window without the debug panel.
        QCOMPARE(picture.size(), QSize(638, 893));

        demo.terminate();
        QVERIFY(demo.waitForFinished(WAIT_MS));
    }
};

QTEST_GUILESS_MAIN(TestDemoScreenshot)

#include "tst_demoscreenshot.moc"
