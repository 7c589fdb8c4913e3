#pragma once

#include "../dsp/BiquadFilter.h"
#include "TinyStates.h"
#include "../dsp/StereoPair.h"

#include <algorithm>

// ZEPHRIN's crossovers, both channels. A split bank is two identical Butterworth
// low-passes in series and two identical Butterworth high-passes in series, so that
// low plus high is a fourth-order Linkwitz-Riley pair: a second-order allpass. A
// phase bank is that allpass itself, in one section (the sum of the two halves,
// without computing them), for the bands below a split to stay in phase with it.
namespace crossover
{
constexpr double butterworthQ = 0.70710678;
constexpr double lowestFrequency = 10.0;
constexpr double highestFrequencyRatio = 0.45; // of the sample rate

inline double heldFrequency (double frequency, double sampleRate) noexcept
{
    return std::clamp (frequency, lowestFrequency, highestFrequencyRatio * sampleRate);
}

// One section over a run of stereo pairs, from in to out (which may be the same).
inline void run (StereoBiquad& s, const StereoPair* in, StereoPair* out, int n) noexcept
{
    const double b0 = s.coeffs.b0, b1 = s.coeffs.b1, b2 = s.coeffs.b2, a1 = s.coeffs.a1, a2 = s.coeffs.a2;
    StereoPair z1 = { s.z1[0], s.z1[1] }, z2 = { s.z2[0], s.z2[1] };
    for (int k = 0; k < n; ++k)
    {
        const StereoPair x = in[k];
        const StereoPair y = b0 * x + z1;
        z1 = b1 * x - a1 * y + z2;
        z2 = b2 * x - a2 * y;
        out[k] = y;
    }
    s.z1[0] = z1[0];
    s.z1[1] = z1[1];
    s.z2[0] = z2[0];
    s.z2[1] = z2[1];
}
} // namespace crossover

struct SplitBank
{
    StereoBiquad lowA, lowB, highA, highB;

    void design (double frequency, double sampleRate) noexcept
    {
        const double f = crossover::heldFrequency (frequency, sampleRate);
        BiquadCoeffs low, high;
        designBiquad (LowPass, f, sampleRate, crossover::butterworthQ, 0.0, low);
        designBiquad (HighPass, f, sampleRate, crossover::butterworthQ, 0.0, high);
        lowA.coeffs = lowB.coeffs = low;
        highA.coeffs = highB.coeffs = high;
    }

    // A run split into its low and high halves.
    void split (const StereoPair* in, StereoPair* low, StereoPair* high, int n) noexcept
    {
        crossover::run (lowA, in, low, n);
        crossover::run (lowB, low, low, n);
        crossover::run (highA, in, high, n);
        crossover::run (highB, high, high, n);
    }

    void reset() noexcept
    {
        for (auto* s : { &lowA, &lowB, &highA, &highB })
            s->reset();
    }

    void settle() noexcept
    {
        for (auto* s : { &lowA, &lowB, &highA, &highB })
            flushTinyState (*s);
    }
};

struct PhaseBank
{
    StereoBiquad allpass;

    // The allpass that the split bank at the same frequency sums to: the low-pass
    // denominator over its own reversal.
    void design (double frequency, double sampleRate) noexcept
    {
        BiquadCoeffs low;
        designBiquad (LowPass, crossover::heldFrequency (frequency, sampleRate), sampleRate, crossover::butterworthQ, 0.0,
                      low);
        allpass.coeffs = { low.a2, low.a1, 1.0, low.a1, low.a2 };
    }

    void process (StereoPair* x, int n) noexcept { crossover::run (allpass, x, x, n); }

    void reset() noexcept { allpass.reset(); }
    void settle() noexcept { flushTinyState (allpass); }
};
