// SPDX-License-Identifier: GPL-3.0-or-later
// The shipped lx40ctl against lx40-sim on the real kernel, inside a qemu guest (see
// CMakeLists.txt): list, set, monitor and the noise log as a user runs them, watched from the
// display's side through lx40-sim's log, a node the user may not open named with the reason,
// and the claim that keeps a second lx40ctl away, held by this test process through the same
// Linux host.
#include "log/CLogDatabase.h"
#include "platform/CScopedDeviceHost.h"
#include "platform/linux/CLinuxHost.h"
#include "session/CAppDisplaySession.h"
#include "tests/log/LogTestSupport.h"
#include "tests/uhid/CSimProcess.h"

#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// A request as lx40ctl sends it to this display: 65 bytes, report ID 0, command, argument,
// data length, data.
QString Out(const QByteArray& head)
{
    return QStringLiteral("out ") + LogHex(head + QByteArray(65 - head.size(), '\0'));
}

struct run_result_t
{
    int status = -1;
    QString out;
    QString err;
};

// lx40ctl as root, or as the user nobody (65534), as whom the kernel's own node (0600, root's)
// cannot be opened.
run_result_t RunCtl(const QStringList& arguments, bool asNobody = false)
{
    QProcess program;
    if (asNobody) {
        program.setProgram(QStringLiteral("setpriv"));
        program.setArguments(QStringList{"--reuid=65534", "--regid=65534", "--clear-groups",
                                         QStringLiteral(LX40CTL_PROGRAM)} +
                             arguments);
    } else {
        program.setProgram(QStringLiteral(LX40CTL_PROGRAM));
        program.setArguments(arguments);
    }
    program.start();
    run_result_t result;
    if (program.waitForFinished(GUEST_WAIT_MS) && program.exitStatus() == QProcess::NormalExit) {
        result.status = program.exitCode();
    }
    result.out = QString::fromUtf8(program.readAllStandardOutput());
    result.err = QString::fromUtf8(program.readAllStandardError());
    return result;
}

qint64 Readings(const QString& path)
{
    CLogDatabase log;
    std::vector<log_reading_t> readings;
    if (log.Open(path, CLogDatabase::READ) == LOG_OPEN_OK) {
        log.ReadReadings(0, std::numeric_limits<qint64>::max(), readings);
    }
    return static_cast<qint64>(readings.size());
}

QStringList Kinds(const QString& path)
{
    CLogDatabase log;
    std::vector<log_event_t> events;
    if (log.Open(path, CLogDatabase::READ) == LOG_OPEN_OK) {
        log.ReadEvents(0, std::numeric_limits<qint64>::max(), events);
    }
    QStringList kinds;
    for (const log_event_t& event : events) {
        kinds << event.kind;
    }
    return kinds;
}

} // namespace

