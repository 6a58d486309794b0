// SPDX-License-Identifier: GPL-3.0-or-later
// The simulated display on the real kernel through /dev/uhid, seen from a plain hidraw client:
// what the kernel makes of the device, where the report-ID byte goes each way, the refused
// feature requests, and unplug and replug with nothing lost. Runs as root inside a qemu guest
// (see CMakeLists.txt); /dev/uhid missing there is a failure, not a skip.
#include "simulator/CSimUhidTransport.h"
#include "tests/uhid/UhidTestSupport.h"

#include <QtTest>

#include <linux/hidraw.h>
#include <linux/input.h>

#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

std::string Uevent(const std::string& node, const std::string& name)
{
    const std::string base = node.substr(node.rfind('/') + 1);
    std::ifstream file("/sys/class/hidraw/" + base + "/device/uevent");
    std::string line;
    while (std::getline(file, line)) {
        if (line.compare(0, name.size() + 1, name + "=") == 0) {
            return line.substr(name.size() + 1);
        }
    }
    return "(none)";
}

// An opened /dev/hidrawN.
class CHidraw
{
public:
    ~CHidraw() { Close(); }
    bool Open(const std::string& path)
    {
        Close();
        fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
        return fd >= 0;
    }
    void Close()
    {
        if (fd >= 0) {
            close(fd);
        }
        fd = -1;
    }
    int Fd() const { return fd; }
    // The write's result, or -errno.
    long Write(const Bytes& report)
    {
        const ssize_t n = write(fd, report.data(), report.size());
        return n < 0 ? -errno : n;
    }
    // One report, or an empty one with error set (ETIMEDOUT when none came).
    Bytes Read(int& error, int timeoutMs = KERNEL_WAIT_MS)
    {
        error = 0;
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, timeoutMs) <= 0) {
            error = ETIMEDOUT;
            return Bytes();
        }
        Bytes buffer(8192);
        const ssize_t n = read(fd, buffer.data(), buffer.size());
        if (n < 0) {
            error = errno;
            return Bytes();
        }
        buffer.resize(std::size_t(n));
        return buffer;
    }
    // The next report that is not an event report (byte after the report ID not 0xE0).
    Bytes ReadReply(std::size_t idBytes, int& error)
    {
        for (;;) {
            Bytes report = Read(error);
            if (error != 0 || report.size() <= idBytes || report[idBytes] != SIM_CMD_ASYNC_EVENTS) {
                return report;
            }
        }
    }

private:
    int fd = -1;
};

} // namespace

