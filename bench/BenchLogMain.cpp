// SPDX-License-Identifier: GPL-3.0-or-later
// The noise log's benchmark program: Google Benchmark over the log's benchmarks (bench_log.cpp),
// on Qt's offscreen platform, or, with --make-evening FILE, the simulated evening of the pictures
// in docs/ as a log.

#include "bench/CBenchSimulatedLog.h"

#include "ctl/CCtlReportChart.h"

#include <QDateTime>
#include <QGuiApplication>
#include <QTimeZone>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    // The report's pages need a QGuiApplication.
    QGuiApplication application(argc, argv);
    CCtlProgram::SetPageDrawer(CCtlReportChart::Drawer());
    if (argc == 3 && std::strcmp(argv[1], "--make-evening") == 0) {
        // Friday 11 December 2026, 18:00 in Berlin.
        const qint64 start =
            QDateTime(QDate(2026, 12, 11), QTime(18, 0), QTimeZone("Europe/Berlin"))
                .toMSecsSinceEpoch();
        CLogDatabase log;
        qint64 readings = 0;
        bench_log_run_t run;
        run.startUtcMs = start;
        run.durationMs = 5 * 3600 * 1000 + 30 * 60 * 1000;
        run.programme = CBenchSimulatedLog::Evening();
        run.commitEveryMs = 60 * 1000;
        if (log.Open(QString::fromLocal8Bit(argv[2]), CLogDatabase::WRITE) != LOG_OPEN_OK ||
            !CBenchSimulatedLog::Run(log, run, readings)) {
            std::fprintf(stderr, "%s\n", qPrintable(log.ErrorText()));
            return EXIT_FAILURE;
        }
        std::printf("%lld readings\n", static_cast<long long>(readings));
        return EXIT_SUCCESS;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return EXIT_FAILURE;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return EXIT_SUCCESS;
}
