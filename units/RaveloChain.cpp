// The run's four-lane vectors are passed only to inline helpers, so how a call would
// pass them between the two clones never matters.
#pragma GCC diagnostic ignored "-Wpsabi"

#include "RaveloChain.h"

#include "RaveloWideLoops.h"

#include "../dsp/StereoPair.h"

#include <cstring>

namespace
{
constexpr double lowestFrequency = 10.0;
constexpr double highestFrequencyRatio = 0.49;

// The echo loop's hold: the filter peak times the feedback stays at this.
constexpr double loopPeak = 0.985;
// Up to this feedback the calm Q keeps the loop below that peak.
constexpr double calmFeedback = 0.7858;

// DirectFormOneState::process on the left and the right state side by side, the same
// operations in each lane.
struct FilterPair
{
    StereoPair x1, x2, y1, y2;

    explicit FilterPair (const DirectFormOneState* states) noexcept
        : x1 { states[0].x1, states[1].x1 }, x2 { states[0].x2, states[1].x2 }, y1 { states[0].y1, states[1].y1 },
          y2 { states[0].y2, states[1].y2 }
    {
    }

    StereoPair process (const BiquadCoeffs& c, StereoPair xn) noexcept
    {
        const StereoPair zero = { 0.0, 0.0 };
        StereoPair y = c.b0 * xn + c.b1 * x1 + c.b2 * x2 - c.a1 * y1 - c.a2 * y2;
        y = absOf (y) < DirectFormOneState::restLevel ? zero : y;
        x2 = x1;
        x1 = xn;
        y2 = y1;
        y1 = y;
        return y;
    }

    void storeTo (DirectFormOneState* states) const noexcept
    {
        for (int ch = 0; ch < 2; ++ch)
        {
            states[ch].x1 = x1[ch];
            states[ch].x2 = x2[ch];
            states[ch].y1 = y1[ch];
            states[ch].y2 = y2[ch];
        }
    }
};

// Four doubles side by side: two stereo samples, or four samples of one quantity.
// Its helpers are all inline within this file.
using Quad = double __attribute__ ((vector_size (32)));
constexpr int quadLanes = 4;

inline Quad loadQuad (const double* from) noexcept
{
    Quad q;
    std::memcpy (&q, from, sizeof q);
    return q;
}

// The whole parts (floor) and fractions of four ring positions, as the chain's tapAt
// splits them: the floor through the rounding shift, exact for positions this small
// (far inside +-2^51), then the same subtraction for the fraction.
inline void splitFour (const double* positions, int* wholes, double* fractions) noexcept
{
    using QuadBits = int64_t __attribute__ ((vector_size (32)));
    constexpr double roundingShift = 6755399441055744.0;
    const Quad x = loadQuad (positions);
    const Quad nearest = (x + roundingShift) - roundingShift;
    const Quad whole = nearest > x ? nearest - 1.0 : nearest;
    const Quad fraction = x - whole;
    // The shifted sum holds the whole part in its low bits.
    const QuadBits bits = (QuadBits) (whole + roundingShift) - (QuadBits) (Quad {} + roundingShift);
    for (int lane = 0; lane < quadLanes; ++lane)
        wholes[lane] = (int) bits[lane];
    std::memcpy (fractions, &fraction, sizeof fraction);
}

int smallestPowerOfTwoAtLeast (int n) noexcept
{
    int p = 1;
    while (p < n)
        p *= 2;
    return p;
}
} // namespace

void RaveloChain::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;
    grainWindow = std::min ((int32_t) std::floor (grainSeconds * sampleRate), (int32_t) longestGrainWindow);

    const int echoLength = smallestPowerOfTwoAtLeast (echoRingHeadroom + (int) (echoRingSeconds * sampleRate));
    for (int ch = 0; ch < numChannels; ++ch)
    {
        pitchBuffers[ch].assign ((size_t) pitchLength, 0.0f);
        echoRings[ch].assign ((size_t) echoLength, 0.0f);
    }
    echoMask = echoLength - 1;

    driveNorm = 1.18 / std::tanh (driveDepth);
    designLowPass (echoFilter, echoFilterFrequency, calmEchoQDb);
    echoFilterQDb = calmEchoQDb;
    reset();
}

