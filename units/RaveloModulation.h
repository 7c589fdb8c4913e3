#pragma once

#include "RaveloSettings.h"

#include <cstdint>

// RAVELO's modulation: an LFO and the three band followers make four sources, which
// a 4 x 4 matrix of route switches and amounts, a random term and the pads turn into
// four destinations (cutoff, drive, echo feedback, pitch), each -1..1. Runs once per
// modulation update, never per sample.
struct RaveloModulation
{
    static constexpr uint32_t initialSeed = 44;

    double sources[ravelo::numSources] = {};           // each 0..1
    double destinations[ravelo::numDestinations] = {}; // each -1..1
    uint32_t seed = initialSeed;                       // Mulberry32 state
    double smoothed[3] = {};                           // gated and smoothed band sources
    double chaosRandom[ravelo::numDestinations] = {};  // one value in [-1, 1) per destination
    double lfoPhase = 0.0;                             // free-running phase in cycles, 0..1
    double sampleHoldValue = 0.0;                      // 0..1
    int64_t lastSampleHoldStep = -1;
    int64_t lastChaosStep = -1;

    // The generator restarts from its seed; every source and draw is cleared.
    void reset() noexcept;

    // One Mulberry32 draw in [0, 1).
    double draw() noexcept;

    // One update at the given beat (already nudged), dt seconds after the last one,
    // from the settings and the band followers.
    void update (const double* settings, const double* followers, double beat, double dt) noexcept;

private:
    double lfoValue (const double* settings, double beat, double dt) noexcept;
    void updateBandSources (const double* settings, const double* followers, double dt) noexcept;
    void drawChaos (double beat) noexcept;
    void runMatrix (const double* settings) noexcept;
};

// Readers of a stored setting that hold it where the unit can use it whatever it is.
namespace ravelo
{
// A continuous setting, 0..1 (anything else is held there; no number reads 0).
double unitSetting (const double* settings, int index) noexcept;

// A step setting as a table index 0..count-1 (the whole part, held in range).
int stepSetting (const double* settings, int index, int count) noexcept;

// A switch or pad: on at 0.5 or more.
bool switchSetting (const double* settings, int index) noexcept;

// floor (x) as a 64-bit step number, held inside the range where that is defined.
int64_t stepNumber (double x) noexcept;
} // namespace ravelo
