// SPDX-License-Identifier: GPL-3.0-or-later
#include "ctl/windows/CCtlConsoleWriter.h"

#include <QString>

#include <algorithm>

CCtlConsoleWriter::CCtlConsoleWriter(DWORD standardHandle) : handle(GetStdHandle(standardHandle))
{
    DWORD mode = 0;
    console = handle != INVALID_HANDLE_VALUE && handle != nullptr && GetConsoleMode(handle, &mode);
    if (console)
        open(QIODevice::WriteOnly | QIODevice::Unbuffered);
}

qint64 CCtlConsoleWriter::readData(char* /*data*/, qint64 /*maxSize*/)
{
    return -1;
}

qint64 CCtlConsoleWriter::writeData(const char* data, qint64 size)
{
    const QString text = decoder.decode(QByteArrayView(data, size));
    // WriteConsoleW takes at most what a DWORD counts, and large writes are refused by older
    // consoles: a few thousand characters at a time.
    constexpr qsizetype CHUNK_CHARACTERS = 8192;
    for (qsizetype at = 0; at < text.size();) {
        DWORD count = static_cast<DWORD>(std::min(CHUNK_CHARACTERS, text.size() - at));
        // A pair of surrogates stays in one write.
        if (count > 1 && at + count < text.size() && text.at(at + count - 1).isHighSurrogate())
            --count;
        DWORD written = 0;
        if (!WriteConsoleW(handle, reinterpret_cast<const wchar_t*>(text.utf16()) + at, count,
                           &written, nullptr) ||
            written == 0) {
            setErrorString(qt_error_string(static_cast<int>(GetLastError())));
            return -1;
        }
        at += written;
    }
    return size;
}
