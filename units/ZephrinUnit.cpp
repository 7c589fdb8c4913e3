#include "ZephrinUnit.h"

#include "../dsp/FastMath.h"
#include "../dsp/Glide.h"
#include "TinyStates.h"
#include "ZephrinWide.h"

#include <algorithm>
#include <cmath>

namespace
{
using namespace zephrin;

constexpr double pi = 3.14159265358979323846;
constexpr double twoPi = 2.0 * pi;

constexpr double fallbackRate = 48000.0;
constexpr double glideSeconds = 0.03;
constexpr double fallbackTempo = 120.0, slowestTempo = 20.0, fastestTempo = 400.0;

// Envelope times of the punch, in seconds.
constexpr double fastAttackSeconds = 0.0005, fastReleaseSeconds = 0.03, slowReleaseSeconds = 0.3;
constexpr double slowAttackBaseMs = 2.0, slowAttackSpan = 25.0; // 2 x 25^x ms

// Crossovers.
constexpr double xo1Base = 40.0;
constexpr double xo2Base = 250.0, xo2Span = 1.08;
constexpr double xo3Base = 1800.0, xo3Span = 0.92;
constexpr double smallestSplitRatio = 1.4; // each split at least this far above the one below
constexpr double highestSplitRatio = 0.42; // of the sample rate
constexpr double redesignDistance = 0.05;  // Hz
constexpr double subCentreBase = 30.0, airCentreBase = 18000.0, highestAirCentre = 0.3;

constexpr double longestRefractSeconds = 0.024; // on Air; the lower bands a third less per band
constexpr double choiceOn = 0.5;

// Glow.
constexpr double glowWetPower = 0.7, glowDrive = 14.0;
constexpr double foldBoost = 0.8, curveProbe = 0.2, smallestCurve = 1.0e-6;
constexpr double tapeBrightest = 18000.0, tapeDarkening = 10000.0;

// Tilt.
constexpr double tiltDb = 12.0;
constexpr double lowShelfRatio = 0.7, lowestLowShelf = 20.0, highestLowShelf = 0.4;
constexpr double highShelfRatio = 1.4, lowestHighShelf = 40.0, highestHighShelf = 0.42;

constexpr double unityLevel = 0.75;
constexpr double gainGlide = 0.5; // per update: solo and mute glide by halves
constexpr double airWidening = 0.8;
constexpr double fan[numBands] = { 0.0, -0.6, 0.6, 0.0 }; // dispersion pans Body left, Crack right
constexpr double sqrt2 = 1.41421356;

// Echo.
constexpr int echoRingMargin = 8; // samples the longest read keeps from the ring's end
constexpr double rightWowShare = 0.3;
constexpr double feedbackScale = 0.92;
constexpr double brightestDamp = 16000.0, dampSpan = 0.04;
constexpr double wowSeconds = 0.004;
constexpr double lfoBaseHz = 0.3, lfoStepHz = 0.13;

// Glue.
constexpr double quietGlue = 1.0e-4;
constexpr double glueThresholdTop = -4.0, glueThresholdSpan = 22.0;
constexpr double glueRatioBase = 1.4, glueRatioSpan = 2.8, glueMakeupSpan = 3.5;
constexpr double glueKneeDb = 3.0;
constexpr double glueFloor = 2.0e-9;
constexpr double glueAttackSeconds = 0.01, glueReleaseSeconds = 0.12;

constexpr double outputSpanDb = 24.0;
constexpr double mixGlide = 0.002;

double dbToGain (double db) noexcept { return std::pow (10.0, db / 20.0); }

double onePole (double seconds, double sampleRate) noexcept { return std::exp (-1.0 / (seconds * sampleRate)); }

bool isOn (double v) noexcept { return v >= choiceOn; }

// How many samples from the start of the run are numbers on both channels.
int finiteLead (const float* inL, const float* inR, int n) noexcept
{
    for (int k = 0; k < n; ++k)
        if (! (std::isfinite (inL[k]) && std::isfinite (inR[k])))
            return k;
    return n;
}

using softEdges::softCeiling;
using softEdges::taken;
} // namespace

