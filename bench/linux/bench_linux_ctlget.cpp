// SPDX-License-Identifier: GPL-3.0-or-later
// `lx40ctl get ILLUM_NUMBERS` end to end, process start included, against the smallest hidapi
// program that makes the same two requests (identity, then that parameter's descriptor), both
// on the LX-40 emulated by umockdev. Beside them, a C program and a Qt program that only start
// (what any program, and any Qt program, pays before its first question), and, when
// LX40_BENCH_CTL_BASELINE names one, another build of lx40ctl (an earlier one, say). The
// programs take turns, so that all meet the same load; the figures are their medians and their
// ratios to hidapi's.

#include "bench/linux/CLinuxBenchRig.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace {

constexpr int RUNS_EACH = 20;
constexpr double GOAL = 1.3;

// Runs a program to its end with its output thrown away (and what it printed kept when asked);
// its wall time in milliseconds, or -1 when it failed.
double RunProgram(const std::vector<std::string>& arguments, std::string* output = nullptr)
{
    std::vector<char*> argv;
    for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    int outputPipe[2] = {-1, -1};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (output != nullptr && pipe2(outputPipe, O_CLOEXEC) == 0) {
        posix_spawn_file_actions_adddup2(&actions, outputPipe[1], 1);
    } else {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    }
    const auto start = std::chrono::steady_clock::now();
    pid_t child = 0;
    const int spawned = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (outputPipe[1] >= 0) {
        close(outputPipe[1]);
    }
    int status = -1;
    if (spawned == 0) {
        waitpid(child, &status, 0);
    }
    const auto end = std::chrono::steady_clock::now();
    if (outputPipe[0] >= 0) {
        char buffer[256];
        ssize_t count = 0;
        while ((count = read(outputPipe[0], buffer, sizeof buffer)) > 0) {
            output->append(buffer, static_cast<std::size_t>(count));
        }
        close(outputPipe[0]);
    }
    if (spawned != 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return -1.0;
    }
    return std::chrono::duration<double, std::milli>(end - start).count();
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 != 0 ? values[middle] : (values[middle - 1] + values[middle]) / 2.0;
}

struct program_t
{
    const char* label;
    std::vector<std::string> arguments;
    bool answers; // prints the value read; the others only start
    std::vector<double> ms;
};

void BM_LinuxCtlGetAgainstHidapi(benchmark::State& state)
{
    CLinuxBenchRig& rig = CLinuxBenchRig::Instance();
    if (!rig.Ready()) {
        state.SkipWithError("not under umockdev-wrapper, or the emulated LX-40 is missing");
        return;
    }
    std::vector<program_t> programs = {
        {"hidapi", {LX40_HIDAPI_GET_PROGRAM, "6"}, true, {}},
        {"lx40ctl", {LX40CTL_PROGRAM, "get", "ILLUM_NUMBERS"}, true, {}},
        {"c_start", {LX40_C_START_PROGRAM}, false, {}},
        {"qt_start", {LX40_QT_START_PROGRAM}, false, {}},
    };
    if (const char* baseline = std::getenv("LX40_BENCH_CTL_BASELINE")) {
        programs.push_back({"baseline", {baseline, "get", "ILLUM_NUMBERS"}, true, {}});
    }
    // The programs read the same value first; otherwise the comparison means nothing.
    std::string hidapiOutput;
    if (RunProgram(programs[0].arguments, &hidapiOutput) < 0) {
        state.SkipWithError("the hidapi program failed");
        return;
    }
    for (std::size_t i = 1; i < programs.size(); ++i) {
        std::string output;
        if (programs[i].answers && (RunProgram(programs[i].arguments, &output) < 0 ||
                                    output != "ILLUM_NUMBERS=" + hidapiOutput)) {
            state.SkipWithError((std::string(programs[i].label) + " disagrees: " + output).c_str());
            return;
        }
    }
    for (auto _ : state) {
        for (int run = 0; run < RUNS_EACH; ++run) {
            // Which goes first turns too.
            for (std::size_t step = 0; step < programs.size(); ++step) {
                program_t& program = programs[(run + step) % programs.size()];
                const double ms = RunProgram(program.arguments);
                if (ms < 0) {
                    state.SkipWithError((std::string(program.label) + " failed").c_str());
                    return;
                }
                program.ms.push_back(ms);
            }
        }
    }
    const double hidapi = Median(programs[0].ms);
    std::printf("Medians of %d runs each, taking turns, on the emulated LX-40:\n", RUNS_EACH);
    for (const program_t& program : programs) {
        const double median = Median(program.ms);
        state.counters[std::string(program.label) + "_ms"] = median;
        std::printf("  %-9s %6.2f ms  %5.2fx hidapi%s\n", program.label, median, median / hidapi,
                    program.label == std::string("lx40ctl")
                        ? (median / hidapi <= GOAL ? "  (goal: at most 1.3x)"
                                                   : "  (goal: at most 1.3x: missed)")
                        : "");
    }
}

} // namespace

BENCHMARK(BM_LinuxCtlGetAgainstHidapi)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
