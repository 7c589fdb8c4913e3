#include "VardleUnit.h"

#include "../dsp/Finite.h"
#include "../dsp/Floor.h"
#include "../dsp/LanePair.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr double pi = 3.14159265358979323846;

constexpr double headTrail = VardleUnit::trailSamples + 1.0; // the read head sits this far behind the write head
constexpr double minimumTrail = 2.0;       // the head never reads the slot being written
constexpr double fallBehindLimit = 258048.0; // beyond this the tape would be overwritten under the head
constexpr double ringLength = VardleUnit::tapeLength;

constexpr double holdRampSeconds = 0.5;
constexpr double holdSpeedDepth = 0.97;
constexpr double holdMinimumSpeed = 0.03;
constexpr double tideSpeedDepth = 0.95;
constexpr double floorExponent = 2.2;
constexpr double crossfadeSeconds = 0.015;

constexpr double openCutoff = 20000.0;
constexpr double closedCutoffFloor = 300.0;
constexpr double lowPassQ = 1.1220184543019633; // 10^0.05
constexpr double minimumCutoff = 10.0;
constexpr double cutoffLimit = 0.49;        // x sampleRate
constexpr double cutoffTolerance = 1.0;     // Hz: smaller changes keep the current design
constexpr int lowPassUpdateInterval = 16;

constexpr double redshiftThresholdSemitones = 0.05;
constexpr double semitonesPerOctave = 12.0;
constexpr double redshiftFadeSeconds = 0.005; // the shifter comes in and goes out over this

constexpr double tankDecaySeconds = 1.4;
constexpr double tankDamping = 0.4;
constexpr double tankWet = 1.6;
constexpr double washSmoothingSeconds = 0.12;
constexpr double washSmoothingScale = 40.0;

struct TideShape
{
    double period; // beats
    double stop;   // beats at the end of each period in which the tape slows (0 = never)
};

constexpr TideShape tideShapes[] = { { 4.0, 1.0 }, { 4.0, 2.0 }, { 8.0, 2.0 }, { 4.0, 0.0 } };
constexpr int numTides = (int) (sizeof (tideShapes) / sizeof (tideShapes[0]));

constexpr bool periodsArePowersOfTwo()
{
    for (const auto& shape : tideShapes)
    {
        double p = shape.period;
        while (p > 1.0)
            p *= 0.5;
        if (p != 1.0)
            return false;
    }
    return true;
}
static_assert (periodsArePowersOfTwo(), "placeInPeriod is exact only for periods that are powers of two");

// RBJ low-pass at exactly the frequency given: the general designer stops at 0.45 fs,
// below the 20 kHz this filter opens to at 44.1 kHz.
BiquadCoeffs lowPassCoeffs (double frequency, double sampleRate) noexcept
{
    BiquadCoeffs out;
    designBiquadAt (LowPass, frequency, sampleRate, lowPassQ, 0.0, out);
    return out;
}

// The beat's place in a tide period, in 0..period: what
// fmod (fmod (beat, period) + period, period) gives. For a beat not below 0 and a
// period that is a power of two every step is exact, so the remainders come without
// the library call.
double placeInPeriod (double beat, double period) noexcept
{
    if (! (beat >= 0.0 && beat < 4503599627370496.0)) // below 0, beyond 2^52 or no number
        return std::fmod (std::fmod (beat, period) + period, period);
    // Dividing by a power of two is multiplying by its exact reciprocal.
    const double perPeriod = 1.0 / period;
    const double first = beat - floorOf (beat * perPeriod) * period;
    const double shifted = first + period;
    return shifted - floorOf (shifted * perPeriod) * period;
}

// Linear interpolation on both tape rings at any position (negative ones wrap too),
// the channels side by side.
LanePair readTapes (const std::vector<float>& ringL, const std::vector<float>& ringR, double position) noexcept
{
    const double base = floorOf (position);
    const double u = position - base;
    const auto i = (int64_t) base;
    const auto here = (size_t) (i & VardleUnit::tapeMask), next = (size_t) ((i + 1) & VardleUnit::tapeMask);
    return LanePair::of (ringL[here], ringR[here]) * (1.0 - u) + LanePair::of (ringL[next], ringR[next]) * u;
}
} // namespace