void RaveloChain::reset() noexcept
{
    for (int ch = 0; ch < numChannels; ++ch)
    {
        std::fill (pitchBuffers[ch].begin(), pitchBuffers[ch].end(), 0.0f);
        std::fill (echoRings[ch].begin(), echoRings[ch].end(), 0.0f);
        mainState[ch].reset();
        echoState[ch].reset();
    }
    pitchWrite = 0;
    echoWrite = 0;
    grainPhase = 0.0;
    grainGainsValid = false;
}

void RaveloChain::designLowPass (BiquadCoeffs& out, double frequency, double qDb) const noexcept
{
    designLowPassWithQ (out, frequency, std::pow (10.0, qDb / 20.0));
}

void RaveloChain::designLowPassWithQ (BiquadCoeffs& out, double frequency, double q) const noexcept
{
    // designBiquadAt's low-pass, the same arithmetic without the terms only its other
    // shapes read.
    constexpr double pi = 3.14159265358979323846;
    const double f = std::clamp (frequency, lowestFrequency, highestFrequencyRatio * sampleRate);
    const double w = 2.0 * pi * f / sampleRate;
    const double c = std::cos (w);
    const double s = std::sin (w);
    const double alpha = s / (2.0 * q);
    const double a0 = 1 + alpha;
    out.b0 = (1 - c) / 2 / a0;
    out.b1 = (1 - c) / a0;
    out.b2 = (1 - c) / 2 / a0;
    out.a1 = -2 * c / a0;
    out.a2 = (1 - alpha) / a0;
}

void RaveloChain::redesign (double cutoff, double qDb, double feedback) noexcept
{
    // The Q in dB mostly stands still: its linear value is held while it does.
    if (qDb != mainFilterQDb)
    {
        mainFilterQ = std::pow (10.0, qDb / 20.0);
        mainFilterQDb = qDb;
    }
    designLowPassWithQ (mainFilter, cutoff, mainFilterQ);

    // The Q (squared: S) at which a resonant low-pass peaks at r = 0.985 / feedback:
    // S^2 - G S + G / 4 = 0 with G = r^2, the larger root.
    double echoQDb = calmEchoQDb;
    if (feedback > calmFeedback)
    {
        const double r = loopPeak / feedback;
        const double g = std::max (r, 1.0) * std::max (r, 1.0);
        const double s = (g + std::sqrt (std::max (g * g - g, 0.0))) / 2.0;
        echoQDb = 20.0 * std::log10 (std::sqrt (s));
    }
    // The same design again gives the same coefficients: held while the Q stands still.
    if (echoQDb != echoFilterQDb)
    {
        designLowPass (echoFilter, echoFilterFrequency, echoQDb);
        echoFilterQDb = echoQDb;
    }
}

