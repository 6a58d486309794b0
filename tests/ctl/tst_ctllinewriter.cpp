// SPDX-License-Identifier: GPL-3.0-or-later
// The writer that keeps lx40ctl's output from holding up the meter: against a pipe nobody
// reads, lines wait up to the capacity, the rest are dropped and counted, and a notice takes
// their place once the pipe is read again; a device that refuses a write ends the writing.

#include "ctl/CCtlLineWriter.h"

#include <QFile>
#include <QTextStream>
#include <QtTest>

#include <atomic>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

namespace {
constexpr int PIPE_BYTES = 4096;
constexpr qint64 CAPACITY_BYTES = 1000;
const QByteArray LINE = QByteArray(49, 'x') + '\n';
} // namespace

class TestCtlLineWriter : public QObject
{
    Q_OBJECT

private slots:
    void fullOutputDropsLinesAndSaysSo()
    {
        int ends[2];
        QVERIFY(pipe2(ends, O_CLOEXEC) == 0);
        QCOMPARE(fcntl(ends[1], F_SETPIPE_SZ, PIPE_BYTES), PIPE_BYTES);
        QFile writeEnd;
        QVERIFY(writeEnd.open(ends[1], QIODevice::WriteOnly | QIODevice::Unbuffered,
                              QFileDevice::AutoCloseHandle));
        QTextStream stream(&writeEnd);
        CCtlLineWriter writer(stream, CAPACITY_BYTES, [](qint64 count) {
            return QByteArray("dropped ") + QByteArray::number(count) + '\n';
        });
        // Nobody reads: the pipe takes 4096 bytes, the writer holds 1000 more, and Write never
        // waits (a blocked Write would hang this test).
        constexpr int WRITTEN = 400;
        for (int i = 0; i < WRITTEN; ++i) {
            writer.Write(LINE);
        }
        const qint64 dropped = writer.DroppedLines();
        // At most what the pipe and the queue hold got through.
        QVERIFY2(dropped >= WRITTEN - (PIPE_BYTES + CAPACITY_BYTES) / LINE.size() - 1,
                 qPrintable(QString::number(dropped)));
        QByteArray received;
        std::atomic<qint64> receivedBytes{0};
        std::thread reader([&] {
            char buffer[PIPE_BYTES];
            ssize_t count = 0;
            while ((count = read(ends[0], buffer, sizeof buffer)) > 0) {
                received.append(buffer, static_cast<int>(count));
                receivedBytes += count;
            }
        });
        // Read again: once what was taken is through, there is room for more.
        QTRY_VERIFY(receivedBytes >= (WRITTEN - dropped) * LINE.size());
        writer.Write("last\n");
        QVERIFY(writer.Finish());
        writeEnd.close();
        reader.join();
        close(ends[0]);

        // Every line that got through, a notice for each run of dropped lines (one, or more where
        // the writer made room between the runs, as a slow machine lets it), and the last line.
        const QList<QByteArray> lines = received.split('\n');
        int notices = 0;
        qint64 noticed = 0;
        for (const QByteArray& line : lines) {
            if (line.startsWith("dropped ")) {
                ++notices;
                noticed += line.mid(8).toLongLong();
            }
        }
        QVERIFY(notices >= 1);
        QCOMPARE(noticed, dropped);
        QCOMPARE(lines.size() - 1, WRITTEN - static_cast<int>(dropped) + notices + 1);
        QCOMPARE(lines.at(lines.size() - 2), QByteArray("last"));
        QCOMPARE(writer.DroppedLines(), dropped);
    }

    void failedWriteEndsTheWriting()
    {
        QFile full(QStringLiteral("/dev/full"));
        QVERIFY(full.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
        QTextStream stream(&full);
        CCtlLineWriter writer(stream, CAPACITY_BYTES, [](qint64) { return QByteArray(); });
        writer.Write(LINE);
        QTRY_VERIFY(writer.Failed());
        writer.Write(LINE);
        QVERIFY(!writer.Finish());
        QCOMPARE(writer.ErrorText(), QStringLiteral("No space left on device"));
        QCOMPARE(writer.DroppedLines(), qint64(2));
    }
};

QTEST_GUILESS_MAIN(TestCtlLineWriter)

#include "tst_ctllinewriter.moc"
