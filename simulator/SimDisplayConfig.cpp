// SPDX-License-Identifier: GPL-3.0-or-later
#include "simulator/SimDisplayConfig.h"

#include <algorithm>

namespace {

// Builds the parameter table and the configuration that a simulated display starts from.
// SimDefaultParameters makes the twelve standard entries through the Parameter helper, in the
// order of the SIM_PARAM_ indexes, then cuts or pads the table to the requested count.
// SimDefaultConfig keeps the struct's own defaults and replaces only the two report lengths.
sim_parameter_t Parameter(const char* name, std::uint8_t type, int value, int minimum, int maximum)
{
    sim_parameter_t p;
    p.name = name;
    p.type = type;
    // A negative value wraps to two's complement, so -5 is stored as 0xFFFB; the limits stay
    // signed 32-bit numbers.
    p.value = static_cast<std::uint16_t>(value);
    p.minimum = minimum;
    p.maximum = maximum;
    return p;
}

} // namespace

std::vector<sim_parameter_t> SimDefaultParameters(std::size_t count)
{
    // Values a display might leave the factory with; each differs from its control's
    // default so that loading it shows.
    std::vector<sim_parameter_t> table = {
        Parameter("USA__DUMMY", SIM_TYPE_U8, 0x00, 0, 255),
        Parameter("MIC_FILTER", SIM_TYPE_ENUM, SIM_FILTER_A, 0, 2),
        Parameter("MIC_CORRECTION", SIM_TYPE_S16, 20, -120, 120),        // +2.0 dB
        Parameter("GREEN_RED_THRESHOLD", SIM_TYPE_U16, 1000, 600, 1200), // 100.0 dB
        Parameter("BAR_RESPONSE_TIME", SIM_TYPE_U8, 5, 0, 19),
        Parameter("AUTO_LIGHT_CORRECTION", SIM_TYPE_BOOL, 1, 0, 1),
        Parameter("ILLUM_NUMBERS", SIM_TYPE_U8, 80, 0, 99),
        Parameter("ILLUM_BAR", SIM_TYPE_U8, 60, 0, 99),
        Parameter("LIMITER_FUNCTION", SIM_TYPE_BOOL, 0, 0, 1),
        Parameter("SANCTION_TIME", SIM_TYPE_U8, 15, 10, 30),       // seconds
        Parameter("SANCTION_RESET_TIME", SIM_TYPE_U8, 30, 10, 60), // seconds
        Parameter("SPL_REDUCTION_ON_BAR", SIM_TYPE_BOOL, 1, 0, 1),
    };
    // Clamped before the padding loop, which it bounds: a count of 300 gives 256 entries.
    count = std::min(count, SIM_MAX_PARAMETER_COUNT);
    if (count < table.size()) {
        table.resize(count);
    }
    // The size before the push is the new entry's index, so a count of 14 appends RESERVED_12 and
    // RESERVED_13.
    while (table.size() < count) {
        table.push_back(Parameter(("RESERVED_" + std::to_string(table.size())).c_str(), SIM_TYPE_U8,
                                  0, 0, 255));
    }
    return table;
}

sim_display_config_t SimDefaultConfig(std::uint16_t inputReportLength,
                                      std::uint16_t outputReportLength)
{
    sim_display_config_t config;
    config.inputReportLength = inputReportLength;
    config.outputReportLength = outputReportLength;
    return config;
}
