// SPDX-License-Identifier: GPL-3.0-or-later
// Turns SIGINT and SIGTERM into a Qt signal on the thread that made the watch, for as long as
// the watch lives; the signals' earlier handling comes back when it goes. One watch at a time.
// On Windows the console's control events take their place: Ctrl-C and Ctrl-Break come as
// SIGINT, the console's closing, the user's logoff and the shutdown as SIGTERM.
#pragma once

#include <QObject>

#include <csignal>

class QSocketNotifier;

class CCtlSignalWatch : public QObject
{
    Q_OBJECT

public:
    CCtlSignalWatch();
    ~CCtlSignalWatch() override;

    CCtlSignalWatch(const CCtlSignalWatch&) = delete;
    CCtlSignalWatch& operator=(const CCtlSignalWatch&) = delete;

    // False when the watch could not be set up; the signals then keep their handling.
    bool IsActive() const { return active; }

signals:
    void sig_Caught(int signalNumber);

private:
    bool active = false;
#ifndef _WIN32
    static void OnSignal(int signalNumber);

    QSocketNotifier* notifier = nullptr;
    struct sigaction previousInterrupt;
    struct sigaction previousTerminate;
#endif
};
