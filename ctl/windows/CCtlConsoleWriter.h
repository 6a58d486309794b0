// SPDX-License-Identifier: GPL-3.0-or-later
// Standard output or error on Windows when it is a console. lx40ctl writes UTF-8; through the C
// runtime a console reads those bytes one at a time in its own code page, so a path or a serial
// with a letter beyond ASCII would show garbled. This device hands the console the text itself
// (WriteConsoleW), a character split between two writes kept until it is whole. Files and pipes
// are not consoles: they keep getting the bytes as they are.
#pragma once

#include "platform/PlatformTypes.h"

#include <QIODevice>
#include <QStringDecoder>

class CCtlConsoleWriter : public QIODevice
{
public:
    // STD_OUTPUT_HANDLE or STD_ERROR_HANDLE.
    explicit CCtlConsoleWriter(DWORD standardHandle);

    // Whether the handle is a console; the device is open for writing only then.
    bool IsConsole() const { return console; }

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char* data, qint64 size) override;

private:
    HANDLE handle = INVALID_HANDLE_VALUE;
    bool console = false;
    QStringDecoder decoder{QStringDecoder::Utf8};
};
