#include "BraskenUnit.h"

#include "../dsp/Finite.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr double pi = 3.14159265358979323846;

// Envelope times in seconds.
constexpr double fastAttackTime = 0.0004;
constexpr double fastReleaseTime = 0.025;
constexpr double slowAttackTime = 0.012;
constexpr double slowReleaseTime = 0.14;

// The oversampling low-passes: a corner at 0.45 of the unit rate, designed at the
// oversampled rate, held to 10 Hz .. 0.49 of the oversampled rate. The two stages of a
// cascade have Q = 10^-0.15 and 10^+0.15.
constexpr double oversamplingCorner = 0.45;
constexpr double lowestCorner = 10.0;
constexpr double highestCorner = 0.49;
const double stageQ[BraskenUnit::numStages] = { std::pow (10.0, -0.15), std::pow (10.0, 0.15) };

// Transient shaping.
constexpr double envelopeFloor = 0.00001;  // keeps transient finite in silence
constexpr double sustainThreshold = 0.002; // Temper acts only above about -54 dBFS
constexpr double temperDepth = 0.9;
constexpr double hammerDepth = 3.2;
constexpr double largestShape = 5.0;

// Heat to drive and makeup, in dB, and the alloys' own trims.
constexpr double driveDbAtZero = -6.0;
constexpr double driveDbPerHeat = 26.0;
constexpr double makeupDbAtZero = 1.0;
constexpr double makeupDbPerHeat = 6.6;
constexpr double makeupDbPerHammer = 6.0;
constexpr double makeupDbPerTemper = 3.4;
constexpr double makeupScale = 0.57;
constexpr double makeupHeatDivisor = 1.3;
constexpr double alloyTrimDb[] = { 0.0, 0.0, 2.0, 3.75 }; // Iron, Copper, Steel, Bronze

// Quench: opposite shelves of +-6 dB at the ends of its range.
constexpr double lowShelfFrequency = 220.0;
constexpr double highShelfFrequency = 3200.0;
constexpr double quenchRangeDb = 12.0;

// The curves.
constexpr double ironSlope = 2.6;
constexpr double copperPositiveSlope = 2.0;
constexpr double copperNegativeSlope = 3.6;
constexpr double copperNegativeGain = 0.82;
constexpr double steelSlope = 1.8;
constexpr double steelCeiling = 0.7;
constexpr double bronzeFolds = 1.6 * pi;
constexpr double bronzeFoldGain = 0.9;
constexpr double bronzeDirectGain = 0.1;
const double ironNorm = std::tanh (ironSlope);
const double copperPositiveNorm = std::tanh (copperPositiveSlope);
const double copperNegativeNorm = std::tanh (copperNegativeSlope);

double fromDb (double db) noexcept { return std::pow (10.0, db / 20.0); }

double onePole (double seconds, double sampleRate) noexcept { return std::exp (-1.0 / (seconds * sampleRate)); }

void designOversamplingStage (BiquadCoeffs& out, double sampleRate, double q) noexcept
{
    const double oversampledRate = BraskenUnit::oversampling * sampleRate;
    const double corner = std::min (std::max (oversamplingCorner * sampleRate, lowestCorner), highestCorner * oversampledRate);
    designBiquad (LowPass, corner, oversampledRate, q, 0.0, out);
}
} // namespace

void BraskenUnit::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;

    fastAttack = onePole (fastAttackTime, sampleRate);
    fastRelease = onePole (fastReleaseTime, sampleRate);
    slowAttack = onePole (slowAttackTime, sampleRate);
    slowRelease = onePole (slowReleaseTime, sampleRate);

    for (int ch = 0; ch < numChannels; ++ch)
        for (int s = 0; s < numStages; ++s)
        {
            designOversamplingStage (upStage[ch][s].coeffs, sampleRate, stageQ[s]);
            designOversamplingStage (downStage[ch][s].coeffs, sampleRate, stageQ[s]);
        }

    reset();
}

void BraskenUnit::reset() noexcept
{
    fastEnv = 0.0;
    slowEnv = 0.0;
    for (int ch = 0; ch < numChannels; ++ch)
    {
        for (int s = 0; s < numStages; ++s)
        {
            upStage[ch][s].reset();
            downStage[ch][s].reset();
        }
        lowShelf[ch].reset();
        highShelf[ch].reset();
    }
}

