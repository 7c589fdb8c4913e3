/*
 * Turns the stored settings and the modulation's destinations into twelve targets, glides toward
 * them sample by sample and drives the audio chain with the result. The block loop feeds the band
 * analysis, runs a modulation update when the hop counter reaches zero, and hands the chain short
 * runs over which its filter design stays fixed. The settings, the modulation and the chain meet
 * in two arrays, targets and currents. Preparation has to come first: until then, processing and
 * resetting return at once.
 */
#include "RaveloUnit.h"

#include "RaveloWideLoops.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace
{
using namespace ravelo;

constexpr double pi = 3.14159265358979323846;

constexpr double updatesPerSecond = 60.0;
constexpr double beatNudge = 1.0e-9; // keeps a position exactly on a step boundary on its step

constexpr double slowestTempo = 1.0, fastestTempo = 2000.0; // exclusive bounds
constexpr double fallbackTempo = 120.0;

// Glide times in seconds.
constexpr double glide20Seconds = 0.02, glide30Seconds = 0.03, glide50Seconds = 0.05;
constexpr double restDistance = 1.0e-30; // a glide this close lands on its target

// Targets from the settings and the destinations.
constexpr double lowestBaseCutoff = 150.0, cutoffSpan = 120.0; // 150 x 120^cut Hz
// A destination of 1 multiplies the base cutoff by 2^4.5, about 22.6; -1 divides it by as much.
// The base alone ends at 150 x 120 = 18000 Hz, so the upper limit acts only under modulation.
constexpr double cutoffOctaves = 4.5;                         // per unit of destination
constexpr double lowestCutoff = 60.0, highestCutoff = 19000.0;
constexpr double driveWetScale = 1.2;
constexpr double frozenFeedback = 0.97;
constexpr double echoFeedbackDepth = 0.9;
constexpr double highestFeedback = 0.95;
constexpr double quietFeedback = 0.01; // at or below: nothing is sent into the echo
constexpr double echoSend = 0.6;
constexpr double pitchSpanSemitones = 24.0;
constexpr double pitchDepthSemitones = 12.0;
constexpr double widestShiftSemitones = 24.0;
constexpr double qDbSpan = 14.0, lowestQDb = 0.7;
constexpr double gainSpanDb = 24.0; // trim and gain: -12..+12 dB
constexpr int numEchoTimes = 4;
constexpr double echoBeats[numEchoTimes] = { 0.25, 0.5, 1.0, 2.0 };
constexpr double longestEchoSeconds = 1.9;

// The share of the remaining distance covered per sample: after the given time about 37 % is left.
// 0.02 s at 44100 Hz gives about 0.00113.
double glideCoefficient (double seconds, double sampleRate) noexcept { return 1.0 - std::exp (-1.0 / (seconds * sampleRate)); }

double decibelsToGain (double db) noexcept { return std::pow (10.0, db / 20.0); }

// What the unit takes from its input: a number, within +-inputLimit.
double limited (double x) noexcept
{
    // Tested first because a clamp lets NaN through; infinities do end at the limits.
    if (std::isnan (x))
        return 0.0;
    return std::clamp (x, -RaveloUnit::inputLimit, RaveloUnit::inputLimit);
}

// NaN fails both comparisons and so also gets the fallback.
double usableTempo (double bpm) noexcept { return bpm > slowestTempo && bpm < fastestTempo ? bpm : fallbackTempo; }
} // namespace

RaveloUnit::RaveloUnit() noexcept
{
    std::copy (std::begin (constructedSettings), std::end (constructedSettings), values);
    std::copy (std::begin (constructedGlided), std::end (constructedGlided), targets);
    std::copy (std::begin (constructedGlided), std::end (constructedGlided), currents);
}

