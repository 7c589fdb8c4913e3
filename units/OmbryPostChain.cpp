/*
 * Runs a stereo block in place through a resonant filter, a tanh drive, a three-band EQ and a
 * cross-fed delay, in that order, skipping any stage whose switch is off. The plain settings
 * fields do nothing by themselves: apply() clamps them and turns them into coefficients and
 * targets, which process() then reads per sample. prepare() has to come first, since it sizes the
 * delay rings and sets the sample rate that both use. Coefficients and running states are kept
 * apart, so a new design during playback leaves the signal memory alone.
 */
#include "OmbryPostChain.h"

#include "../dsp/BiquadFilter.h"

#include <cmath>

namespace
{
using namespace ombry;

constexpr float lowestCutoff = 20.0f, lowestTone = 10.0f;
constexpr float highestFrequencyShare = 0.45f; // of the sample rate, for every design
constexpr float resoScale = 9.5f, resoBase = 0.5f; // k = 1 / (reso x 9.5 + 0.5): Q 0.5 .. 10
constexpr float driveRange = 24.0f;                // gain = 1 + 24 amount^2

constexpr float lowShelfHz = 100.0f, highShelfHz = 6000.0f;
constexpr float lowestMidHz = 200.0f, highestMidHz = 5000.0f;
constexpr float largestEqDb = 12.0f;
constexpr double midQ = 1.0, shelfQ = 1.0; // the shelves have slope 1 whatever q says

// Longer than the 3 s the delay time is held to, so the read point stays inside the ring: at 48
// kHz that is 148804 samples against at most 144000.
constexpr double delayRingSeconds = 3.1;
constexpr int32_t delayRingHeadroom = 4;
constexpr double delayTimeGlideSeconds = 0.08, delayMixGlideSeconds = 0.01;
constexpr float beatsOfDivision[OmbryPostChain::numDivisions] = { 0.25f, 1.0f / 3.0f, 0.5f, 0.75f, 1.0f, 1.5f, 2.0f };
constexpr float slowestTempo = 40.0f, fastestTempo = 300.0f;
constexpr float shortestDelay = 4.0f;       // samples
constexpr float longestDelaySeconds = 3.0f;
constexpr float largestFeedback = 0.95f;

float toneCoefficient (float frequency, double sampleRate) noexcept
{
    return lowPassCoefficient (clamped (frequency, lowestTone, highestFrequencyShare * (float) sampleRate), sampleRate);
}

// Rounds a cookbook design to single precision. Every frequency stays below 0.45 fs,
// where the forms are stable at any rate.
void designSection (OmbryPostChain::Section& section, int shape, float frequency, double sampleRate, double q,
                    float gainDb) noexcept
{
    BiquadCoeffs c;
    designBiquad (shape, std::min (frequency, highestFrequencyShare * (float) sampleRate), sampleRate, q, gainDb, c);
    section.b0 = (float) c.b0;
    section.b1 = (float) c.b1;
    section.b2 = (float) c.b2;
    section.a1 = (float) c.a1;
    section.a2 = (float) c.a2;
}

// The order of the two updates matters: s1 takes the s2 of the previous sample, so s2 may only be
// overwritten afterwards.
float runSection (OmbryPostChain::Section& s, float x, int channel) noexcept
{
    const float y = s.b0 * x + s.s1[channel];
    s.s1[channel] = flushed (s.b1 * x - s.a1 * y + s.s2[channel]);
    s.s2[channel] = flushed (s.b2 * x - s.a2 * y);
    return y;
}

void clearSection (OmbryPostChain::Section& s) noexcept { s.s1[0] = s.s1[1] = s.s2[0] = s.s2[1] = 0.0f; }

// Solves the two integrators together for the current sample, with no unit delay in the feedback
// path. The caller passes the integrator pair of one channel, so both channels share the
// coefficients but not the memory.
float svfSample (OmbryPostChain::Svf& f, float x, float& ic1, float& ic2) noexcept
{
    const float t = x - ic2;
    const float band = f.a1 * ic1 + f.a2 * t;
    const float low = ic2 + f.a2 * ic1 + f.a3 * t;
    ic1 = flushed (2.0f * band - ic1);
    ic2 = flushed (2.0f * low - ic2);
    switch (f.mode)
    {
        case OmbryPostChain::highPass: return x - f.k * band - low;
        case OmbryPostChain::bandPass: return band;
        default: return low;
    }
}
} // namespace

