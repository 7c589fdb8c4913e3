/*
 * Shapes the attacks and sustain of a stereo signal, drives it through one of four saturation
 * curves at a raised sample rate, tilts its tone with two shelves and blends the result with the
 * input. setParameters turns the controls into gains and shelf coefficients, which the audio path
 * only reads. Audio goes through processBlock, which cuts it into runs for processRun; that
 * carries the envelopes and filter memories over from run to run, so the split doesn't change the
 * sound. The shelves are designed from the stored sample rate, so setParameters has to follow
 * prepare whenever the rate changes.
 */
#include "BraskenUnit.h"

#include "../dsp/FastTanh.h"
#include "../dsp/Finite.h"
#include "../dsp/LanePair.h"
#include "QuadTanh.h"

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
// Dividing a curve by its own tanh at full input puts its output at 1 for an input of 1, the limit
// processRun holds the curve's input to.
const double ironNorm = std::tanh (ironSlope);
const double copperPositiveNorm = std::tanh (copperPositiveSlope);
const double copperNegativeNorm = std::tanh (copperNegativeSlope);

double fromDb (double db) noexcept { return std::pow (10.0, db / 20.0); }

// The share of the old envelope value kept per sample. For 0.012 s at 48 kHz that is exp(-1/576),
// about 0.9983; a longer time gives a value nearer 1.
double onePole (double seconds, double sampleRate) noexcept { return std::exp (-1.0 / (seconds * sampleRate)); }

// The upper limit is applied last, so it wins if the two limits ever cross. At 48 kHz the corner
// is 21600 Hz.
void designOversamplingStage (BiquadCoeffs& out, double sampleRate, double q) noexcept
{
    const double oversampledRate = BraskenUnit::oversampling * sampleRate;
    const double corner = std::min (std::max (oversamplingCorner * sampleRate, lowestCorner), highestCorner * oversampledRate);
    designBiquad (LowPass, corner, oversampledRate, q, 0.0, out);
}
} // namespace

// Designs only the oversampling low-passes, which depend on nothing but the rate. The shelves keep
// their coefficients until the next setParameters.
void BraskenUnit::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;

    fastAttack = onePole (fastAttackTime, sampleRate);
    fastRelease = onePole (fastReleaseTime, sampleRate);
    slowAttack = onePole (slowAttackTime, sampleRate);
    slowRelease = onePole (slowReleaseTime, sampleRate);

#if KOLM_QUAD_TANH
    // Decides whether processRun may call ironCurveInQuads, whose instructions would fault on a
    // processor without AVX2.
    useQuadCurve = __builtin_cpu_supports ("avx2");
#endif
    for (int ch = 0; ch < numChannels; ++ch)
        for (int s = 0; s < numStages; ++s)
        {
            designOversamplingStage (upStage[ch][s].coeffs, sampleRate, stageQ[s]);
            designOversamplingStage (downStage[ch][s].coeffs, sampleRate, stageQ[s]);
        }

    reset();
}

// Clears the signal memory but not the settings. prepare calls this after designing its stages, so
// a section's reset must leave the coefficients in place.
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
    // Has to come before the trim lookup below, as it keeps the index inside the four-entry table.
    alloy = std::clamp (newAlloy, (int) Iron, (int) Bronze);

    drive = fromDb (driveDbPerHeat * heat + driveDbAtZero);
    // Lowers the level as heat, hammer and temper raise it. With Iron and both shapers centred,
    // heat 0 gives 1 dB, a makeup of about 0.64 after scaling; heat 1 gives -5.6 dB and the
    // divisor 2.3, about 0.13, against a drive of 20 dB.
    const double makeupDb = makeupDbAtZero - makeupDbPerHeat * heat - alloyTrimDb[alloy]
                            - makeupDbPerHammer * (hammer - 0.5) - makeupDbPerTemper * (temper - 0.5);
    makeup = fromDb (makeupDb) * makeupScale / (1.0 + makeupHeatDivisor * heat);

    // Both amounts run from -1 to 1, and a control at 0.5 gives 0, which takes its factor out of
    // the shape gain.
    hammerAmount = 2.0 * hammer - 1.0;
    temperAmount = 2.0 * temper - 1.0;
    mix = unitRange (newMix);

    BiquadCoeffs low, high;
    // The two gains are always opposite: quench 1 gives -6 dB low and +6 dB high, 0.5 leaves both
    // shelves flat.
    designLowShelf (low, sampleRate, lowShelfFrequency, (0.5 - quench) * quenchRangeDb);
    designHighShelf (high, sampleRate, highShelfFrequency, (quench - 0.5) * quenchRangeDb);
    for (int ch = 0; ch < numChannels; ++ch)
    {
        lowShelf[ch].coeffs = low;
        highShelf[ch].coeffs = high;
    }
}

