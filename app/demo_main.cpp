// SPDX-License-Identifier: GPL-3.0-or-later
// The demo: the real window against the simulated display, plugged into the in-process device
// host, so that the whole tool can be seen working on a computer without an LX-40.
//
// "--room-level DB" (or "--room-level=DB") sets the simulated room's average sound level, from
// 30 to 130 dB (86 when not given). A room at 35 dB stays below 50 dB, where the readout shows
// dashes. "--screenshot FILE" keeps a picture of the window in FILE, for a demo on a virtual X
// server that nobody can see. The window itself looks only at "-debug".

#include "app/MainWindow.h"
#include "app/ProgramVersion.h"

#include "platform/CScopedDeviceHost.h"
#include "platform/virtual/CVirtualHost.h"
#include "session/CAppSettingsTable.h"
#include "simulator/CSimVirtualDisplay.h"

#include <QApplication>
#include <QImage>
#include <QSaveFile>
#include <QStringList>
#include <QTimer>

#include <cstdio>
#include <memory>

namespace {

const QString ROOM_LEVEL_OPTION = QStringLiteral("--room-level");
constexpr int ROOM_LEVEL_LOWEST_DB = 30;
constexpr int ROOM_LEVEL_HIGHEST_DB = 130;
constexpr int EXIT_USAGE = 2;

// Reads the room level option into config; false when its value is missing or out of range.
bool ReadRoomLevel(const QStringList& arguments, sim_display_config_t& config)
{
    for (int i = 1; i < arguments.size(); ++i) {
        QString value;
        if (arguments[i] == ROOM_LEVEL_OPTION) {
            value = i + 1 < arguments.size() ? arguments[i + 1] : QString();
        } else if (arguments[i].startsWith(ROOM_LEVEL_OPTION + QLatin1Char('='))) {
            value = arguments[i].mid(ROOM_LEVEL_OPTION.size() + 1);
        } else {
            continue;
        }
        bool ok = false;
        const int decibels = value.toInt(&ok);
        if (!ok || decibels < ROOM_LEVEL_LOWEST_DB || decibels > ROOM_LEVEL_HIGHEST_DB) {
            return false;
        }
        config.roomLevelTenths =
            static_cast<std::uint16_t>(decibels * CAppSettingsTable::TENTHS_PER_DB);
    }
    return true;
}

constexpr int SCREENSHOT_INTERVAL_MS = 1000;

// The value after "--screenshot", or empty.
QString ScreenshotPath()
{
    const QStringList arguments = QCoreApplication::arguments();
    const int at = arguments.indexOf(QStringLiteral("--screenshot"));
    return at >= 0 ? arguments.value(at + 1) : QString();
}

// Replaced whole, so that a viewer never reads half a picture.
bool SaveScreenshot(QWidget& window, const QString& path)
{
    QSaveFile file(path);
    return file.open(QIODevice::WriteOnly) && window.grab().toImage().save(&file, "PNG") &&
           file.commit();
}

} // namespace

int main(int argc, char* argv[])
{
    if (PrintVersionIfAsked(argc, argv, "lx40-config-demo")) {
        return 0;
    }
    QApplication application(argc, argv);
    sim_display_config_t config;
    if (!ReadRoomLevel(QCoreApplication::arguments(), config)) {
        std::fprintf(stderr, "lx40-config-demo: %s wants a level from %d to %d dB\n",
                     qPrintable(ROOM_LEVEL_OPTION), ROOM_LEVEL_LOWEST_DB, ROOM_LEVEL_HIGHEST_DB);
        return EXIT_USAGE;
    }

    const auto host = std::make_shared<CVirtualHost>();
    const CScopedDeviceHost devices(host);
    // Level, heartbeat and readings run on the display's own clock, as on a real one.
    CSimVirtualDisplay display(config);
    if (!display.Attach(*host, host->Root())) {
        std::fprintf(stderr, "lx40-config-demo: the simulated display could not be attached\n");
    }
    display.Firmware().Start();
    // Destroyed first: its reader thread reads from the display's interface.
    MainWindow window;
    window.show();
    QTimer screenshots;
    const QString screenshotPath = ScreenshotPath();
    if (!screenshotPath.isEmpty()) {
        QObject::connect(&screenshots, &QTimer::timeout, [&window, &screenshotPath] {
            if (!SaveScreenshot(window, screenshotPath)) {
                std::fprintf(stderr, "lx40-config-demo: cannot write %s\n",
                             qPrintable(screenshotPath));
            }
        });
        screenshots.start(SCREENSHOT_INTERVAL_MS);
    }
    return application.exec();
}