void ZephrinUnit::prepare (double newSampleRate)
{
    sampleRate = newSampleRate > 0.0 && std::isfinite (newSampleRate) ? newSampleRate : fallbackRate;
    zephrin::wideStages(); // worked out here, off the audio thread
    glideCoeff = 1.0 - std::exp (-updateLength / (glideSeconds * sampleRate));

    for (int i = 0; i < numSettings; ++i)
        target[i] = current[i] = defaultValue (i);

    for (int b = 0; b < numBands; ++b)
    {
        auto& band = bands[b];
        band.prepare (sampleRate);
        band.mono = b == sub;
        band.lfoPhase = 1.7 * b;
        band.gain = 1.0; // the default level: nothing fades in after a prepare
    }
    space.prepare (sampleRate);

    attackFast = onePole (fastAttackSeconds, sampleRate);
    releaseFast = onePole (fastReleaseSeconds, sampleRate);
    releaseSlow = onePole (slowReleaseSeconds, sampleRate);
    glueAttack = onePole (glueAttackSeconds, sampleRate);
    glueRelease = onePole (glueReleaseSeconds, sampleRate);

    prepared = true;
    samplesSinceReset = 0; // the rings are fresh
    reset();
    updateCoefficients (true);
}

void ZephrinUnit::reset() noexcept
{
    split.reset();
    // Only what was written since the last reset can hold anything: a unit that starts
    // again on every call (input that is no number) clears a few slots, not megabytes.
    for (auto& band : bands)
        band.reset (samplesSinceReset);
    // The space's low-pass is cleared too: a state that is no number would otherwise
    // keep the unit silent for good.
    space.reset (samplesSinceReset);
    samplesSinceReset = 0;
    glueEnv = glueGr = 0.0;
    blockPos = 0;
    if (prepared)
        updateCoefficients (true);
}

void ZephrinUnit::setParameter (int index, double value) noexcept
{
    if (index < 0 || index >= numSettings || ! std::isfinite (value))
        return;

    if (const int count = choiceCount (index); count > 0)
        target[index] = current[index] = std::floor (std::clamp (value, 0.0, count - 1.0) + 0.5);
    else
        target[index] = std::clamp (value, 0.0, 1.0);
    settingsMoved = true;
    gliding = true;
}

void ZephrinUnit::splitFrequencies (double& f1, double& f2, double& f3) const noexcept
{
    f1 = xo1Base * std::pow (10.0, current[xo1]);
    f2 = std::max (xo2Base * std::pow (10.0, xo2Span * current[xo2]), smallestSplitRatio * f1);
    f3 = std::min (std::max (xo3Base * std::pow (10.0, xo3Span * current[xo3]), smallestSplitRatio * f2),
                   highestSplitRatio * sampleRate);
}

void ZephrinUnit::updateCoefficients (bool immediate) noexcept
{
    const double* const T = target;
    const double* const C = current;

    bool moved = immediate || settingsMoved || bpm != derivedBpm;
    // A glide that made no step stands still for good (on its target, or an ulp short of
    // it where the step rounds away): once none moves, none will until a setting arrives.
    if (immediate || gliding)
    {
        bool stepped = false;
        for (int i = 0; i < numSettings; ++i)
        {
            if (immediate || choiceCount (i) > 0)
                current[i] = target[i];
            else
            {
                const double before = current[i];
                glideToward (current[i], target[i], glideCoeff, tinyLevel);
                stepped = stepped || current[i] != before;
            }
        }
        moved = moved || stepped;
        gliding = stepped;
    }

    if (immediate)
        mixNow = std::clamp (T[mix], 0.0, 1.0);

    // Every update: the band gains glide (solo and mute by halves).
    bool anySolo = false;
    for (int b = 0; b < numBands; ++b)
        anySolo = anySolo || isOn (T[bandIndex (b, solo)]);
    for (int b = 0; b < numBands; ++b)
    {
        const double* const bandTarget = T + b * settingsPerBand;
        const bool silenced = isOn (bandTarget[mute]) || (anySolo && ! isOn (bandTarget[solo]));
        glideToward (bands[b].gain, silenced ? 0.0 : C[bandIndex (b, level)] / unityLevel, gainGlide, tinyLevel);
    }

    // The rest only when a setting or the tempo moved since the last time.
    if (moved)
    {
        settingsMoved = false;
        derivedBpm = bpm;
        deriveSettings (immediate);
    }
}

