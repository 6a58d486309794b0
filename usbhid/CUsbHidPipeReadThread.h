// SPDX-License-Identifier: GPL-3.0-or-later
// The reader thread of a pipe: its body is the pipe's ReadLoop.
#pragma once

#include <QThread>

class CUsbHidPipe;

class CUsbHidPipeReadThread : public QThread
{
    Q_OBJECT

public:
    CUsbHidPipeReadThread() = default;

    // Set before the thread starts.
    void SetPipe(CUsbHidPipe* owner) { pipe = owner; }

protected:
    void run() override;

private:
    CUsbHidPipe* pipe = nullptr;
};
