#include "DovrelUnit.h"
#include "DovrelAhead.h"
#include "DovrelLevel.h"

#include "../dsp/FastSin.h"
#include "../dsp/Finite.h"
#include "../dsp/Floor.h"
#include "../dsp/LanePair.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr double pi = 3.14159265358979323846;

// Tank: a long dark hall, loud in the mix.
constexpr double tankDecaySeconds = 3.0;
constexpr double tankDamping = 0.55;
constexpr double tankWet = 2.4;

constexpr double wobbleLineSeconds = 0.05;
constexpr double pingLineSeconds = 2.0;
constexpr int lineHeadroom = 4;

constexpr double pingBandHz = 1100.0;
constexpr double pingBandQ = 1.4;
constexpr double maxFilterFraction = 0.49; // of the sample rate

// Depth low-pass: 17980 Hz at Depth 0 down to 180 Hz at Depth 1.
constexpr double depthSweepHz = 17800.0;
constexpr double depthFloorHz = 180.0;
constexpr double depthCurve = 2.6;
constexpr double minDepthHz = 10.0;

constexpr double shadowRatio = 0.707; // half an octave down
constexpr double shadowOnsetDepth = 0.42;
constexpr double shadowSlope = 1.3;

constexpr double compAttackSeconds = 0.006;
constexpr double compReleaseSeconds = 0.16;
constexpr double kneeHalfWidthDb = 4.0; // an 8 dB soft knee
constexpr double kneeScale = 0.0625;    // 1 / (2 x knee width)
constexpr double levelFloor = 1e-9;
constexpr double ln10Over20 = 0.11512925464970229; // ln 10 / 20: decibels to nepers
constexpr double quietMargin = 1.0 - 1e-6; // 8.7e-6 dB, against a log within 2e-11 dB

constexpr double pingRiseSeconds = 0.003;
constexpr double pingFallSeconds = 0.05;
constexpr double pingLevelFactor = 0.9;
constexpr double minPingBpm = 20.0;
constexpr double pingBeats = 0.75;
constexpr double maxPingSeconds = 1.9;
constexpr double minPingDelay = 1.0; // the echo reads before it writes

constexpr double wobbleCentreSeconds = 0.012;
constexpr double minWobbleDelay = 2.0;

double smoothing (double seconds, double sampleRate) { return 1.0 - std::exp (-1.0 / (seconds * sampleRate)); }

// Any value, non-finite included, as a delay the line can be read at.
double delayWithin (double delay, double shortest, double longest) noexcept
{
    if (! (delay >= shortest))
        return shortest;
    return std::min (delay, longest);
}
} // namespace

void DovrelUnit::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;
#if KOLM_DOVREL_AHEAD_AVX
    aheadInQuads = __builtin_cpu_supports ("avx");
#endif
    shifter.prepare (sampleRate);
    tank.prepare (sampleRate, tankDecaySeconds, tankDamping, tankWet);

    for (int c = 0; c < numChannels; ++c)
    {
        wobbleLine[c].prepare ((int) (wobbleLineSeconds * sampleRate) + lineHeadroom);
        pingLine[c].prepare ((int) (pingLineSeconds * sampleRate) + lineHeadroom);
    }
    designBiquadAt (BandPass, std::min (maxFilterFraction * sampleRate, pingBandHz), sampleRate, pingBandQ, 0.0, pingBandPass.coeffs);
    wobbleDelayLimit = (double) wobbleLine[0].mask;
    pingDelayLimit = (double) pingLine[0].mask;

    compAttack = smoothing (compAttackSeconds, sampleRate);
    compRelease = smoothing (compReleaseSeconds, sampleRate);
    pingRise = smoothing (pingRiseSeconds, sampleRate);
    pingFall = smoothing (pingFallSeconds, sampleRate);

    reset();
}

void DovrelUnit::reset() noexcept
{
    pingEnv = pingBase;
    pingTarget = pingBase;
    compEnv = 0.0;
    wobblePhase = 0.0;
    pingHold = 0;
    aheadCount = aheadPosition = 0;
    shifter.reset();
    tank.reset();
    for (int c = 0; c < numChannels; ++c)
    {
        wobbleLine[c].reset();
        pingLine[c].reset();
    }
    depthLowPass.reset();
    pingBandPass.reset();
}

