// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/MainWindow.h"
#include "app/ProgramVersion.h"

// On Windows the operating system reaches the displays; elsewhere a device host of the platform
// layer does.
#ifndef LX40_WINDOWS_SERVICES
#include "platform/CScopedDeviceHost.h"
#endif

#ifdef LX40_HAVE_LINUX_HOST
#include "platform/linux/CLinuxHost.h"
#endif

#include <QApplication>

#ifndef LX40_WINDOWS_SERVICES
namespace {

// Real displays: hidraw nodes found through udev. Without udev the window simply finds no
// display and keeps searching.
std::shared_ptr<CDeviceHost> RealHost()
{
#ifdef LX40_HAVE_LINUX_HOST
    return CLinuxHost::Create();
#else
    return nullptr;
#endif
}

} // namespace
#endif

int main(int argc, char* argv[])
{
    if (PrintVersionIfAsked(argc, argv, "lx40-config")) {
        return 0;
    }
    QApplication application(argc, argv);
#ifndef LX40_WINDOWS_SERVICES
    const CScopedDeviceHost devices(RealHost());
#endif
    // Destroyed before the device host is let go: its reader thread reads from that host.
    MainWindow window;
    window.show();
    return application.exec();
}