void ZephrinUnit::deriveSettings (bool immediate) noexcept
{
    const double fs = sampleRate;
    const double* const T = target;
    const double* const C = current;

    double f1, f2, f3;
    splitFrequencies (f1, f2, f3);
    if (immediate || std::abs (f1 - lastSplit[0]) > redesignDistance || std::abs (f2 - lastSplit[1]) > redesignDistance
        || std::abs (f3 - lastSplit[2]) > redesignDistance)
    {
        split.splitA.design (f1, fs);
        split.splitB.design (f2, fs);
        split.splitC.design (f3, fs);
        split.phaseA.design (f2, fs);
        split.phaseB.design (f3, fs);
        split.phaseC.design (f3, fs);
        lastSplit[0] = f1;
        lastSplit[1] = f2;
        lastSplit[2] = f3;
    }

    const double centre[numBands] = { std::sqrt (subCentreBase * f1), std::sqrt (f1 * f2), std::sqrt (f2 * f3),
                                      std::min (std::sqrt (airCentreBase * f3), highestAirCentre * fs) };
    const double samplesPerBeat = 60.0 / bpm * fs;
    for (int b = 0; b < numBands; ++b)
        updateBand (b, centre, samplesPerBeat);

    space.design (C[spaceSize], C[spaceDecay], C[spaceTone]);

    glueAmount = C[glue];
    glueThreshold = glueThresholdTop - glueThresholdSpan * glueAmount;
    glueRatio = glueRatioBase + glueRatioSpan * glueAmount;
    glueMakeup = glueMakeupSpan * glueAmount;
    glueKnee = dbToGain (glueThreshold - glueKneeDb);
    glueMakeupGain = dbToGain (glueMakeup);
    outputGain = dbToGain ((C[output] - 0.5) * outputSpanDb);
    mixTarget = std::clamp (T[mix], 0.0, 1.0);
}

