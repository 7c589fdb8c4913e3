#include "DrumHitDetector.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr double pi = 3.14159265358979323846;
constexpr double kickHz = 160.0, snareLowHz = 180.0, snareHighHz = 2500.0, hatHz = 5000.0;
constexpr double attackSeconds = 0.002, releaseSeconds = 0.05, averageSeconds = 0.35;
constexpr double holdSeconds = 0.07;
constexpr double envelopeFloor = 0.012; // about -38.4 dBFS: quieter never fires
constexpr double jumpOverAverage = 1.9;

double onePole (double frequency, double sampleRate) { return 1.0 - std::exp (-2.0 * pi * frequency / sampleRate); }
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
    holdLength = (int32_t) std::lround (holdSeconds * sampleRate);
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
    return std::min (1.0, std::max (0.15, (20.0 * std::log10 (envelope + 1e-9) + 36.0) / 30.0));
}

int DrumHitDetector::detect (double input, HitStrengths& out) noexcept
{
    // One sample that is no number would stay in every envelope and silence the
    // detector for good: it reads as silence.
    const double x = std::isfinite (input) ? input : 0.0;

    kickLow1 += (x - kickLow1) * kickCoeff;
    kickLow2 += (kickLow1 - kickLow2) * kickCoeff;
    snareHigh += (x - snareHigh) * snareHighCoeff;
    snareLow += (x - snareLow) * snareLowCoeff;
    hatLow += (x - hatLow) * hatCoeff;

    const double bandSignal[3] = { kickLow2, snareHigh - snareLow, x - hatLow };
    double* envelope[3] = { &kickEnv, &snareEnv, &hatEnv };
    double* average[3] = { &kickAverage, &snareAverage, &hatAverage };
    int32_t* hold[3] = { &kickHold, &snareHold, &hatHold };
    double* strength[3] = { &out.kick, &out.snare, &out.hat };

    int mask = 0;
    for (int band = 0; band < 3; ++band)
    {
        double& e = *envelope[band];
        double& a = *average[band];
        const double level = std::abs (bandSignal[band]);
        e += (level - e) * (level > e ? attack : release);
        a += (e - a) * averageCoeff;

        int32_t& h = *hold[band];
        if (h > 0)
        {
            --h;
            continue;
        }
        if (e > envelopeFloor && e > jumpOverAverage * a)
        {
            h = holdLength;
            *strength[band] = strengthOf (e);
            mask |= 1 << band;
        }
    }
    return mask;
}