class TestUhidKernel : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // In the guest the kernel's uhid module is loaded: its absence is a broken check.
        QVERIFY2(access(CSimUhidTransport::DEFAULT_DEVICE, R_OK | W_OK) == 0,
                 "no writable /dev/uhid: this test runs inside the qemu guest");
    }

    // What the kernel and a hidraw client see of the device: ids, bus, names and the report
    // descriptor that fixes the report lengths.
    void deviceAsTheKernelSeesIt_data() { AddReportShapeRows(true); }
    void deviceAsTheKernelSeesIt()
    {
        const auto [inputLength, outputLength, reportId] = FetchReportShape();
        const sim_display_config_t config = ReportShapeConfig(inputLength, outputLength, reportId);
        CSimUhidTransport transport(config);
        std::string node;
        std::string error;
        QVERIFY2(OpenAndPlug(transport, node, error), error.c_str());

        QCOMPARE(QString::fromStdString(Uevent(node, "HID_ID")),
                 QStringLiteral("0003:00003E71:00000011"));
        QCOMPARE(QString::fromStdString(Uevent(node, "HID_NAME")), QStringLiteral("Lumora LX-40"));
        QCOMPARE(QString::fromStdString(Uevent(node, "HID_UNIQ")), QStringLiteral("0017-04-00042"));
        QCOMPARE(QString::fromStdString(Uevent(node, "DRIVER")), QStringLiteral("hid-generic"));
        // Named as a USB display's is, so that the same udev rule matches both.
        const QString hidDevice =
            QFileInfo(QStringLiteral("/sys/class/hidraw/%1/device")
                          .arg(QString::fromStdString(node.substr(node.rfind('/') + 1))))
                .canonicalFilePath();
        QVERIFY2(QFileInfo(hidDevice).fileName().startsWith(QStringLiteral("0003:3E71:0011.")),
                 qPrintable(hidDevice));

        CHidraw hidraw;
        QVERIFY(hidraw.Open(node));
        hidraw_devinfo info = {};
        QCOMPARE(ioctl(hidraw.Fd(), HIDIOCGRAWINFO, &info), 0);
        QCOMPARE(int(info.bustype), BUS_USB);
        QCOMPARE(quint16(info.vendor), quint16(0x3E71));
        QCOMPARE(quint16(info.product), quint16(0x0011));
        hidraw_report_descriptor descriptor = {};
        QCOMPARE(ioctl(hidraw.Fd(), HIDIOCGRDESCSIZE, &descriptor.size), 0);
        QCOMPARE(ioctl(hidraw.Fd(), HIDIOCGRDESC, &descriptor), 0);
        const Bytes expected = CSimUhidTransport::ReportDescriptor(config);
        QCOMPARE(Hex(Bytes(descriptor.value, descriptor.value + descriptor.size)), Hex(expected));
    }

    // A request written to the node reaches the model with byte 0 = report ID, exactly as
    // written; the reply comes back as hidraw gives reports (no ID byte when unnumbered).
    void requestAndReply_data() { AddReportShapeRows(true); }
    void requestAndReply()
    {
        const auto [inputLength, outputLength, reportId] = FetchReportShape();
        const sim_display_config_t config = ReportShapeConfig(inputLength, outputLength, reportId);
        CSimUhidTransport transport(config);
        std::string node;
        std::string error;
        QVERIFY2(OpenAndPlug(transport, node, error), error.c_str());
        CHidraw hidraw;
        QVERIFY(hidraw.Open(node));

        const Bytes request = Request(quint8(reportId), SIM_CMD_SYSTEM_INFO, 0, outputLength);
        QCOMPARE(hidraw.Write(request), long(request.size()));
        int readError = 0;
        const std::size_t idBytes = reportId ? 1 : 0;
        const Bytes reply = hidraw.ReadReply(idBytes, readError);
        QCOMPARE(readError, 0);

        const std::vector<Bytes> received = transport.Firmware().ReceivedReports();
        QCOMPARE(received.size(), std::size_t(1));
        QCOMPARE(Hex(received[0]), Hex(request));
        const std::vector<Bytes> sent = transport.Firmware().SentReports();
        QCOMPARE(sent.size(), std::size_t(1));
        QCOMPARE(sent[0].size(), std::size_t(inputLength));
        QCOMPARE(Hex(reply), Hex(Bytes(sent[0].begin() + (reportId ? 0 : 1), sent[0].end())));
        QCOMPARE(reply[idBytes + 0], SIM_CMD_SYSTEM_INFO);
        QCOMPARE(reply[idBytes + 1], SIM_STATUS_OK);
        QCOMPARE(reply[idBytes + 2], quint8(SIM_IDENTITY_BYTES));
        QCOMPARE(transport.Counters().outputReports, std::size_t(1));
    }

    // Writes the way a USB host would carry them for an unnumbered device: a leading 0 is the
    // report ID and not sent, anything else goes as data. The set-output-report request carries
    // its report the same way.
    void writeShapes_data()
    {
        QTest::addColumn<QByteArray>("written");
        QTest::addColumn<QByteArray>("modelSees");
        QTest::addColumn<bool>("asSetReport");
        const QByteArray full = QByteArray::fromHex("00050b00") + QByteArray(61, '\0');
        QTest::newRow("whole report, ID 0 in front") << full << full << false;
        QTest::newRow("short write")
            << QByteArray::fromHex("00050300") << QByteArray::fromHex("00050300") << false;
        QTest::newRow("first byte not 0: sent as data")
            << QByteArray::fromHex("05030000") << QByteArray::fromHex("0005030000") << false;
        QTest::newRow("set-output-report request") << full << full << true;
    }
    void writeShapes()
    {
        QFETCH(QByteArray, written);
        QFETCH(QByteArray, modelSees);
        QFETCH(bool, asSetReport);
        CSimUhidTransport transport;
        std::string node;
        std::string error;
        QVERIFY2(OpenAndPlug(transport, node, error), error.c_str());
        CHidraw hidraw;
        QVERIFY(hidraw.Open(node));
        Bytes bytes(written.begin(), written.end());
        if (asSetReport) {
            QCOMPARE(ioctl(hidraw.Fd(), HIDIOCSOUTPUT(bytes.size()), bytes.data()),
                     int(bytes.size()));
        } else {
            QCOMPARE(hidraw.Write(bytes), long(bytes.size()));
        }
        QTRY_COMPARE_WITH_TIMEOUT(transport.Firmware().ReceivedCount(), std::size_t(1),
                                  KERNEL_WAIT_MS);
        QCOMPARE(Hex(transport.Firmware().ReceivedReports()[0]),
                 Hex(Bytes(modelSees.begin(), modelSees.end())));
    }

    // The display has no feature reports: both directions are refused at once (an unanswered
    // request would leave the caller blocked in the kernel), and the device goes on working.
    void featureRequestsRefused()
    {
        CSimUhidTransport transport;
        std::string node;
        std::string error;
        QVERIFY2(OpenAndPlug(transport, node, error), error.c_str());
        CHidraw hidraw;
        QVERIFY(hidraw.Open(node));
        Bytes feature(65, 0);
        QCOMPARE(ioctl(hidraw.Fd(), HIDIOCGFEATURE(feature.size()), feature.data()), -1);
        QCOMPARE(errno, EIO);
        QCOMPARE(ioctl(hidraw.Fd(), HIDIOCSFEATURE(feature.size()), feature.data()), -1);
        QCOMPARE(errno, EIO);
        QCOMPARE(transport.Counters().refusedRequests, std::size_t(2));
        QCOMPARE(transport.Firmware().ReceivedCount(), std::size_t(0));

        const Bytes request = Request(0, SIM_CMD_SYSTEM_INFO, 0, 65);
        QCOMPARE(hidraw.Write(request), long(request.size()));
        int readError = 0;
        QCOMPARE(hidraw.ReadReply(0, readError).size(), std::size_t(64));
        QCOMPARE(readError, 0);
    }

    // Unplug: an open node reports the loss (poll hang-up, read EIO, write ENODEV) and what the
    // firmware sends meanwhile is counted as lost. Replug: a new node; every request and every
    // event after it arrives, in order, over several cycles.
    void unplugAndReplug()
    {
        CSimUhidTransport transport;
        std::string error;
        QVERIFY2(transport.Open(CSimUhidTransport::DEFAULT_DEVICE, error), error.c_str());
        for (int cycle = 0; cycle < 3; ++cycle) {
            QVERIFY2(transport.Plug(error), error.c_str());
            QVERIFY(!transport.Plug(error)); // already plugged in
            CHidraw hidraw;
            QVERIFY(hidraw.Open(WaitForNode(transport)));

            // Requests with distinct arguments, each answered before the next.
            for (std::uint8_t index = 0; index < SIM_STANDARD_PARAMETER_COUNT; ++index) {
                Bytes request = Request(0, SIM_CMD_GET_PARAMETER, index, 65);
                QCOMPARE(hidraw.Write(request), 65L);
                int readError = 0;
                const Bytes reply = hidraw.ReadReply(0, readError);
                QCOMPARE(readError, 0);
                QCOMPARE(reply[0], SIM_CMD_GET_PARAMETER);
                QCOMPARE(reply[1], SIM_STATUS_OK);
            }
            // Events sent in one burst (within the kernel's per-reader queue) all arrive in order.
            const int events = 40;
            for (int i = 1; i <= events; ++i) {
                transport.Firmware().SendEvent(SIM_EV_HEARTBEAT, quint16(cycle * 1000 + i));
            }
            for (int i = 1; i <= events; ++i) {
                int readError = 0;
                const Bytes report = hidraw.Read(readError);
                QCOMPARE(readError, 0);
                QCOMPARE(report[0], SIM_CMD_ASYNC_EVENTS);
                QCOMPARE(report[3], SIM_EV_HEARTBEAT);
                QCOMPARE(int(report[4] | report[5] << 8), cycle * 1000 + i);
            }

            const sim_uhid_counters_t before = transport.Counters();
            QVERIFY(transport.Unplug());
            QVERIFY(!transport.Unplug());
            pollfd p = {hidraw.Fd(), POLLIN, 0};
            QCOMPARE(poll(&p, 1, KERNEL_WAIT_MS), 1);
            QVERIFY2(p.revents & POLLHUP, QByteArray::number(p.revents).constData());
            int readError = 0;
            hidraw.Read(readError, 0);
            QCOMPARE(readError, EIO);
            QCOMPARE(hidraw.Write(Request(0, SIM_CMD_SYSTEM_INFO, 0, 65)), long(-ENODEV));
            transport.Firmware().SendEvent(SIM_EV_HEARTBEAT, 1);
            const sim_uhid_counters_t after = transport.Counters();
            QCOMPARE(after.droppedInputReports, before.droppedInputReports + 1);
            QCOMPARE(after.inputReports, before.inputReports);
            QCOMPARE(after.unplugs, std::size_t(cycle + 1));
            QVERIFY(transport.FindHidrawNode().empty());
        }
    }

    // The firmware's unplug-on-request switch pulls the device while the request is handled.
    void unplugOnRequest()
    {
        CSimUhidTransport transport;
        std::string error;
        QVERIFY2(transport.Open(CSimUhidTransport::DEFAULT_DEVICE, error), error.c_str());
        sim_faults_t faults;
        faults.unplugOnRequest = true;
        faults.faultCommand = SIM_CMD_SET_PARAMETER;
        transport.Firmware().SetFaults(faults);
        QVERIFY2(transport.Plug(error), error.c_str());
        CHidraw hidraw;
        QVERIFY(hidraw.Open(WaitForNode(transport)));
        QCOMPARE(hidraw.Write(Request(0, SIM_CMD_SET_PARAMETER, 7, 65)), 65L);
        pollfd p = {hidraw.Fd(), POLLIN, 0};
        QCOMPARE(poll(&p, 1, KERNEL_WAIT_MS), 1);
        QVERIFY(p.revents & POLLHUP);
        QVERIFY(!transport.IsPlugged());
        QCOMPARE(transport.Firmware().SentCount(), std::size_t(0));
        // And it comes back on request.
        QVERIFY2(transport.Plug(error), error.c_str());
        QVERIFY(!WaitForNode(transport).empty());
    }
};

QTEST_GUILESS_MAIN(TestUhidKernel)
#include "tst_uhidkernel.moc"
