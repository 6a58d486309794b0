// SPDX-License-Identifier: GPL-3.0-or-later
// The sound level of a room with music playing, for the simulated display's level events:
// a 120 BPM beat, a slow swell between quiet and loud passages, and some noise. Deterministic
// for a given seed and sequence of steps, so tests can rely on its ranges.
#pragma once

#include <cstdint>

class CSimRoomLevel
{
public:
    // averageTenths is the room's level without beat, swell and noise.
    CSimRoomLevel(std::uint32_t seed, int averageTenths);

    // Moves the room on to timeMs (the firmware's clock). offsetTenths shifts the level (the
    // display's microphone correction and filter). vuTenths is the momentary level that the VU
    // bar follows, splTenths the smoothed level of the digital readout; both are in tenths of
    // dB and stay within MINIMUM_TENTHS ... MAXIMUM_TENTHS.
    void Step(std::uint64_t timeMs, int offsetTenths, int& splTenths, int& vuTenths);

    // Next value of the noise source, uniformly in -range ... +range.
    int Noise(int range);

    static constexpr int MINIMUM_TENTHS = 300;
    static constexpr int MAXIMUM_TENTHS = 1400;

private:
    std::uint32_t state;
    double averageDb;
    double smoothed;
    bool first;
};