// The curves for one value. processRun has its own paired versions of Iron and Copper, so a change
// to either has to be made in both places.
double BraskenUnit::shapeByAlloy (int32_t curve, double y) noexcept
{
    switch (curve)
    {
        case Copper:
            // The halves meet at 0 but differ in slope and height: an input of 1 gives about 1, an
            // input of -1 about -0.82.
            return y >= 0.0 ? fastTanh (copperPositiveSlope * y) / copperPositiveNorm
                            : copperNegativeGain * fastTanh (copperNegativeSlope * y) / copperNegativeNorm;
        case Steel:
        {
            const double z = steelSlope * y;
            // A straight line clipped at both ends, reaching 1 at y = 0.7 / 1.8, about 0.39.
            return z < -steelCeiling ? -1.0 : std::min (z, steelCeiling) / steelCeiling;
        }
        // The sine turns back as the input grows: y = 0.3125 gives about 0.93, while y = 1 gives
        // about -0.76.
        case Bronze: return bronzeFoldGain * std::sin (bronzeFolds * y) + bronzeDirectGain * y;
        default: return fastTanh (ironSlope * y) / ironNorm;
    }
}

void BraskenUnit::process (double& left, double& right) noexcept { processBlock (&left, &right, 1); }

namespace
{
// One biquad section per channel, run in the two lanes of a pair for a run of samples.
struct PairedSection
{
    // Working copies of two sections' coefficients and memories. Changes to z1 and z2 are lost
    // unless storeInto is called after the run.
    LanePair b0, b1, b2, a1, a2, z1, z2;

    PairedSection (const BiquadSection& l, const BiquadSection& r) noexcept
        : b0 (LanePair::of (l.coeffs.b0, r.coeffs.b0)), b1 (LanePair::of (l.coeffs.b1, r.coeffs.b1)),
          b2 (LanePair::of (l.coeffs.b2, r.coeffs.b2)), a1 (LanePair::of (l.coeffs.a1, r.coeffs.a1)),
          a2 (LanePair::of (l.coeffs.a2, r.coeffs.a2)), z1 (LanePair::of (l.z1, r.z1)), z2 (LanePair::of (l.z2, r.z2))
    {
    }

    LanePair process (LanePair x) noexcept
    {
        const LanePair y = b0 * x + z1;
        // Needs z2 from the previous sample, so it must run before z2 is overwritten.
        z1 = b1 * x - a1 * y + z2;
        z2 = b2 * x - a2 * y;
        return y;
    }

    void storeInto (BiquadSection& l, BiquadSection& r) const noexcept
    {
        l.z1 = z1.left();
        r.z1 = z1.right();
        l.z2 = z2.left();
        r.z2 = z2.right();
    }
};

#if KOLM_QUAD_TANH
// The Iron curve of `count` sub-samples (an even number), two sub-samples' pairs in the
// four lanes of one register: the pair loop's operations, lane for lane.
__attribute__ ((target ("avx2"))) void ironCurveInQuads (LanePair* sub, int count) noexcept
{
    // The cast below reads the pairs as one flat row of doubles, which holds only if a pair has no
    // padding.
    static_assert (sizeof (LanePair) == 2 * sizeof (double), "pairs lie side by side");
    double* values = reinterpret_cast<double*> (sub);
    const __m256d slope = _mm256_set1_pd (ironSlope), norm = _mm256_set1_pd (ironNorm);
    // Each step takes four doubles, two sub-samples. An odd count would read and write past the
    // last pair, so with runs of odd length, such as process's single sample, the evenness rests
    // on the oversampling factor.
    for (int k = 0; k < 2 * count; k += 4)
        _mm256_storeu_pd (values + k, _mm256_div_pd (tanhQuad (_mm256_mul_pd (_mm256_loadu_pd (values + k), slope)), norm));
}
#endif
} // namespace

// Sample by sample as the unit's process describes, in stages over runs of samples:
// the envelopes, the up stages, the curve, the down stages and the shelves each take
// the whole run, both channels in the two lanes of a pair, so that one sample's curve
// no longer waits on the one before. Every value is computed by the same operations.
void BraskenUnit::processBlock (double* left, double* right, int numSamples) noexcept
{
    constexpr int runLength = 64;
    for (int start = 0; start < numSamples; start += runLength)
        processRun (left + start, right + start, std::min (runLength, numSamples - start));
}

