// The demo: the real window against the simulated display, plugged into the in-process device
// host, so that the whole tool can be seen working on a computer without an LX-40.

#include "app/MainWindow.h"
#include "app/ProgramVersion.h"

#include "platform/Platform.h"
#include "platform/virtual/CVirtualHost.h"
#include "simulator/CSimVirtualDisplay.h"

#include <QApplication>

#include <cstdio>
#include <memory>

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
            result = application.exec();
        }
    }
    PlatformSetDeviceHost(nullptr);
    return result;
}
