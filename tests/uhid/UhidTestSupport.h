// SPDX-License-Identifier: GPL-3.0-or-later
// What the tests of the in-process uhid transport share: the kernel's time limits, requests and
// their hex form, and plugging a transport in with its hidraw node found.
#pragma once

#include "simulator/CSimUhidTransport.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QTest>

#include <cstdint>
#include <string>
#include <vector>

using Bytes = std::vector<std::uint8_t>;

// The kernel in a software-emulated guest is slow: generous limits, never fixed waits.
constexpr int KERNEL_WAIT_MS = 20000;

inline QByteArray Hex(const Bytes& bytes)
{
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), int(bytes.size())).toHex(' ');
}

// An output report of length bytes with this report ID, command and argument, no data.
inline Bytes Request(std::uint8_t reportId, std::uint8_t command, std::uint8_t argument,
                     std::size_t length)
{
    Bytes report(length, 0);
    report[0] = reportId;
    report[SIM_COMMAND_OFFSET] = command;
    report[SIM_ARGUMENT_OFFSET] = argument;
    return report;
}

// The report shapes the transport is tried with, as data rows (inputLength, outputLength,
// reportId): the display's, odd lengths, reports whose counts take two bytes in the report
// descriptor (where asked for), and numbered reports.
inline void AddReportShapeRows(bool withTwoByteCounts)
{
    QTest::addColumn<int>("inputLength");
    QTest::addColumn<int>("outputLength");
    QTest::addColumn<int>("reportId");
    QTest::newRow("unnumbered 65/65 (the display)") << 65 << 65 << 0;
    QTest::newRow("unnumbered 33/17") << 33 << 17 << 0;
    if (withTwoByteCounts) {
        QTest::newRow("unnumbered 1025/300 (two-byte report counts)") << 1025 << 300 << 0;
    }
    QTest::newRow("numbered, ID 5, 65/65") << 65 << 65 << 5;
}

// The shape of the data row being run.
struct report_shape_t
{
    int inputLength;
    int outputLength;
    int reportId;
};
inline report_shape_t FetchReportShape()
{
    QFETCH(int, inputLength);
    QFETCH(int, outputLength);
    QFETCH(int, reportId);
    return {inputLength, outputLength, reportId};
}

// The simulated display with reports of that shape.
inline sim_display_config_t ReportShapeConfig(int inputLength, int outputLength, int reportId)
{
    sim_display_config_t config = SimDefaultConfig(quint16(inputLength), quint16(outputLength));
    config.reportId = quint8(reportId);
    return config;
}

// Waits for the plugged transport's hidraw node; empty when it never came.
inline std::string WaitForNode(const CSimUhidTransport& transport)
{
    std::string node;
    QElapsedTimer waited;
    waited.start();
    while ((node = transport.FindHidrawNode()).empty() && waited.elapsed() < KERNEL_WAIT_MS) {
        QTest::qWait(20);
    }
    return node;
}

// Opens /dev/uhid for the transport, plugs it in and waits for its hidraw node; false with
// error saying which step failed.
inline bool OpenAndPlug(CSimUhidTransport& transport, std::string& node, std::string& error)
{
    if (!transport.Open(CSimUhidTransport::DEFAULT_DEVICE, error) || !transport.Plug(error)) {
        return false;
    }
    node = WaitForNode(transport);
    if (node.empty()) {
        error = "no hidraw node for the plugged device";
        return false;
    }
    return true;
}
