// SPDX-License-Identifier: GPL-3.0-or-later
#include "bench/CBenchRatioReporter.h"

#include <cstdio>
#include <ostream>
#include <unistd.h>

// Prints the usual console report and meanwhile keeps one real time in seconds per benchmark name;
// Finalize then turns these into the declared ratios and checks the limits. The declarations live
// in static lists, so they can be added before a reporter exists. Each list is built on first use,
// which makes adding to it work even from another file's static initialiser.
std::vector<CBenchRatioReporter::ratio_t>& CBenchRatioReporter::Ratios()
{
    static std::vector<ratio_t> ratios;
    return ratios;
}

std::vector<CBenchRatioReporter::limit_t>& CBenchRatioReporter::Limits()
{
    static std::vector<limit_t> limits;
    return limits;
}

void CBenchRatioReporter::AddRatio(const std::string& label, const std::string& numerator,
                                   const std::string& denominator, double goal)
{
    Ratios().push_back(ratio_t{label, numerator, denominator, goal});
}

void CBenchRatioReporter::AddLimit(const std::string& label, const std::string& benchmark,
                                   double limitSeconds)
{
    Limits().push_back(limit_t{label, benchmark, limitSeconds});
}

CBenchRatioReporter::CBenchRatioReporter()
    : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular)
{}

void CBenchRatioReporter::ReportRuns(const std::vector<Run>& runs)
{
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
        // Of repeated runs, the fastest stands for the benchmark where it is computed (the
        // short requests, see bench_roundtrip.cpp), else the median.
        const bool plain = run.run_type == Run::RT_Iteration;
        const bool aggregate = run.run_type == Run::RT_Aggregate;
        const bool fastest = aggregate && run.aggregate_name == "min";
        const bool median = aggregate && run.aggregate_name == "median";
        // Failed runs are not stored, nor are other aggregates such as the mean or the standard
        // deviation.
        if (run.error_occurred || !(plain || median || fastest)) {
            continue;
        }
        // Without the suffixes of the run's options ("/real_time", "/iterations:1").
        std::string name = run.run_name.function_name;
        // Gives the form AddRatio expects: "BM_Rescan" with the argument "256" becomes
        // "BM_Rescan/256".
        if (!run.run_name.args.empty()) {
            name += "/" + run.run_name.args;
        }
        // The minimum wins in either order: a median that comes later is skipped here, and one
        // that came earlier is overwritten below.
        if (median && fastestSeen.count(name) != 0) {
            continue;
        }
        if (fastest) {
            fastestSeen.insert(name);
        }
        // The multiplier is units per second, so 2500 us / 1e6 is stored as 0.0025 s, and
        // benchmarks with different units can be compared.
        seconds[name] = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
    }
}

void CBenchRatioReporter::Finalize()
{
    ConsoleReporter::Finalize();
    std::ostream& out = GetOutputStream();
    bool header = false;
    for (const ratio_t& ratio : Ratios()) {
        const auto numerator = seconds.find(ratio.numerator);
        const auto denominator = seconds.find(ratio.denominator);
        // A zero denominator is left out as well, which keeps the division below defined.
        if (numerator == seconds.end() || denominator == seconds.end() ||
            denominator->second <= 0.0) {
            continue; // one of the two did not run (filtered out, or failed)
        }
        // The heading waits for the first ratio that can be computed, so a filtered run prints no
        // empty section.
        if (!header) {
            out << "\nRatios (real time per iteration)\n";
            header = true;
        }
        const double value = numerator->second / denominator->second;
        char goal[64] = "";
        // Without a goal the text stays empty and the line ends after the names. The unrounded
        // value is compared: 2.004 against 2.00 prints as 2.00 but is MISSED.
        if (ratio.goal > 0.0) {
            std::snprintf(goal, sizeof(goal), "  goal <= %.2f: %s", ratio.goal,
                          value <= ratio.goal ? "met" : "MISSED");
        }
        char line[320];
        std::snprintf(line, sizeof(line), "  %-44s %8.2f  (%s / %s)%s\n", ratio.label.c_str(),
                      value, ratio.numerator.c_str(), ratio.denominator.c_str(), goal);
        out << line;
    }
    bool limitHeader = false;
    for (const limit_t& limit : Limits()) {
        const auto measured = seconds.find(limit.benchmark);
        if (measured == seconds.end())
            continue;
        if (!limitHeader) {
            out << "\nTimes against their goals (real time per iteration)\n";
            limitHeader = true;
        }
        char line[320];
        // Unlike a ratio, a time equal to its limit is MISSED. Seconds are printed as
        // milliseconds: 0.0125 becomes 12.500.
        std::snprintf(line, sizeof(line), "  %-44s %8.3f ms  goal < %.3f ms: %s\n",
                      limit.label.c_str(), measured->second * 1e3, limit.limitSeconds * 1e3,
                      measured->second < limit.limitSeconds ? "met" : "MISSED");
        out << line;
    }
}