RAVELO_WIDE_LOOPS void RaveloChain::processRun (const double* xL, const double* xR, const double (*g)[ravelo::numGlided], double* wetL,
                              double* wetR, int count) noexcept
{
    using namespace ravelo;

    // The echo is staged only while every read of the run lies before its first write
    // (and a run is staged only up to maxRun long).
    bool staged = count <= maxRun;
    for (int n = 0; n < count && staged; ++n)
    {
        const double reach = g[n][echoTime] * sampleRate;
        staged = reach >= (double) (count + 2) && reach <= (double) (echoMask - count - 2);
    }
    if (! staged)
    {
        for (int k = 0; k < count; ++k)
            process (xL[k], xR[k], g[k], wetL[k], wetR[k]);
        return;
    }
    if (count <= 0 || count > maxRun) // (past maxRun it went sample by sample above)
        return;

    // 1. The grain phase, sample by sample; then the read positions and the tap gains
    // (four samples side by side).
    alignas (Quad) double phases[maxRun + quadLanes - 1];
    for (int n = 0; n < count; ++n)
    {
        const double advanced = grainPhase + (1.0 - g[n][pitchRatio]) / grainWindow;
        grainPhase = wrappedPhase (advanced);
        phases[n] = grainPhase;
    }
    enum
    {
        tapA,
        tapB,
        echoTap,
        numTaps
    };
    constexpr int paddedRun = maxRun + quadLanes - 1;
    alignas (Quad) double positions[numTaps][paddedRun];
    for (int n = 0; n < count; ++n)
    {
        double pB = phases[n] + 0.5;
        if (pB >= 1.0)
            pB -= 1.0;
        const int32_t pitchAt = (pitchWrite + n) & pitchMask;
        positions[tapA][n] = pitchAt - (grainWindow * phases[n] + 2.0);
        positions[tapB][n] = pitchAt - (grainWindow * pB + 2.0);
        positions[echoTap][n] = ((echoWrite + n) & echoMask) - g[n][echoTime] * sampleRate;
    }
    int wholes[numTaps][paddedRun];
    alignas (Quad) double fractions[numTaps][paddedRun];
    for (int t = 0; t < numTaps; ++t)
    {
        for (int n = count; n % quadLanes != 0; ++n)
            positions[t][n] = 0.0; // the last quad of a shorter run
        for (int n = 0; n < count; n += quadLanes)
            splitFour (positions[t] + n, wholes[t] + n, fractions[t] + n);
    }
    auto tap = [&] (int t, int n) { return Tap { wholes[t][n], fractions[t][n] }; };
    for (int n = count; n % quadLanes != 0; ++n)
        phases[n] = phases[count - 1]; // the last quad of a shorter run
    alignas (Quad) double gainsA[maxRun + quadLanes - 1], gainsB[maxRun + quadLanes - 1];
    for (int n = 0; n < count; n += quadLanes)
    {
        Quad a, b;
        grainGainsOf (loadQuad (phases + n), a, b);
        std::memcpy (gainsA + n, &a, sizeof a);
        std::memcpy (gainsB + n, &b, sizeof b);
    }
    gainA = gainsA[count - 1];
    gainB = gainsB[count - 1];
    grainGainsValid = true;

    // 2. Filter, drive into the pitch rings, the taps, the echo: left and right side by
    // side, each lane as process () computes its channel.
    // The echo taps are read first, so that both filters run in one loop: their
    // chains from one sample to the next overlap.
    alignas (Quad) StereoPair y[maxRun + 1];
    StereoPair p[maxRun], e[maxRun];
    float* ringL = echoRings[0].data();
    float* ringR = echoRings[1].data();
    for (int n = 0; n < count; ++n)
        e[n] = tap (echoTap, n).readBoth (ringL, ringR, echoMask);
    {
        FilterPair input (mainState), loop (echoState);
        for (int n = 0; n < count; ++n)
        {
            y[n] = input.process (mainFilter, StereoPair { xL[n], xR[n] } * g[n][trimGain]);
            e[n] = loop.process (echoFilter, e[n]);
        }
        input.storeTo (mainState);
        loop.storeTo (echoState);
    }
    float* pitchL = pitchBuffers[0].data();
    float* pitchR = pitchBuffers[1].data();
    // The drive two samples at a time, both channels of each.
    y[count] = y[count - 1]; // an odd run's last pair
    const Quad one = Quad {} + 1.0;
    for (int n = 0; n < count; n += 2)
    {
        const int m = std::min (n + 1, count - 1);
        const Quad yq = loadQuad (reinterpret_cast<const double*> (y + n));
        const Quad wetShare = { g[n][driveWet], g[n][driveWet], g[m][driveWet], g[m][driveWet] };
        const Quad dryShare = { g[n][driveDry], g[n][driveDry], g[m][driveDry], g[m][driveDry] };
        const Quad clamped = yq < -one ? -one : (one < yq ? one : yq);
        const Quad driven = shapedLanes (driveDepth * clamped) * driveNorm * wetShare + yq * dryShare;
        const int32_t at = (pitchWrite + n) & pitchMask;
        pitchL[at] = (float) driven[0];
        pitchR[at] = (float) driven[1];
        const int32_t next = (pitchWrite + m) & pitchMask;
        pitchL[next] = (float) driven[2];
        pitchR[next] = (float) driven[3];
    }
    for (int n = 0; n < count; ++n)
        p[n] = tap (tapB, n).readBoth (pitchL, pitchR, pitchMask) * gainsB[n]
               + tap (tapA, n).readBoth (pitchL, pitchR, pitchMask) * gainsA[n];
    for (int n = 0; n < count; ++n)
    {
        const StereoPair sent = softLimited (e[n] * g[n][feedback] + p[n] * g[n][echoIn]);
        const int32_t at = (echoWrite + n) & echoMask;
        ringL[at] = (float) sent[0];
        ringR[at] = (float) sent[1];
        const StereoPair w = (e[n] + p[n]) * g[n][outGain];
        wetL[n] = w[0];
        wetR[n] = w[1];
    }

    pitchWrite = (pitchWrite + count) & pitchMask;
    echoWrite = (echoWrite + count) & echoMask;
}
