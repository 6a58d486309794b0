// SPDX-License-Identifier: GPL-3.0-or-later
// The Windows programs under Wine, against an LX-40 on a hidraw node that umockdev fakes, with
// the simulated firmware behind it: Wine's bus driver makes a Windows HID device of the node,
// and lx40ctl.exe and the window reach it through the Windows HID, device-setup and file
// services, as on Windows. One Wine session serves the whole run (CWineSession). What the
// display receives is read from the firmware's log, byte for byte; what the window shows is read
// from a picture of it on the virtual X server, by OCR.
#include "simulator/CSimFirmware.h"
#include "tests/linux/LinuxTestDevices.h"
#include "tests/wine/CWineSession.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QScreen>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <csignal>
#include <memory>
#include <mutex>

using namespace lx40test;

namespace {

constexpr int USB_PORT = 2;
constexpr int RUN_TIMEOUT_MS = 60000;
// Wine's bus driver adds and removes devices a few seconds after udev announces them.
constexpr int DEVICE_CHANGE_TIMEOUT_MS = 60000;
constexpr int WINDOW_TIMEOUT_MS = 90000;
const QString WINDOW_TITLE = QStringLiteral("LUMORA LX-40 configuration");
const QString CONNECTED = QStringLiteral("Connected to LX-40. [sw-version 2.3]");
const QString NOT_CONNECTED = QStringLiteral("Could not connect to LX-40.");

using Report = std::vector<std::uint8_t>;

// A request as the programs send it to this display: report ID 0, command, argument, data
// length, data, padded to the 65 bytes of its output report.
Report Request(const QByteArray& head)
{
    Report report(head.begin(), head.end());
    report.resize(DISPLAY_OUTPUT_REPORT_LENGTH, 0);
    return report;
}

QString Hex(const std::vector<Report>& reports)
{
    QStringList lines;
    for (const Report& report : reports)
        lines << QByteArray(reinterpret_cast<const char*>(report.data()),
                            static_cast<int>(report.size()))
                     .toHex(' ');
    return lines.join('\n');
}

// The display behind the node: its firmware answers what the node is written and sends its
// reports out through it; it keeps its settings over an unplug, as the real one does.
class CHidrawDisplay
{
public:
    explicit CHidrawDisplay(CUmockdevHidTestbed& testbed) : testbed(testbed)
    {
        firmware.SetInputSink([this](const Report& report) {
            std::lock_guard<std::mutex> lock(mutex);
            if (node)
                node->PushInput(report);
        });
    }
    ~CHidrawDisplay()
    {
        firmware.Stop();
        Unplug();
        firmware.SetInputSink(nullptr);
    }

    bool Plug()
    {
        const std::vector<std::shared_ptr<CUmockdevHidDevice>> nodes =
            testbed.AddUsbDevice(Lx40UsbDevice(), USB_PORT);
        if (nodes.size() != 1 || !nodes[0]->IsReady())
            return false;
        nodes[0]->SetOutputHandler(
            [this](const Report& report) { firmware.HandleOutputReport(report); });
        std::lock_guard<std::mutex> lock(mutex);
        node = nodes[0];
        return true;
    }

    void Unplug()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (!node)
                return;
            node.reset();
        }
        testbed.UnplugUsbDevice(USB_PORT);
    }

    // What the display received since the count was taken.
    std::vector<Report> ReceivedSince(std::size_t count) const
    {
        const std::vector<Report> all = firmware.ReceivedReports();
        return std::vector<Report>(all.begin() + static_cast<std::ptrdiff_t>(count), all.end());
    }

    CSimFirmware firmware;

private:
    CUmockdevHidTestbed& testbed;
    // Guards node: the test's thread plugs and unplugs while the firmware sends through it from
    // its clock thread and, for replies, from umockdev's.
    std::mutex mutex;
    std::shared_ptr<CUmockdevHidDevice> node;
};