void DovrelUnit::setParameters (double depthValue, double pressureValue, double newSonar, double currentValue,
                                double hullValue, double newMix, double bpm, double newKick, double newSnare, double newHats)
{
    // Every setting in 0..1: (1 - depth)^2.6 must never see a negative base.
    const double depth = unitRange (depthValue), pressure = unitRange (pressureValue), current = unitRange (currentValue),
                 hull = unitRange (hullValue);
    kick = unitRange (newKick);
    snare = unitRange (newSnare);
    hats = unitRange (newHats);
    sonar = unitRange (newSonar);
    mix = unitRange (newMix);

    const double cutoff = std::clamp (depthSweepHz * std::pow (1.0 - depth, depthCurve) + depthFloorHz, minDepthHz,
                                      maxFilterFraction * sampleRate);
    const double q = std::pow (10.0, (0.7 + 11.0 * hull * (0.4 + 0.6 * depth)) / 20.0);
    designBiquadAt (LowPass, cutoff, sampleRate, q, 0.0, depthLowPass.coeffs);

    hullLevel = 0.8 * depth;
    shadow = shadowSlope * std::max (depth - shadowOnsetDepth, 0.0);

    wetGain = std::pow (10.0, (1.4 - 2.6 * depth - 3.0 * pressure - 2.7 * hull * depth - 2.9 * current) / 20.0)
              * (1.0 - 0.1 * depth) * 0.5;

    ratio = 10.0 * pressure + 2.0;
    threshold = -8.0 - 30.0 * pressure;
    pressureGain = 0.9 * pressure + 1.0;
    compMakeup = std::pow (10.0, 0.6 * (1.0 - 1.0 / ratio) * (8.0 + 30.0 * pressure) / 20.0);
    compSlope = 1.0 - 1.0 / ratio;
    unreducedGain = compMakeup * pressureGain;
    // Below the knee by far more than the log's error: no reduction, no log needed.
    quietLevel = std::pow (10.0, (threshold - kneeHalfWidthDb) / 20.0) * quietMargin;

    pingFeedback = 0.55 * sonar + 0.2;
    pingBase = (kick + snare + hats) * pingLevelFactor * sonar / 3.0;
    if (pingHold <= 0)
        pingTarget = pingBase;
    const double tempo = bpm >= minPingBpm ? bpm : minPingBpm; // a NaN tempo counts as the slowest
    pingDelay = std::min (60.0 / tempo * pingBeats, maxPingSeconds) * sampleRate;

    wobbleRate = 1.6 * current + 0.1;
    wobbleMix = 0.8 * current;
    wobbleDepth = (0.005 * current + 0.0005) * sampleRate;
    aheadCount = aheadPosition; // the next call starts a run on the new settings
}

void DovrelUnit::syncShifterStep() noexcept
{
    if (shadowRatio != shifter.stepRatio) // as the shifter works its step out: once per ratio
    {
        shifter.stepRatio = shadowRatio;
        shifter.step = (1.0 - shadowRatio) / shifter.window;
    }
}

void DovrelUnit::settleEcho() noexcept
{
    if (! aheadEchoReady || aheadPosition == 0)
        return;
    for (int ch = 0; ch < numChannels; ++ch)
    {
        pingBandPass.z1[ch] = aheadZ1[aheadPosition - 1][ch];
        pingBandPass.z2[ch] = aheadZ2[aheadPosition - 1][ch];
    }
}