void RaveloUnit::prepare (double newSampleRate)
{
    sampleRate = newSampleRate > lowestSampleRate ? newSampleRate : fallbackSampleRate;

    bands.prepare (sampleRate);
    // 735 samples at 44100 Hz. The rounding does not skew the modulation's timing, since each
    // update takes its dt from this whole hop.
    hop = std::max (1, (int32_t) std::lround (sampleRate / updatesPerSecond));
    chain.prepare (sampleRate);

    glide20 = glideCoefficient (glide20Seconds, sampleRate);
    glide30 = glideCoefficient (glide30Seconds, sampleRate);
    glide50 = glideCoefficient (glide50Seconds, sampleRate);
    // In the order of the Glided enum; a quantity added or moved there needs the same change here.
    // Echo time glides slowest.
    const double glides[numGlided] = { glide30, glide20, glide30, glide20, glide20, glide30,
                                       glide30, glide20, glide30, glide50, glide30, glide30 };
    std::copy (std::begin (glides), std::end (glides), glideOf);

    // Set before the reset, which would otherwise return without clearing.
    ready = true;
    reset();
}

void RaveloUnit::reset() noexcept
{
    if (! ready)
        return;
    bands.reset();
    modulation.reset();
    chain.reset();
    // Zero makes the very next sample run a modulation update.
    hopCounter = 0;
    tick = 0;
    firstUpdate = true;
}

void RaveloUnit::updateTargets (double bpm) noexcept
{
    const double* d = modulation.destinations;
    const bool frozen = switchSetting (values, freezePad);

    targets[cutoff] = std::clamp (lowestBaseCutoff * std::pow (cutoffSpan, unitSetting (values, cut))
                                      * std::pow (2.0, cutoffOctaves * d[toCutoff]),
                                  lowestCutoff, highestCutoff);

    // A crossfade: drv 0.3 with a destination of 0.2 gives k = 0.5, so 0.5 clean and 0.6 shaped.
    const double k = std::clamp (unitSetting (values, drv) + d[toDrive], 0.0, 1.0);
    targets[driveDry] = 1.0 - k;
    targets[driveWet] = driveWetScale * k;

    targets[feedback] = frozen ? frozenFeedback
                               : std::clamp (unitSetting (values, echo) + echoFeedbackDepth * d[toFeedback], 0.0,
                                             highestFeedback);

    // pit 0.75 gives 6 semitones and a destination of 0.5 adds 6: 12 in all, a ratio of 2.
    const double semitones = std::clamp ((unitSetting (values, pit) - 0.5) * pitchSpanSemitones + pitchDepthSemitones * d[toPitch],
                                         -widestShiftSemitones, widestShiftSemitones);
    targets[pitchRatio] = std::pow (2.0, semitones / 12.0);

    const double resonance = unitSetting (values, res);
    targets[qDb] = resonance * resonance * qDbSpan + lowestQDb;

    // Reads the feedback target set above, so it must follow it. Frozen, the echo repeats what it
    // holds at 0.97 and takes in nothing new.
    targets[echoIn] = frozen || ! (targets[feedback] > quietFeedback) ? 0.0 : echoSend;
    targets[outGain] = switchSetting (values, killPad) ? 0.0 : decibelsToGain ((unitSetting (values, gain) - 0.5) * gainSpanDb);
    targets[trimGain] = decibelsToGain ((unitSetting (values, trim) - 0.5) * gainSpanDb);
    // At 120 bpm step 1 gives 0.5 s x 0.5 = 0.25 s; at 60 bpm step 3 would be 2 s and is held at
    // 1.9. The qualifier keeps the name apart from the C library's time function.
    targets[echoTime] = std::min (60.0 / usableTempo (bpm) * echoBeats[stepSetting (values, ravelo::time, numEchoTimes)],
                                  longestEchoSeconds);

    // An equal-power mix: the squares of both gains add up to 1, and a mix of 0.5 gives about
    // 0.707 each. Bypass is angle 0, reached by the same glide.
    const double angle = (switchSetting (values, bypass) ? 0.0 : unitSetting (values, mix)) * pi / 2.0;
    targets[dry] = std::cos (angle);
    targets[wet] = std::sin (angle);
}

