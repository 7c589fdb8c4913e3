#pragma once

#include "../dsp/BiquadFilter.h"
#include "../dsp/RestLevel.h"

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

    // A run of one channel split into its low and high halves.
    void split (const double* in, double* low, double* high, int n, int channel) noexcept
    {
        lowA.processRun (in, low, n, channel);
        lowB.processRun (low, low, n, channel);
        highA.processRun (in, high, n, channel);
        highB.processRun (high, high, n, channel);
    }

    void reset() noexcept
    {
        for (auto* s : { &lowA, &lowB, &highA, &highB })
            s->reset();
    }

    void settle() noexcept
    {
        for (auto* s : { &lowA, &lowB, &highA, &highB })
            rest (*s);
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

    void process (double* x, int n, int channel) noexcept { allpass.processRun (x, x, n, channel); }

    void reset() noexcept { allpass.reset(); }
    void settle() noexcept { rest (allpass); }
};
