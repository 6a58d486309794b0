// lx40ctl: the LX-40 from the command line. The commands live in the library; this chooses the
// real device host.
#include "ctl/CCtlProgram.h"

#ifdef LX40_HAVE_LINUX_HOST
#include "platform/linux/CLinuxHost.h"
#endif

#include <QCoreApplication>
#include <QFile>
#include <QTextStream>

#include <cstdio>

int main(int argc, char* argv[])
{
    QCoreApplication application(argc, argv);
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
