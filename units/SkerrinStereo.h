#pragma once

#include "../dsp/BiquadFilter.h"

#include <initializer_list>

// The working shapes of SKERRIN's stereo path: runs of samples with left and right
// side by side, and biquads that step two lanes (both channels, or two filters of one
// signal) at once.
namespace skerrin
{
// The longest run: one control tick.
constexpr int maxRun = 128;

// A stereo run: left and right side by side, sample after sample.
using StereoRun = double[maxRun][2];

// A biquad on both channels, run in transposed direct form II like StereoBiquad, with
// each coefficient held once per channel so that the two channels step as one pair of
// operations.
struct PairBiquad
{
    double b0[2] = { 1.0, 1.0 }, b1[2] = {}, b2[2] = {}, a1[2] = {}, a2[2] = {};
    double z1[2] = {}, z2[2] = {};

    void setCoeffs (const BiquadCoeffs& c) noexcept
    {
        for (int ch = 0; ch < 2; ++ch)
        {
            b0[ch] = c.b0;
            b1[ch] = c.b1;
            b2[ch] = c.b2;
            a1[ch] = c.a1;
            a2[ch] = c.a2;
        }
    }

    // Two different filters side by side, one per lane (for two mono filters on one
    // signal).
    void setLane (int lane, const BiquadCoeffs& c) noexcept
    {
        b0[lane] = c.b0;
        b1[lane] = c.b1;
        b2[lane] = c.b2;
        a1[lane] = c.a1;
        a2[lane] = c.a2;
    }

    void reset() noexcept { z1[0] = z1[1] = z2[0] = z2[1] = 0.0; }

    // One stereo sample in place.
    void step (double x[2]) noexcept
    {
        for (int ch = 0; ch < 2; ++ch)
        {
            const double in = x[ch];
            const double y = b0[ch] * in + z1[ch];
            z1[ch] = b1[ch] * in - a1[ch] * y + z2[ch];
            z2[ch] = b2[ch] * in - a2[ch] * y;
            x[ch] = y;
        }
    }

    // Sets states that have died away to exactly 0.
    void flushQuietStates (double quiet) noexcept
    {
        for (double* z : { &z1[0], &z1[1], &z2[0], &z2[1] })
            if (*z < quiet && *z > -quiet)
                *z = 0.0;
    }

    // 0 for finite states, NaN otherwise (see FiniteCheck).
    double nonFinite() const noexcept { return (z1[0] - z1[0]) + (z1[1] - z1[1]) + (z2[0] - z2[0]) + (z2[1] - z2[1]); }
};
} // namespace skerrin