// Asks again until the answer is the one wanted or the time is up, and gives the last answer,
// so that a failure shows what was seen instead (QTRY_ would wait twice as long again first).
template <typename Ask, typename Answer>
Answer AskUntil(Ask ask, const Answer& wanted, int timeoutMs)
{
    constexpr int ASK_INTERVAL_MS = 250;
    QDeadlineTimer deadline(timeoutMs);
    Answer answer = ask();
    while (answer != wanted && !deadline.hasExpired()) {
        QTest::qWait(ASK_INTERVAL_MS);
        answer = ask();
    }
    return answer;
}

QString Lines(const QString& text)
{
    // The Windows C runtime ends the lines it writes with CR LF.
    return QString(text).remove(QLatin1Char('\r'));
}

// A command of its own for the tool, its output as text; the tool's status tells.
QString Tool(const QString& program, const QStringList& arguments, int* status = nullptr)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(program, arguments);
    process.waitForFinished(RUN_TIMEOUT_MS);
    if (status)
        *status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return QString::fromLocal8Bit(process.readAllStandardOutput());
}

// The window's X id on the virtual X server, found by its title; 0 while it has none.
WId FindWindow()
{
    int status = -1;
    const QString info = Tool(QStringLiteral("xwininfo"), {"-name", WINDOW_TITLE}, &status);
    const QRegularExpressionMatch match =
        QRegularExpression(QStringLiteral("Window id: 0x([0-9a-f]+)")).match(info);
    return status == 0 && match.hasMatch() ? match.captured(1).toULongLong(nullptr, 16) : 0;
}

// The text of the status bar in a picture of the window: its last line without the size grip
// at its right end, enlarged for the OCR.
QString StatusBarText(const QImage& window, const QString& scratch)
{
    if (window.isNull())
        return QString();
    constexpr int STATUS_BAR_HEIGHT_PX = 25;
    constexpr int SIZE_GRIP_WIDTH_PX = 24;
    constexpr int ENLARGEMENT = 4;
    const int width = window.width() - SIZE_GRIP_WIDTH_PX;
    const QImage bar =
        window.copy(0, window.height() - STATUS_BAR_HEIGHT_PX, width, STATUS_BAR_HEIGHT_PX)
            .convertToFormat(QImage::Format_Grayscale8)
            .scaled(width * ENLARGEMENT, STATUS_BAR_HEIGHT_PX * ENLARGEMENT, Qt::IgnoreAspectRatio,
                    Qt::SmoothTransformation);
    if (!bar.save(scratch, "PNG"))
        return QString();
    return Tool(QStringLiteral("tesseract"), {scratch, QStringLiteral("-"), "--psm", "7"})
        .trimmed();
}

// What the window's status bar shows now: the window grabbed from the X server.
QString ShownStatus(WId window, const QString& directory)
{
    const QImage picture = QGuiApplication::primaryScreen()->grabWindow(window).toImage();
    return StatusBarText(picture, directory + QStringLiteral("/status.png"));
}

} // namespace

class TestWinePrograms : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void listsTheDisplay();
    void infoShowsIdentityAndTable();
    void getAsksOnlyWhatItNeeds();
    void setWritesTheExactBytes();
    void profileSavedAndApplied();
    void monitorLogsLevelsForItsDuration();
    void monitorEndsOnCtrlC();
    void noiseLogAndItsReport();
    void unplugAndReplugAreFollowed();
    void hidLibraryBesideTheProgramIsNotLoaded();
    void consoleShowsOtherLettersAsTheyAre();
    void logLivesInTheUsersLocalAppData();
    void windowConnectsAndFollowsTheDisplay();
    void demoShowsTheSimulatedDisplay();

