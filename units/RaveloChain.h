#pragma once

#include "RaveloSettings.h"

#include "../dsp/BiquadFilter.h"
#include "../dsp/DirectFormOne.h"
#include "../dsp/FastMath.h"
#include "../dsp/StereoPair.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

// RAVELO's effect chain, per channel: input gain, a resonant low-pass, a drive stage
// whose output feeds a two-tap pitch shifter, and a tempo echo fed from the pitch path
// with its own low-pass in the loop. Both filters run in direct form I.
struct RaveloChain
{
    static constexpr int numChannels = 2;
    static constexpr int pitchLength = 32768; // a power of two: indexed with a mask
    static constexpr int pitchMask = pitchLength - 1;
    static constexpr int longestGrainWindow = 16384;
    static constexpr double grainSeconds = 0.05;
    static constexpr double echoRingSeconds = 2.0; // longer than the longest echo (1.9 s)
    static constexpr int echoRingHeadroom = 8;
    static constexpr double echoFilterFrequency = 4200.0;
    static constexpr double calmEchoQDb = 1.0;
    static constexpr double driveDepth = 8.2;

    double sampleRate = 44100.0;
    BiquadCoeffs mainFilter;   // input low-pass; a pass until first designed
    BiquadCoeffs echoFilter;   // echo-loop low-pass
    double echoFilterQDb = calmEchoQDb; // the Q it was designed with
    double mainFilterQDb = std::nan (""); // the last Q in dB the input low-pass had,
    double mainFilterQ = 1.0;             // and as a ratio
    DirectFormOneState mainState[numChannels];
    DirectFormOneState echoState[numChannels];
    std::vector<float> pitchBuffers[numChannels]; // drive output history
    std::vector<float> echoRings[numChannels];
    int32_t pitchWrite = 0;    // 0..pitchMask
    int32_t grainWindow = 2205; // pitch shifter window, samples
    int32_t echoWrite = 0;     // 0..echoMask
    int32_t echoMask = 0;      // echo ring length - 1
    double grainPhase = 0.0;   // 0..1
    double driveNorm = 1.18;   // 1.18 / tanh (8.2): the shaped share's full level

    // Sizes the buffers and designs the echo filter for the rate (already checked by
    // the unit), then reset().
    void prepare (double sampleRate);

    // Zeroes every buffer, filter state, position and the pitch phase; keeps the filters.
    void reset() noexcept;

    // The cookbook low-pass at the frequency (held to 10 Hz .. 0.49 fs) with Q in dB.
    void designLowPass (BiquadCoeffs& out, double frequency, double qDb) const noexcept;
    void designLowPassWithQ (BiquadCoeffs& out, double frequency, double q) const noexcept; // Q as a ratio

    // Both filters for the current cutoff, Q and echo feedback: the echo filter's Q is
    // lowered as the feedback rises, so that its peak times the feedback stays 0.985.
    void redesign (double cutoff, double qDb, double feedback) noexcept;

    // One stereo sample through the chain with the glided values g (indexed by
    // ravelo::Glided); gives each channel's wet signal.
    void process (double xL, double xR, const double* g, double& wetL, double& wetR) noexcept
    {
        using namespace ravelo;

        // Phase runs downward for ratios above 1; at ratio 1 it stands still, and so do
        // the two tap gains.
        const double advanced = grainPhase + (1.0 - g[pitchRatio]) / grainWindow;
        const double phase = advanced - wholePartOf (advanced);
        if (phase != grainPhase || ! grainGainsValid)
            updateGrainGains (phase);
        grainPhase = phase;
        double pB = phase + 0.5;
        if (pB >= 1.0)
            pB -= 1.0;
        const Tap tapA = tapAt (pitchWrite - (grainWindow * phase + 2.0));
        const Tap tapB = tapAt (pitchWrite - (grainWindow * pB + 2.0));
        const Tap echoTap = tapAt (echoWrite - g[echoTime] * sampleRate);

        const double x[numChannels] = { xL, xR };
        double wetOut[numChannels];
        for (int ch = 0; ch < numChannels; ++ch)
        {
            const double y = mainState[ch].process (mainFilter, x[ch] * g[trimGain]);
            float* pitch = pitchBuffers[ch].data();
            pitch[pitchWrite] = (float) (shaped (driveDepth * std::clamp (y, -1.0, 1.0)) * driveNorm * g[driveWet]
                                         + y * g[driveDry]);
            const double p = tapB.read (pitch, pitchMask) * gainB + tapA.read (pitch, pitchMask) * gainA;

            float* ring = echoRings[ch].data();
            const double e = echoState[ch].process (echoFilter, echoTap.read (ring, echoMask));
            ring[echoWrite] = (float) softLimited (e * g[feedback] + p * g[echoIn]);

            wetOut[ch] = (e + p) * g[outGain];
        }
        wetL = wetOut[0];
        wetR = wetOut[1];

        pitchWrite = (pitchWrite + 1) & pitchMask;
        echoWrite = (echoWrite + 1) & echoMask;
    }

