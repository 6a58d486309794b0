// lx40ctl: the LX-40 from the command line. The commands live in the library; this chooses the
// real device host.
#include "ctl/CCtlProgram.h"

#ifdef LX40_HAVE_LINUX_HOST
#include "platform/linux/CLinuxHost.h"
#endif

#include <QCoreApplication>
#include <QFile>
#include <QGuiApplication>
#include <QTextStream>

#include <cstdio>
#include <memory>

namespace {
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
} // namespace

int main(int argc, char* argv[])
{
    QStringList arguments;
    for (int i = 1; i < argc; ++i) {
        arguments << QString::fromLocal8Bit(argv[i]);
    }
    // Pages are drawn with Qt's fonts, which need a QGuiApplication: on the offscreen platform,
    // so that no display server is needed, and only for them, so that every other command
    // starts as fast as it does without.
    std::unique_ptr<QCoreApplication> application;
    if (CCtlProgram::NeedsGui(arguments)) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        // The platform's start looks for a desktop session it has no use for here, and says so
        // where there is none (no runtime directory in a cron job or an ssh session).
        previousHandler = qInstallMessageHandler(QuietStart);
        application = std::make_unique<QGuiApplication>(argc, argv);
        qInstallMessageHandler(previousHandler);
    } else {
        application = std::make_unique<QCoreApplication>(argc, argv);
    }
    // Unbuffered beneath the stream, so that a write that fails says so when the stream is
    // flushed, with the system's reason.
    QFile standardOutput;
    standardOutput.open(fileno(stdout), QIODevice::WriteOnly | QIODevice::Unbuffered);
    QTextStream out(&standardOutput);
    QTextStream err(stderr);
    CCtlProgram::HostFactory realHost;
#ifdef LX40_HAVE_LINUX_HOST
    realHost = [] { return std::shared_ptr<CDeviceHost>(CLinuxHost::Create()); };
#endif
    return CCtlProgram::Main(QCoreApplication::arguments().mid(1), out, err, realHost);
}