private:
    wine_result_t Ctl(const QStringList& arguments) const
    {
        wine_result_t result = session->Run(CTL, arguments, RUN_TIMEOUT_MS);
        result.out = Lines(result.out);
        result.err = Lines(result.err);
        return result;
    }

    // The status of list once it is the one wanted, or the last one seen.
    int ListStatusWithin(int wanted)
    {
        return AskUntil([this] { return Ctl({"list"}).status; }, wanted, DEVICE_CHANGE_TIMEOUT_MS);
    }
    QString ShownStatusWithin(WId windowId, const QString& wanted)
    {
        return AskUntil([&] { return ShownStatus(windowId, scratch.path()); }, wanted,
                        WINDOW_TIMEOUT_MS);
    }

    const QString CTL = QStringLiteral(LX40_WINDOWS_PROGRAMS "/lx40ctl.exe");
    std::unique_ptr<CUmockdevHidTestbed> testbed;
    std::unique_ptr<CHidrawDisplay> display;
    std::unique_ptr<CWineSession> session;
    QTemporaryDir scratch;
};

void TestWinePrograms::initTestCase()
{
    QVERIFY(scratch.isValid());
    // Made before the session: its processes inherit the testbed.
    testbed = std::make_unique<CUmockdevHidTestbed>();
    display = std::make_unique<CHidrawDisplay>(*testbed);
    QVERIFY(display->Plug());
    display->firmware.Start();

    wine_setup_t setup;
    setup.wine64 = QStringLiteral(LX40_WINE64);
    setup.wineserver = QStringLiteral(LX40_WINESERVER);
    setup.prefix = QStringLiteral(LX40_WINE_PREFIX);
    setup.dllDirectories = {QStringLiteral(LX40_WINDOWS_QT_DLLS),
                            QStringLiteral(LX40_MINGW_GCC_DLLS),
                            QStringLiteral(LX40_MINGW_PTHREAD_DLLS)};
    setup.pluginDirectory = QStringLiteral(LX40_WINDOWS_QT_PLUGINS);
    session = std::make_unique<CWineSession>(setup);
    QString why;
    QVERIFY2(session->Start(why), qPrintable(why));
    // The settle: the bus driver adds the node shortly after the boot.
    QCOMPARE(ListStatusWithin(0), 0);
}

void TestWinePrograms::cleanupTestCase()
{
    if (session)
        session->Stop();
    session.reset();
    display.reset();
    testbed.reset();
}

void TestWinePrograms::listsTheDisplay()
{
    const wine_result_t list = Ctl({"list"});
    QCOMPARE(list.status, 0);
    const QStringList rows = list.out.split('\n', Qt::SkipEmptyParts);
    QCOMPARE(rows.size(), 2);
    const QStringList columns = rows[1].split(' ', Qt::SkipEmptyParts);
    QCOMPARE(columns.size(), 4);
    // Wine's name for the node's HID device, as Windows names a USB one.
    QVERIFY2(columns[1].startsWith(QLatin1String("\\\\?\\hid#vid_3e71&pid_0011")),
             qPrintable(rows[1]));
    QCOMPARE(columns, QStringList({"0", columns[1], "0017-04-00042", "2.3"}));
}

void TestWinePrograms::infoShowsIdentityAndTable()
{
    const wine_result_t info = Ctl({"--json", "info"});
    QCOMPARE(info.status, 0);
    const QJsonObject shown = QJsonDocument::fromJson(info.out.toUtf8()).object();
    const QJsonObject identity = shown.value("identity").toObject();
    QCOMPARE(identity.value("serial").toString(), QStringLiteral("0017-04-00042"));
    QCOMPARE(identity.value("firmware").toString(), QStringLiteral("2.3"));
    const QJsonArray parameters = shown.value("parameters").toArray();
    QCOMPARE(parameters.size(), 12);
    QCOMPARE(parameters[7].toObject().value("name").toString(), QStringLiteral("ILLUM_BAR"));
}