void RaveloUnit::updateModulation (double beat, double bpm) noexcept
{
    const double dt = hop / sampleRate;
    beat += beatNudge;
    // The order matters: the followers feed the matrix, whose destinations feed the targets.
    analyzeBands (dt);
    modulation.update (values, bands.followers, beat, dt);
    updateTargets (bpm);

    if (firstUpdate)
    {
        std::copy (std::begin (targets), std::end (targets), currents);
        firstUpdate = false;
        tick = 0; // both filters are designed on this same sample
        return;
    }
    // A glide toward 0 would otherwise creep on through the denormal range.
    for (int g = 0; g < numGlided; ++g)
        if (std::abs (targets[g] - currents[g]) < restDistance)
            currents[g] = targets[g];
}

inline void RaveloUnit::glide (double* glided) noexcept
{
    for (int g = 0; g < numGlided; ++g)
    {
        currents[g] += (targets[g] - currents[g]) * glideOf[g];
        glided[g] = currents[g];
    }
}

bool RaveloUnit::stateIsFinite() const noexcept
{
    // One NaN or infinity among the terms makes the whole sum non-finite, so a single test covers
    // them.
    double sum = chain.grainPhase;
    for (int ch = 0; ch < RaveloChain::numChannels; ++ch)
    {
        for (const auto* s : { &chain.mainState[ch], &chain.echoState[ch] })
            sum += s->x1 + s->x2 + s->y1 + s->y2;
    }
    for (double c : currents)
        sum += c;
    return std::isfinite (sum);
}

RAVELO_WIDE_LOOPS void RaveloUnit::process (double* left, double* right, int numSamples, double beatPosition, double bpm) noexcept
{
    if (! ready || numSamples <= 0)
        return;

    bpm = usableTempo (bpm);
    if (! std::isfinite (beatPosition))
        beatPosition = 0.0;
    const double beatsPerSample = bpm / 60.0 / sampleRate;

    // Runs from one modulation update or filter redesign up to the next: the settings
    // side goes sample by sample first (it never hears the chain), then the chain
    // takes the whole run.
    constexpr int maxRun = RaveloChain::maxRun;
    static_assert (maxRun >= ticksPerRedesign, "a run must reach from one redesign to the next");
    double runL[maxRun], runR[maxRun], wetL[maxRun], wetR[maxRun];
    double glided[maxRun][numGlided];
    for (int start = 0; start < numSamples;)
    {
        int count = 0;
        // Updates and redesigns fall only on a run's first sample. With a hop of 735 and long
        // blocks, the run from sample 720 stops after 15 samples, the update at 735 runs alone,
        // and 736 starts with a redesign.
        do
        {
            const int i = start + count;
            // The limited copy also serves as the dry signal, as the output overwrites the input
            // buffers.
            runL[count] = limited (left[i]);
            runR[count] = limited (right[i]);
            bands.push ((runL[count] + runR[count]) / 2.0);

            if (hopCounter > 0)
                --hopCounter;
            else
            {
                updateModulation (beatPosition + i * beatsPerSample, bpm);
                hopCounter = hop - 1;
            }

            // Read after the update, because the first one sets the tick to 0 to force a redesign
            // on this sample.
            const int32_t t = tick;
            tick = (t + 1) & (ticksPerRedesign - 1);
            glide (glided[count]);
            if (t == 0)
                chain.redesign (currents[cutoff], currents[qDb], currents[feedback]);
            ++count;
        } while (start + count < numSamples && count < maxRun && hopCounter > 0 && tick != 0);

        chain.processRun (runL, runR, glided, wetL, wetR, count);
        for (int n = 0; n < count; ++n)
        {
            const double* g = glided[n];
            left[start + n] = wetL[n] * g[wet] + runL[n] * g[dry];
            right[start + n] = runR[n] * g[dry] + wetR[n] * g[wet];
        }
        start += count;
    }

    // Nothing the unit takes can make its state blow up; should it ever, it starts afresh.
    if (! stateIsFinite())
    {
        // Keeps the currents, but arms the first update, which overwrites them with fresh targets.
        reset();
        for (int i = 0; i < numSamples; ++i)
        {
            if (! std::isfinite (left[i]))
                left[i] = 0.0;
            if (! std::isfinite (right[i]))
                right[i] = 0.0;
        }
    }
}
