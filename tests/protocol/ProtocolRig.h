// SPDX-License-Identifier: GPL-3.0-or-later
// A protocol handler on a real pipe, opened on the virtual host against the simulated display,
// and a receiver for the handler's three signals.
#pragma once

#include "protocol/CAppDataHandler.h"
#include "simulator/CSimVirtualDisplay.h"
#include "tests/common/CScopedVirtualHost.h"
#include "usbhid/CUsbHidPipe.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QThread>

#include <functional>
#include <memory>
#include <vector>

// Report lengths (input, output) every wire test runs with, so that nothing assumes one.
// 65-byte reports hold every parameter name with its zero; 24-byte ones cut the longer names.
struct report_lengths_t
{
    const char* name;
    quint16 input;
    quint16 output;
};
constexpr report_lengths_t REPORT_LENGTHS[] = {{"65/65", 65, 65}, {"24/9", 24, 9}};

// Counts what the handler's signals deliver, and on which thread.
class CSignalReceiver : public QObject
{
    Q_OBJECT

public:
    QList<bool> dataAvailable;
    QList<ev_event_t> events;
    QList<CAppReplyReport> debugReports;
    QList<CAppDataHandler*> senders;
    bool allOnOwnThread = true;

    // The signals this receiver's slots take, as ConnectReceiver expects them.
    void ConnectTo(CAppDataHandler& handler, bool dropWhenFull = true)
    {
        handler.ConnectReceiver(this, &CSignalReceiver::slot_DataAvailable,
                                &CSignalReceiver::slot_pAsyncEvent,
                                &CSignalReceiver::slot_pAsyncDebug, dropWhenFull);
    }

    bool HasEvent(quint8 code) const
    {
        for (const ev_event_t& event : events) {
            if (event.code == code) {
                return true;
            }
        }
        return false;
    }

public slots:
    void slot_DataAvailable(CAppDataHandler* handler, bool success)
    {
        Note(handler);
        dataAvailable << success;
    }
    void slot_pAsyncEvent(CAppDataHandler* handler, ev_event_t event)
    {
        Note(handler);
        events << event;
    }
    void slot_pAsyncDebug(CAppDataHandler* handler, CAppReplyReport report)
    {
        Note(handler);
        debugReports << report;
    }

private:
    void Note(CAppDataHandler* handler)
    {
        senders << handler;
        allOnOwnThread = allOnOwnThread && QThread::currentThread() == thread();
    }
};

class CProtocolRig
{
public:
    using Report = std::vector<std::uint8_t>;

    CProtocolRig(quint16 inputLength, quint16 outputLength)
        : display(SimDefaultConfig(inputLength, outputLength)), inputLength(inputLength)
    {
        attached = display.Attach(*host, host->Root());
        if (!attached) {
            return;
        }
        SP_DEVINFO_DATA devInfo{};
        devInfo.cbSize = sizeof(devInfo);
        devInfo.DevInst = display.Interface()->Node();
        opened = pipe.Open(display.Path().c_str(), devInfo) == USBHID_OK;
        handler.SetPipe(&pipe);
        started = handler.StartPipe();
    }

    ~CProtocolRig()
    {
        pipe.Stop();
        display.Detach();
    }

    bool Ready() const { return attached && opened && started; }
    CSimFirmware& Firmware() { return display.Firmware(); }

    // Answers every request with this command code with the given input report (built by the
    // test, of any shape) instead of the firmware; other requests still reach the firmware.
    void Answer(quint8 command, const Report& reply)
    {
        std::shared_ptr<CVirtualHidInterface> hid = display.Interface();
        CVirtualHidInterface* raw = hid.get();
        CSimFirmware* firmware = &display.Firmware();
        hid->SetOutputHandler([raw, firmware, command, reply](const std::vector<BYTE>& request) {
            if (request.size() > 1 && request[1] == command) {
                raw->PushInput(reply);
            } else {
                firmware->HandleOutputReport(request);
            }
        });
    }

    // An input report of the display's length: report ID 0, header, data, zeros.
    Report InputReport(quint8 command, quint8 status, quint8 lengthByte,
                       const QByteArray& data = QByteArray()) const
    {
        Report report(inputLength, 0);
        const quint8 header[] = {0, command, status, lengthByte};
        for (size_t i = 0; i < sizeof(header) && i < report.size(); ++i) {
            report[i] = header[i];
        }
        for (int i = 0; i < data.size() && 4 + size_t(i) < report.size(); ++i) {
            report[4 + size_t(i)] = static_cast<quint8>(data[i]);
        }
        return report;
    }

    // The last output report the display received, as bytes.
    QByteArray LastRequest()
    {
        const std::vector<Report> received = Firmware().ReceivedReports();
        if (received.empty()) {
            return QByteArray();
        }
        return QByteArray(reinterpret_cast<const char*>(received.back().data()),
                          static_cast<int>(received.back().size()));
    }

    CScopedVirtualHost host;
    CSimVirtualDisplay display;
    CUsbHidPipe pipe;
    CAppDataHandler handler;

private:
    const quint16 inputLength;
    bool attached = false;
    bool opened = false;
    bool started = false;
};
