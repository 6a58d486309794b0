// SPDX-License-Identifier: GPL-3.0-or-later
// lx40ctl --simulate: simulated displays on the in-process device host, as the demo has one,
// made the platform's device host for as long as the simulation lives. The first display is
// the simulated display as it ships; every further one has its own serial number and differs
// in a few settings, so that profiles can be copied between them. The displays belong to this
// process alone, and so do their claims: they are named in a directory of the simulation's own,
// apart from the claims of real displays and of other simulations.
#pragma once

#include "platform/CScopedDeviceHost.h"
#include "simulator/SimDisplayConfig.h"

#include <QTemporaryDir>

#include <memory>
#include <vector>

class CSimVirtualDisplay;
class CVirtualHost;

class CCtlSimulation
{
public:
    explicit CCtlSimulation(int displays);
    ~CCtlSimulation();

    CCtlSimulation(const CCtlSimulation&) = delete;
    CCtlSimulation& operator=(const CCtlSimulation&) = delete;

    // The configuration of display number (0 = the first).
    static sim_display_config_t DisplayConfig(int number);
    // False when a display could not be attached.
    bool IsComplete() const { return complete; }

private:
    QTemporaryDir claimNames;
    std::shared_ptr<CVirtualHost> host;
    const CScopedDeviceHost installed;
    std::vector<std::unique_ptr<CSimVirtualDisplay>> displays;
    bool complete = true;
};
