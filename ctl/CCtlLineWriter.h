// SPDX-License-Identifier: GPL-3.0-or-later
// Output that never holds up its producer. Write queues a line and returns at once; a thread
// of the writer's own writes the lines to the device in order. When the output is not taken (a
// paused pager, a stalled ssh connection, a slow disk) and capacityBytes of lines wait, further
// lines are dropped and counted, and the first line that fits again is preceded by the notice
// that the caller's function makes of the count. The first write that fails ends the writing:
// Failed says so, ErrorText says why, and later lines are dropped.
//
// Without a device (a stream on a string, as the tests give) the lines go into the stream at
// once, on the caller's thread.
#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

class QFileDevice;
class QIODevice;
class QTextStream;

class CCtlLineWriter
{
public:
    // The line that stands for the lines dropped before it.
    using DropNotice = std::function<QByteArray(qint64 droppedLines)>;

    // Writes to stream's device; between construction and Finish nothing else may use the
    // stream or its device.
    CCtlLineWriter(QTextStream& stream, qint64 capacityBytes, DropNotice notice);
    ~CCtlLineWriter();

    CCtlLineWriter(const CCtlLineWriter&) = delete;
    CCtlLineWriter& operator=(const CCtlLineWriter&) = delete;

    // Writes all of bytes to device, as often as it takes: a write that stops short is followed
    // by one that fails with the reason (a full disk, a file-size limit), which the device's
    // errorString then gives. False when not all was written.
    static bool WriteWhole(QIODevice& device, const char* bytes, qint64 size);

    // One line, with its line end.
    void Write(const QByteArray& line);
    // Writes what waits, with the notice of lines dropped at the end, and ends the thread;
    // blocks until then. True when nothing failed.
    bool Finish();

    bool Failed() const;
    QString ErrorText() const;
    // Lines that were not written: dropped while the output was full, or after a failure.
    qint64 DroppedLines() const;

private:
    void Run();
    // With the lock held.
    void Queue(const QByteArray& line);

    QTextStream& stream;
    QIODevice* const device;
    QFileDevice* const file; // the device, when it is a file
    const qint64 capacityBytes;
    const DropNotice notice;

    mutable std::mutex mutex; // guards every member below
    std::condition_variable wake;
    std::deque<QByteArray> lines;
    qint64 queuedBytes = 0;
    qint64 dropped = 0;
    qint64 droppedSinceNotice = 0;
    bool finishing = false;
    bool failed = false;
    QString errorText;
    std::thread thread; // last: starts once the rest is there
};
