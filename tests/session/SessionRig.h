// SPDX-License-Identifier: GPL-3.0-or-later
// Simulated displays on the in-process virtual host, which the rig makes the platform's device
// host for its lifetime, and what each display received on the wire. Claims are named in a
// directory of the rig's own: other tests claim the same small node numbers of their virtual
// hosts at the same time.
#pragma once

#include "platform/Platform.h"
#include "simulator/CSimVirtualDisplay.h"
#include "tests/common/CScopedVirtualHost.h"

#include <QByteArray>
#include <QStringList>
#include <QTemporaryDir>

#include <algorithm>
#include <memory>
#include <vector>

class CSessionRig
{
public:
    CSessionRig() { PlatformSetNamedObjectDirectory(claimNames.path().toStdString()); }
    ~CSessionRig()
    {
        // The displays leave the host before it goes.
        displays.clear();
        PlatformSetNamedObjectDirectory(std::string());
    }

    // Plugs in one more display; null when the host refused it.
    CSimVirtualDisplay* Plug(const sim_display_config_t& config = SimDefaultConfig())
    {
        displays.push_back(std::make_unique<CSimVirtualDisplay>(config));
        return displays.back()->Attach(*host, host->Root()) ? displays.back().get() : nullptr;
    }

    // The requests a display received: report ID, command, argument, length byte and the two
    // data bytes that every value request carries, in hex ("00 06 07 01 63 00").
    static QStringList Requests(CSimFirmware& firmware)
    {
        QStringList requests;
        for (const std::vector<std::uint8_t>& report : firmware.ReceivedReports()) {
            const QByteArray bytes(reinterpret_cast<const char*>(report.data()),
                                   static_cast<int>(std::min<size_t>(report.size(), 6)));
            requests << QString::fromLatin1(bytes.toHex(' '));
        }
        return requests;
    }

    // What an application talking to a display with a table of `entries` sends first: the
    // identity request, then the table index by index up to the empty descriptor.
    static QStringList Connection(int entries)
    {
        QStringList requests{QStringLiteral("00 00 00 00 00 00")};
        for (int index = 0; index <= entries; ++index) {
            requests << QStringLiteral("00 04 %1 00 00 00").arg(index, 2, 16, QLatin1Char('0'));
        }
        return requests;
    }

    // A set request and the read-back that follows it.
    static QStringList WriteAndReadBack(int index, int length, int value)
    {
        const QString argument = QStringLiteral("%1").arg(index, 2, 16, QLatin1Char('0'));
        return {QStringLiteral("00 06 %1 %2 %3 %4")
                    .arg(argument)
                    .arg(length, 2, 16, QLatin1Char('0'))
                    .arg(value & 0xFF, 2, 16, QLatin1Char('0'))
                    .arg((value >> 8) & 0xFF, 2, 16, QLatin1Char('0')),
                QStringLiteral("00 05 %1 00 00 00").arg(argument)};
    }

    // The display acknowledges every set request for index but then holds `kept`, as a display
    // whose firmware overrides a value would.
    static void KeepAnotherValue(CSimVirtualDisplay& display, int index, std::uint16_t kept)
    {
        CSimFirmware* firmware = &display.Firmware();
        display.Interface()->SetOutputHandler(
            [firmware, index, kept](const std::vector<BYTE>& request) {
                firmware->HandleOutputReport(request);
                // Runs on the writer's thread before its write returns: the read-back that follows
                // the acknowledgement finds the kept value.
                if (request.size() > 2 && request[1] == 0x06 && request[2] == index) {
                    firmware->SetParameterValue(static_cast<size_t>(index), kept);
                }
            });
    }

    QTemporaryDir claimNames;
    CScopedVirtualHost host;
    std::vector<std::unique_ptr<CSimVirtualDisplay>> displays;
};