void VardleUnit::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;
    tapeL.assign ((size_t) tapeLength, 0.0f);
    tapeR.assign ((size_t) tapeLength, 0.0f);
    shifter.prepare (sampleRate);
    tank.prepare (sampleRate, tankDecaySeconds, tankDamping, tankWet);
    cutoffGlideRatio = std::pow (openCutoff / closedCutoffFloor, lowPassUpdateInterval / (crossfadeSeconds * sampleRate));
    washCoefficient = std::min (washSmoothingScale * (1.0 - std::exp (-1.0 / (washSmoothingSeconds * sampleRate))), 1.0);
    redshiftFadeStep = 1.0 / (redshiftFadeSeconds * sampleRate);
    reset();
}

void VardleUnit::reset() noexcept
{
    readPos = -headTrail;
    writePos = 0.0;
    fadePos = 0.0;
    fade = 0.0;
    holdProgress = 0.0;
    wasStopping = false;
    tick = 0;
    cutoff = openCutoff;
    std::fill (tapeL.begin(), tapeL.end(), 0.0f);
    std::fill (tapeR.begin(), tapeR.end(), 0.0f);
    shifter.reset();
    tank.reset();
    const BiquadCoeffs open = lowPassCoeffs (std::min (cutoffLimit * sampleRate, openCutoff), sampleRate);
    for (auto& stage : toneLowPass)
    {
        stage.coeffs = open;
        stage.reset();
    }
    for (int ch = 0; ch < 2; ++ch)
        toneInput[ch][0] = toneInput[ch][1] = toneOutput[ch][0] = toneOutput[ch][1] = 0.0;
    washL = washR = 0.0;
    redshiftMix = redshiftEngaged() ? 1.0 : 0.0; // a reset lands on the setting, as it is now
}

bool VardleUnit::redshiftEngaged() const noexcept
{
    return semitonesPerOctave * unitRange (redshift) > redshiftThresholdSemitones;
}

void VardleUnit::jumpToLive() noexcept
{
    fadePos = readPos;
    fade = 1.0;
    readPos = writePos - headTrail;
}

// Only the integer part of a position, masked, picks a tape slot, so subtracting whole
// ring lengths from all three together changes nothing audible; it keeps the doubles
// small (precise, and far from the range where the index cast breaks).
void VardleUnit::keepPositionsBounded() noexcept
{
    if (writePos < ringLength)
        return;
    const double shift = std::floor (writePos / ringLength) * ringLength;
    writePos -= shift;
    readPos -= shift;
    fadePos -= shift;
}

// Kept transposed-form states belong to the old design: after the jump from the
// closed cutoff back to 20 kHz they would ring at several times the signal's level.
// The state the new design would hold after the same recent inputs and outputs
// continues the signal smoothly instead.
void VardleUnit::redesignLowPass (double frequency) noexcept
{
    const BiquadCoeffs c = lowPassCoeffs (std::clamp (frequency, minimumCutoff, cutoffLimit * sampleRate), sampleRate);
    for (int ch = 0; ch < 2; ++ch)
    {
        const double x1 = toneInput[ch][0], x2 = toneInput[ch][1];
        const double y1 = toneOutput[ch][0], y2 = toneOutput[ch][1];
        auto& stage = toneLowPass[ch];
        stage.coeffs = c;
        stage.z1 = c.b1 * x1 + c.b2 * x2 - c.a1 * y1 - c.a2 * y2;
        stage.z2 = c.b2 * x1 - c.a2 * y1;
    }
}

void VardleUnit::process (double& left, double& right, double beatPosition) noexcept
{
    processBlock (&left, &right, 1, beatPosition, 0.0);
}

struct VardleUnit::Motion
{
    double progress = 0.0;
    bool stopping = false;
};