void OmbryPostChain::prepare (double sampleRate)
{
    svf.sampleRate = driveStage.sampleRate = eq.sampleRate = delayStage.sampleRate = sampleRate;

    const int32_t ringLength = (int32_t) (delayRingSeconds * sampleRate) + delayRingHeadroom;
    delayStage.ringL.prepare (ringLength);
    delayStage.ringR.prepare (ringLength);
    delayStage.timeCoeff = glideCoefficient (delayTimeGlideSeconds, sampleRate);
    // A quarter of a second is half a beat at 120 bpm, the length of the default division;
    // process() replaces the target from the real tempo.
    delayStage.time = delayStage.timeTarget = (float) (0.25 * sampleRate);
    delayStage.mixCoeff = glideCoefficient (delayMixGlideSeconds, sampleRate);
    delayStage.mix = delayStage.mixTarget = 0.0f;
    reset();
    apply(); // every stage starts from the settings fields; the delay mix glides up from 0
}

// Leaves the coefficients and the gliding delay time and mix as they are; OmbryUnit::reset() moves
// those two onto their targets itself.
void OmbryPostChain::reset() noexcept
{
    svf.ic1L = svf.ic2L = svf.ic1R = svf.ic2R = 0.0f;
    driveStage.stateL = driveStage.stateR = 0.0f;
    clearSection (eq.lowShelf);
    clearSection (eq.midPeak);
    clearSection (eq.highShelf);
    delayStage.ringL.clear();
    delayStage.ringR.clear();
    delayStage.toneStateL = delayStage.toneStateR = 0.0f;
}

// The delay time is not set here, because it depends on the tempo that only process() receives.
void OmbryPostChain::apply() noexcept
{
    const double fs = svf.sampleRate;
    const float nyquistGuard = highestFrequencyShare * (float) fs;

    // 1. Filter (topology-preserving state-variable form).
    svf.mode = std::clamp (filterMode, (int32_t) lowPass, (int32_t) bandPass);
    const float fc = clamped (filterCutoff, lowestCutoff, nyquistGuard);
    // The guard keeps the angle at or below 0.45 pi, short of the pole of tan at half the sample
    // rate.
    svf.g = std::tan (pi * fc / (float) fs);
    // The default reso of 0.2 gives 1 / (1.9 + 0.5), about 0.417, a Q of 2.4.
    svf.k = 1.0f / (clamped (filterReso, 0.0f, 1.0f) * resoScale + resoBase);
    svf.a1 = 1.0f / (1.0f + svf.g * (svf.g + svf.k));
    svf.a2 = svf.a1 * svf.g;
    svf.a3 = svf.a2 * svf.g;

    // 2. Drive.
    driveStage.amount = clamped (drive, 0.0f, 1.0f);
    driveStage.gain = 1.0f + driveRange * driveStage.amount * driveStage.amount;
    // Gives back part of the gain: amount 0.3 makes gain 3.16 and norm about 0.56, so quiet
    // signals rise by about 1.78 while the shaped peaks stay within 0.56.
    driveStage.norm = 1.0f / std::sqrt (driveStage.gain);
    driveStage.coeffL = driveStage.coeffR = toneCoefficient (driveTone, fs);

    // 3. EQ.
    designSection (eq.lowShelf, LowShelf, lowShelfHz, fs, shelfQ, clamped (eqLow, -largestEqDb, largestEqDb));
    designSection (eq.midPeak, Peak, clamped (eqMidFreq, lowestMidHz, highestMidHz), fs, midQ,
                   clamped (eqMidGain, -largestEqDb, largestEqDb));
    designSection (eq.highShelf, HighShelf, highShelfHz, fs, shelfQ, clamped (eqHigh, -largestEqDb, largestEqDb));

    // 4. Delay.
    delayStage.div = std::clamp (delayDiv, 0, numDivisions - 1);
    delayStage.feedback = clamped (delayFeedback, 0.0f, largestFeedback);
    delayStage.toneCoeffL = delayStage.toneCoeffR = toneCoefficient (delayTone, fs);
    delayStage.mixTarget = clamped (delayMix, 0.0f, 1.0f);
}