    // The longest run processRun takes.
    static constexpr int maxRun = 16;

    // process() for count samples (at most maxRun) in a row, the glided values of
    // sample n in g[n], with the filters held: the same arithmetic, stage by stage over
    // the run. Each ring is read before the run writes it where that reads the same
    // samples (always for the pitch shifter, whose taps lie two samples back or more;
    // for the echo, while it is longer than the run); otherwise sample by sample.
    void processRun (const double* xL, const double* xR, const double (*g)[ravelo::numGlided], double* wetL,
                     double* wetR, int count) noexcept;

    // The tanh of the drive and the echo limit, through one quick exp (inline, within
    // 1e-9 of std::tanh, far below what the float rings carry). Beyond +-20 it is +-1.
    static double shaped (double x) noexcept
    {
        const double e = expOfShaped (2.0 * std::clamp (x, -shapedLimit, shapedLimit));
        return (e - 1.0) / (e + 1.0);
    }

    // shaped () in every lane of a vector of doubles (left and right, or samples side
    // by side), each lane the same arithmetic: the two steps of its power of two in one
    // (exact, as both products stay normal).
    template <typename Lanes>
    static Lanes shapedLanes (const Lanes& x) noexcept
    {
        using Bits = decltype (x < x);
        constexpr double roundingShift = 6755399441055744.0;
        const Lanes zero = {};
        const Lanes limit = zero + shapedLimit;
        const Lanes twice = 2.0 * (x < -limit ? -limit : (limit < x ? limit : x));
        const Lanes shifted = twice * fastmath::log2e + roundingShift;
        const Lanes n = shifted - roundingShift;
        const Lanes r = twice - n * fastmath::ln2;
        const Lanes p = expNearZeroOf (r);
        // The sum holds n in its low bits.
        const Bits k = (Bits) shifted - (Bits) (zero + roundingShift);
        const Lanes e = p * (Lanes) ((k + 1023) << 52);
        return (e - 1.0) / (e + 1.0);
    }

private:
    static constexpr double shapedLimit = 20.0;

    // fastmath::expNearZero, the same series in the same order, for vectors taken by
    // reference (a four-lane vector passed by value would change how the baseline
    // clone passes it).
    template <typename Lanes>
    static Lanes expNearZeroOf (const Lanes& r) noexcept
    {
        Lanes p = (1.0 / 40320.0) * r + 1.0 / 5040.0;
        p = p * r + 1.0 / 720.0;
        p = p * r + 1.0 / 120.0;
        p = p * r + 1.0 / 24.0;
        p = p * r + 1.0 / 6.0;
        p = p * r + 0.5;
        p = p * r + 1.0;
        p = p * r + 1.0;
        return p;
    }

    // fastmath::exp for |x| <= 2 x shapedLimit, the same arithmetic without its range
    // check (never taken there) and with the exponents in 32 bits, so that runs of it
    // vectorise.
    static double expOfShaped (double x) noexcept
    {
        constexpr double roundingShift = 6755399441055744.0;
        const double n = (x * fastmath::log2e + roundingShift) - roundingShift;
        const double r = x - n * fastmath::ln2;
        const double p = fastmath::expNearZero (r);
        const int32_t k = (int32_t) n;
        const int32_t half = k / 2;
        return p * powerOfTwo (half) * powerOfTwo (k - half);
    }

    static double powerOfTwo (int32_t e) noexcept
    {
        const uint64_t bits = (uint64_t) ((int64_t) e + 1023) << 52;
        double d;
        std::memcpy (&d, &bits, sizeof d);
        return d;
    }

    double gainA = 0.0, gainB = 1.0; // tap gains sin (pi pA) and sin (pi pB) at grainPhase
    bool grainGainsValid = false;

    // A linear read position in a ring, split once for both channels.
    struct Tap
    {
        int index;
        double fraction;

        double read (const float* buffer, int mask) const noexcept
        {
            return buffer[index & mask] * (1.0 - fraction) + buffer[(index + 1) & mask] * fraction;
        }

        // read () of the left and the right ring side by side.
        StereoPair readBoth (const float* left, const float* right, int mask) const noexcept
        {
            const int here = index & mask, next = (index + 1) & mask;
            return StereoPair { left[here], right[here] } * (1.0 - fraction)
                   + StereoPair { left[next], right[next] } * fraction;
        }
    };

    // floor (x) for the small positions of the rings, without a library call.
    static int wholePartOf (double x) noexcept
    {
        const int i = (int) x;
        return i - (x < i ? 1 : 0);
    }

