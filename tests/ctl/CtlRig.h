// SPDX-License-Identifier: GPL-3.0-or-later
// lx40ctl run in process against simulated displays on the virtual host: one command line at a
// time, with what it printed and the exit status.
#pragma once

#include "ctl/CCtlProgram.h"
#include "tests/session/SessionRig.h"

#include <QFile>
#include <QTextStream>

class CCtlRig : public CSessionRig
{
public:
    // Runs one command line; out and err hold what it printed.
    int Run(const QStringList& arguments)
    {
        out.clear();
        err.clear();
        QTextStream outStream(&out);
        QTextStream errStream(&err);
        CCtlProgram program(outStream, errStream);
        const int status = program.Run(arguments);
        outStream.flush();
        errStream.flush();
        return status;
    }

    struct output_t
    {
        QString out;
        QString err;
    };
    // Runs one command line with output of its own: a command run while another one runs.
    int RunApart(const QStringList& arguments, output_t& output)
    {
        QTextStream outStream(&output.out);
        QTextStream errStream(&output.err);
        CCtlProgram program(outStream, errStream);
        const int status = program.Run(arguments);
        outStream.flush();
        errStream.flush();
        return status;
    }

    // Runs one command line with its standard output on device (a pipe, /dev/full); err holds
    // what it printed on standard error.
    int RunTo(QIODevice& device, const QStringList& arguments)
    {
        out.clear();
        err.clear();
        QTextStream outStream(&device);
        QTextStream errStream(&err);
        CCtlProgram program(outStream, errStream);
        const int status = program.Run(arguments);
        errStream.flush();
        return status;
    }

    // The requests display `number` received since the last call, and forgets them.
    QStringList Wire(size_t number = 0)
    {
        CSimFirmware& firmware = displays.at(number)->Firmware();
        const QStringList requests = Requests(firmware);
        firmware.ClearLogs();
        return requests;
    }

    std::uint16_t Value(size_t number, size_t index) const
    {
        std::uint16_t value = 0;
        displays.at(number)->Firmware().ParameterValue(index, value);
        return value;
    }

    QString out;
    QString err;
};

// A file's bytes; empty when it cannot be read.
inline QByteArray ReadFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Replaces a file's bytes; false unless all were written.
inline bool WriteFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(bytes) == bytes.size();
}
