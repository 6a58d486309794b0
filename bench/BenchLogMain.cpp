// The noise log's benchmark program: Google Benchmark over the log's benchmarks (bench_log.cpp),
// or, with --make-evening FILE, the simulated evening of the pictures in docs/ as a log.

#include "bench/CBenchSimulatedLog.h"

#include <QCoreApplication>
#include <QDateTime>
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
    QCoreApplication application(argc, argv);
    if (argc == 3 && std::strcmp(argv[1], "--make-evening") == 0) {
        // Friday 11 December 2026, 18:00 in Berlin.
        const qint64 start =
            QDateTime(QDate(2026, 12, 11), QTime(18, 0), QTimeZone("Europe/Berlin"))
                .toMSecsSinceEpoch();
        CLogDatabase log;
        qint64 readings = 0;
        if (log.Open(QString::fromLocal8Bit(argv[2]), CLogDatabase::WRITE) != LOG_OPEN_OK ||
            !CBenchSimulatedLog::Run(log, start, 5 * 3600 * 1000 + 30 * 60 * 1000,
                                     CBenchSimulatedLog::Evening(), 0, 60 * 1000, 0, readings)) {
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
