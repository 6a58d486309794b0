// SPDX-License-Identifier: GPL-3.0-or-later
// The console report of Google Benchmark, followed by the ratios between benchmarks that the
// figures are read as: our request against the floor beneath it, rescans of more interfaces
// against fewer.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <set>
#include <string>
#include <vector>

class CBenchRatioReporter : public benchmark::ConsoleReporter
{
public:
    // Declares a ratio of the real times per iteration of two benchmarks (full names, with
    // arguments, e.g. "BM_Rescan/256"). Call before the benchmarks run.
    // Colours only on a terminal, so that a saved report reads plainly.
    CBenchRatioReporter();

    // A goal above 0 is printed beside the ratio: the ratio must not exceed it.
    static void AddRatio(const std::string& label, const std::string& numerator,
                         const std::string& denominator, double goal = 0.0);
    // A goal for one benchmark's real time per iteration, printed beside it after the ratios.
    static void AddLimit(const std::string& label, const std::string& benchmark,
                         double limitSeconds);

    void ReportRuns(const std::vector<Run>& runs) override;
    void Finalize() override;

private:
    struct ratio_t
    {
        std::string label;
        std::string numerator;
        std::string denominator;
        double goal; // 0: none
    };
    struct limit_t
    {
        std::string label;
        std::string benchmark;
        double limitSeconds;
    };
    static std::vector<ratio_t>& Ratios();
    static std::vector<limit_t>& Limits();

    // Real time per iteration in seconds, by benchmark name.
    std::map<std::string, double> seconds;
    // Benchmarks whose fastest repetition stands for them.
    std::set<std::string> fastestSeen;
};
