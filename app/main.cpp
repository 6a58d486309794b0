#include "app/MainWindow.h"
#include "app/ProgramVersion.h"

#ifdef LX40_HAVE_LINUX_HOST
#include "platform/Platform.h"
#include "platform/linux/CLinuxHost.h"
#endif

#include <QApplication>

int main(int argc, char* argv[])
{
    if (PrintVersionIfAsked(argc, argv, "lx40-config")) {
        return 0;
    }
    QApplication application(argc, argv);
#ifdef LX40_HAVE_LINUX_HOST
    // Real displays: hidraw nodes found through udev. Without udev the window simply finds
    // no display and keeps searching.
    PlatformSetDeviceHost(CLinuxHost::Create());
#endif
    int result = 0;
    {
        // Destroyed before the device host is let go: its reader thread reads from that host.
        MainWindow window;
        window.show();
        result = application.exec();
    }
#ifdef LX40_HAVE_LINUX_HOST
    PlatformSetDeviceHost(nullptr);
#endif
    return result;
}
