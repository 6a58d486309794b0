// SPDX-License-Identifier: GPL-3.0-or-later
// The noise log's costs, with readings from the simulated display's own clock, far faster than
// time (CBenchSimulatedLog): logging at the display's rate over a week (the CPU a second of
// logging takes, beside the simulated display's own share; the memory from day to day; the log's
// size per day), a report of one evening of 6 h, and of one evening out of six months of
// records, as text and drawn, in process and as the program.

#include "bench/BenchSupport.h"
#include "bench/CBenchSimulatedLog.h"

#include "ctl/CCtlProgram.h"
#include "log/CLogRuleMeter.h"
#include "simulator/CSimFirmware.h"
#include "simulator/SimDisplayConfig.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimeZone>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <fstream>
#include <unistd.h>

namespace {

constexpr qint64 SECOND_MS = 1000;
constexpr qint64 HOUR_MS = 3600 * SECOND_MS;
constexpr qint64 DAY_MS = 24 * HOUR_MS;
constexpr double MB = 1024.0 * 1024.0;
const QTimeZone BERLIN("Europe/Berlin");

qint64 At(int year, int month, int day, int hour)
{
    return QDateTime(QDate(year, month, day), QTime(hour, 0), BERLIN).toMSecsSinceEpoch();
}

// Where logs are made: memory, so that a sync costs what it costs the CPU, not the disk's wait.
QString Scratch()
{
    return QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm")
                                                     : QDir::tempPath();
}

double ResidentMb()
{
    long pages = 0;
    long resident = 0;
    std::ifstream statm("/proc/self/statm");
    statm >> pages >> resident;
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / MB;
}

// What the log's readings take, from a copy without them.
double SecondsOnlyMb(const QString& path)
{
    const QString copy = path + QStringLiteral(".seconds");
    QFile::remove(copy);
    sqlite3* db = nullptr;
    double mb = 0.0;
    if (sqlite3_open(QFile::encodeName(path).constData(), &db) == SQLITE_OK) {
        const QByteArray into = QStringLiteral("VACUUM INTO '%1'").arg(copy).toUtf8();
        sqlite3_exec(db, into.constData(), nullptr, nullptr, nullptr);
        sqlite3_close(db);
    }
    if (sqlite3_open(QFile::encodeName(copy).constData(), &db) == SQLITE_OK) {
        sqlite3_exec(db, "DELETE FROM readings; VACUUM;", nullptr, nullptr, nullptr);
        sqlite3_close(db);
        mb = QFileInfo(copy).size() / MB;
    }
    QFile::remove(copy);
    return mb;
}

// A week of a display logged day and night, an evening's programme every day from 18:00, under
// DIN 15905-5's preset as the logger with a rule runs it: every reading recorded, every second
// to the rule, a commit every 500 ms, raw readings pruned every hour.
void BM_LogWeek(benchmark::State& state)
{
    for (auto _ : state) {
        QTemporaryDir dir(Scratch() + QStringLiteral("/lx40-bench-XXXXXX"));
        const QString path = dir.filePath(QStringLiteral("levels.db"));
        CLogDatabase log;
        if (log.Open(path, CLogDatabase::WRITE) != LOG_OPEN_OK) {
            state.SkipWithError(qPrintable(log.ErrorText()));
            return;
        }
        CLogRuleMeter rule(*CLogRules::Find(QStringLiteral("de")), 2.0, CLogTimeZone(BERLIN),
                           false);
        bench_log_run_t run;
        run.startUtcMs = At(2026, 12, 7, 18);
        run.durationMs = 7 * DAY_MS;
        run.programme = CBenchSimulatedLog::Day();
        run.periodMs = DAY_MS;
        run.keepReadingsMs = 14 * DAY_MS;
        run.rule = &rule;
        std::vector<double> resident;
        std::vector<double> sizes;
        run.progressEveryMs = DAY_MS;
        run.progress = [&](qint64 atMs, qint64) {
            if (atMs > 0) {
                resident.push_back(ResidentMb());
                sizes.push_back(log.SizeBytes() / MB);
            }
        };
        qint64 readings = 0;
        const double cpuStart = BenchProcessCpuSeconds();
        if (!CBenchSimulatedLog::Run(log, run, readings)) {
            state.SkipWithError(qPrintable(log.ErrorText()));
            return;
        }
        const double cpu = BenchProcessCpuSeconds() - cpuStart;
        resident.push_back(ResidentMb());
        sizes.push_back(log.SizeBytes() / MB);
        const double seconds = static_cast<double>(run.durationMs) / SECOND_MS;
        state.counters["readings"] = static_cast<double>(readings);
        state.counters["cpu_s"] = cpu;
        state.counters["cpu_us_per_logged_s"] = 1e6 * cpu / seconds;
        state.counters["cpu_percent_at_display_rate"] = 100.0 * cpu / seconds;
        state.counters["rss_mb_day1"] = resident.front();
        state.counters["rss_mb_day7"] = resident.back();
        state.counters["log_mb_day1"] = sizes.front();
        state.counters["log_mb_day7"] = sizes.back();
        log.Close();
        state.counters["seconds_only_mb_per_day"] = SecondsOnlyMb(path) / 7.0;
        std::fprintf(stderr, "BM_LogWeek resident MB by day:");
        for (double mb : resident) {
            std::fprintf(stderr, " %.1f", mb);
        }
        std::fprintf(stderr, "\n");
    }
}
BENCHMARK(BM_LogWeek)->Iterations(1)->Unit(benchmark::kSecond);

// The simulated display's own share of the figure above: its clock alone for a day, every level
// event taken by a sink that only counts it. A real display spends this on its own processor.
void BM_SimulatedDisplayDay(benchmark::State& state)
{
    for (auto _ : state) {
        const sim_display_config_t config = CBenchSimulatedLog::DisplayConfig();
        CSimFirmware firmware(config);
        qint64 reports = 0;
        firmware.SetInputSink([&](const CSimFirmware::Report&) { ++reports; });
        const double cpuStart = BenchProcessCpuSeconds();
        for (qint64 now = 0; now < DAY_MS; now += config.levelIntervalMs) {
            firmware.Tick(config.levelIntervalMs);
        }
        const double cpu = BenchProcessCpuSeconds() - cpuStart;
        state.counters["reports"] = static_cast<double>(reports);
        state.counters["cpu_us_per_logged_s"] = 1e6 * cpu / (DAY_MS / SECOND_MS);
    }
}
BENCHMARK(BM_SimulatedDisplayDay)->Iterations(1)->Unit(benchmark::kMillisecond);

// Logs made once a run: one evening of 6 h, and six months day and night (kept between runs in
// bench-data/ beside the program: it takes some minutes to make).
QString EveningLog()
{
    static QTemporaryDir dir(Scratch() + QStringLiteral("/lx40-bench-XXXXXX"));
    const QString path = dir.filePath(QStringLiteral("evening.db"));
    if (!QFile::exists(path)) {
        CLogDatabase log;
        bench_log_run_t run;
        run.startUtcMs = At(2026, 12, 11, 18);
        run.durationMs = 6 * HOUR_MS;
        run.programme = CBenchSimulatedLog::Evening();
        run.commitEveryMs = 60 * SECOND_MS;
        qint64 readings = 0;
        if (log.Open(path, CLogDatabase::WRITE) != LOG_OPEN_OK ||
            !CBenchSimulatedLog::Run(log, run, readings)) {
            return QString();
        }
    }
    return path;
}

QString SixMonthsLog()
{
    const QString folder = QCoreApplication::applicationDirPath() + QStringLiteral("/bench-data");
    const QString path = folder + QStringLiteral("/six-months.db");
    if (QFile::exists(path)) {
        return path;
    }
    QDir().mkpath(folder);
    const QString making = path + QStringLiteral(".making");
    QFile::remove(making);
    CLogDatabase log;
    bench_log_run_t run;
    run.startUtcMs = At(2026, 6, 12, 18);
    run.durationMs = At(2026, 12, 12, 18) - run.startUtcMs;
    run.programme = CBenchSimulatedLog::Day();
    run.periodMs = DAY_MS;
    run.commitEveryMs = HOUR_MS;
    run.keepReadingsMs = 14 * DAY_MS;
    run.progressEveryMs = 30 * DAY_MS;
    run.progress = [](qint64 atMs, qint64) {
        std::fprintf(stderr, "making six months of records: day %lld\n",
                     static_cast<long long>(atMs / DAY_MS));
    };
    qint64 readings = 0;
    const double cpuStart = BenchProcessCpuSeconds();
    if (log.Open(making, CLogDatabase::WRITE) != LOG_OPEN_OK ||
        !CBenchSimulatedLog::Run(log, run, readings)) {
        return QString();
    }
    log.Close();
    std::fprintf(stderr, "six months of records: %lld readings in %.0f s of CPU\n",
                 static_cast<long long>(readings), BenchProcessCpuSeconds() - cpuStart);
    QFile::rename(making, path);
    return path;
}

// One report in process; the time of the whole command.
bool Report(const QStringList& arguments)
{
    QString out;
    QString err;
    QTextStream outStream(&out);
    QTextStream errStream(&err);
    CCtlProgram program(outStream, errStream);
    return program.Run(arguments) == 0 && !out.isEmpty();
}

// The program run as a user runs it, its output thrown away.
void RunProgram(benchmark::State& state, const QStringList& arguments)
{
    QProcess program;
    program.setStandardOutputFile(QProcess::nullDevice());
    program.start(QStringLiteral(LX40CTL_PROGRAM), arguments);
    if (!program.waitForFinished(60000) || program.exitCode() != 0) {
        state.SkipWithError("the program failed");
    }
}

// Arg: 0 text, 1 PDF, 2 PNG, 3 JSON.
QStringList Outputs(int kind, const QString& folder)
{
    switch (kind) {
    case 1:
        return {"--pdf", folder + QStringLiteral("/report.pdf")};
    case 2:
        return {"--png", folder + QStringLiteral("/report.png")};
    case 3:
        return {"--json"};
    default:
        return {};
    }
}

// The evening under DIN 15905-5's preset with +2 dB, in the output the benchmark's argument says.
QStringList EveningReport(const benchmark::State& state, const QTemporaryDir& out)
{
    return QStringList{"report", "--db", EveningLog(), "--rule", "de", "--offset", "2"} +
           Outputs(static_cast<int>(state.range(0)), out.path());
}

void BM_ReportEvening(benchmark::State& state)
{
    QTemporaryDir out;
    const QStringList arguments = EveningReport(state, out);
    for (auto _ : state) {
        if (!Report(arguments)) {
            state.SkipWithError("the report failed");
        }
    }
}
BENCHMARK(BM_ReportEvening)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

// The same as the program does it, process start and (for pages) its QGuiApplication included.
void BM_ReportEveningProgram(benchmark::State& state)
{
    QTemporaryDir out;
    const QStringList arguments = EveningReport(state, out);
    for (auto _ : state) {
        RunProgram(state, arguments);
    }
}
BENCHMARK(BM_ReportEveningProgram)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Arg: 0 the last evening as text (the default report), 1 an evening in the middle as text,
// 2 the same drawn as a PDF, all as the program runs them.
void BM_ReportSixMonths(benchmark::State& state)
{
    const QString log = SixMonthsLog();
    if (log.isEmpty()) {
        state.SkipWithError("no six months of records");
        return;
    }
    QTemporaryDir out;
    QStringList arguments = {"report", "--db", log, "--rule", "de"};
    if (state.range(0) > 0) {
        arguments << "--from"
                  << "2026-09-15"
                  << "--to"
                  << "2026-09-15";
    }
    if (state.range(0) > 1) {
        arguments << "--pdf" << out.filePath(QStringLiteral("report.pdf"));
    }
    for (auto _ : state) {
        RunProgram(state, arguments);
    }
    state.counters["log_mb"] = QFileInfo(log).size() / MB;
}
BENCHMARK(BM_ReportSixMonths)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
