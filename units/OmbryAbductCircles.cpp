#include "OmbryAbductCircles.h"

#include <algorithm>
#include <cmath>

namespace
{
using namespace ombry;

constexpr float beamBeatsOf[4] = { 1.0f, 2.0f, 4.0f, 8.0f };
constexpr float highestLift = 24.0f;
constexpr float slowestTempo = 40.0f, fastestTempo = 300.0f;
constexpr double beatsPerBar = 4.0;
constexpr double shortestWaitShare = 0.1; // of a bar: closer to the bar line waits a bar more
constexpr double historySeconds = 9.0;
constexpr int32_t historyHeadroom = 4, historyGuard = 8;

constexpr double thumpSeconds = 0.3;
constexpr float thumpDecay = 14.0f;          // per second
constexpr float thumpOmega = 301.5929f;      // 2 pi x 48 Hz
constexpr float thumpBodyGain = 1.6f;
constexpr int32_t clickLength = 96;          // samples
constexpr float clickGain = 0.6f;

constexpr double stepsPerBeat = 4.0;
constexpr double gateGlideSeconds = 0.004;
constexpr float swingShare = 1.0f / 3.0f;    // the most an odd sixteenth starts late
constexpr double largestPosition = 1.0e15;   // samples: positions beyond are no music

double clampedTempo (float bpm) noexcept { return (double) clamped (bpm, slowestTempo, fastestTempo); }
} // namespace

//==============================================================================
void OmbryDrop::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;
    maxCount = (int32_t) (historySeconds * sampleRate);
    historyL.prepare (maxCount + historyHeadroom);
    historyR.prepare (maxCount + historyHeadroom);
    reset();
}

void OmbryDrop::reset() noexcept
{
    historyL.clear();
    historyR.clear();
    state = idle;
    recorded = 0;
    thumpLeft = 0;
}

void OmbryDrop::setSettings (float beamLength, float newLift, float newThumpLevel, bool newDropOn) noexcept
{
    beamBeats = beamBeatsOf[(int) clamped (beamLength, 0.0f, 3.0f)];
    lift = clamped (newLift, 0.0f, highestLift);
    thumpLevel = clamped (newThumpLevel, 0.0f, 1.0f);
    dropOn = newDropOn;
}

void OmbryDrop::trigger (const OmbryTransport& nextBlock, float bpm) noexcept
{
    const double tempo = clampedTempo (nextBlock.playing ? nextBlock.bpm : bpm);
    const double samplesPerBeat = sampleRate * 60.0 / tempo;
    const double beamLength = beamBeats * samplesPerBeat;
    if (nextBlock.playing)
    {
        // The beam ends on a bar line, a whole bar later when the next one is too close.
        const double bar = beatsPerBar * samplesPerBeat;
        double wait = bar - std::fmod (nextBlock.position, bar);
        if (wait < shortestWaitShare * bar)
            wait += bar;
        length = std::max (wait, 1.0);
    }
    else
        length = std::max (beamLength, 1.0);

    ratio = std::pow (2.0f, lift / 12.0f);
    position = 0.0;
    delay = 0.0;
    maxDelay = std::min ({ (double) (maxCount - historyGuard), (double) recorded, beamLength });
    state = beam;
}

void OmbryDrop::process (float* left, float* right, int numSamples) noexcept
{
    if (state == idle)
    {
        // Only the history moves: the block goes in as runs.
        historyL.pushRun (left, numSamples);
        historyR.pushRun (right, numSamples);
        recorded = std::min (recorded + numSamples, maxCount);
        return;
    }

    const float fs = (float) sampleRate;
    for (int n = 0; n < numSamples; ++n)
    {
        historyL.push (left[n]);
        historyR.push (right[n]);
        if (recorded < maxCount)
            ++recorded;

        if (state == beam)
        {
            // The read point runs backwards through the history at a speed rising from
            // 1 to `ratio`, and forward at normal speed once the cap is reached.
            const double d = position / length;
            delay = std::min (delay + ((double) ratio - 1.0) * d * d + 2.0, maxDelay);
            const float wet = (float) ((0.6 * d + 0.4) * d * d);
            const float dry = (float) (1.0 - 0.85 * d);
            left[n] = dry * left[n] + wet * historyL.read (delay);
            right[n] = dry * right[n] + wet * historyR.read (delay);
            position += 1.0;
            if (position >= length)
            {
                state = thump;
                thumpLength = (int32_t) (thumpSeconds * sampleRate);
                thumpLeft = dropOn ? thumpLength : 1;
            }
        }
        else if (state == thump)
        {
            if (dropOn && thumpLeft > 0)
            {
                const int32_t k = thumpLength - thumpLeft;
                const float t = (float) k / fs;
                const float click = k < clickLength ? (1.0f - (float) k / (float) clickLength) * clickGain : 0.0f;
                const float v = (std::exp (-thumpDecay * t) * std::sin (thumpOmega * t) * thumpBodyGain + click) * thumpLevel;
                left[n] += v;
                right[n] += v;
            }
            // Counts down whether or not the drop is on, so switching it off mid-thump
            // cannot leave the abduct stuck.
            if (--thumpLeft <= 0)
                state = idle;
        }
    }
}

//==============================================================================
void OmbrySequencer::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;
    gain = gainTarget = 1.0f;
    gainCoeff = glideCoefficient (gateGlideSeconds, sampleRate);
    for (int s = 0; s < numSteps; ++s)
        pattern[s] = (s % 4) == 3 ? 0 : 1;
    localPosition = 0.0;
}

void OmbrySequencer::setSettings (bool on, float newSwing, float newDepth) noexcept
{
    enabled = on;
    swing = clamped (newSwing, 0.0f, 1.0f);
    depth = clamped (newDepth, 0.0f, 1.0f);
}

void OmbrySequencer::process (float* left, float* right, int numSamples, const OmbryTransport& transport,
                              float bpm) noexcept
{
    if (! enabled)
    {
        gainTarget = 1.0f;
        step = -1;
    }

    if (! enabled && gain == 1.0f)
    {
        // The gate is open and stays open: nothing to do but keep the local count.
        if (! transport.playing)
            localPosition += numSamples;
        return;
    }

    const double tempo = clampedTempo (transport.playing ? transport.bpm : bpm);
    const double sixteenth = sampleRate * 60.0 / tempo / stepsPerBeat;
    double start = transport.playing ? transport.position : localPosition;
    if (! (std::abs (start) < largestPosition))
        start = 0.0;
    const double swingLate = (double) (swing * swingShare);

    for (int n = 0; n < numSamples; ++n)
    {
        if (enabled)
        {
            const double p = ((double) n + start) / sixteenth;
            int64_t e = (int64_t) p;
            if ((e & 1) != 0 && (p - (double) e) < swingLate)
                --e; // the odd sixteenths start late: swing
            step = (int32_t) (((e % numSteps) + numSteps) % numSteps);
            gainTarget = pattern[step] == 1 ? 1.0f : 1.0f - depth;
        }
        glideStep (gain, gainTarget, gainCoeff);
        left[n] *= gain;
        right[n] *= gain;
    }
    gain = std::abs (gain) < tinyMagnitude ? 0.0f : gain;

    if (! transport.playing)
        localPosition += numSamples;
}