// The tape and head part of a sample: Hold or the tide window sets the speed, the
// input goes onto the tape and the heads move on.
inline __attribute__ ((always_inline)) VardleUnit::Motion VardleUnit::moveHeads (float inL, float inR,
                                                                                double beatPosition,
                                                                                double massNow, double m95) noexcept
{
    keepPositionsBounded();

    double speed = 1.0;
    Motion motion;
    bool jumped = false;

    if (hold)
    {
        holdProgress = std::min (holdProgress + 1.0 / (holdRampSeconds * sampleRate), 1.0);
        motion.progress = holdProgress;
        speed = std::max (1.0 - holdSpeedDepth * massNow * motion.progress, holdMinimumSpeed);
        motion.stopping = true;
    }
    else
    {
        if (holdProgress > 0.0)
        {
            jumpToLive(); // Hold released
            holdProgress = 0.0;
            jumped = true;
        }

        const TideShape& shape = tideShapes[std::clamp ((int) tide, 0, numTides - 1)];
        if (shape.stop > 0.0)
        {
            // The positive remainder, so negative beats fold into the period too.
            const double pos = placeInPeriod (beatPosition, shape.period);
            const double windowStart = shape.period - shape.stop;
            if (pos >= windowStart)
            {
                motion.progress = (pos - windowStart) / shape.stop;
                speed = 1.0 - m95 * motion.progress;
                motion.stopping = true;
            }
        }
    }

    // The window ended: back to live. Not twice in one sample, or the crossfade
    // that a Hold release just started would run between two identical heads.
    if (wasStopping && ! motion.stopping && ! jumped)
        jumpToLive();
    wasStopping = motion.stopping;

    const auto writeIndex = (size_t) ((int64_t) writePos & tapeMask);
    tapeL[writeIndex] = inL;
    tapeR[writeIndex] = inR;
    writePos += 1.0;

    readPos += speed;
    fadePos += speed;
    if (readPos > writePos - minimumTrail)
        readPos = writePos - minimumTrail;
    if (writePos - readPos > fallBehindLimit)
        jumpToLive();
    return motion;
}

// The low-pass target, looked at every 16 samples.
void VardleUnit::retuneLowPass (const Motion& motion, double m95) noexcept
{
    double target = openCutoff;
    if (motion.stopping)
    {
        const double floorGain = std::pow (1.0 - m95, floorExponent);
        const double closed = std::max (openCutoff * floorGain, closedCutoffFloor);
        target = openCutoff * std::pow (closed / openCutoff, motion.progress);
    }
    if (std::abs (target - cutoff) > cutoffTolerance)
    {
        // Reopening from the floor in one step would click through the crossfade;
        // the glide spans the widest swing in the crossfade's 15 ms instead.
        cutoff = std::clamp (target, cutoff / cutoffGlideRatio, cutoff * cutoffGlideRatio);
        redesignLowPass (cutoff);
    }
}

void VardleUnit::processBlock (double* left, double* right, int numSamples, double beatPosition,
                               double beatsPerSample) noexcept
{
    for (int start = 0; start < numSamples;)
    {
        const int count = std::min (numSamples - start, lowPassUpdateInterval - (int) tick);
        processRun (left + start, right + start, count, beatPosition, beatsPerSample, start);
        start += count;
    }
}