void BraskenUnit::processRun (double* left, double* right, int length) noexcept
{
    // Must be no smaller than processBlock's runLength, since it sizes the buffer that a whole run
    // is written to.
    constexpr int runLength = 64;
    LanePair sub[runLength * oversampling];

    // Each envelope's two candidate steps are both worked out and one is kept, so the
    // next sample waits on a multiply and an add rather than on the choice first.
    const double fastAttackShare = 1.0 - fastAttack, fastReleaseShare = 1.0 - fastRelease;
    const double slowAttackShare = 1.0 - slowAttack, slowReleaseShare = 1.0 - slowRelease;
    for (int i = 0; i < length; ++i)
    {
        // One level for both channels, so both get the same shape gain and the stereo balance
        // holds. It is read before the drive, so heat doesn't alter the detection.
        const double x = std::max (std::abs (left[i]), std::abs (right[i]));

        const double fastRising = fastAttackShare * x + fastAttack * fastEnv;
        const double fastFalling = fastReleaseShare * x + fastRelease * fastEnv;
        fastEnv = fastEnv < x ? fastRising : fastFalling;
        const double slowRising = slowAttackShare * x + slowAttack * slowEnv;
        const double slowFalling = slowReleaseShare * x + slowRelease * slowEnv;
        slowEnv = x > slowEnv ? slowRising : slowFalling;

        // Near 1 on an attack, when the fast envelope has outrun the slow one, and 0 once the slow
        // one has caught up. Envelopes of 0.5 and 0.1 give about 0.8.
        const double transient = std::max (fastEnv - slowEnv, 0.0) / (fastEnv + envelopeFloor);
        const double sustain = slowEnv > sustainThreshold ? temperDepth : 0.0;
        // Temper acts on what isn't transient, hammer on what is. With transient 0.8, both amounts
        // at 1 and sustain on, this is 1.18 * 3.56, about 4.2. With hammerAmount at -1 the second
        // factor is -1.56, and the lower limit mutes the sample instead of inverting it.
        const double shape = std::clamp (((1.0 - transient) * temperAmount * sustain + 1.0)
                                             * (transient * hammerAmount * hammerDepth + 1.0),
                                         0.0, largestShape);
        // Zero-stuffing, gain restored.
        sub[oversampling * i] = LanePair::of (shape * left[i] * drive, shape * right[i] * drive) * (double) oversampling;
        for (int k = 1; k < oversampling; ++k)
            sub[oversampling * i + k] = LanePair::both (0.0);
    }

    const int subSamples = oversampling * length;
    PairedSection up[numStages] = { { upStage[0][0], upStage[1][0] }, { upStage[0][1], upStage[1][1] } };
    const LanePair lowest = LanePair::both (-1.0), highest = LanePair::both (1.0);
    // The limit follows the filters because they can overshoot, and it bounds what the curve sees
    // whatever the drive.
    for (int k = 0; k < subSamples; ++k)
        sub[k] = clampPair (up[1].process (up[0].process (sub[k])), lowest, highest);
    for (int s = 0; s < numStages; ++s)
        up[s].storeInto (upStage[0][s], upStage[1][s]);

    switch (alloy)
    {
        case Iron:
#if KOLM_QUAD_TANH
            if (useQuadCurve)
            {
                ironCurveInQuads (sub, subSamples);
                break;
            }
#endif
            for (int k = 0; k < subSamples; ++k)
                sub[k] = divide (fastTanh (sub[k] * ironSlope), ironNorm);
            break;
        case Copper:
            for (int k = 0; k < subSamples; ++k)
            {
                // Slope and divisor are picked per lane by the same sign test, so two channels of
                // opposite sign can still share one tanh call.
                const double y[2] = { sub[k].left(), sub[k].right() };
                const LanePair t = fastTanh (LanePair::of (y[0] * (y[0] >= 0.0 ? copperPositiveSlope : copperNegativeSlope),
                                                               y[1] * (y[1] >= 0.0 ? copperPositiveSlope : copperNegativeSlope)));
                const double shaped[2] = { t.left(), t.right() };
                double out[2];
                for (int c = 0; c < 2; ++c)
                    out[c] = y[c] >= 0.0 ? shaped[c] / copperPositiveNorm : copperNegativeGain * shaped[c] / copperNegativeNorm;
                sub[k] = LanePair::of (out[0], out[1]);
            }
            break;
        default:
            for (int k = 0; k < subSamples; ++k)
                sub[k] = LanePair::of (shapeByAlloy (alloy, sub[k].left()), shapeByAlloy (alloy, sub[k].right()));
            break;
    }

    PairedSection down[numStages] = { { downStage[0][0], downStage[1][0] }, { downStage[0][1], downStage[1][1] } };
    PairedSection low (lowShelf[0], lowShelf[1]), high (highShelf[0], highShelf[1]);
    for (int i = 0; i < length; ++i)
    {
        LanePair kept = LanePair::both (0.0);
        // Every sub-sample has to pass through both stages, even those dropped, because the
        // filters' memories depend on them.
        for (int k = 0; k < oversampling; ++k)
            kept = down[1].process (down[0].process (sub[oversampling * i + k])); // the last sub-sample survives the decimation
        const LanePair wet = high.process (low.process (kept)) * makeup;
        // The dry part is the untouched input: the earlier loops read left and right but write
        // only to sub.
        left[i] = (1.0 - mix) * left[i] + mix * wet.left();
        right[i] = (1.0 - mix) * right[i] + mix * wet.right();
    }
    for (int s = 0; s < numStages; ++s)
        down[s].storeInto (downStage[0][s], downStage[1][s]);
    low.storeInto (lowShelf[0], lowShelf[1]);
    high.storeInto (highShelf[0], highShelf[1]);
}

// Checks the values that feed back into themselves, where one bad number would persist through
// later samples until reset.
bool BraskenUnit::stateIsFinite() const noexcept
{
    return FiniteCheck().add (fastEnv).add (slowEnv).add (upStage).add (downStage).add (lowShelf).add (highShelf).allFinite();
}
