// SPDX-License-Identifier: GPL-3.0-or-later
#include "ctl/CCtlLineWriter.h"

#include <QFileDevice>
#include <QIODevice>
#include <QTextStream>

// Passes lines from a producer to a device through a bounded queue that a separate thread empties.
// Write and Finish add lines under the mutex and wake the thread; Run takes them out in order and
// writes with the lock released. Finish sets finishing and joins the thread, after which further
// lines are merely counted as dropped. Without a device no thread starts.
CCtlLineWriter::CCtlLineWriter(QTextStream& stream, qint64 capacityBytes, DropNotice notice)
    : stream(stream), device(stream.device()), file(qobject_cast<QFileDevice*>(device)),
      capacityBytes(capacityBytes), notice(std::move(notice))
{
    // What the stream holds goes first.
    stream.flush();
    if (device != nullptr) {
        thread = std::thread([this] { Run(); });
    }
}

CCtlLineWriter::~CCtlLineWriter()
{
    Finish();
}

bool CCtlLineWriter::WriteWhole(QIODevice& device, const char* bytes, qint64 size)
{
    qint64 done = 0;
    while (done < size) {
        const qint64 written = device.write(bytes + done, size - done);
        if (written <= 0) {
            return false;
        }
        done += written;
    }
    return true;
}

void CCtlLineWriter::Write(const QByteArray& line)
{
    if (device == nullptr) {
        stream << QString::fromUtf8(line);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (failed || finishing) {
            ++dropped;
            return;
        }
        // With a capacity of 100 bytes and 90 queued, a line of 20 is dropped while one of 10
        // still fits. The line being written counts as queued until Run has finished with it.
        if (queuedBytes + line.size() > capacityBytes) {
            ++dropped;
            ++droppedSinceNotice;
            return;
        }
        if (droppedSinceNotice > 0) {
            // The notice function is called with the mutex held, so it must not call back into
            // this writer. Its line is not checked against the capacity.
            Queue(notice(droppedSinceNotice));
            droppedSinceNotice = 0;
        }
        Queue(line);
    }
    wake.notify_one();
}

void CCtlLineWriter::Queue(const QByteArray& line)
{
    lines.push_back(line);
    queuedBytes += line.size();
}

bool CCtlLineWriter::Finish()
{
    if (device == nullptr) {
        stream.flush();
        return stream.status() == QTextStream::Ok;
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        // A second Finish finds finishing set and queues no second notice; the thread is then no
        // longer joinable, so the call is harmless.
        if (!finishing && !failed && droppedSinceNotice > 0) {
            Queue(notice(droppedSinceNotice));
            droppedSinceNotice = 0;
        }
        finishing = true;
    }
    wake.notify_one();
    if (thread.joinable()) {
        thread.join();
    }
    return !Failed();
}

void CCtlLineWriter::Run()
{
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        wake.wait(lock, [this] { return finishing || !lines.empty(); });
        if (lines.empty()) {
            return; // finishing, and everything is out
        }
        const QByteArray line = lines.front();
        lines.pop_front();
        lock.unlock();
        // May block for as long as nobody takes the output; Write goes on queueing meanwhile.
        // A buffered file holds the line until flushed: a failure must show now.
        const bool written = WriteWhole(*device, line.constData(), line.size()) &&
                             (file == nullptr || file->flush());
        const QString reason = written ? QString() : device->errorString();
        lock.lock();
        queuedBytes -= line.size();
        if (!written) {
            failed = true;
            errorText = reason;
            // The line that failed counts as one, and those still waiting are added: a failure
            // with 3 in the queue adds 4.
            dropped += 1 + static_cast<qint64>(lines.size());
            lines.clear();
            queuedBytes = 0;
            return;
        }
    }
}

bool CCtlLineWriter::Failed() const
{
    if (device == nullptr) {
        return stream.status() != QTextStream::Ok;
    }
    std::lock_guard<std::mutex> lock(mutex);
    return failed;
}

QString CCtlLineWriter::ErrorText() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return errorText;
}

qint64 CCtlLineWriter::DroppedLines() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return dropped;
}
