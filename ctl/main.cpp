// SPDX-License-Identifier: GPL-3.0-or-later
// lx40ctl: the LX-40 from the command line. The commands live in the library; this chooses the
// real device host. Built twice: as lx40ctl, which hands a command that draws pages to
// lx40ctl-pages (so that it never loads Qt's GUI library itself), and as lx40ctl-pages, which
// draws them on a QGuiApplication.
#include "ctl/CCtlProgram.h"
#include "ctl/CtlExitStatus.h"

#ifdef LX40CTL_DRAWS_PAGES
#include "ctl/CCtlReportChart.h"

#include <QGuiApplication>
#else
#include <QFileInfo>

#include <unistd.h>
#endif

#ifdef LX40_HAVE_LINUX_HOST
#include "platform/linux/CLinuxHost.h"
#endif

#ifdef _WIN32
#include "ctl/windows/CCtlConsoleWriter.h"
#endif

#include <QCoreApplication>
#include <QFile>
#include <QTextStream>

#include <cstdio>
#include <memory>

namespace {
#ifdef LX40CTL_DRAWS_PAGES
QtMessageHandler previousHandler = nullptr;

void QuietStart(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (message.startsWith(QLatin1String("QStandardPaths: XDG_RUNTIME_DIR"))) {
        return;
    }
    if (previousHandler != nullptr) {
        previousHandler(type, context, message);
    } else {
        std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
    }
}
#else
// Runs lx40ctl-pages with the same arguments in this process's place: beside this program in the
// build tree, in the package's libexec folder once installed. Returns only when it cannot.
int DrawPagesElsewhere(int argc, char* argv[])
{
    const QCoreApplication application(argc, argv);
    const QString here = QCoreApplication::applicationDirPath() + QLatin1Char('/');
    const QStringList candidates = {here + QStringLiteral("lx40ctl-pages"),
                                    here + QStringLiteral(LX40CTL_PAGES_FROM_BIN)};
    for (const QString& candidate : candidates) {
        if (QFileInfo(candidate).isExecutable()) {
            execv(QFile::encodeName(candidate).constData(), argv);
        }
    }
    std::fprintf(stderr, "lx40ctl: cannot draw pages: %s is missing\n",
                 qPrintable(QFileInfo(candidates.last()).absoluteFilePath()));
    return CTL_EXIT_USAGE;
}
#endif
} // namespace

int main(int argc, char* argv[])
{
    QStringList arguments;
    for (int i = 1; i < argc; ++i) {
        arguments << QString::fromLocal8Bit(argv[i]);
    }
    // Qt's own event dispatcher: the GLib one that Qt takes by default wakes for more work per
    // event, and nothing here needs GLib's main loop (measured: a logger's main thread spends
    // a fifth less; bench/README.md).
    if (qEnvironmentVariableIsEmpty("QT_NO_GLIB")) {
        qputenv("QT_NO_GLIB", "1");
    }
    // Pages are drawn with Qt's fonts, which need a QGuiApplication: on the offscreen platform,
    // so that no display server is needed, and only for them.
    std::unique_ptr<QCoreApplication> application;
#ifdef LX40CTL_DRAWS_PAGES
    CCtlProgram::SetPageDrawer(CCtlReportChart::Drawer());
    if (CCtlProgram::NeedsGui(arguments)) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        // The platform's start looks for a desktop session it has no use for here, and says so
        // where there is none (no runtime directory in a cron job or an ssh session).
        previousHandler = qInstallMessageHandler(QuietStart);
        application = std::make_unique<QGuiApplication>(argc, argv);
        qInstallMessageHandler(previousHandler);
    }
#else
    if (CCtlProgram::NeedsGui(arguments)) {
        return DrawPagesElsewhere(argc, argv);
    }
#endif
    if (!application) {
        application = std::make_unique<QCoreApplication>(argc, argv);
    }
    // Unbuffered beneath the stream, so that a write that fails says so when the stream is
    // flushed, with the system's reason.
    QFile standardOutput;
    standardOutput.open(fileno(stdout), QIODevice::WriteOnly | QIODevice::Unbuffered);
#ifdef _WIN32
    // Before the streams, which flush into them as they go.
    CCtlConsoleWriter consoleOutput(STD_OUTPUT_HANDLE);
    CCtlConsoleWriter consoleError(STD_ERROR_HANDLE);
#endif
    QTextStream out(&standardOutput);
    QTextStream err(stderr);
#ifdef _WIN32
    if (consoleOutput.IsConsole())
        out.setDevice(&consoleOutput);
    if (consoleError.IsConsole())
        err.setDevice(&consoleError);
#endif
    CCtlProgram::HostFactory realHost;
#ifdef LX40_HAVE_LINUX_HOST
    realHost = [] { return std::shared_ptr<CDeviceHost>(CLinuxHost::Create()); };
#endif
    return CCtlProgram::Main(QCoreApplication::arguments().mid(1), out, err, realHost);
}
