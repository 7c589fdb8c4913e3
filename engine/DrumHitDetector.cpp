/*
 * Derives the detector's coefficients and hold length from the sample rate, clears its running
 * state and scales onset strengths. prepare must come before detection: the coefficients start at
 * 0, which would keep every envelope at 0. detect carries the state from call to call.
 */
#include "DrumHitDetector.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr double pi = 3.14159265358979323846;
constexpr double kickHz = 160.0, snareLowHz = 180.0, snareHighHz = 2500.0, hatHz = 5000.0;
constexpr double attackSeconds = 0.002, releaseSeconds = 0.05, averageSeconds = 0.35;
constexpr double holdSeconds = 0.07;

double onePole (double frequency, double sampleRate) { return 1.0 - std::exp (-2.0 * pi * frequency / sampleRate); }
// After the given seconds of steady input, about 63% of the gap is closed.
double smoothing (double seconds, double sampleRate) { return 1.0 - std::exp (-1.0 / (seconds * sampleRate)); }
} // namespace

void DrumHitDetector::prepare (double sampleRate) noexcept
{
    kickCoeff = onePole (kickHz, sampleRate);
    snareLowCoeff = onePole (snareLowHz, sampleRate);
    snareHighCoeff = onePole (snareHighHz, sampleRate);
    hatCoeff = onePole (hatHz, sampleRate);
    attack = smoothing (attackSeconds, sampleRate);
    release = smoothing (releaseSeconds, sampleRate);
    averageCoeff = smoothing (averageSeconds, sampleRate);
    // At 48000 Hz this is 3360, so a band firing at sample f can next fire at f + 3361.
    holdLength = (int32_t) std::lround (holdSeconds * sampleRate);
#if KOLM_DETECTOR_AVX2
    useAvx2 = __builtin_cpu_supports ("avx2");
#endif
    reset();
}

void DrumHitDetector::reset() noexcept
{
    kickLow1 = kickLow2 = snareHigh = snareLow = hatLow = 0.0;
    kickEnv = snareEnv = hatEnv = 0.0;
    kickAverage = snareAverage = hatAverage = 0.0;
    kickHold = snareHold = hatHold = 0;
}

double DrumHitDetector::strengthOf (double envelope) noexcept
{
    // An envelope of 0.1 is -20 dB and gives 16 / 30 = 0.53; 1e-9 keeps the logarithm finite at 0.
    return std::min (1.0, std::max (0.15, (20.0 * std::log10 (envelope + 1e-9) + 36.0) / 30.0));
}

int DrumHitDetector::detect (double input, HitStrengths& out) noexcept
{
    double* const strength[3] = { &out.kick, &out.snare, &out.hat };
    int mask = 0;
    detectRun (&input, 1, [&] (int, int band, double s)
    {
        *strength[band] = s;
        // Bands 0, 1, 2 become bits 1, 2, 4, matching Band.
        mask |= 1 << band;
    });
    return mask;
}
