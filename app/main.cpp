#include "app/MainWindow.h"
#include "app/ProgramVersion.h"

#include "platform/CScopedDeviceHost.h"

#ifdef LX40_HAVE_LINUX_HOST
#include "platform/linux/CLinuxHost.h"
#endif

#include <QApplication>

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

int main(int argc, char* argv[])
{
    if (PrintVersionIfAsked(argc, argv, "lx40-config")) {
        return 0;
    }
    QApplication application(argc, argv);
    const CScopedDeviceHost devices(RealHost());
    // Destroyed before the device host is let go: its reader thread reads from that host.
    MainWindow window;
    window.show();
    return application.exec();
}
