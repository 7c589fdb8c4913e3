#include "NettickUnit.h"

#include "../dsp/FastMath.h"
#include "../dsp/FastTanh.h"
#include "../dsp/Finite.h"
#include "../dsp/Glide.h"
#include "LaneCurves.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
 #define KOLM_NETTICK_AVX 1
#else
 #define KOLM_NETTICK_AVX 0
#endif

namespace
{
constexpr double glideSeconds = 0.015;
constexpr double scGlideSeconds = 0.02;
constexpr double snapDistance = 0.000001;
constexpr double butterworthQ = 0.7071067811865476;

constexpr double thresholdSpanDb = 38.0, thresholdFloorDb = -42.0; // -42..-4 dBFS
constexpr double ratioSpan = 11.0, ratioFloor = 1.0;                // 1..12
constexpr double kneeSpanDb = 18.0;                                 // 0..18 dB
constexpr double makeupSpanDb = 16.0, makeupFloorDb = -6.0;         // -6..+10 dB
constexpr double attackMinMs = 1.0, attackMaxMs = 70.0;
constexpr double releaseMinMs = 20.0, releaseMaxMs = 500.0;
constexpr double scMinHz = 20.0, scMaxHz = 275.0;
constexpr double msPerSecond = 1000.0;

constexpr double defaultThresholdDb = -18.0;
constexpr double defaultRatio = 2.0;
constexpr double defaultAttackSeconds = 0.024;
constexpr double defaultReleaseSeconds = 0.13;
constexpr double defaultKneeDb = 4.0;
constexpr double defaultBlend = 1.0;
constexpr double defaultMakeupDb = 0.0;
constexpr double defaultScHz = 80.0;
constexpr double defaultScOn = 1.0;

constexpr double ln10 = 2.30258509299404568402;
constexpr double levelFloor = 1.0e-8; // -160 dB: keeps the logarithm finite in silence
constexpr double meterFloorDb = -120.0;

double logMap (double v, double lo, double hi) noexcept
{
    return std::log (lo) + (std::log (hi) - std::log (lo)) * v;
}

// ln of a time in seconds, mapped logarithmically between two times in ms.
double logSeconds (double v, double loMs, double hiMs) noexcept
{
    return std::log (std::exp (logMap (v, loMs, hiMs)) / msPerSecond);
}


#if KOLM_NETTICK_AVX
// The levels in dB four samples at a time where all four take fastmath::log10's own
// path (each lane its operations); returns how many samples were done.
__attribute__ ((target ("avx2"))) int levelsInDbByQuads (double* level, int length) noexcept
{
    using laneCurves::Quad;
    int i = 0;
    for (; i + 3 < length; i += 4)
    {
        Quad v;
        std::memcpy (&v, level + i, sizeof v);
        if (laneCurves::log10TakesAll (v))
        {
            Quad log;
            laneCurves::log10Lanes (v, log);
            const Quad db = 20.0 * log;
            std::memcpy (level + i, &db, sizeof db);
        }
        else
        {
            for (int k = 0; k < 4; ++k)
                level[i + k] = 20.0 * fastmath::log10 (level[i + k]);
        }
    }
    return i;
}

// The gains of the pair loop four samples at a time; returns how many were done.
__attribute__ ((target ("avx2"))) int applyGainsByQuads (const double* reduction, double blend, double makeup,
                                                        double dryShare, double* left, double* right, int length) noexcept
{
    using laneCurves::Quad;
    int i = 0;
    for (; i + 3 < length; i += 4)
    {
        Quad r, l, rr;
        std::memcpy (&r, reduction + i, sizeof r);
        std::memcpy (&l, left + i, sizeof l);
        std::memcpy (&rr, right + i, sizeof rr);
        const Quad exponent = -r / 20.0 * ln10;
        Quad reduced;
        laneCurves::expLanes (exponent, reduced);
        const Quad gain = reduced * blend * makeup + dryShare;
        l *= gain;
        rr *= gain;
        std::memcpy (left + i, &l, sizeof l);
        std::memcpy (right + i, &rr, sizeof rr);
    }
    return i;
}
#endif
} // namespace

void NettickUnit::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;
#if KOLM_NETTICK_AVX
    useQuads = __builtin_cpu_supports ("avx2");