    // x - wholePartOf (x) for the grain phase after one step: a step moves it by far
    // less than a cycle, so the phase lies in [-1, 2), its whole part is -1, 0 or 1, and
    // the wrapped phase (x + 1, x or x - 1, the same sums) is chosen by two comparisons
    // made beside those sums, off the chain from one sample's phase to the next.
    static double wrappedPhase (double x) noexcept
    {
        const double wrapped = x < 0.0 ? x + 1.0 : (x >= 1.0 ? x - 1.0 : x);
        return x >= -1.0 && x < 2.0 ? wrapped : x - wholePartOf (x);
    }

    static Tap tapAt (double position) noexcept
    {
        const int whole = wholePartOf (position);
        return { whole, position - whole };
    }

    // gainA = sin (pi pA) and gainB = sin (pi pB) = |cos (pi pA)|, pB being pA half a
    // cycle on. With u = pi (pA - 0.5) in [-pi/2, pi/2) they are cos u and |sin u|,
    // taken from their Taylor series to the 20th and 21st powers: within a few units
    // of 1e-16 of the library's sine, at a fraction of its cost.
    void updateGrainGains (double phase) noexcept
    {
        grainGainsValid = true;
        grainGainsAt (phase, gainA, gainB);
    }

    static constexpr int numGainTerms = 11;
    // 1 / (2k)! and 1 / (2k + 1)!, k = 0..10, with alternating signs.
    static constexpr double cosTerms[numGainTerms] = { 1.0, -1.0 / 2, 1.0 / 24, -1.0 / 720, 1.0 / 40320, -1.0 / 3628800,
                                                       1.0 / 479001600.0, -1.0 / 87178291200.0, 1.0 / 20922789888000.0,
                                                       -1.0 / 6402373705728000.0, 1.0 / 2432902008176640000.0 };
    static constexpr double sinTerms[numGainTerms] = { 1.0, -1.0 / 6, 1.0 / 120, -1.0 / 5040, 1.0 / 362880, -1.0 / 39916800,
                                                       1.0 / 6227020800.0, -1.0 / 1307674368000.0, 1.0 / 355687428096000.0,
                                                       -1.0 / 121645100408832000.0, 1.0 / 51090942171709440000.0 };

    static void grainGainsAt (double phase, double& gainA, double& gainB) noexcept
    {
        constexpr double pi = 3.14159265358979323846;
        const double u = pi * (phase - 0.5);
        const double u2 = u * u;
        double c = cosTerms[numGainTerms - 1], s = sinTerms[numGainTerms - 1];
        for (int k = numGainTerms - 2; k >= 0; --k)
        {
            c = c * u2 + cosTerms[k];
            s = s * u2 + sinTerms[k];
        }
        // The resting pitch path (phase 0): one tap alone. Chosen without a branch, so
        // that runs of it vectorise.
        const bool resting = phase == 0.0;
        gainA = resting ? 0.0 : c;
        gainB = resting ? 1.0 : std::abs (s * u);
    }

    // grainGainsAt for phases side by side (samples of the run) in a vector of doubles,
    // each lane the same operations.
    template <typename Lanes>
    static void grainGainsOf (const Lanes& phase, Lanes& gainA, Lanes& gainB) noexcept
    {
        using Bits = decltype (phase < phase);
        constexpr double pi = 3.14159265358979323846;
        const Lanes zero = {};
        const Lanes u = pi * (phase - 0.5);
        const Lanes u2 = u * u;
        Lanes c = zero + cosTerms[numGainTerms - 1];
        Lanes s = zero + sinTerms[numGainTerms - 1];
        for (int k = numGainTerms - 2; k >= 0; --k)
        {
            c = c * u2 + cosTerms[k];
            s = s * u2 + sinTerms[k];
        }
        const Bits sign = Bits {} + INT64_MIN;
        const auto resting = phase == 0.0;
        gainA = resting ? zero : c;
        gainB = resting ? zero + 1.0 : (Lanes) ((Bits) (s * u) & ~sign);
    }

    // Every value written back into the echo ring stays within 0.8.
    static constexpr double knee = 0.5, kneeRange = 0.3;

    static double softLimited (double s) noexcept
    {
        const double magnitude = std::abs (s);
        if (! (magnitude > knee))
            return s;
        return std::copysign (knee + kneeRange * shaped ((magnitude - knee) / kneeRange), s);
    }

    // softLimited in each lane; the shaper runs only when a lane is past the knee.
    static StereoPair softLimited (StereoPair s) noexcept
    {
        const StereoPair magnitude = absOf (s);
        const auto past = magnitude > knee;
        if (! (past[0] | past[1]))
            return s;
        const StereoPair limited = withSignOf (knee + kneeRange * shapedLanes ((magnitude - knee) / kneeRange), s);
        return past ? limited : s;
    }
};
