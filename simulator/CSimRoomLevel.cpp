// SPDX-License-Identifier: GPL-3.0-or-later
#include "simulator/CSimRoomLevel.h"

#include <algorithm>
#include <cmath>

namespace {

// Adds up a room level in dB from an average, a decaying beat, a slow sine, noise and an offset,
// where beat and sine follow from the time alone but the noise state and the smoothed value carry
// over from call to call.
constexpr double BEAT_PERIOD_MS = 500.0; // 120 BPM
constexpr double BEAT_DB = 9.0;          // a kick drum on every beat
constexpr double BEAT_DECAY_MS = 110.0;
constexpr double SWELL_PERIOD_MS = 32000.0; // verse and chorus
constexpr double SWELL_DB = 7.0;
constexpr double NOISE_DB = 1.5;
constexpr double SMOOTHING = 0.25; // share of the new value in the readout's average
constexpr double PI = 3.14159265358979323846;

} // namespace

// A seed of 0 becomes 1, because xorshift never leaves the state 0.
CSimRoomLevel::CSimRoomLevel(std::uint32_t seed, int averageTenths)
    : state(seed ? seed : 1u), averageDb(averageTenths / 10.0), smoothed(0.0), first(true)
{}

int CSimRoomLevel::Noise(int range)
{
    // xorshift32: small, fast and the same on every machine.
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    if (range <= 0) {
        return 0;
    }
    // A range of 100 gives a remainder of 0 to 200 and so a result of -100 to 100.
    return static_cast<int>(state % static_cast<std::uint32_t>(2 * range + 1)) - range;
}

void CSimRoomLevel::Step(std::uint64_t timeMs, int offsetTenths, int& splTenths, int& vuTenths)
{
    const double t = static_cast<double>(timeMs);
    const double sinceBeat = std::fmod(t, BEAT_PERIOD_MS);
    const double beat = BEAT_DB * std::exp(-sinceBeat / BEAT_DECAY_MS);
    const double swell = SWELL_DB * std::sin(2.0 * PI * t / SWELL_PERIOD_MS);
    const double noise = NOISE_DB * Noise(100) / 100.0;
    const double momentary = averageDb + beat + swell + noise + offsetTenths / 10.0;

    // The first step takes the level as it is, so the readout does not have to climb from 0.
    if (first) {
        smoothed = momentary;
        first = false;
    } else {
        // From 70 dB, a level that jumps to 78 dB reads 72 after one step and 73.5 after two.
        smoothed += SMOOTHING * (momentary - smoothed);
    }
    vuTenths =
        std::clamp(static_cast<int>(std::lround(momentary * 10.0)), MINIMUM_TENTHS, MAXIMUM_TENTHS);
    splTenths =
        std::clamp(static_cast<int>(std::lround(smoothed * 10.0)), MINIMUM_TENTHS, MAXIMUM_TENTHS);
}