#endif
    glide = 1.0 - std::exp (-controlInterval / (glideSeconds * sampleRate));
    scGlide = 1.0 - std::exp (-controlInterval / (scGlideSeconds * sampleRate));

    thresholdDb = currentThresholdDb = defaultThresholdDb;
    ratio = currentRatio = defaultRatio;
    attackLog = currentAttackLog = std::log (defaultAttackSeconds);
    releaseLog = currentReleaseLog = std::log (defaultReleaseSeconds);
    kneeDb = currentKneeDb = defaultKneeDb;
    blend = currentBlend = defaultBlend;
    makeupDb = currentMakeupDb = defaultMakeupDb;
    scLogHz = currentScLogHz = std::log (defaultScHz);
    scOn = currentScOn = defaultScOn;

    updateCoefficients();
    reset();
}

void NettickUnit::reset() noexcept
{
    grState = 0.0;
    blockMaxGr = 0.0;
    blockMaxLevel = meterFloorDb;
    tick = 0;
    detectorZ1[0] = detectorZ1[1] = detectorZ2[0] = detectorZ2[1] = 0.0;
}

void NettickUnit::setParameters (double thresh, double ratioValue, double attack, double release, double knee,
                                 double makeup, double sc, double blendValue, double scOnValue) noexcept
{
    thresholdDb = thresholdSpanDb * unitRange (thresh) + thresholdFloorDb;
    ratio = ratioSpan * unitRange (ratioValue) + ratioFloor;
    kneeDb = kneeSpanDb * unitRange (knee);
    makeupDb = makeupSpanDb * unitRange (makeup) + makeupFloorDb;
    blend = unitRange (blendValue);
    attackLog = logSeconds (unitRange (attack), attackMinMs, attackMaxMs);
    releaseLog = logSeconds (unitRange (release), releaseMinMs, releaseMaxMs);
    scLogHz = logMap (unitRange (sc), scMinHz, scMaxHz);
    scOn = unitRange (scOnValue) > 0.5 ? 1.0 : 0.0;
}

void NettickUnit::updateCoefficients() noexcept
{
    designBiquad (HighPass, std::exp (currentScLogHz), sampleRate, butterworthQ, 0.0, detectorHighPass);
    attackCoeff = std::exp (-1.0 / (std::exp (currentAttackLog) * sampleRate));
    releaseCoeff = std::exp (-1.0 / (std::exp (currentReleaseLog) * sampleRate));
    makeupGain = std::pow (10.0, currentMakeupDb / 20.0);
}

double NettickUnit::detectorHighPassed (double x, int channel) noexcept
{
    const BiquadCoeffs& k = detectorHighPass;
    const double y = k.b0 * x + detectorZ1[channel];
    detectorZ1[channel] = k.b1 * x - k.a1 * y + detectorZ2[channel];
    detectorZ2[channel] = k.b2 * x - k.a2 * y;
    return y;
}

void NettickUnit::process (double& left, double& right) noexcept { processBlock (&left, &right, 1); }

// process on each sample in turn, in runs that start at a control step: within a
// run the glided values stand still, so the detector, the levels, the smoother and
// the gains each take the run's samples one after another.
void NettickUnit::processBlock (double* left, double* right, int numSamples) noexcept
{
    for (int start = 0; start < numSamples;)
    {
        if (tick-- <= 0)
        {
            tick = controlInterval - 1;

            bool changed = false;
            changed |= glideToward (currentThresholdDb, thresholdDb, glide, snapDistance);
            changed |= glideToward (currentRatio, ratio, glide, snapDistance);
            changed |= glideToward (currentAttackLog, attackLog, glide, snapDistance);
            changed |= glideToward (currentReleaseLog, releaseLog, glide, snapDistance);
            changed |= glideToward (currentKneeDb, kneeDb, glide, snapDistance);
            changed |= glideToward (currentBlend, blend, glide, snapDistance);
            changed |= glideToward (currentMakeupDb, makeupDb, glide, snapDistance);
            changed |= glideToward (currentScLogHz, scLogHz, glide, snapDistance);
            changed |= glideToward (currentScOn, scOn, scGlide, snapDistance);

            if (changed)
                updateCoefficients();
        }
        const int length = std::min ({ numSamples - start, tick + 1, (int) controlInterval });
        tick -= length - 1;
        processRun (left + start, right + start, length);
        start += length;
    }
}