void ZephrinUnit::updateBand (int b, const double centre[numBands], double samplesPerBeat) noexcept
{
    const double fs = sampleRate;
    const double* const T = target + b * settingsPerBand;
    const double* const C = current + b * settingsPerBand;
    auto& band = bands[b];

    band.preLength = current[refract] * longestRefractSeconds * fs * b / 3.0;

    const bool punchIsOn = isOn (T[punchOn]);
    band.punchAmount = punchIsOn ? (C[punch] - 0.5) * 2.0 : 0.0;
    band.sustainAmount = punchIsOn ? (C[sustain] - 0.5) * 2.0 : 0.0;
    const double attackSlow = std::exp (-1.0 / (slowAttackBaseMs * std::pow (slowAttackSpan, C[attack]) * 0.001 * fs));
    band.envFast.attack = attackFast;
    band.envFast.release = releaseFast;
    band.envSlowAttack.attack = attackSlow;
    band.envSlowAttack.release = releaseFast;
    band.envSlowRelease.attack = attackFast;
    band.envSlowRelease.release = releaseSlow;

    const bool colourIsOn = isOn (T[glowOn]);
    const double g = colourIsOn ? C[glow] : 0.0;
    band.character = (int32_t) T[character];
    band.glowWet = std::pow (g, glowWetPower);
    band.glowGain = 1.0 + glowDrive * g * g;
    band.glowNorm = band.character == fold
                        ? 2.0 / (pi * band.glowGain) * (1.0 + foldBoost * g)
                        : curveProbe / std::max (smallestCurve, std::abs (ZephrinBand::curve (band.character, curveProbe * band.glowGain)));
    band.tapeCoeff = 1.0 - std::exp (-twoPi * (tapeBrightest - tapeDarkening * g) / fs);

    const double tilt = colourIsOn ? (C[tone] - 0.5) * tiltDb : 0.0;
    if (tilt != band.designedTilt || centre[b] != band.designedCentre) // the shelves only when they move
    {
        designLowShelf (band.tiltLow.coeffs, fs, std::clamp (lowShelfRatio * centre[b], lowestLowShelf, highestLowShelf * fs),
                        -tilt);
        designHighShelf (band.tiltHigh.coeffs, fs,
                         std::clamp (highShelfRatio * centre[b], lowestHighShelf, highestHighShelf * fs), tilt);
        band.designedTilt = tilt;
        band.designedCentre = centre[b];
    }

    const double disp = current[dispersion];
    band.width = 2.0 * C[width] * (b == air ? 1.0 + airWidening * disp : 1.0);
    band.pan = std::clamp ((C[pan] - 0.5) * 2.0 + fan[b] * disp, -1.0, 1.0);
    if (band.pan != band.designedPan)
    {
        const double angle = (band.pan + 1.0) * pi / 4.0;
        band.panGainL = std::min (1.0, sqrt2 * std::cos (angle));
        band.panGainR = std::min (1.0, sqrt2 * std::sin (angle));
        band.designedPan = band.pan;
    }

    // The echo and its wow stay inside the ring: the longest read is the delay plus
    // the right channel's share of the wow on top of the full swing.
    band.wowDepth = current[wow] * wowSeconds * fs;
    band.echoSend = isOn (T[echoOn]) ? C[echo] * C[echo] : 0.0;
    const double longestEcho = band.echoL.size - echoRingMargin - (1.0 + rightWowShare) * band.wowDepth;
    const double echoTime = noteBeats[(int) T[note]] * samplesPerBeat;
    band.echoLength = std::isfinite (echoTime) ? std::min (echoTime, longestEcho) : longestEcho;
    band.echoFeedback = feedbackScale * C[feedback];
    band.dampCoeff = 1.0 - std::exp (-twoPi * brightestDamp * std::pow (dampSpan, C[damp]) / fs);
    band.pingPong = isOn (T[ping]);
    band.duckAmount = C[duck];
    band.spaceSend = isOn (T[spaceOn]) ? C[zephrin::space] : 0.0;
    band.lfoStep = twoPi * (lfoBaseHz + lfoStepHz * b) / fs;
}

void ZephrinUnit::settle() noexcept
{
    split.settle();
    for (auto& band : bands)
        band.settle();
    space.settle();
    flushTinyState (glueEnv);
}

void ZephrinUnit::process (const float* inL, const float* inR, float* outL, float* outR, int numSamples, double,
                           double newBpm) noexcept
{
    if (! prepared)
    {
        std::copy (inL, inL + std::max (numSamples, 0), outL);
        std::copy (inR, inR + std::max (numSamples, 0), outR);
        return;
    }

    bpm = std::clamp (newBpm > 0.0 ? newBpm : fallbackTempo, slowestTempo, fastestTempo);

    // Runs up to the next update: the update block runs on across calls, so the
    // settings change at the same samples however the host slices the audio.
    for (int i = 0; i < numSamples;)
    {
        if (blockPos == 0)
        {
            updateCoefficients (false);
            settle();
        }
        const int n = std::min (numSamples - i, updateLength - blockPos);
        const int good = processRun (inL + i, inR + i, outL + i, outR + i, n);
        if (good < n)
        {
            std::fill (outL + i + good, outL + numSamples, 0.0f);
            std::fill (outR + i + good, outR + numSamples, 0.0f);
            return;
        }
        blockPos = (blockPos + n) % updateLength;
        i += n;
    }
}

int ZephrinUnit::processRun (const float* inL, const float* inR, float* outL, float* outR, int n) noexcept
{
    static_assert (ZephrinSpace::maxRun >= updateLength && ZephrinBand::maxRun >= updateLength,
                   "the space and the bands take whole update blocks");
    samplesSinceReset += n;

    // An input sample that is no number makes that output no number (every band passes
    // it on, and so does the dry sum): only the samples before it need working out.
    // The band LFOs still turn for the whole run, as they would have, since a reset
    // keeps their phases.
    if (const int clean = finiteLead (inL, inR, n); clean < n)
    {
        const int good = clean > 0 ? processSamples (inL, inR, outL, outR, clean) : 0;
        for (auto& b : bands)
            b.turnLfo (n - clean);
        if (good == clean)
            reset();
        return good;
    }
    return processSamples (inL, inR, outL, outR, n);
}