void TestWinePrograms::getAsksOnlyWhatItNeeds()
{
    const std::size_t before = display->firmware.ReceivedCount();
    const wine_result_t get = Ctl({"get", "ILLUM_NUMBERS"});
    QCOMPARE(get.status, 0);
    QCOMPARE(get.out, QStringLiteral("ILLUM_NUMBERS=80\n"));
    // The identity, then the one parameter's description, which carries its value.
    const std::vector<Report> expected = {Request(QByteArray::fromHex("00000000")),
                                          Request(QByteArray::fromHex("00040600"))};
    const std::vector<Report> received = display->ReceivedSince(before);
    QVERIFY2(received == expected, qPrintable(Hex(received)));
}

void TestWinePrograms::setWritesTheExactBytes()
{
    const std::size_t before = display->firmware.ReceivedCount();
    const wine_result_t set = Ctl({"set", "illum_bar=99"});
    QCOMPARE(set.status, 0);
    QCOMPARE(set.out, QStringLiteral("ILLUM_BAR: 60 -> 99  written\n"));
    // Identity, description, the value written as one byte, and read back.
    const std::vector<Report> expected = {
        Request(QByteArray::fromHex("00000000")), Request(QByteArray::fromHex("00040700")),
        Request(QByteArray::fromHex("0006070163")), Request(QByteArray::fromHex("00050700"))};
    const std::vector<Report> received = display->ReceivedSince(before);
    QVERIFY2(received == expected, qPrintable(Hex(received)));
    std::uint16_t value = 0;
    QVERIFY(display->firmware.ParameterValue(7, value));
    QCOMPARE(value, std::uint16_t(99));
}

void TestWinePrograms::profileSavedAndApplied()
{
    const QString profile = scratch.filePath(QStringLiteral("hall.json"));
    const wine_result_t save = Ctl({"save", CWineSession::WindowsPath(profile)});
    QCOMPARE(save.status, 0);
    QVERIFY2(save.out.startsWith(QLatin1String("saved 12 parameters of 0017-04-00042")),
             qPrintable(save.out));
    QFile saved(profile);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    QVERIFY(QJsonDocument::fromJson(saved.readAll()).isObject());

    // Two settings changed on the display itself; apply writes back only those.
    QVERIFY(display->firmware.SetParameterValue(6, 10));
    QVERIFY(display->firmware.SetParameterValue(10, 55));
    const std::size_t before = display->firmware.ReceivedCount();
    const wine_result_t apply = Ctl({"apply", CWineSession::WindowsPath(profile)});
    QCOMPARE(apply.status, 0);
    QVERIFY2(apply.out.contains(QLatin1String("ILLUM_NUMBERS: 10 -> 80  written\n")) &&
                 apply.out.contains(QLatin1String("SANCTION_RESET_TIME: 55 -> 30  written\n")),
             qPrintable(apply.out));
    const std::vector<Report> received = display->ReceivedSince(before);
    int writes = 0;
    for (const Report& report : received)
        writes += report[1] == 0x06 ? 1 : 0;
    QCOMPARE(writes, 2);
    QVERIFY(std::find(received.begin(), received.end(),
                      Request(QByteArray::fromHex("0006060150"))) != received.end());
    QVERIFY(std::find(received.begin(), received.end(),
                      Request(QByteArray::fromHex("00060a011e"))) != received.end());
}

void TestWinePrograms::monitorLogsLevelsForItsDuration()
{
    const QString csv = scratch.filePath(QStringLiteral("level.csv"));
    const std::size_t before = display->firmware.ReceivedCount();
    const wine_result_t monitor = Ctl(
        {"monitor", "--duration", "3s", "--leq", "1s", "--csv", CWineSession::WindowsPath(csv)});
    QCOMPARE(monitor.status, 0);
    // It only listens: the identity and the filter are all it asks.
    QCOMPARE(display->ReceivedSince(before).size(), std::size_t(2));
    const QStringList lines = monitor.out.split('\n', Qt::SkipEmptyParts);
    int readings = 0;
    for (const QString& line : lines)
        readings += line.endsWith(QLatin1String(" dB(A)")) && !line.contains("Leq") ? 1 : 0;
    // Ten level events a second; a loaded machine may deliver fewer, never none.
    QVERIFY2(readings >= 5, qPrintable(monitor.out));
    QVERIFY2(lines.last().contains(QLatin1String("over the whole run")), qPrintable(monitor.out));
    QFile file(csv);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QStringList rows =
        Lines(QString::fromUtf8(file.readAll())).split('\n', Qt::SkipEmptyParts);
    QCOMPARE(rows.filter(QStringLiteral(",reading,")).size(), readings);
    QCOMPARE(rows.last().section(',', 1, 1), QStringLiteral("leq-total"));
}

