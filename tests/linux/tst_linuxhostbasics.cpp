// SPDX-License-Identifier: GPL-3.0-or-later
// What the Linux host does without any device: it refuses to start in a test run outside a
// umockdev testbed, and it decodes the UTF-8 strings sysfs gives without trusting them.
#include "platform/linux/CLinuxHidIdentity.h"
#include "platform/linux/CLinuxHost.h"

#include <QtTest>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

class TestLinuxHostBasics : public QObject
{
    Q_OBJECT

private slots:
    void refusesToStartInATestOutsideATestbed();
    void utf8ToUtf16_data();
    void utf8ToUtf16();
};

void TestLinuxHostBasics::refusesToStartInATestOutsideATestbed()
{
    // Every test runs with LX40_FORBID_LINUX_HOST set; this one has no testbed, so a host made
    // here would reach the computer's real devices. It must end the process instead.
    QVERIFY(qEnvironmentVariableIsSet("LX40_FORBID_LINUX_HOST"));
    QVERIFY(!qEnvironmentVariableIsSet("UMOCKDEV_DIR"));
    const pid_t child = fork();
    QVERIFY(child >= 0);
    if (child == 0) {
        const auto host = CLinuxHost::Create();
        _exit(host ? 0 : 1);
    }
    int status = 0;
    QCOMPARE(waitpid(child, &status, 0), child);
    QVERIFY(WIFSIGNALED(status));
    QCOMPARE(WTERMSIG(status), SIGABRT);
}

void TestLinuxHostBasics::utf8ToUtf16_data()
{
    QTest::addColumn<QByteArray>("utf8");
    QTest::addColumn<QString>("text");
    const QString bad(QChar(0xFFFD));
    QTest::newRow("ASCII") << QByteArray("LX-40") << "LX-40";
    QTest::newRow("two-byte sequence")
        << QByteArray("L\xC3\xBCmora") << QString::fromUtf8("Lümora");
    QTest::newRow("three-byte sequence") << QByteArray("\xE2\x82\xAC") << QString(QChar(0x20AC));
    QTest::newRow("four bytes become a surrogate pair")
        << QByteArray("\xF0\x9F\x94\x8A") << QString::fromUtf8("\xF0\x9F\x94\x8A");
    QTest::newRow("cut off at the end") << QByteArray("A\xE2\x82") << "A" + bad;
    QTest::newRow("continuation byte without lead") << QByteArray("\x80Z") << bad + "Z";
    QTest::newRow("lead followed by ASCII") << QByteArray("\xC3Z") << bad + "Z";
    QTest::newRow("overlong encoding") << QByteArray("\xC0\xAF") << bad;
    QTest::newRow("encoded surrogate") << QByteArray("\xED\xA0\x80") << bad;
    QTest::newRow("beyond U+10FFFF") << QByteArray("\xF4\x90\x80\x80") << bad;
    QTest::newRow("invalid lead byte") << QByteArray("\xFFok") << bad + "ok";
}

void TestLinuxHostBasics::utf8ToUtf16()
{
    QFETCH(QByteArray, utf8);
    QFETCH(QString, text);
    const std::u16string got = CLinuxHidIdentity::Utf8ToUtf16(utf8.toStdString());
    QCOMPARE(QString::fromStdU16String(got), text);
}

QTEST_GUILESS_MAIN(TestLinuxHostBasics)
#include "tst_linuxhostbasics.moc"
