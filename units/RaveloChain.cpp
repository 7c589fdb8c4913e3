#include "RaveloChain.h"

namespace
{
constexpr double lowestFrequency = 10.0;
constexpr double highestFrequencyRatio = 0.49;

// The echo loop's hold: the filter peak times the feedback stays at this.
constexpr double loopPeak = 0.985;
// Up to this feedback the calm Q keeps the loop below that peak.
constexpr double calmFeedback = 0.7858;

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
    const double f = std::clamp (frequency, lowestFrequency, highestFrequencyRatio * sampleRate);
    designBiquadAt (LowPass, f, sampleRate, std::pow (10.0, qDb / 20.0), 0.0, out);
}

void RaveloChain::redesign (double cutoff, double qDb, double feedback) noexcept
{
    designLowPass (mainFilter, cutoff, qDb);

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
    designLowPass (echoFilter, echoFilterFrequency, echoQDb);
}