// Call by call the wobble's phase advances by its rate and its delay follows the sine;
// the wobble lines are written once per call, so the write position each read sees is
// known. The echo reads its line at least aheadLength + 2 samples back, which no write
// of the run reaches (nor, the delay being within the ring, overwrites), so the run's
// reads are all there at its start. The same operations in the same order as one call
// at a time; left and right side by side in lanes.
void DovrelUnit::runAhead() noexcept
{
    settleEcho();
    aheadCount = aheadLength;
    aheadPosition = 0;

    double phase = wobblePhase;
    const int wobbleMask = wobbleLine[0].mask, wobbleWrite = wobbleLine[0].writeIndex;
#if KOLM_DOVREL_AHEAD_AVX
    if (aheadInQuads)
    {
        syncShifterStep();
        dovrelAhead::phasesInPairs (phase, wobbleRate / sampleRate, shifter.phase, shifter.step, aheadWobblePhase,
                                    aheadShifterPhase, aheadLength);
        const dovrelAhead::WobbleRun run { aheadWobblePhase, wobbleDepth, wobbleCentreSeconds * sampleRate,
                                           minWobbleDelay, wobbleDelayLimit, wobbleWrite, wobbleMask, aheadWobbleAt,
                                           aheadWobbleNext, aheadWobbleKeep, aheadWobbleTake };
        dovrelAhead::wobbleReadsInQuads (run, aheadLength);
    }
    else
#endif
    for (int k = 0; k < aheadLength; ++k)
    {
        const double advanced = phase + wobbleRate / sampleRate;
        phase = advanced - floorOf (advanced);
        const double wobble = sinTurns (phase); // sin (2 pi x wobblePhase)
        aheadWobblePhase[k] = phase;
        const double delay = delayWithin (wobble * wobbleDepth + wobbleCentreSeconds * sampleRate, minWobbleDelay,
                                          wobbleDelayLimit);
        // DelayLine::readWithin (delay) once call k has written.
        const double position = (double) ((wobbleWrite + k + 1) & wobbleMask) - delay;
        const double whole = floorOf (position);
        const double t = position - whole;
        const int i = (int) whole;
        aheadWobbleAt[k] = i & wobbleMask;
        aheadWobbleNext[k] = (i + 1) & wobbleMask;
        aheadWobbleKeep[k] = 1.0 - t;
        aheadWobbleTake[k] = t;
    }

    // PitchShifter's phase steps, fed or heard (in pairs with the wobble's above); its
    // taps where the shadow is heard and the window fits the ring (else its own process
    // reads them, guarded).
    if (! aheadInQuads)
    {
        syncShifterStep();
        double shifterPhase = shifter.phase;
        for (int k = 0; k < aheadLength; ++k)
        {
            const double advanced = shifterPhase + shifter.step;
            shifterPhase = advanced - floorOf (advanced);
            if (! (shifterPhase >= 0.0 && shifterPhase < 1.0))
                shifterPhase = 0.0;
            aheadShifterPhase[k] = shifterPhase;
        }
    }
    aheadShifterTaps = false;
#if KOLM_DOVREL_AHEAD_AVX
    aheadShifterTaps = aheadInQuads && shadow > 0.0 && shifter.window + dovrelAhead::shifterTapOffset < shifter.lineL.mask;
    if (aheadShifterTaps)
    {
        const dovrelAhead::ShifterRun run { aheadShifterPhase, (double) shifter.window, shifter.lineL.writeIndex, shifter.lineL.mask,
                                            { aheadTapAt[0], aheadTapAt[1] }, { aheadTapNext[0], aheadTapNext[1] },
                                            { aheadTapKeep[0], aheadTapKeep[1] }, { aheadTapTake[0], aheadTapTake[1] },
                                            { aheadTapGain[0], aheadTapGain[1] } };
        dovrelAhead::shifterTapsInQuads (run, aheadLength);
    }
#endif

    const double echoDelay = delayWithin (pingDelay, minPingDelay, pingDelayLimit);
    aheadEchoReady = echoDelay >= aheadLength + 2.0;
    if (! aheadEchoReady)
        return;
    const int mask = pingLine[0].mask, writeIndex = pingLine[0].writeIndex;
    const float* const ringL = pingLine[0].buffer.data();
    const float* const ringR = pingLine[1].buffer.data();
#if KOLM_DOVREL_AHEAD_AVX
    if (aheadInQuads)
    {
        const dovrelAhead::EchoRun run { ringL, ringR, echoDelay, writeIndex, mask, &pingBandPass.coeffs, pingBandPass.z1,
                                         pingBandPass.z2, aheadEcho, aheadZ1, aheadZ2 };
        dovrelAhead::echoInQuads (run, aheadLength);
        return;
    }
#endif
    const BiquadCoeffs& band = pingBandPass.coeffs;
    const LanePair b0 = LanePair::both (band.b0), b1 = LanePair::both (band.b1), b2 = LanePair::both (band.b2);
    const LanePair a1 = LanePair::both (band.a1), a2 = LanePair::both (band.a2);
    LanePair z1 = LanePair::load (pingBandPass.z1), z2 = LanePair::load (pingBandPass.z2);
    for (int k = 0; k < aheadLength; ++k)
    {
        // DelayLine::readWithin at the write position of call k.
        const double position = (double) ((writeIndex + k) & mask) - echoDelay;
        const double whole = floorOf (position);
        const double t = position - whole;
        const int i = (int) whole;
        const int at = i & mask, next = (i + 1) & mask;
        const LanePair read = LanePair::of (ringL[at], ringR[at]) * LanePair::both (1.0 - t)
                              + LanePair::of (ringL[next], ringR[next]) * LanePair::both (t);
        // BiquadSection::process in each lane.
        const LanePair y = b0 * read + z1;
        z1 = b1 * read - a1 * y + z2;
        z2 = b2 * read - a2 * y;
        y.store (aheadEcho[k]);
        z1.store (aheadZ1[k]);
        z2.store (aheadZ2[k]);
    }
}

