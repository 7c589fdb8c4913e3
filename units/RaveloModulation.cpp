/*
 * Turns the settings, three band levels and the beat position into modulation destinations held to
 * -1..1, one set per update. Each update first refreshes the sources (the LFO and the gated band
 * levels), then the random values, and last mixes them through the routing matrix and the pads.
 * The LFO phase, the decaying band levels, the last step numbers and the random seed carry over
 * between updates, so results depend on the calls since reset. Sample and hold and chaos draw from
 * the same seed, so a draw by one shifts what the other gets next.
 */
#include "RaveloModulation.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace
{
using namespace ravelo;

constexpr double twoPi = 6.28318530717958647692;

constexpr int numPeriods = 6;
constexpr double lfoPeriodBeats[numPeriods] = { 4.0, 8.0, 2.0, 1.0, 0.5, 0.25 };
constexpr double freeRunningRate = 2.0;  // beats per second: the rate a period has at 120 bpm
constexpr double holdsPerPeriod = 4.0;   // sample and hold: four values per LFO period
constexpr double chaosStepsPerBeat = 4.0; // one chaos draw per sixteenth note

// Band sources: release time (1 - tight)^2 x 0.56 + 0.04 s, a gate from the
// sensitivity and a gain per band.
constexpr double releaseSpan = 0.56, shortestRelease = 0.04;
// Sense 0 gives a gate of (1 - 0.3) x 0.3 = 0.21, sense 0.5 gives 0.105, and sense 1 opens it
// fully at 0.
constexpr double gateSenseScale = 0.7, gateSenseOffset = 0.3, gateScale = 0.3;
constexpr double bandGain[3] = { 1.4, 1.4, 1.5 };

// The matrix and the pads.
constexpr double matrixScale = 1.5;
constexpr double hitBoost = 1.6;
constexpr double chaosPadDepth = 0.8;
constexpr double chaosScale = 0.7;
constexpr double duckDepth = 0.9, openDepth = 0.9, throwDepth = 0.95, dropDepth = 0.9;

constexpr double restLevel = 1.0e-30; // a decayed source rests at exactly 0
constexpr double largestStep = 9.0e18; // inside int64

// Works without a sign test because the band sources it serves are never negative.
double rested (double v) noexcept { return v < restLevel ? 0.0 : v; }
} // namespace

namespace ravelo
{
// Written as v >= 0 so that NaN fails the test and gives 0, like a negative value.
double unitSetting (const double* settings, int index) noexcept
{
    const double v = settings[index];
    return v >= 0.0 ? std::min (v, 1.0) : 0.0;
}

// Truncates to a choice in 0..count - 1: with count 6, 2.9 gives 2 and 7 gives 5. NaN and
// negatives give 0, so the result can index a table.
int stepSetting (const double* settings, int index, int count) noexcept
{
    const double v = settings[index];
    if (! (v >= 0.0))
        return 0;
    return v >= count - 1 ? count - 1 : (int) v;
}

bool switchSetting (const double* settings, int index) noexcept { return settings[index] >= 0.5; }

// Floor rather than a plain cast, which would merge -0.25 with step 0 instead of giving -1. The
// limits keep the conversion to int64 defined for huge values; NaN fails the comparison and takes
// the lower one.
int64_t stepNumber (double x) noexcept
{
    const double f = std::floor (x);
    if (! (f > -largestStep))
        return (int64_t) -largestStep;
    return (int64_t) std::min (f, largestStep);
}
} // namespace ravelo

// Restoring the seed makes the random sequence repeat after each reset. The step numbers of -1
// differ from step 0, so a start at beat 0 draws fresh values.
void RaveloModulation::reset() noexcept
{
    std::fill (std::begin (sources), std::end (sources), 0.0);
    std::fill (std::begin (destinations), std::end (destinations), 0.0);
    std::fill (std::begin (smoothed), std::end (smoothed), 0.0);
    std::fill (std::begin (chaosRandom), std::end (chaosRandom), 0.0);
    seed = initialSeed;
    lfoPhase = 0.0;
    sampleHoldValue = 0.0;
    lastSampleHoldStep = -1;
    lastChaosStep = -1;
}

// Uniform in [0, 1): the 32-bit result is divided by 2^32, so 1 is never reached. The unsigned
// arithmetic relies on wrapping.
double RaveloModulation::draw() noexcept
{
    seed += 0x6D2B79F5u;
    uint32_t z = seed;
    z = (z ^ (z >> 15)) * (z | 1u);
    z ^= z + (z ^ (z >> 7)) * (z | 61u);
    return (double) (z ^ (z >> 14)) / 4294967296.0;
}

