/*
 * Each call to listen filters a block down to a mono band, watches two envelopes for an onset and
 * then fills the buffer with every second sample. Once the buffer is full, later calls work
 * through the lags in portions, and the call that finishes the last lag runs decide. The state
 * field steers all of this: decide either re-arms for another hit or ends in finished or givenUp,
 * where listen keeps filtering but records nothing until arm or reset is called.
 */
#include "OmbryCapture.h"

#include "OmbryDsp.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
using namespace ombry;

constexpr float bandTop = 900.0f, bandBottom = 25.0f; // Hz
constexpr float highestBandShare = 0.45f;
constexpr float envFastCoeff = 0.012f, envSlowCoeff = 0.0006f;
constexpr float onsetRatio = 2.5f, onsetFloor = 0.004f;
constexpr double holdOffSeconds = 0.15;

// One lag inside the computed range at either end, so the refinement in decide can read both
// neighbours of whichever lag it picks.
constexpr int firstSearchLag = 25, lastSearchLag = 798;
constexpr float threshold = 0.15f;
constexpr float smallestSum = 1.0e-12f;
constexpr float smallestCurvature = 1.0e-9f;
constexpr float leastConfidence = 0.55f;
constexpr float lowestPitch = 28.0f, highestPitch = 820.0f;
constexpr int mostMisses = 11;

float bandCoefficient (float frequency, double sampleRate) noexcept
{
    return 1.0f - std::exp (-twoPi * std::min (highestBandShare * (float) sampleRate, frequency) / (float) sampleRate);
}

// For 60, 180 and 62 this gives max (60, min (180, 62)) = 62, so one stray reading among three
// cannot win.
float medianOfThree (float a, float b, float c) noexcept
{
    return std::max (std::min (a, b), std::min (std::max (a, b), c));
}
} // namespace

// Leaves automatic capture off, because it resets with false; a caller wanting it must switch it
// on again afterwards.
void OmbryCapture::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;
    halfRate = (float) (sampleRate * 0.5);
    fastCoeff = bandCoefficient (bandTop, sampleRate);
    slowCoeff = bandCoefficient (bandBottom, sampleRate);
    reset (false);
}

void OmbryCapture::reset (bool autoCaptureOn) noexcept
{
    fastState = slowState = envFast = envSlow = 0.0f;
    holdOff = count = decimate = lagProgress = 0;
    accepted = misses = 0;
    state = idle;
    done = false;
    // setAutoCapture arms only from idle, so the state has to be set to idle before this call.
    autoCapture = false;
    setAutoCapture (autoCaptureOn);
}

void OmbryCapture::arm() noexcept
{
    state = armed;
    accepted = misses = 0;
}

void OmbryCapture::setAutoCapture (bool on) noexcept
{
    autoCapture = on;
    if (on && state == idle)
        arm();
}

void OmbryCapture::listen (const float* left, const float* right, int numSamples) noexcept
{
    const int32_t holdOffLength = (int32_t) (holdOffSeconds * sampleRate);
    for (int n = 0; n < numSamples; ++n)
    {
        const float m = (left[n] + right[n]) * 0.5f;
        fastState += (m - fastState) * fastCoeff;
        slowState += (m - slowState) * slowCoeff;
        const float band = fastState - slowState;
        envFast += (std::abs (band) - envFast) * envFastCoeff;
        envSlow += (std::abs (band) - envSlow) * envSlowCoeff;
        if (holdOff > 0)
            --holdOff;

        // The slow envelope stands for the recent background: at 0.01 the fast one must pass
        // 0.029. The fixed floor keeps near-silence, where both envelopes are tiny, from
        // triggering.
        if (state == armed && holdOff == 0 && envFast > envSlow * onsetRatio + onsetFloor)
        {
            state = recording;
            count = 0;
            lagProgress = 0;
            // Counts down through recording and analysis too: 7200 samples at 48 kHz, so the
            // ringing of the same hit cannot trigger again within that time.
            holdOff = holdOffLength;
        }
        if (state == recording && count < bufferLength)
        {
            if (decimate == 0)
                buffer[count++] = band;
            decimate ^= 1;
        }
    }
    // Also turns a NaN or infinity into 0, which would otherwise stay in these recursive states
    // for good.
    for (float* s : { &fastState, &slowState, &envFast, &envSlow })
        *s = flushed (*s);

    // The analysis, a few lags per block so that no block carries all of it.
    if (state == recording && count >= bufferLength)
    {
        const int end = lagProgress + lagsPerBlock;
        const int stop = std::min (end, lagCount);
        // The first portion starts at lag 24 and covers only 24 lags; the last one stops at 800.
        // Together the 800 lags take 17 calls.
        int lag = std::max (lagProgress, shortestLag);
        for (; lag + 4 <= stop; lag += 4)
            fourDifferencesAt (lag, diff + lag);
        for (; lag < stop; ++lag)
            diff[lag] = differenceAt (lag);
        lagProgress = std::min (end, lagCount);
        if (end >= lagCount)
            decide();
    }
}

