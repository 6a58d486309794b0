// The demo: the real window against the simulated display, plugged into the in-process device
// host, so that the whole tool can be seen working on a computer without an LX-40.
// "--screenshot FILE" keeps a picture of the window in FILE, for a demo on a virtual X server
// that nobody can see.

#include "app/MainWindow.h"
#include "app/ProgramVersion.h"

#include "platform/Platform.h"
#include "platform/virtual/CVirtualHost.h"
#include "simulator/CSimVirtualDisplay.h"

#include <QApplication>
#include <QImage>
#include <QSaveFile>
#include <QTimer>

#include <cstdio>
#include <memory>

namespace {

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

    const auto host = std::make_shared<CVirtualHost>();
    PlatformSetDeviceHost(host);
    int result = 0;
    {
        // Level, heartbeat and readings run on the display's own clock, as on a real one.
        CSimVirtualDisplay display;
        if (!display.Attach(*host, host->Root())) {
            std::fprintf(stderr, "lx40-config-demo: the simulated display could not be attached\n");
        }
        display.Firmware().Start();
        {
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
            result = application.exec();
        }
    }
    PlatformSetDeviceHost(nullptr);
    return result;
}