int ZephrinUnit::processSamples (const float* inL, const float* inR, float* outL, float* outR, int n) noexcept
{
    // The split, with the lower bands passed through the allpasses of the crossovers
    // above them so that the four sum flat.
    StereoPair band[numBands][updateLength];
    if (zephrin::wideStages())
    {
        StereoPair in[updateLength];
        for (int k = 0; k < n; ++k)
            in[k] = StereoPair { taken (inL[k]), taken (inR[k]) };
        zephrin::splitWide (split, in, band[sub], band[body], band[crack], band[air], n);
    }
    else
        split.run ([inL, inR] (int k) { return StereoPair { taken (inL[k]), taken (inR[k]) }; }, band[sub], band[body],
                   band[crack], band[air], n);

    StereoPair dry[updateLength];
    for (int k = 0; k < n; ++k)
        dry[k] = band[sub][k] + band[body][k] + band[crack][k] + band[air][k];

    // The bus and the space's input, each sample's bands added in their order.
    StereoPair bus[updateLength];
    double spaceIn[updateLength];
    StereoPair echo[numBands][updateLength];
    ZephrinBand::processBands (bands, band, echo, n);
    const double sends[numBands] = { bands[0].spaceSend, bands[1].spaceSend, bands[2].spaceSend, bands[3].spaceSend };
    for (int k = 0; k < n; ++k)
    {
        double sent = 0.0;
        StereoPair total = { 0.0, 0.0 };
        for (int b = 0; b < numBands; ++b)
        {
            const StereoPair xb = band[b][k], eb = echo[b][k];
            sent += (xb[0] + xb[1] + (eb[0] + eb[1]) * 0.5) * 0.5 * sends[b];
            total += xb + eb;
        }
        spaceIn[k] = sent;
        bus[k] = total;
    }
    space.process (spaceIn, bus, n);

    // The glue and the mix with their states in locals (kept again before any reset).
    const bool gluing = glueAmount > quietGlue;
    const double knee = glueKnee, threshold = glueThreshold, slope = 1.0 - 1.0 / glueRatio, makeup = glueMakeup,
                 makeupGain = glueMakeupGain, attack = glueAttack, release = glueRelease, gainOut = outputGain,
                 mixTo = mixTarget;
    double env = glueEnv, lastGr = glueGr, mixAt = mixNow;
    for (int k = 0; k < n; ++k)
    {
        double l = bus[k][0], r = bus[k][1];
        if (gluing)
        {
            const double lv = std::max (std::abs (l), std::abs (r));
            env = Env::follow (env, lv, attack, release);
            double gr = 0.0;
            if (env + glueFloor > knee)
            {
                const double over = 20.0 * fastmath::log10 (env + glueFloor) - threshold;
                if (over <= -glueKneeDb)
                    gr = 0.0;
                else if (over < glueKneeDb)
                    gr = -slope * (over + glueKneeDb) * (over + glueKneeDb) / (4.0 * glueKneeDb);
                else
                    gr = -slope * over;
            }
            lastGr = gr;
            const double g = gr == 0.0 ? makeupGain : fastmath::dbToGain (gr + makeup);
            l *= g;
            r *= g;
        }

        glideToward (mixAt, mixTo, mixGlide, tinyLevel);
        const double yL = softCeiling (dry[k][0] + (l * gainOut - dry[k][0]) * mixAt);
        const double yR = softCeiling (dry[k][1] + (r * gainOut - dry[k][1]) * mixAt);

        // A sample that is no number (in the input, or made of it) starts the unit
        // again: one reset per call at most, and the rest of the call is silence.
        if (! std::isfinite (yL + yR))
        {
            glueEnv = env;
            glueGr = lastGr;
            mixNow = mixAt;
            reset();
            return k;
        }
        outL[k] = (float) yL;
        outR[k] = (float) yR;
    }
    glueEnv = env;
    glueGr = lastGr;
    mixNow = mixAt;
    return n;
}
