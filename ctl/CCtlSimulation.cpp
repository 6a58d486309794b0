// SPDX-License-Identifier: GPL-3.0-or-later
#include "ctl/CCtlSimulation.h"

#include "platform/Platform.h"
#include "platform/virtual/CVirtualHost.h"
#include "simulator/CSimVirtualDisplay.h"

#include <string>

namespace {
// Serial numbers count up from the first display's; its third field is identity byte 4.
constexpr int FIRST_SERIAL_FIELD = 42;
constexpr std::size_t IDENTITY_SERIAL_THIRD = 4;
} // namespace

sim_display_config_t CCtlSimulation::DisplayConfig(int number)
{
    sim_display_config_t config = SimDefaultConfig();
    // The display reports its filter with every level, so that monitor knows the weighting
    // from the first reading on.
    config.filterWithLevel = true;
    const int serialField = FIRST_SERIAL_FIELD + number;
    config.identity[IDENTITY_SERIAL_THIRD] = static_cast<std::uint8_t>(serialField);
    const std::string serial = "0017-04-" +
                               std::string(5 - std::to_string(serialField).size(), '0') +
                               std::to_string(serialField);
    config.serialNumber = std::u16string(serial.begin(), serial.end());
    if (number > 0) {
        // Installed elsewhere: C weighting, a correction, dimmer digits, the limiter on.
        config.parameters[SIM_PARAM_MIC_FILTER].value = SIM_FILTER_C;
        config.parameters[SIM_PARAM_MIC_CORRECTION].value = static_cast<std::uint16_t>(-30);
        config.parameters[SIM_PARAM_ILLUM_NUMBERS].value =
            static_cast<std::uint16_t>(80 - 10 * number);
        config.parameters[SIM_PARAM_LIMITER_FUNCTION].value = 1;
        config.parameters[SIM_PARAM_SANCTION_TIME].value = 20;
    }
    return config;
}

CCtlSimulation::CCtlSimulation(int count) : host(std::make_shared<CVirtualHost>()), installed(host)
{
    if (claimNames.isValid()) {
        PlatformSetNamedObjectDirectory(claimNames.path().toStdString());
    }
    for (int number = 0; number < count; ++number) {
        auto display = std::make_unique<CSimVirtualDisplay>(DisplayConfig(number));
        complete = display->Attach(*host, host->Root()) && complete;
        display->Firmware().Start();
        displays.push_back(std::move(display));
    }
}

CCtlSimulation::~CCtlSimulation()
{
    // The displays leave the host before it goes (with the host installed, after them).
    displays.clear();
    PlatformSetNamedObjectDirectory(std::string());
}