void OmbryPostChain::process (float* left, float* right, int numSamples, float bpm) noexcept
{
    if (filterOn)
        for (int n = 0; n < numSamples; ++n)
        {
            left[n] = svfSample (svf, left[n], svf.ic1L, svf.ic2L);
            right[n] = svfSample (svf, right[n], svf.ic1R, svf.ic2R);
        }

    if (driveOn)
    {
        Drive& d = driveStage;
        for (int n = 0; n < numSamples; ++n)
        {
            const float tL = tanhOf (left[n] * d.gain) * d.norm;
            const float tR = tanhOf (right[n] * d.gain) * d.norm;
            d.stateL = flushed (d.stateL + (tL - d.stateL) * d.coeffL);
            d.stateR = flushed (d.stateR + (tR - d.stateR) * d.coeffR);
            // The amount is also the blend between input and driven signal, so at 0 the input
            // passes unchanged.
            left[n] += (d.stateL - left[n]) * d.amount;
            right[n] += (d.stateR - right[n]) * d.amount;
        }
    }

    if (eqOn)
        for (int n = 0; n < numSamples; ++n)
            for (int c = 0; c < 2; ++c)
            {
                float& x = c == 0 ? left[n] : right[n];
                x = runSection (eq.highShelf, runSection (eq.midPeak, runSection (eq.lowShelf, x, c), c), c);
            }

    if (delayOn)
    {
        Delay& d = delayStage;
        const float fs = (float) d.sampleRate;
        const float tempo = clamped (bpm, slowestTempo, fastestTempo);
        // At 48 kHz, 120 bpm and division 2 this is 24000 x 0.5 = 12000 samples. The slowest tempo
        // with the longest division, two beats at 40 bpm, comes to exactly the 3 s limit.
        d.timeTarget = clamped (fs * 60.0f / tempo * beatsOfDivision[d.div], shortestDelay, longestDelaySeconds * fs);
        for (int n = 0; n < numSamples; ++n)
        {
            // Both rings are read and both tone states updated before either push, so the crossed
            // feedback is symmetrical. The pushes also come before the outputs are written, as
            // left and right must still hold the dry input there.
            glideStep (d.time, d.timeTarget, d.timeCoeff);
            const float a = d.ringL.read (d.time);
            const float b = d.ringR.read (d.time);
            d.toneStateL = flushed (d.toneStateL + (a - d.toneStateL) * d.toneCoeffL);
            d.toneStateR = flushed (d.toneStateR + (b - d.toneStateR) * d.toneCoeffR);
            // Each side feeds the other: the repeats alternate.
            d.ringL.push (flushed (d.toneStateR * d.feedback + left[n]));
            d.ringR.push (flushed (d.toneStateL * d.feedback + right[n]));
            glideStep (d.mix, d.mixTarget, d.mixCoeff);
            left[n] += d.mix * d.toneStateL;
            right[n] += d.mix * d.toneStateR;
        }
        // A glide towards 0 only gets ever closer, so the remainder is dropped once per block. A
        // NaN fails the comparison and stays visible to stateProbe().
        d.mix = std::abs (d.mix) < tinyMagnitude ? 0.0f : d.mix;
    }
}

// Relies on NaN and infinity surviving addition, so one test of the sum covers the states;
// OmbryUnit adds it to its own probe and resets when the total is not finite.
float OmbryPostChain::stateProbe() const noexcept
{
    float sum = svf.ic1L + svf.ic2L + svf.ic1R + svf.ic2R + driveStage.stateL + driveStage.stateR;
    for (const Section* s : { &eq.lowShelf, &eq.midPeak, &eq.highShelf })
        sum += s->s1[0] + s->s1[1] + s->s2[0] + s->s2[1];
    return sum + delayStage.toneStateL + delayStage.toneStateR + delayStage.time + delayStage.mix;
}