void BraskenUnit::setParameters (double heatValue, double hammerValue, double temperValue, double quenchValue,
                                 int newAlloy, double newMix)
{
    const double heat = unitRange (heatValue), hammer = unitRange (hammerValue), temper = unitRange (temperValue),
                 quench = unitRange (quenchValue);
    alloy = std::clamp (newAlloy, (int) Iron, (int) Bronze);

    drive = fromDb (driveDbPerHeat * heat + driveDbAtZero);
    const double makeupDb = makeupDbAtZero - makeupDbPerHeat * heat - alloyTrimDb[alloy]
                            - makeupDbPerHammer * (hammer - 0.5) - makeupDbPerTemper * (temper - 0.5);
    makeup = fromDb (makeupDb) * makeupScale / (1.0 + makeupHeatDivisor * heat);

    hammerAmount = 2.0 * hammer - 1.0;
    temperAmount = 2.0 * temper - 1.0;
    mix = unitRange (newMix);

    BiquadCoeffs low, high;
    designLowShelf (low, sampleRate, lowShelfFrequency, (0.5 - quench) * quenchRangeDb);
    designHighShelf (high, sampleRate, highShelfFrequency, (quench - 0.5) * quenchRangeDb);
    for (int ch = 0; ch < numChannels; ++ch)
    {
        lowShelf[ch].coeffs = low;
        highShelf[ch].coeffs = high;
    }
}

double BraskenUnit::shapeByAlloy (int32_t curve, double y) noexcept
{
    switch (curve)
    {
        case Copper:
            return y >= 0.0 ? std::tanh (copperPositiveSlope * y) / copperPositiveNorm
                            : copperNegativeGain * std::tanh (copperNegativeSlope * y) / copperNegativeNorm;
        case Steel:
        {
            const double z = steelSlope * y;
            return z < -steelCeiling ? -1.0 : std::min (z, steelCeiling) / steelCeiling;
        }
        case Bronze: return bronzeFoldGain * std::sin (bronzeFolds * y) + bronzeDirectGain * y;
        default: return std::tanh (ironSlope * y) / ironNorm;
    }
}

void BraskenUnit::process (double& left, double& right) noexcept
{
    const double x = std::max (std::abs (left), std::abs (right));

    double c = fastEnv < x ? fastAttack : fastRelease;
    fastEnv = (1.0 - c) * x + c * fastEnv;
    c = x > slowEnv ? slowAttack : slowRelease;
    slowEnv = (1.0 - c) * x + c * slowEnv;

    const double transient = std::max (fastEnv - slowEnv, 0.0) / (fastEnv + envelopeFloor);
    const double sustain = slowEnv > sustainThreshold ? temperDepth : 0.0;
    const double shape = std::clamp (((1.0 - transient) * temperAmount * sustain + 1.0)
                                         * (transient * hammerAmount * hammerDepth + 1.0),
                                     0.0, largestShape);

    double* const samples[numChannels] = { &left, &right };
    for (int ch = 0; ch < numChannels; ++ch)
    {
        const double dry = *samples[ch];
        const double v = shape * dry * drive;

        double kept = 0.0;
        for (int k = 0; k < oversampling; ++k)
        {
            double u = k == 0 ? oversampling * v : 0.0; // zero-stuffing, gain restored
            for (auto& stage : upStage[ch])
                u = stage.process (u);
            u = shapeByAlloy (alloy, std::clamp (u, -1.0, 1.0));
            for (auto& stage : downStage[ch])
                u = stage.process (u);
            kept = u; // the last sub-sample survives the decimation
        }

        const double wet = highShelf[ch].process (lowShelf[ch].process (kept)) * makeup;
        *samples[ch] = (1.0 - mix) * dry + mix * wet;
    }
}

bool BraskenUnit::stateIsFinite() const noexcept
{
    return FiniteCheck().add (fastEnv).add (slowEnv).add (upStage).add (downStage).add (lowShelf).add (highShelf).allFinite();
}
