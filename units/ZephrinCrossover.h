#pragma once

#include "../dsp/BiquadFilter.h"
#include "../dsp/StereoPair.h"
#include "TinyStates.h"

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

    void reset() noexcept { allpass.reset(); }
    void settle() noexcept { flushTinyState (allpass); }
};

// The whole four-band split, sample by sample with every section's state held in a
// local: the fifteen recursions then overlap instead of queueing behind one another.
// Sub is the low half of the first split through the allpasses of the second and
// third, Body the second split's low half through the third's allpass, Crack and Air
// the third split's halves.
struct FourBandSplit
{
    SplitBank splitA, splitB, splitC;
    PhaseBank phaseA, phaseB, phaseC;

    // input(k) gives sample k of the run as a pair.
    template <typename Input>
    void run (Input input, StereoPair* sub, StereoPair* body, StereoPair* crack, StereoPair* air, int n) noexcept
    {
        struct Section
        {
            double b0, b1, b2, a1, a2;
            StereoPair z1, z2;

            explicit Section (const StereoBiquad& s) noexcept
                : b0 (s.coeffs.b0), b1 (s.coeffs.b1), b2 (s.coeffs.b2), a1 (s.coeffs.a1), a2 (s.coeffs.a2),
                  z1 { s.z1[0], s.z1[1] }, z2 { s.z2[0], s.z2[1] }
            {
            }

            StereoPair operator() (StereoPair x) noexcept
            {
                const StereoPair y = b0 * x + z1;
                z1 = b1 * x - a1 * y + z2;
                z2 = b2 * x - a2 * y;
                return y;
            }

            void storeInto (StereoBiquad& s) const noexcept
            {
                s.z1[0] = z1[0];
                s.z1[1] = z1[1];
                s.z2[0] = z2[0];
                s.z2[1] = z2[1];
            }
        };

        StereoBiquad* const all[15] = { &splitA.lowA,  &splitA.lowB,  &splitA.highA, &splitA.highB, &splitB.lowA,
                                         &splitB.lowB,  &splitB.highA, &splitB.highB, &splitC.lowA,  &splitC.lowB,
                                         &splitC.highA, &splitC.highB, &phaseA.allpass, &phaseB.allpass, &phaseC.allpass };
        Section aLow1 (*all[0]), aLow2 (*all[1]), aHigh1 (*all[2]), aHigh2 (*all[3]);
        Section bLow1 (*all[4]), bLow2 (*all[5]), bHigh1 (*all[6]), bHigh2 (*all[7]);
        Section cLow1 (*all[8]), cLow2 (*all[9]), cHigh1 (*all[10]), cHigh2 (*all[11]);
        Section pA (*all[12]), pB (*all[13]), pC (*all[14]);

        for (int k = 0; k < n; ++k)
        {
            const StereoPair x = input (k);
            const StereoPair low = aLow2 (aLow1 (x));
            const StereoPair high = aHigh2 (aHigh1 (x));
            const StereoPair bodyLow = bLow2 (bLow1 (high));
            const StereoPair high2 = bHigh2 (bHigh1 (high));
            crack[k] = cLow2 (cLow1 (high2));
            air[k] = cHigh2 (cHigh1 (high2));
            sub[k] = pB (pA (low));
            body[k] = pC (bodyLow);
        }

        const Section* const sections[15] = { &aLow1, &aLow2, &aHigh1, &aHigh2, &bLow1, &bLow2, &bHigh1, &bHigh2,
                                               &cLow1, &cLow2, &cHigh1, &cHigh2, &pA,    &pB,    &pC };
        for (int i = 0; i < 15; ++i)
            sections[i]->storeInto (*all[i]);
    }

    void reset() noexcept
    {
        for (auto* bank : { &splitA, &splitB, &splitC })
            bank->reset();
        for (auto* bank : { &phaseA, &phaseB, &phaseC })
            bank->reset();
    }

    void settle() noexcept
    {
        for (auto* bank : { &splitA, &splitB, &splitC })
            bank->settle();
        for (auto* bank : { &phaseA, &phaseB, &phaseC })
            bank->settle();
    }
};