class TestUhidCtl : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY2(access("/dev/uhid", R_OK | W_OK) == 0,
                 "no writable /dev/uhid: this test runs inside the qemu guest");
    }

    void listSetAndMonitor()
    {
        CSimProcess sim;
        QVERIFY(sim.StartPlugged({"--serial", "0017-04-00042", "--filter-with-level"}));
        const QString node = sim.Node();

        run_result_t list = RunCtl({"list"});
        QCOMPARE(list.status, 0);
        const QStringList rows = list.out.split('\n', Qt::SkipEmptyParts);
        QCOMPARE(rows.size(), 2);
        // The path is the node and the kernel's name for the device.
        const QStringList columns = rows[1].split(' ', Qt::SkipEmptyParts);
        QCOMPARE(columns.size(), 4);
        QVERIFY2(columns[1].startsWith(node + QLatin1Char('#')), qPrintable(rows[1]));
        QCOMPARE(columns, QStringList({"0", columns[1], "0017-04-00042", "2.3"}));

        // Written once, read back once, by the display's own name; chosen by its node.
        run_result_t set = RunCtl({"-d", node, "set", "illum_bar=99"});
        QCOMPARE(set.status, 0);
        QCOMPARE(set.out, QStringLiteral("ILLUM_BAR: 60 -> 99  written\n"));
        QCOMPARE(sim.Count(Out(QByteArray::fromHex("0006070163"))), 1);
        QCOMPARE(sim.Count(Out(QByteArray::fromHex("00050700"))), 1);
        QCOMPARE(sim.Count(QStringLiteral("out 00 06 ")), 1);

        // A level line for every reading, the file complete; and only the identity and the
        // filter asked.
        QTemporaryDir dir;
        const QString csv = dir.filePath("level.csv");
        const int requestsBefore = sim.Count(QStringLiteral("out "));
        run_result_t monitor = RunCtl({"monitor", "--duration", "3s", "--leq", "1s", "--csv", csv});
        QVERIFY2(monitor.status == 0, qPrintable(monitor.err));
        QCOMPARE(sim.Count(QStringLiteral("out ")), requestsBefore + 2);
        const QStringList lines = monitor.out.split('\n', Qt::SkipEmptyParts);
        int readings = 0;
        for (const QString& line : lines) {
            readings += line.endsWith(QLatin1String(" dB(A)")) && !line.contains("Leq") ? 1 : 0;
        }
        // Ten level events a second; a loaded guest may deliver fewer, never none.
        QVERIFY2(readings >= 5, qPrintable(monitor.out));
        QVERIFY(lines.last().contains(QLatin1String("over the whole run")));
        QFile file(csv);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QStringList csvRows =
            QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
        QCOMPARE(csvRows.filter(QStringLiteral(",reading,")).size(), readings);
        QCOMPARE(csvRows.last().section(',', 1, 1), QStringLiteral("leq-total"));

        // A profile saved onto a full file system (a small tmpfs, filled up): the old one
        // stays as it was, and the status and the message say so.
        const QString full = dir.filePath("full");
        QVERIFY(QDir().mkpath(full));
        QCOMPARE(QProcess::execute(QStringLiteral("mount"),
                                   {"-t", "tmpfs", "-o", "size=64k", "tmpfs", full}),
                 0);
        const QString profile = full + QStringLiteral("/hall.json");
        const QByteArray good = "{\"a good profile\": true}\n";
        QFile old(profile);
        QVERIFY(old.open(QIODevice::WriteOnly) && old.write(good) == good.size());
        old.close();
        QFile filler(full + QStringLiteral("/filler"));
        QVERIFY(filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
        while (filler.write(QByteArray(4096, '\0')) > 0) {
        }
        filler.close();
        run_result_t save = RunCtl({"-d", node, "save", profile});
        QCOMPARE(save.status, 6);
        QVERIFY2(save.err.contains(QLatin1String("No space left on device; it keeps its old "
                                                 "contents")),
                 qPrintable(save.err));
        QVERIFY(old.open(QIODevice::ReadOnly));
        QCOMPARE(old.readAll(), good);
        old.close();
        QCOMPARE(QProcess::execute(QStringLiteral("umount"), {full}), 0);
        QCOMPARE(sim.Stop(), 0);
    }

    // The noise log on the real kernel: lx40-sim unplugged while it is logged, the loss on
    // record, the logging back once it is plugged in again; then a log on a small tmpfs that
    // fills up, which ends the logger with status 6 and leaves the log whole.
    void logThroughUnplugAndAFullDisk()
    {
        CSimProcess sim;
        QVERIFY(sim.Start({"--filter-with-level"}));
        QTRY_VERIFY_WITH_TIMEOUT(!sim.Node().isEmpty(), GUEST_WAIT_MS);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("levels.db"));
        QProcess logger;
        logger.start(QStringLiteral(LX40CTL_PROGRAM), {"log", "--db", path});
        QVERIFY(logger.waitForStarted(GUEST_WAIT_MS));
        QTRY_VERIFY_WITH_TIMEOUT(Readings(path) >= 10, GUEST_WAIT_MS);
        sim.Signal(SIGUSR1);
        QTRY_VERIFY_WITH_TIMEOUT(Kinds(path).contains(QStringLiteral("lost")), GUEST_WAIT_MS);
        const qint64 unplugged = Readings(path);
        sim.Signal(SIGUSR2);
        QTRY_VERIFY_WITH_TIMEOUT(Kinds(path).count(QStringLiteral("connected")) == 2,
                                 GUEST_WAIT_MS);
        QTRY_VERIFY_WITH_TIMEOUT(Readings(path) >= unplugged + 10, GUEST_WAIT_MS);
        logger.terminate();
        QVERIFY(logger.waitForFinished(GUEST_WAIT_MS));
        QCOMPARE(logger.exitCode(), 0);
        QCOMPARE(Kinds(path),
                 QStringList({"run-start", "connected", "lost", "connected", "run-end"}));
        const QString err = QString::fromUtf8(logger.readAllStandardError());
        QVERIFY2(err.contains(QLatin1String("the display was lost (unplugged); waiting for it")),
                 qPrintable(err));
        QCOMPARE(IntegrityCheck(path), QStringLiteral("ok"));
        QCOMPARE(sim.Stop(), 0);

        // Levels in floods, onto 512 KiB.
        CSimProcess flood;
        QVERIFY(flood.Start({"--filter-with-level", "--flood", "1"}));
        QTRY_VERIFY_WITH_TIMEOUT(!flood.Node().isEmpty(), GUEST_WAIT_MS);
        const QString full = dir.filePath(QStringLiteral("full"));
        QVERIFY(QDir().mkpath(full));
        QCOMPARE(QProcess::execute(QStringLiteral("mount"),
                                   {"-t", "tmpfs", "-o", "size=512k", "tmpfs", full}),
                 0);
        const QString small = full + QStringLiteral("/levels.db");
        QProcess filled;
        filled.start(QStringLiteral(LX40CTL_PROGRAM), {"log", "--db", small});
        QVERIFY(filled.waitForFinished(4 * GUEST_WAIT_MS));
        QCOMPARE(filled.exitCode(), 6);
        const QString said = QString::fromUtf8(filled.readAllStandardError());
        QVERIFY2(said.contains(QStringLiteral("lx40ctl: cannot write %1: ").arg(small)) &&
                     said.contains(QLatin1String("(No space left on device); logging stopped, "
                                                 "the log is whole up to ")),
                 qPrintable(said));
        QCOMPARE(IntegrityCheck(small), QStringLiteral("ok"));
        QVERIFY(Readings(small) > 100);
        QCOMPARE(flood.Stop(), 0);
        QCOMPARE(QProcess::execute(QStringLiteral("umount"), {full}), 0);
    }

    // A user who may not open the display's node is told which display it is, why, and what to
    // do; status 3 as for no display. Broke: "no LX-40 found", with one plugged in.
    void nodeTheUserCannotOpenIsNamed()
    {
        CSimProcess sim;
        QVERIFY(sim.Start());
        QTRY_VERIFY_WITH_TIMEOUT(!sim.Node().isEmpty(), GUEST_WAIT_MS);
        const QString node = sim.Node();
        struct stat info = {};
        QCOMPARE(stat(node.toLocal8Bit().constData(), &info), 0);
        QCOMPARE(int(info.st_uid), 0);
        QCOMPARE(int(info.st_mode & 077), 0);
        for (const QStringList& command : {QStringList{"list"}, QStringList{"get", "ILLUM_BAR"}}) {
            run_result_t run = RunCtl(command, true);
            QCOMPARE(run.status, 3);
            const QString named = QStringLiteral("lx40ctl: an LX-40 at %1#").arg(node);
            QVERIFY2(run.err.contains(named), qPrintable(run.err));
            QVERIFY2(run.err.contains(QLatin1String(
                         "cannot be opened: permission denied; install the udev rule that comes "
                         "with lx40-config (/usr/lib/udev/rules.d/70-lx40.rules) and plug the "
                         "display in again")),
                     qPrintable(run.err));
            QVERIFY2(run.err.endsWith(QLatin1String("no LX-40 found that can be opened\n")),
                     qPrintable(run.err));
            QVERIFY(run.out.isEmpty());
        }
        QCOMPARE(sim.Count(QStringLiteral("out ")), 0);
        // Root may: the same display, listed.
        QCOMPARE(RunCtl({"list"}).status, 0);
        QCOMPARE(sim.Stop(), 0);
    }

    // This process claims the display as one lx40ctl does; a second one keeps away from it.
    void claimKeepsASecondLx40ctlAway()
    {
        CSimProcess sim;
        QVERIFY(sim.StartPlugged());
        const std::shared_ptr<CLinuxHost> host = CLinuxHost::Create();
        QVERIFY(host);
        {
            const CScopedDeviceHost installed(host);
            std::vector<std::unique_ptr<CAppDisplaySession>> sessions =
                CAppDisplaySession::FindAll();
            QCOMPARE(sessions.size(), size_t(1));
            QVERIFY(sessions[0]->Claim());
            run_result_t set = RunCtl({"set", "ILLUM_BAR=10"});
            QCOMPARE(set.status, 5);
            QVERIFY2(set.err.contains(QLatin1String("in use by another lx40ctl")),
                     qPrintable(set.err));
            QCOMPARE(sim.Count(QStringLiteral("out ")), 0);
        }
        // Claim given up with the session: the next one gets the display.
        QCOMPARE(RunCtl({"set", "ILLUM_BAR=10"}).status, 0);
        QCOMPARE(sim.Stop(), 0);
    }
};

QTEST_GUILESS_MAIN(TestUhidCtl)

#include "tst_uhidctl.moc"
