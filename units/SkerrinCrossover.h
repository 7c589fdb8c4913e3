#pragma once

#include "SkerrinStereo.h"

// SKERRIN's fixed three-band crossover, the stations' source when it stands on bands:
// Kick below 140 Hz, Snare from 140 Hz to 3.5 kHz, Hats above 3.5 kHz, each band a
// pair of Butterworth stages per edge (Linkwitz-Riley slopes), so the three bands sum
// flat. Kick also passes two stages of a 3.5 kHz low-pass plus high-pass, which give
// it the phase the split at 3.5 kHz gives the other two. Snare and Hats go through the
// same two 140 Hz high-pass stages: those run once for both.
struct SkerrinCrossover
{
    enum Band
    {
        kickBand = 0,
        snareBand = 1,
        hatsBand = 2,
        numBands = 3
    };

    skerrin::PairBiquad kickLowPass[2];    // 140 Hz
    skerrin::PairBiquad upperHighPass[2];  // 140 Hz, for Snare and Hats
    skerrin::PairBiquad snareLowPass[2];   // 3.5 kHz
    skerrin::PairBiquad hatsHighPass[2];   // 3.5 kHz
    skerrin::PairBiquad compensationLowPass[2], compensationHighPass[2]; // 3.5 kHz, for Kick

    // Designs every stage for the rate and clears them.
    void prepare (double sampleRate) noexcept;
    void reset() noexcept;

    // One stereo sample x into its three bands.
    void split (skerrin::Pair x, skerrin::Pair bands[numBands]) noexcept
    {
        skerrin::Pair kick = x, upper = x;
        for (int k = 0; k < 2; ++k)
        {
            kick = kickLowPass[k].step (kick);
            upper = upperHighPass[k].step (upper);
        }
        for (int k = 0; k < 2; ++k)
        {
            const skerrin::Pair low = compensationLowPass[k].step (kick);
            kick = compensationHighPass[k].step (kick) + low;
        }
        skerrin::Pair snare = upper, hats = upper;
        for (int k = 0; k < 2; ++k)
        {
            snare = snareLowPass[k].step (snare);
            hats = hatsHighPass[k].step (hats);
        }
        bands[kickBand] = kick;
        bands[snareBand] = snare;
        bands[hatsBand] = hats;
    }

    void flushQuietStates() noexcept;
    bool stateIsFinite() const noexcept;
};
