#include "OmbryResonator.h"

#include "OmbryDsp.h"

#include <cmath>

namespace
{
using namespace ombry;

struct Ship
{
    float ratio[OmbryResonator::numModes];
    float amplitude[OmbryResonator::numModes];
    float baseDecay;      // seconds
    float decayExponent;  // higher modes die sooner by (1 / ratio)^decayExponent
    float amplitudeExponent;
};

constexpr Ship ships[OmbryResonator::numShips] = {
    { { 1.0f, 2.01f, 3.03f, 4.07f, 5.13f, 6.21f, 7.31f, 8.43f },
      { 1.1f, 0.95f, 0.85f, 0.74f, 0.62f, 0.52f, 0.42f, 0.34f }, 0.28f, 0.3f, 0.2f },
    { { 1.0f, 1.52f, 2.02f, 2.56f, 3.08f, 3.68f, 4.28f, 5.12f },
      { 0.9f, 0.78f, 0.66f, 0.48f, 0.32f, 0.2f, 0.13f, 0.08f }, 0.65f, 0.5f, 0.7f },
    { { 0.5f, 1.0f, 1.83f, 2.61f, 3.44f, 4.72f, 5.94f, 7.1f },
      { 0.4f, 1.0f, 0.55f, 0.36f, 0.22f, 0.13f, 0.08f, 0.05f }, 1.8f, 0.5f, 1.4f },
};

constexpr float levelScale = 4.0f;      // level = depth^2 x 4
constexpr double levelGlideSeconds = 0.01;
constexpr float highestModeShare = 0.45f; // of the sample rate: modes above are silent
constexpr float shortestDecay = 0.02f;    // seconds
constexpr float depthDecayScale = 1.2f, depthDecayBase = 0.4f;
constexpr float sixtyDbLog = 6.9077554f;  // ln (1000): 60 dB in T seconds
} // namespace

void OmbryResonator::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;
    level = levelTarget = 0.0f;
    levelCoeff = glideCoefficient (levelGlideSeconds, sampleRate);
    clearStates();
    dirty = true;
}

void OmbryResonator::clearStates() noexcept
{
    for (int i = 0; i < numModes; ++i)
        modes.y1[i] = modes.y2[i] = 0.0f;
}

void OmbryResonator::setSettings (float newDepth, float newTune, float newShip, float newResMix) noexcept
{
    const float d = clamped (newDepth, 0.0f, 1.0f);
    const float t = clamped (newTune, lowestTune, highestTune);
    const int32_t s = (int32_t) clamped (newShip, 0.0f, (float) (numShips - 1));
    if (d != depth || t != tune || s != ship)
        dirty = true;
    depth = d;
    tune = t;
    ship = s;
    resMix = clamped (newResMix, 0.0f, 1.0f);
    levelTarget = depth * depth * levelScale;
}

void OmbryResonator::design() noexcept
{
    const Ship& row = ships[ship];
    const float fs = (float) sampleRate;
    for (int i = 0; i < numModes; ++i)
    {
        const float f = row.ratio[i] * tune;
        if (f >= highestModeShare * fs)
        {
            modes.b[i] = modes.a1[i] = modes.a2[i] = modes.gain[i] = 0.0f;
            continue;
        }
        const float inverseRatio = 1.0f / row.ratio[i];
        const float seconds = std::max (shortestDecay, std::pow (inverseRatio, row.decayExponent)
                                                           * (depth * depthDecayScale + depthDecayBase) * row.baseDecay);
        const float r = std::exp (-sixtyDbLog / (seconds * fs));
        const float w = twoPi * f / fs;
        modes.a1[i] = 2.0f * r * std::cos (w);
        modes.a2[i] = -r * r;
        modes.b[i] = 1.0f - r;
        modes.gain[i] = std::pow (inverseRatio, row.amplitudeExponent) * row.amplitude[i];
    }
    dirty = false;
}

OMBRY_WIDE_LOOPS void OmbryResonator::process (float* left, float* right, int numSamples) noexcept
{
    if (dirty)
        design();

    // The eight modes side by side in locals (out of the channels' reach), one vector
    // step per sample; the modes' sum in mode order.
    static_assert (numModes == 8, "one mode per lane");
    EightFloats a1, a2, b, gain, y1, y2;
    for (int i = 0; i < numModes; ++i)
    {
        a1[i] = modes.a1[i];
        a2[i] = modes.a2[i];
        b[i] = modes.b[i];
        gain[i] = modes.gain[i];
        y1[i] = modes.y1[i];
        y2[i] = modes.y2[i];
    }
    auto step = [&a1, &a2, &b] (const EightFloats& y1, const EightFloats& y2, float x, EightFloats& y) {
        y = a1 * y1 + b * x + a2 * y2;
    };
    auto output = [&] (int n, const EightFloats& y) {
        const EightFloats part = y * gain;
        float sum = 0.0f;
        for (int i = 0; i < numModes; ++i)
            sum += part[i];
        if (level != levelTarget)
            glideStep (level, levelTarget, levelCoeff);
        const float added = level * sum * resMix;
        left[n] += added;
        right[n] += added;
    };

    // Eight samples at a time: the steps without the flush first (from one sample to
    // the next, the flush would lengthen the chain the loop waits on); only where a
    // mode would have been flushed, the same steps again with it.
    constexpr int tile = 8;
    int n = 0;
    for (; n + tile <= numSamples; n += tile)
    {
        float x[tile];
        for (int j = 0; j < tile; ++j)
            x[j] = (left[n + j] + right[n + j]) * 0.5f;
        const EightFloats y1Before = y1, y2Before = y2;
        EightFloats y[tile];
        EightMasks toFlush = {};
        for (int j = 0; j < tile; ++j)
        {
            step (y1, y2, x[j], y[j]);
            noteLanesToFlush (y[j], toFlush);
            y2 = y1;
            y1 = y[j];
        }
        if (anyLane (toFlush))
        {
            y1 = y1Before;
            y2 = y2Before;
            for (int j = 0; j < tile; ++j)
            {
                step (y1, y2, x[j], y[j]);
                flushLanes (y[j]);
                y2 = y1;
                y1 = y[j];
            }
        }
        // The modes' sums of the eight samples side by side: each sample's parts
        // turned into lanes, then added in mode order as one vector per mode.
        EightFloats part[tile];
        for (int j = 0; j < tile; ++j)
            part[j] = y[j] * gain;
        transposeEight (part);
        EightFloats sum = {};
        for (int i = 0; i < numModes; ++i)
            sum += part[i];
        for (int j = 0; j < tile; ++j)
        {
            if (level != levelTarget)
                glideStep (level, levelTarget, levelCoeff);
            const float added = level * sum[j] * resMix;
            left[n + j] += added;
            right[n + j] += added;
        }
    }
    for (; n < numSamples; ++n)
    {
        const float x = (left[n] + right[n]) * 0.5f;
        EightFloats y;
        step (y1, y2, x, y);
        flushLanes (y);
        y2 = y1;
        y1 = y;
        output (n, y);
    }
    for (int i = 0; i < numModes; ++i)
    {
        modes.y1[i] = y1[i];
        modes.y2[i] = y2[i];
    }
    level = std::abs (level) < tinyMagnitude ? 0.0f : level;
}

float OmbryResonator::stateProbe() const noexcept
{
    float sum = level;
    for (int i = 0; i < numModes; ++i)
        sum += modes.y1[i] + modes.y2[i];
    return sum;
}