void NettickUnit::processRun (double* left, double* right, int length) noexcept
{
    // The detector: both channels' high-passes in the two lanes of a pair.
    double level[controlInterval];
    {
        const BiquadCoeffs& k = detectorHighPass;
        const StereoPair b0 = pairOf (k.b0, k.b0), b1 = pairOf (k.b1, k.b1), b2 = pairOf (k.b2, k.b2),
                         a1 = pairOf (k.a1, k.a1), a2 = pairOf (k.a2, k.a2);
        StereoPair z1 = pairOf (detectorZ1[0], detectorZ1[1]), z2 = pairOf (detectorZ2[0], detectorZ2[1]);
        const double scOnNow = currentScOn;
        for (int i = 0; i < length; ++i)
        {
            const StereoPair x = pairOf (left[i], right[i]);
            const StereoPair h = b0 * x + z1;
            z1 = b1 * x - a1 * h + z2;
            z2 = b2 * x - a2 * h;
            const StereoPair d = absOf (x + (h - x) * scOnNow);
            level[i] = std::max (std::max (d[0], d[1]), levelFloor);
        }
        detectorZ1[0] = z1[0];
        detectorZ1[1] = z1[1];
        detectorZ2[0] = z2[0];
        detectorZ2[1] = z2[1];
    }

    // fastmath::log10 is within 1e-12 of the library's: the level moves by far less
    // than a float step. Two samples at a time where both are numbers it takes itself.
    int i = 0;
#if KOLM_NETTICK_AVX
    if (useQuads)
        i = levelsInDbByQuads (level, length);
#endif
    for (; i + 1 < length; i += 2)
    {
        const StereoPair v = laneCurves::load (level + i);
        if (laneCurves::log10TakesBoth (v))
            laneCurves::store (level + i, 20.0 * laneCurves::log10 (v));
        else
        {
            level[i] = 20.0 * fastmath::log10 (level[i]);
            level[i + 1] = 20.0 * fastmath::log10 (level[i + 1]);
        }
    }
    for (; i < length; ++i)
        level[i] = 20.0 * fastmath::log10 (level[i]);
    if (length % 2 != 0)
        level[length] = 0.0; // the spare lane of the last pair below (its result is never read)

    // The static curve, dB of reduction for a detector level with a quadratic soft knee,
    // of every sample first (it waits on nothing), then the smoother.
    double reduction[controlInterval];
    if (currentRatio > 1.0)
    {
        const double slope = 1.0 - 1.0 / currentRatio;
        const double knee = currentKneeDb, halfKnee = knee / 2.0;
        const StereoPair zero = pairOf (0.0, 0.0);
        for (i = 0; i < length; i += 2)
        {
            const StereoPair over = laneCurves::load (level + i) - currentThresholdDb;
            StereoPair r;
            if (knee <= 0.0)
                r = (over < 0.0 ? zero : over) * slope;
            else
            {
                const StereoPair into = over + halfKnee;
                const StereoPair inKnee = into * into * slope / (2.0 * knee);
                r = over <= -halfKnee ? zero : (over >= halfKnee ? over * slope : inKnee);
            }
            laneCurves::store (reduction + i, r);
        }
    }
    else
    {
        std::fill (reduction, reduction + length, 0.0);
    }
    // The smoother's two candidate steps are both worked out and one is kept, so the
    // next sample waits on a multiply and an add rather than on the choice first.
    const double attackShare = 1.0 - attackCoeff, releaseShare = 1.0 - releaseCoeff;
    for (i = 0; i < length; ++i)
    {
        const double r = reduction[i];
        const double attacked = attackShare * r + attackCoeff * grState;
        const double released = releaseShare * r + releaseCoeff * grState;
        grState = r > grState ? attacked : released;
        reduction[i] = grState;
    }
    for (i = 0; i < length; ++i)
    {
        blockMaxGr = std::max (blockMaxGr, reduction[i]);
        blockMaxLevel = std::max (blockMaxLevel, level[i]);
    }

    // The uncompressed share bypasses the make-up gain. 10^x as e^(x ln 10): the
    // same gain within a few ulp, for a fraction of the pow's work; two samples at once.
    const double dryShare = 1.0 - currentBlend;
    i = 0;
#if KOLM_NETTICK_AVX
    if (useQuads)
        i = applyGainsByQuads (reduction, currentBlend, makeupGain, dryShare, left, right, length);
#endif
    for (; i + 1 < length; i += 2)
    {
        const StereoPair reduced = laneCurves::exp (-laneCurves::load (reduction + i) / 20.0 * ln10);
        const StereoPair gain = reduced * currentBlend * makeupGain + dryShare;
        laneCurves::store (left + i, laneCurves::load (left + i) * gain);
        laneCurves::store (right + i, laneCurves::load (right + i) * gain);
    }
    for (; i < length; ++i)
    {
        const double gain = fastExp (-reduction[i] / 20.0 * ln10) * currentBlend * makeupGain + dryShare;
        left[i] *= gain;
        right[i] *= gain;
    }
}

bool NettickUnit::stateIsFinite() const noexcept
{
    return FiniteCheck()
        .add (grState)
        .add (detectorZ1)
        .add (detectorZ2)
        .allFinite();
}