namespace
{
// DelayLine::write on both lines of a pair that moves together.
void writeBoth (DelayLine& left, DelayLine& right, double l, double r) noexcept
{
    const int32_t at = left.writeIndex;
    left.buffer[(size_t) at] = (float) l;
    right.buffer[(size_t) at] = (float) r;
    left.writeIndex = right.writeIndex = (at + 1) & left.mask;
}

void writeBoth (DelayLine (&lines)[2], LanePair x) noexcept { writeBoth (lines[0], lines[1], x.left(), x.right()); }

// One interpolated read of both lines of a pair at the same place.
LanePair readBoth (const float* left, const float* right, int at, int next, double keep, double take) noexcept
{
    return LanePair::of (left[at], right[at]) * LanePair::both (keep) + LanePair::of (left[next], right[next]) * LanePair::both (take);
}
} // namespace

void DovrelUnit::process (double& left, double& right) noexcept
{
    const double a = left, b = right;

    // Compressor, linked on the stereo peak, with an 8 dB soft knee.
    const double x = std::max (std::abs (a), std::abs (b));
    compEnv += (x - compEnv) * (compEnv < x ? compAttack : compRelease);
    double gain = unreducedGain; // what the gain below comes to without reduction: e^-0 is 1
    gainReduction = -0.0;
    if (! (compEnv + levelFloor < quietLevel))
    {
        const double over = 20.0 * dovrelLevel::log10 (compEnv + levelFloor) - threshold; // within 1e-12 of std::log10
        double reduction = 0.0;
        if (over > kneeHalfWidthDb)
            reduction = compSlope * over;
        else if (over > -kneeHalfWidthDb)
            reduction = compSlope * (over + kneeHalfWidthDb) * (over + kneeHalfWidthDb) * kneeScale;
        gainReduction = -reduction;
        // 10^x as e^(x ln 10), within a few ulp of the pow.
        gain = dovrelLevel::exp (-reduction * ln10Over20) * compMakeup * pressureGain;
    }
    double cL = gain * a, cR = gain * b;

    if (aheadPosition == aheadCount)
        runAhead();
    const int k = aheadPosition++;
    wobblePhase = aheadWobblePhase[k];

    // The shifter runs every sample, so the shadow fades in without a stale window;
    // without a shadow it is only fed. Its phase and taps are the run's.
    if (shadow > 0.0 && ! aheadShifterTaps)
    {
        double shiftedL = cL, shiftedR = cR;
        shifter.process (shadowRatio, shiftedL, shiftedR);
        cL += shadow * shiftedL;
        cR += shadow * shiftedR;
    }
    else
    {
        writeBoth (shifter.lineL, shifter.lineR, cL, cR);
        shifter.phase = aheadShifterPhase[k];
        if (shadow > 0.0)
        {
            // PitchShifter::process's two taps, each faded by its window.
            const float* const lineL = shifter.lineL.buffer.data();
            const float* const lineR = shifter.lineR.buffer.data();
            const LanePair tapA = readBoth (lineL, lineR, aheadTapAt[0][k], aheadTapNext[0][k], aheadTapKeep[0][k], aheadTapTake[0][k]);
            const LanePair tapB = readBoth (lineL, lineR, aheadTapAt[1][k], aheadTapNext[1][k], aheadTapKeep[1][k], aheadTapTake[1][k]);
            const LanePair shifted = tapA * aheadTapGain[0][k] + tapB * aheadTapGain[1][k];
            cL += shadow * shifted.left();
            cR += shadow * shifted.right();
        }
    }

    // Left and right side by side from here: each lane takes its channel's operations.
    const LanePair c = LanePair::of (cL, cR);
    const BiquadCoeffs& low = depthLowPass.coeffs;
    const LanePair y = LanePair::both (low.b0) * c + LanePair::load (depthLowPass.z1);
    (LanePair::both (low.b1) * c - LanePair::both (low.a1) * y + LanePair::load (depthLowPass.z2)).store (depthLowPass.z1);
    (LanePair::both (low.b2) * c - LanePair::both (low.a2) * y).store (depthLowPass.z2);
    writeBoth (wobbleLine, y);
    const float* const wobbleL = wobbleLine[0].buffer.data();
    const float* const wobbleR = wobbleLine[1].buffer.data();
    const int at = aheadWobbleAt[k], next = aheadWobbleNext[k];
    const LanePair wobbled = readBoth (wobbleL, wobbleR, at, next, aheadWobbleKeep[k], aheadWobbleTake[k]);
    const LanePair core = wobbled * wobbleMix + y;

    double hullL, hullR;
    tank.process (core.left(), core.right(), hullL, hullR);

    if (pingHold > 0)
    {
        --pingHold;
        if (pingHold == 0)
            pingTarget = pingBase;
    }
    pingEnv += (pingTarget - pingEnv) * (pingHold > 0 ? pingRise : pingFall);

    LanePair echo;
    if (aheadEchoReady)
    {
        echo = LanePair::load (aheadEcho[k]);
    }
    else
    {
        const double echoDelay = delayWithin (pingDelay, minPingDelay, pingDelayLimit);
        const double echoL = pingBandPass.process (pingLine[0].readWithin (echoDelay), 0); // inside the ring too
        const double echoR = pingBandPass.process (pingLine[1].readWithin (echoDelay), 1);
        echo = LanePair::of (echoL, echoR);
    }
    writeBoth (pingLine, core * pingEnv + echo * pingFeedback);
    const LanePair wet = (LanePair::of (hullL, hullR) * hullLevel + core + echo) * wetGain;

    left = (1.0 - mix) * a + mix * wet.left();
    right = (1.0 - mix) * b + mix * wet.right();
}

bool DovrelUnit::stateIsFinite() const noexcept
{
    const bool echoLags = aheadEchoReady && aheadPosition > 0; // the band-pass's states are in the run
    return FiniteCheck()
        .add (compEnv)
        .add (pingEnv)
        .add (pingTarget)
        .add (wobblePhase)
        .add (depthLowPass)
        .add (echoLags ? aheadZ1[aheadPosition - 1][0] : pingBandPass.z1[0])
        .add (echoLags ? aheadZ1[aheadPosition - 1][1] : pingBandPass.z1[1])
        .add (echoLags ? aheadZ2[aheadPosition - 1][0] : pingBandPass.z2[0])
        .add (echoLags ? aheadZ2[aheadPosition - 1][1] : pingBandPass.z2[1])
        .add (shifter.phase)
        .add (tank.combState)
        .allFinite();
}