// The highest index read is 799 + 1247 = 2046, inside the 2048-sample buffer; a longer window or a
// larger lag must keep to that limit.
OMBRY_WIDE_LOOPS float OmbryCapture::differenceAt (int lag) const noexcept
{
    // Eight running sums the compiler keeps in vector registers.
    constexpr int lanes = 8;
    static_assert (windowLength % lanes == 0, "the window must fill whole lanes");
    float partial[lanes] = {};
    const float* a = buffer;
    const float* b = buffer + lag;
    for (int k = 0; k < windowLength; k += lanes)
        for (int l = 0; l < lanes; ++l)
        {
            const float d = a[k + l] - b[k + l];
            partial[l] += d * d;
        }
    return ((partial[0] + partial[4]) + (partial[1] + partial[5])) + ((partial[2] + partial[6]) + (partial[3] + partial[7]));
}

OMBRY_WIDE_LOOPS void OmbryCapture::fourDifferencesAt (int lag, float* out) const noexcept
{
    // The same eight running sums per lag as differenceAt, four lags side by side: the
    // four chains of additions no longer wait on one another.
    constexpr int lanes = 8, lags = 4;
    EightFloats partial[lags] = {};
    for (int k = 0; k < windowLength; k += lanes)
    {
        EightFloats a;
        std::memcpy (&a, buffer + k, sizeof (a));
        for (int j = 0; j < lags; ++j)
        {
            EightFloats b;
            // Copied rather than cast, since most lags put this address off a 32-byte boundary.
            std::memcpy (&b, buffer + lag + j + k, sizeof (b));
            const EightFloats d = a - b;
            partial[j] += d * d;
        }
    }
    for (int j = 0; j < lags; ++j)
    {
        const EightFloats& p = partial[j];
        // Adds the lanes in the same order as differenceAt; rounding depends on that order, so
        // change both together.
        out[j] = ((p[0] + p[4]) + (p[1] + p[5])) + ((p[2] + p[6]) + (p[3] + p[7]));
    }
}

void OmbryCapture::decide() noexcept
{
    // 1. Cumulative mean normalised difference over lags 24..799.
    float sum = 0.0f;
    cmnd[shortestLag - 1] = 1.0f;
    for (int tau = shortestLag; tau < lagCount; ++tau)
    {
        sum += diff[tau];
        // Divides each difference by the mean of those from lag 24 up to this one. A silent window
        // gives 1 everywhere, hence confidence 0 and a miss, without dividing by zero.
        cmnd[tau] = sum > smallestSum ? (float) (tau - (shortestLag - 1)) * diff[tau] / sum : 1.0f;
    }

    // 2. The first dip under the threshold, else the deepest one.
    int tau = -1;
    float confidence = 0.0f;
    for (int t = firstSearchLag; t <= lastSearchLag; ++t)
    {
        // The second condition walks on down to the bottom of the dip. Taking the first dip
        // favours the shortest period over its multiples, which match about as well.
        if (cmnd[t] < threshold && cmnd[t] <= cmnd[t + 1])
        {
            tau = t;
            confidence = 1.0f - cmnd[t];
            break;
        }
    }
    if (tau < 0)
    {
        int best = firstSearchLag;
        for (int t = firstSearchLag + 1; t <= lastSearchLag; ++t)
            if (cmnd[t] < cmnd[best])
                best = t;
        tau = best;
        confidence = 1.0f - cmnd[best];
    }

    // 3. Parabolic refinement of the dip.
    const float a = cmnd[tau - 1] - 2.0f * cmnd[tau] + cmnd[tau + 1];
    // Moves toward the lower neighbour: 0.3, 0.1, 0.2 gives a = 0.3 and a shift of about +0.17
    // lag. A flat dip is left where it is.
    const float shift = std::abs (a) > smallestCurvature ? clamped ((cmnd[tau - 1] - cmnd[tau + 1]) * 0.5f / a, -0.5f, 0.5f)
                                                         : 0.0f;
    // Lags count half-rate samples: at 48 kHz, lag 400 means 24000 / 400 = 60 Hz.
    const float pitch = halfRate / ((float) tau + shift);

    // 4. A good hit counts toward the median; 5. too many misses give up.
    if (confidence >= leastConfidence && pitch >= lowestPitch && pitch <= highestPitch)
    {
        results[accepted % hitsPerDecision] = pitch;
        ++accepted;
        if (accepted >= hitsPerDecision)
        {
            median = medianOfThree (results[0], results[1], results[2]);
            done = true;
            if (autoCapture)
            {
                state = armed;
                // Starts a fresh set of three, while done stays set until reset clears it or the
                // caller does.
                accepted = 0;
            }
            else
                state = finished;
        }
        else
            state = armed;
    }
    else if (++misses > mostMisses)
    {
        // Misses add up across good hits, so the twelfth since arming gets here even if they were
        // not consecutive.
        misses = 0;
        state = autoCapture ? armed : givenUp;
    }
    else
        state = armed;
}
