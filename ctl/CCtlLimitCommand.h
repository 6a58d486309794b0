// SPDX-License-Identifier: GPL-3.0-or-later
// The command of --on-limit: run when a rule's limit is reached, with what happened in its
// environment (LX40_EVENT, LX40_RULE, LX40_LEVEL_DB, ...), never in its command line, which is
// the user's own words, split as a shell would split them but run without one: nothing the
// display or the log says can become part of a command. Its standard output is discarded, its
// standard error is ours.
//
// One at a time: an occasion that comes while the last command still runs is said, not run. A
// command that fails, or cannot be started, is said too. The log never waits for it: it runs
// beside the event loop, and only the end of the run waits for it a moment.
#pragma once

#include <QObject>
#include <QProcess>
#include <QStringList>
#include <QTextStream>

#include <memory>

class CCtlLimitCommand : public QObject
{
    Q_OBJECT

public:
    // How long the end of the run lets a command finish before it is ended.
    static constexpr int FINISH_WAIT_MS = 1000;

    CCtlLimitCommand(const QString& commandLine, QTextStream& err);
    ~CCtlLimitCommand() override;

    // Starts the command with these variables added to the environment of this program.
    void Run(const QProcessEnvironment& occasion);
    // Waits up to FINISH_WAIT_MS for a command still running, then ends it.
    void Finish();

private:
    void Note(const QString& text);

    const QStringList words;
    QTextStream& err;
    std::unique_ptr<QProcess> process;
};