void TestWinePrograms::monitorEndsOnCtrlC()
{
    // Wine turns the interrupt signal into the console's Ctrl-C event; the run then ends as
    // it ends on Windows, with the whole run's level.
    QProcess monitor;
    monitor.setProcessEnvironment(session->Environment());
    monitor.start(QStringLiteral(LX40_WINE64), {CTL, "monitor", "--leq", "1m"});
    QVERIFY(monitor.waitForStarted());
    QByteArray out;
    QTRY_VERIFY_WITH_TIMEOUT((out += monitor.readAllStandardOutput()).contains(" dB(A)"),
                             RUN_TIMEOUT_MS);
    ::kill(static_cast<pid_t>(monitor.processId()), SIGINT);
    QVERIFY(monitor.waitForFinished(RUN_TIMEOUT_MS));
    out += monitor.readAllStandardOutput();
    QCOMPARE(monitor.exitStatus(), QProcess::NormalExit);
    QCOMPARE(monitor.exitCode(), 0);
    QVERIFY2(Lines(QString::fromUtf8(out)).contains(QLatin1String("over the whole run")),
             out.constData());
}

void TestWinePrograms::noiseLogAndItsReport()
{
    // A period a second, each printed when it ends; two with a level, then Ctrl-C. (A period
    // that ends before the first reading is printed too, without a level.)
    const QString db = CWineSession::WindowsPath(scratch.filePath(QStringLiteral("levels.db")));
    const QStringList rule = {"--rule", "de", "--period", "1s"};
    QProcess logger;
    logger.setProcessEnvironment(session->Environment());
    logger.start(QStringLiteral(LX40_WINE64), QStringList{CTL, "log", "--db", db} + rule);
    QVERIFY(logger.waitForStarted());
    // A finished period's line: its start and end, then its level.
    const QRegularExpression period(
        QStringLiteral("\\d\\d:\\d\\d:\\d\\d-\\d\\d:\\d\\d:\\d\\d  LAeq (\\d+\\.\\d) dB"));
    QString out;
    QTRY_VERIFY_WITH_TIMEOUT(
        (out += QString::fromUtf8(logger.readAllStandardOutput())).count(period) >= 2,
        RUN_TIMEOUT_MS);
    // The periods that had ended before Ctrl-C; the one it cuts is printed then, and a report
    // made within its second takes it for one still going on.
    std::vector<double> shown;
    for (QRegularExpressionMatchIterator it = period.globalMatch(out); it.hasNext();)
        shown.push_back(it.next().captured(1).toDouble());
    ::kill(static_cast<pid_t>(logger.processId()), SIGINT);
    QVERIFY(logger.waitForFinished(RUN_TIMEOUT_MS));
    QCOMPARE(logger.exitCode(), 0);

    // What it kept, as the report reads it back: the periods it showed, with their levels, and
    // the pages drawn in process.
    const wine_result_t report = Ctl(QStringList{"--json", "report", "--db", db} + rule);
    QCOMPARE(report.status, 0);
    const QJsonArray evenings =
        QJsonDocument::fromJson(report.out.toUtf8()).object().value("evenings").toArray();
    QCOMPARE(evenings.size(), 1);
    const QJsonArray periods = evenings[0].toObject().value("periods").toArray();
    std::vector<double> kept;
    for (const QJsonValue& each : periods) {
        if (each.toObject().value("leq").isDouble())
            kept.push_back(each.toObject().value("leq").toDouble());
    }
    QVERIFY2(kept.size() >= shown.size(), qPrintable(out + report.out));
    // Shown with one decimal, kept with two.
    for (std::size_t i = 0; i < shown.size(); ++i)
        QVERIFY2(std::abs(kept[i] - shown[i]) <= 0.051, qPrintable(out + report.out));
    const QString png = scratch.filePath(QStringLiteral("evening.png"));
    const QString pdf = scratch.filePath(QStringLiteral("evening.pdf"));
    const wine_result_t pages =
        Ctl(QStringList{"report", "--db", db, "--png", CWineSession::WindowsPath(png), "--pdf",
                        CWineSession::WindowsPath(pdf)} +
            rule);
    QVERIFY2(pages.status == 0, qPrintable(pages.err));
    QVERIFY(!QImage(png).isNull());
    QFile document(pdf);
    QVERIFY(document.open(QIODevice::ReadOnly));
    QVERIFY(document.read(5) == "%PDF-");
}

