// SPDX-License-Identifier: GPL-3.0-or-later
#include "session/CAppOpenFailures.h"

#include "usbhid/DeviceInfoLog.h"

#ifdef Q_OS_LINUX
namespace {
// Installed by the package; CMake's install puts it there as well.
constexpr char UDEV_RULE[] = "/usr/lib/udev/rules.d/70-lx40.rules";
} // namespace
#endif

// Puts each failure to open a display into one sentence and logs the sentences that are new.
// Describe joins the path, the USB serial and the texts Reason and Remedy choose for the error
// code. LogChanges uses the finished sentence as the failure's identity, so a changed path, serial
// or error makes it a new one.
QString CAppOpenFailures::Describe(const hid_open_failure_t& failure)
{
    // Without a serial the parenthesis is left out altogether.
    const QString serial = failure.info.serialNumber.isEmpty()
                               ? QString()
                               : QStringLiteral(" (USB serial %1)").arg(failure.info.serialNumber);
    // The four texts go in with a single arg call, so a percent sign inside a path or serial is
    // not taken for a place marker.
    return QStringLiteral("an LX-40 at %1%2 cannot be opened: %3; %4")
        .arg(failure.devicePath, serial, Reason(failure.error), Remedy(failure.error));
}

QString CAppOpenFailures::Reason(DWORD error)
{
    switch (error) {
    case ERROR_ACCESS_DENIED:
        return QStringLiteral("permission denied");
    case ERROR_FILE_NOT_FOUND:
    case ERROR_DEVICE_NOT_CONNECTED:
        return QStringLiteral("it went away while it was being opened");
    case ERROR_NOT_ENOUGH_MEMORY:
        return QStringLiteral("out of memory or of file descriptors");
    case ERROR_GEN_FAILURE:
        return QStringLiteral("the device does not answer as a HID device should");
    default:
        return QStringLiteral("error %1").arg(error);
    }
}

QString CAppOpenFailures::Remedy(DWORD error)
{
#ifdef Q_OS_LINUX
    if (error == ERROR_ACCESS_DENIED) {
        return QStringLiteral(
                   "install the udev rule that comes with lx40-config (%1) and plug the display "
                   "in again; the rule gives access to the user logged in at the seat, so over "
                   "ssh or from a service add a rule with GROUP=\"plugdev\", MODE=\"0660\" and "
                   "join that group")
            .arg(QLatin1String(UDEV_RULE));
    }
#else
    if (error == ERROR_ACCESS_DENIED)
        return QStringLiteral("close the program that holds the display and try again");
#endif
    if (error == ERROR_NOT_ENOUGH_MEMORY)
        return QStringLiteral("close other programs and try again");
    return QStringLiteral("plug the display in again");
}

void CAppOpenFailures::LogChanges(const std::vector<hid_open_failure_t>& failures)
{
    QStringList seen;
    for (const hid_open_failure_t& failure : failures) {
        const QString text = Describe(failure);
        // Compares with the previous call's sentences; seen is still being filled.
        if (!logged.contains(text))
            qCWarning(lcDiscovery).noquote() << text;
        seen << text;
    }
    // Replaces the list instead of adding to it, so a failure that goes away and comes back later
    // is logged again.
    logged = seen;
}
