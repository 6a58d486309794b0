// Turns SIGINT and SIGTERM into a Qt signal on the thread that made the watch, for as long as
// the watch lives; the signals' earlier handling comes back when it goes. One watch at a time.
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
    static void OnSignal(int signalNumber);

    bool active = false;
    QSocketNotifier* notifier = nullptr;
    struct sigaction previousInterrupt;
    struct sigaction previousTerminate;
};