void TestWinePrograms::unplugAndReplugAreFollowed()
{
    const wine_result_t before = Ctl({"get", "ILLUM_BAR"});
    QCOMPARE(before.status, 0);
    // A monitor that runs while the display goes ends as a loss.
    QProcess monitor;
    monitor.setProcessEnvironment(session->Environment());
    monitor.start(QStringLiteral(LX40_WINE64), {CTL, QStringLiteral("monitor")});
    QVERIFY(monitor.waitForStarted());
    QByteArray out;
    QTRY_VERIFY_WITH_TIMEOUT((out += monitor.readAllStandardOutput()).contains(" dB(A)"),
                             RUN_TIMEOUT_MS);

    display->Unplug();
    QVERIFY(monitor.waitForFinished(DEVICE_CHANGE_TIMEOUT_MS));
    QCOMPARE(monitor.exitCode(), 1);
    QCOMPARE(ListStatusWithin(3), 3);

    QVERIFY(display->Plug());
    QCOMPARE(ListStatusWithin(0), 0);
    // The display kept its settings, and the new node talks.
    const wine_result_t after = Ctl({"get", "ILLUM_BAR"});
    QCOMPARE(after.status, 0);
    QCOMPARE(after.out, before.out);
}

void TestWinePrograms::hidLibraryBesideTheProgramIsNotLoaded()
{
    // The programs unpacked into a folder where someone left a hid.dll of their own.
    const QString folder = scratch.filePath(QStringLiteral("unpacked"));
    QVERIFY(QDir().mkpath(folder));
    const QString program = folder + QStringLiteral("/lx40ctl.exe");
    QVERIFY(QFile::copy(CTL, program));
    QVERIFY(QFile::copy(QStringLiteral(LX40_PLANTED_HID), folder + QStringLiteral("/hid.dll")));

    const wine_result_t list = session->Run(program, {QStringLiteral("list")}, RUN_TIMEOUT_MS);
    QVERIFY2(list.status == 0, qPrintable(list.err));
    QVERIFY2(list.out.contains(QLatin1String("0017-04-00042")), qPrintable(list.out));
    QVERIFY(!QFile::exists(folder + QStringLiteral("/planted-hid-loaded")));
}

void TestWinePrograms::consoleShowsOtherLettersAsTheyAre()
{
    // A console, as in a user's terminal: Wine makes one of the terminal it runs in, here the
    // pseudo-terminal script(1) gives it. The message names a path with a letter beyond ASCII.
    const QString missing =
        CWineSession::WindowsPath(scratch.filePath(QStringLiteral("Zo\u00EB/levels.db")));
    QStringList words;
    for (const QString& word : {QStringLiteral(LX40_WINE64), CTL, QStringLiteral("report"),
                                QStringLiteral("--db"), missing})
        words << QLatin1Char('\'') + QString(word).replace('\'', "'\\''") + QLatin1Char('\'');
    QProcess terminal;
    terminal.setProcessEnvironment(session->Environment());
    terminal.start(QStringLiteral(LX40_SCRIPT),
                   {QStringLiteral("-qfec"), words.join(' '), QStringLiteral("/dev/null")});
    QVERIFY(terminal.waitForFinished(RUN_TIMEOUT_MS));
    QCOMPARE(terminal.exitCode(), 2);
    // What the console drew, without its cursor moves.
    QString shown = QString::fromUtf8(terminal.readAllStandardOutput());
    shown.remove(QRegularExpression(QStringLiteral("\x1b\\[[0-9;?]*[A-Za-z]")));
    QVERIFY2(shown.contains(QStringLiteral("\\Zo\u00EB\\levels.db")), qPrintable(shown));
}