// Samples firstSample .. firstSample + count - 1 of the block, up to the next low-pass
// update, stage by stage: the tape and the shifter, then both low-passes side by side,
// then the wash.
void VardleUnit::processRun (double* left, double* right, int count, double beatPosition, double beatsPerSample,
                             int firstSample) noexcept
{
    // The engine writes the settings as they come: a NaN or out-of-range value would
    // make the floor gain NaN, the speed exceed 1 or the wash blow up.
    const double massNow = unitRange (mass);
    const double m95 = tideSpeedDepth * massNow;
    const bool engaged = redshiftEngaged();
    const double octaves = unitRange (redshift);
    if (octaves != shiftOctaves) // the power only when the setting moves
    {
        shiftOctaves = octaves;
        shiftRatio = std::pow (2.0, -octaves);
    }
    const double ratio = shiftRatio;
    const double fadeStep = 1.0 / (crossfadeSeconds * sampleRate);

    double playedL[lowPassUpdateInterval], playedR[lowPassUpdateInterval];
    Motion first;
    for (int n = 0; n < count; ++n)
    {
        const int i = firstSample + n;
        const Motion motion = moveHeads ((float) left[n], (float) right[n], beatPosition + i * beatsPerSample, massNow, m95);
        if (n == 0)
            first = motion;

        LanePair played = readTapes (tapeL, tapeR, readPos);
        if (fade > 0.0)
        {
            played = readTapes (tapeL, tapeR, fadePos) * fade + played * (1.0 - fade);
            fade = std::max (fade - fadeStep, 0.0);
        }
        double pL = played.left(), pR = played.right();

        // The shifter is fed all the time, so it never holds stale audio when Redshift
        // comes back; it is faded in and out rather than switched, so crossing the
        // threshold does not step the output. With the shift faded out the shifter is
        // only fed: its output would count nothing (it is finite wherever the played
        // signal is).
        redshiftMix = engaged ? std::min (redshiftMix + redshiftFadeStep, 1.0)
                              : std::max (redshiftMix - redshiftFadeStep, 0.0);
        if (redshiftMix > 0.0)
        {
            double shiftedL = pL, shiftedR = pR;
            shifter.process (ratio, shiftedL, shiftedR);
            pL += (shiftedL - pL) * redshiftMix;
            pR += (shiftedR - pR) * redshiftMix;
        }
        else
        {
            shifter.feed (ratio, pL, pR);
        }
        playedL[n] = pL;
        playedR[n] = pR;
    }

    if (tick == 0)
        retuneLowPass (first, m95);
    tick = (tick + count) % lowPassUpdateInterval;

    // Both channels share the design.
    const BiquadCoeffs& k = toneLowPass[0].coeffs;
    LanePair z1 = LanePair::of (toneLowPass[0].z1, toneLowPass[1].z1);
    LanePair z2 = LanePair::of (toneLowPass[0].z2, toneLowPass[1].z2);
    double toneL[lowPassUpdateInterval], toneR[lowPassUpdateInterval];
    for (int n = 0; n < count; ++n)
    {
        const LanePair x = LanePair::of (playedL[n], playedR[n]);
        const LanePair y = x * k.b0 + z1;
        z1 = x * k.b1 - y * k.a1 + z2;
        z2 = x * k.b2 - y * k.a2;
        toneL[n] = y.left();
        toneR[n] = y.right();
    }
    toneLowPass[0].z1 = z1.left();
    toneLowPass[1].z1 = z1.right();
    toneLowPass[0].z2 = z2.left();
    toneLowPass[1].z2 = z2.right();
    // The last two inputs and outputs, for the next redesign.
    const double* inputs[2] = { playedL, playedR };
    const double* outputs[2] = { toneL, toneR };
    for (int ch = 0; ch < 2; ++ch)
    {
        if (count >= 2)
        {
            toneInput[ch][1] = inputs[ch][count - 2];
            toneOutput[ch][1] = outputs[ch][count - 2];
        }
        else
        {
            toneInput[ch][1] = toneInput[ch][0];
            toneOutput[ch][1] = toneOutput[ch][0];
        }
        toneInput[ch][0] = inputs[ch][count - 1];
        toneOutput[ch][0] = outputs[ch][count - 1];
    }

    const double smearNow = unitRange (smear);
    const double washRate = washCoefficient;
    LanePair wash = LanePair::of (washL, washR);
    for (int n = 0; n < count; ++n)
    {
        double tankL = 0.0, tankR = 0.0;
        tank.process (toneL[n], toneR[n], tankL, tankR);
        wash = wash + (LanePair::of (tankL, tankR) - wash) * washRate;
        const LanePair out = LanePair::of (toneL[n], toneR[n]) + wash * smearNow;
        left[n] = out.left();
        right[n] = out.right();
    }
    washL = wash.left();
    washR = wash.right();
}

bool VardleUnit::stateIsFinite() const noexcept
{
    return FiniteCheck()
        .add (writePos)
        .add (readPos)
        .add (fadePos)
        .add (fade)
        .add (holdProgress)
        .add (cutoff)
        .add (toneLowPass)
        .add (toneInput)
        .add (toneOutput)
        .add (washL)
        .add (washR)
        .add (redshiftMix)
        .add (shifter.phase)
        .add (tank.combState)
        .allFinite();
}
