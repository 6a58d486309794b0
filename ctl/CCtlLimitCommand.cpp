// SPDX-License-Identifier: GPL-3.0-or-later
#include "ctl/CCtlLimitCommand.h"

// Runs the user's command beside the event loop, one process at a time. Run refuses a new start
// while the last process is active, and otherwise replaces that process and reports a bad start or
// end through Note. Finish, which the destructor calls too, gives a running command a last moment
// and then kills it.
CCtlLimitCommand::CCtlLimitCommand(const QString& commandLine, QTextStream& err)
    : words(QProcess::splitCommand(commandLine)), err(err)
{}

CCtlLimitCommand::~CCtlLimitCommand()
{
    Finish();
}

void CCtlLimitCommand::Note(const QString& text)
{
    err << "lx40ctl: --on-limit " << words.join(QLatin1Char(' ')) << ": " << text << '\n';
    err.flush();
}

void CCtlLimitCommand::Run(const QProcessEnvironment& occasion)
{
    if (words.isEmpty()) {
        return;
    }
    if (process && process->state() != QProcess::NotRunning) {
        Note(QStringLiteral("not run for %1: the last one still runs")
                 .arg(occasion.value(QStringLiteral("LX40_EVENT"))));
        return;
    }
    // The assignment destroys the previous QProcess, which the test above has shown to be no
    // longer running.
    process = std::make_unique<QProcess>();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(occasion);
    process->setProcessEnvironment(environment);
    process->setProgram(words.first());
    process->setArguments(words.mid(1));
    process->setStandardInputFile(QProcess::nullDevice());
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QProcess* started = process.get();
    connect(started, &QProcess::errorOccurred, this, [this, started](QProcess::ProcessError error) {
        // A command that cannot be started never emits finished, so it is reported here; a crash
        // comes through finished and would otherwise be noted twice.
        if (error == QProcess::FailedToStart) {
            Note(QStringLiteral("cannot be started: %1").arg(started->errorString()));
        }
    });
    connect(started, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this,
            [this](int exitCode, QProcess::ExitStatus exitStatus) {
                if (exitStatus == QProcess::CrashExit) {
                    Note(QStringLiteral("ended by a signal"));
                } else if (exitCode != 0) {
                    Note(QStringLiteral("failed with status %1").arg(exitCode));
                }
            });
    process->start();
}

void CCtlLimitCommand::Finish()
{
    if (!process || process->state() == QProcess::NotRunning) {
        return;
    }
    if (!process->waitForFinished(FINISH_WAIT_MS)) {
        // Disconnected before the kill, or finished would add "ended by a signal" to the note
        // below.
        process->disconnect(this);
        Note(QStringLiteral("still running at the end of the log; ended"));
        process->kill();
        process->waitForFinished(FINISH_WAIT_MS);
    }
}