void TestWinePrograms::logLivesInTheUsersLocalAppData()
{
    // Without --db, the log is the user's own, named as Windows names the place.
    const wine_result_t help = Ctl({"--help"});
    QVERIFY2(help.out.contains(QLatin1String("%LOCALAPPDATA%\\lx40ctl\\levels.db")),
             qPrintable(help.out));
    const wine_result_t report = Ctl({"report"});
    QCOMPARE(report.status, 2);
    const QRegularExpression place(
        QStringLiteral("^lx40ctl: there is no log at C:\\\\users\\\\[^\\\\]+"
                       "\\\\AppData\\\\Local\\\\lx40ctl\\\\levels\\.db$"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::MultilineOption);
    QVERIFY2(place.match(report.err).hasMatch(), qPrintable(report.err));
}

void TestWinePrograms::windowConnectsAndFollowsTheDisplay()
{
    QProcess window;
    session->StartProgram(window, QStringLiteral(LX40_WINDOWS_PROGRAMS "/lx40-config.exe"), {});
    QVERIFY(window.waitForStarted());
    WId id = 0;
    QTRY_VERIFY_WITH_TIMEOUT((id = FindWindow()) != 0, WINDOW_TIMEOUT_MS);
    QCOMPARE(ShownStatusWithin(id, CONNECTED), CONNECTED);

    // Gone, the window says so; back, it connects again by itself.
    display->Unplug();
    QCOMPARE(ShownStatusWithin(id, NOT_CONNECTED), NOT_CONNECTED);
    QVERIFY(display->Plug());
    QCOMPARE(ShownStatusWithin(id, CONNECTED), CONNECTED);

    // Closed as a user closes it.
    QVERIFY(session->Run(QStringLiteral("taskkill"), {"/im", "lx40-config.exe"}, RUN_TIMEOUT_MS)
                .finished);
    QVERIFY(window.waitForFinished(RUN_TIMEOUT_MS));
    QCOMPARE(window.exitCode(), 0);
}

void TestWinePrograms::demoShowsTheSimulatedDisplay()
{
    const QString shot = scratch.filePath(QStringLiteral("demo.png"));
    QProcess demo;
    session->StartProgram(demo, QStringLiteral(LX40_WINDOWS_PROGRAMS "/lx40-config-demo.exe"),
                          {QStringLiteral("--screenshot"), CWineSession::WindowsPath(shot)});
    QVERIFY(demo.waitForStarted());
    const QString status = scratch.filePath(QStringLiteral("demo-status.png"));
    QCOMPARE(
        AskUntil([&] { return StatusBarText(QImage(shot), status); }, CONNECTED, WINDOW_TIMEOUT_MS),
        CONNECTED);
    QVERIFY(
        session->Run(QStringLiteral("taskkill"), {"/im", "lx40-config-demo.exe"}, RUN_TIMEOUT_MS)
            .finished);
    QVERIFY(demo.waitForFinished(RUN_TIMEOUT_MS));
}

// A GUI application, to grab the Windows programs' windows from the X server; skipped (77)
// outside umockdev's preload.
int main(int argc, char** argv)
{
    QGuiApplication application(argc, argv);
    if (!lx40test::UnderUmockdevPreload())
        return 77;
    TestWinePrograms test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_wineprograms.moc"