double RaveloModulation::lfoValue (const double* settings, double beat, double dt) noexcept
{
    const double period = lfoPeriodBeats[stepSetting (settings, lfo, numPeriods)];
    const bool synced = switchSetting (settings, sync);

    double g;
    if (synced)
    {
        // fmod keeps the sign of the beat: beat -1 with period 4 gives -0.25, which becomes phase
        // 0.75.
        g = std::fmod (beat / period, 1.0);
        if (g < 0.0)
            g += 1.0;
    }
    else
    {
        // Advances only while unsynced, so the phase resumes where it stopped when sync is
        // switched off again.
        lfoPhase = std::fmod (freeRunningRate * dt / period + lfoPhase, 1.0);
        g = lfoPhase;
    }

    switch (stepSetting (settings, shape, numShapes))
    {
        case raisedCosine: return 0.5 - 0.5 * std::cos (twoPi * g);
        case triangle: return 1.0 - std::abs (2.0 * g - 1.0);
        case square: return g < 0.5 ? 1.0 : 0.0;
        case fallingRamp: return 1.0 - g;
        default:
        {
            // Synced steps count on across periods: beat 9 with period 4 gives 4 x 2 + 4 x 0.25 =
            // step 9. Free running, they cycle through 0..3, which suffices because only a change
            // of step matters.
            const double periodsSoFar = synced ? holdsPerPeriod * std::floor (beat / period) : 0.0;
            const int64_t step = stepNumber (periodsSoFar + holdsPerPeriod * g);
            if (step != lastSampleHoldStep)
            {
                lastSampleHoldStep = step;
                sampleHoldValue = draw();
            }
            return sampleHoldValue;
        }
    }
}

void RaveloModulation::updateBandSources (const double* settings, const double* followers, double dt) noexcept
{
    const double looseness = 1.0 - unitSetting (settings, tight);
    const double fall = std::exp (-dt / (looseness * looseness * releaseSpan + shortestRelease));
    const double gate = (1.0 - (gateSenseScale * unitSetting (settings, sense) + gateSenseOffset)) * gateScale;
    for (int k = 0; k < 3; ++k)
    {
        // With sense 0.5, a low-band follower at 0.5 opens to 1.4 x (0.5 - 0.105) = 0.553.
        const double opened = std::min (bandGain[k] * std::max (followers[k] - gate, 0.0), 1.0);
        // The larger of the two gives an instant rise and an exponential fall.
        smoothed[k] = rested (std::max (fall * smoothed[k], opened));
        sources[k] = smoothed[k];
    }
}

// Draws at each new step even when the chaos depth is 0, so turning that knob does not alter the
// random sequence.
void RaveloModulation::drawChaos (double beat) noexcept
{
    const int64_t step = stepNumber (chaosStepsPerBeat * beat);
    if (step == lastChaosStep)
        return;
    lastChaosStep = step;
    for (double& r : chaosRandom)
        r = 2.0 * draw() - 1.0;
}

void RaveloModulation::runMatrix (const double* settings) noexcept
{
    const double depth = unitSetting (settings, amount) * matrixScale * (switchSetting (settings, hitPad) ? hitBoost : 1.0);
    const double randomDepth = unitSetting (settings, chaos) + (switchSetting (settings, chaosPad) ? chaosPadDepth : 0.0);

    double d[numDestinations];
    for (int t = 0; t < numDestinations; ++t)
    {
        double routed = 0.0;
        for (int n = 0; n < numSources; ++n)
        {
            // Only a switch at exactly 1 routes; 2 is a parked route.
            if (stepSetting (settings, firstRoute + numDestinations * n + t, 3) != 1)
                continue;
            // An amount of 0.5 is neutral and lower ones invert: 0.75 with a source at 0.8 adds
            // 0.5 x 0.8 = 0.4, which full depth without the hit pad scales to 0.6.
            routed += (unitSetting (settings, firstAmount + numDestinations * n + t) - 0.5) * 2.0 * sources[n];
        }
        d[t] = randomDepth * chaosRandom[t] * chaosScale + depth * routed;
    }

    // The pads add outside the matrix depth, so they act even with the amount at 0.
    if (switchSetting (settings, duckPad))
        d[toCutoff] -= duckDepth * sources[lowBand];
    if (switchSetting (settings, openPad))
        d[toCutoff] += openDepth * sources[midBand];
    if (switchSetting (settings, throwPad))
        d[toFeedback] += throwDepth * sources[midBand];
    if (switchSetting (settings, dropPad))
        d[toPitch] -= dropDepth * sources[midBand];

    // Clamped only after the pads, so they work on the full sum: 1.4 less a duck of 0.9 leaves
    // 0.5, not 0.1.
    for (int t = 0; t < numDestinations; ++t)
        destinations[t] = std::clamp (d[t], -1.0, 1.0);
}

// The sources must be current before the matrix reads them, and the LFO goes before chaos because
// both may draw from the seed.
void RaveloModulation::update (const double* settings, const double* followers, double beat, double dt) noexcept
{
    const double lfo = lfoValue (settings, beat, dt);
    updateBandSources (settings, followers, dt);
    sources[lfoSource] = lfo;
    drawChaos (beat);
    runMatrix (settings);
}
