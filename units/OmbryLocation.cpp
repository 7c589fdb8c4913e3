#include "OmbryLocation.h"

#include <cmath>

namespace
{
using namespace ombry;

// One row per place. Columns: 0-7 tap times (ms), 8-15 tap gains, 16 early level,
// 17 late level, 18-19 RT60 (s) at decay 0 and 1, 20 damping (Hz), 21 modulation
// depth (ms), 22 modulation rate (Hz), 23 echo time (ms), 24 echo feedback, 25 echo
// tone (Hz), 26 echo level, 27 cloud level.
enum Column
{
    tapTimes = 0,
    tapGains = 8,
    earlyLevel = 16,
    lateLevel = 17,
    rt60AtDecay0 = 18,
    rt60AtDecay1 = 19,
    damping = 20,
    modDepthMs = 21,
    modRateHz = 22,
    echoTimeMs = 23,
    echoFeedbackColumn = 24,
    echoTone = 25,
    echoLevel = 26,
    cloudLevel = 27,
    numColumns = 28
};

constexpr float table[OmbryLocation::numPlaces][numColumns] = {
    // Desert
    { 11, 19, 31, 47, 63, 82, 104, 131, 0.85f, 0.35f, 0.22f, 0.15f, 0.1f, 0.07f, 0.05f, 0.03f,
      0.95f, 0.22f, 0.12f, 0.6f, 7000, 1.4f, 0.35f, 0, 0, 3000, 0, 0 },
    // Canyon
    { 23, 37, 55, 74, 96, 121, 145, 170, 0.6f, 0.5f, 0.42f, 0.35f, 0.28f, 0.22f, 0.16f, 0.11f,
      0.45f, 0.8f, 1.5f, 6.0f, 3200, 1.2f, 0.5f, 300, 0.62f, 2400, 0.85f, 0 },
    // Deep Space
    { 40, 80, 120, 160, 200, 240, 280, 320, 0.15f, 0.12f, 0.1f, 0.08f, 0.06f, 0.05f, 0.04f, 0.03f,
      0.15f, 1.0f, 4.0f, 14.0f, 1600, 3.0f, 0.23f, 0, 0, 3000, 0, 0.2f },
    // Crop Circles
    { 14, 27, 43, 61, 83, 109, 138, 171, 0.55f, 0.42f, 0.34f, 0.27f, 0.21f, 0.16f, 0.12f, 0.08f,
      0.7f, 0.55f, 0.3f, 1.4f, 5200, 0.9f, 0.7f, 0, 0, 3000, 0, 0 },
};

constexpr float lineBaseMs[OmbryLocation::numLines] = { 43.7f, 61.1f, 79.3f, 97.9f, 113.3f, 127.7f, 149.9f, 167.3f };
constexpr float lineInputGains[3] = { 1.0f, 0.8f, 0.65f }; // by line index mod 3

// Ring lengths in seconds (each rounded up to a power of two, plus headroom).
constexpr double preDelaySeconds = 0.3, tapLineSeconds = 0.45, echoSeconds = 1.2, lineSeconds = 0.88;
constexpr double cloudWindowSeconds = 0.055;
constexpr int32_t ringHeadroom = 4, cloudHeadroom = 12;

constexpr double mixGlideSeconds = 0.01, freezeGlideSeconds = 0.05;
constexpr float defaultMix = 0.35f;
constexpr float longestPreDelayMs = 250.0f;
constexpr float shortestTapMs = 1.0f, longestTapMs = 440.0f;
constexpr float shortestEchoMs = 1.0f, longestEchoMs = 760.0f;
constexpr float echoBStretch = 1.5f;     // the second echo line is half again as long
constexpr float echoBToneShare = 0.8f;   // and darker
constexpr float echoIntoNetwork = 0.35f;
constexpr float frozenFeedback = 0.9995f;
constexpr float householderShare = 0.25f; // 2 / numLines
constexpr float lateScale = 0.5f;
constexpr float lowestCutoff = 10.0f, highestCutoffShare = 0.45f;

float cutoffCoefficient (float frequency, double sampleRate) noexcept
{
    return lowPassCoefficient (clamped (frequency, lowestCutoff, highestCutoffShare * (float) sampleRate), sampleRate);
}

float lowPass (OmbryLocation::OnePole& p, float x) noexcept
{
    p.state = flushed (p.state + (x - p.state) * p.coeff);
    return p.state;
}
} // namespace

void OmbryLocation::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;
    const double fs = sampleRate;
    preL.prepare (ringHeadroom + (int32_t) (preDelaySeconds * fs));
    preR.prepare (ringHeadroom + (int32_t) (preDelaySeconds * fs));
    tapLine.prepare (ringHeadroom + (int32_t) (tapLineSeconds * fs));
    echoA.prepare (ringHeadroom + (int32_t) (echoSeconds * fs));
    echoB.prepare (ringHeadroom + (int32_t) (echoSeconds * fs));
    for (auto& line : lines)
        line.prepare (ringHeadroom + (int32_t) (lineSeconds * fs));
    cloud.prepare ((int32_t) (cloudWindowSeconds * fs) + cloudHeadroom);

    cloudWindow = (float) (cloudWindowSeconds * fs);
    cloudStep = 1.0f / cloudWindow;
    cloudPhase = 0.0f;
    mixCoeff = glideCoefficient (mixGlideSeconds, fs);
    mix = mixTarget = defaultMix;
    freeze = freezeTarget = 0.0f;
    freezeCoeff = glideCoefficient (freezeGlideSeconds, fs);
    lfoPhase = 0.0f;

    location = desert;
    setLocation (desert, 0.5f, 0.5f, 0.0f, defaultMix);
    updateDesign();
    reset();
}

void OmbryLocation::reset() noexcept
{
    for (auto* ring : { &preL, &preR, &tapLine, &echoA, &echoB, &cloud })
        ring->clear();
    for (auto& line : lines)
        line.clear();
    for (auto& out : lineOut)
        out = 0.0f;
    for (auto& p : lineLowpass)
        p.state = 0.0f;
    cloudPhase = 0.0f;
    lfoPhase = 0.0f; // the modulation restarts too: a reset space sounds the same every time
}

bool OmbryLocation::setLocation (int newLocation, float newSize, float newDecay, float preDelayMs, float newMix) noexcept
{
    const int32_t place = std::clamp (newLocation, 0, numPlaces - 1);
    const float s = clamped (newSize, 0.0f, 1.0f);
    const float d = clamped (newDecay, 0.0f, 1.0f);
    preDelay = clamped (preDelayMs, 0.0f, longestPreDelayMs) * 0.001f * (float) sampleRate;
    mixTarget = clamped (newMix, 0.0f, 1.0f);

    const bool placeChanged = place != location;
    const bool designChanged = placeChanged || s != size || d != decay;
    location = place;
    size = s;
    decay = d;
    if (designChanged)
        updateDesign();
    if (placeChanged)
        reset();
    return placeChanged;
}

void OmbryLocation::updateDesign() noexcept
{
    const float* row = table[location];
    const float fs = (float) sampleRate;
    const float scale = size * 1.5f + 0.5f;

    for (int t = 0; t < numTaps; ++t)
        tapDelay[t] = clamped (scale * row[tapTimes + t], shortestTapMs, longestTapMs) * 0.001f * fs;

    const float rt60 = row[rt60AtDecay0] + (row[rt60AtDecay1] - row[rt60AtDecay0]) * decay;
    const float dampingCoeff = cutoffCoefficient (row[damping], sampleRate);
    for (int i = 0; i < numLines; ++i)
    {
        lineDelay[i] = scale * lineBaseMs[i] * 0.001f * fs;
        lineFeedback[i] = std::pow (10.0f, -3.0f * (lineDelay[i] / fs) / rt60);
        lineLowpass[i].coeff = dampingCoeff;
        lineGain[i] = lineInputGains[i % 3];
        lineSign[i] = (i % 2) == 0 ? 1.0f : -1.0f;
    }

    echoDelay = clamped ((size * 0.7f + 0.7f) * row[echoTimeMs], shortestEchoMs, longestEchoMs) * 0.001f * fs;
    echoFeedback = (decay * 0.8f + 0.5f) * row[echoFeedbackColumn];
    lineLowpass[echoLowpassA].coeff = cutoffCoefficient (row[echoTone], sampleRate);
    lineLowpass[echoLowpassB].coeff = cutoffCoefficient (echoBToneShare * row[echoTone], sampleRate);
}

void OmbryLocation::process (float* left, float* right, int numSamples) noexcept
{
    const float* row = table[location];
    const float fs = (float) sampleRate;
    const float early = row[earlyLevel], late = row[lateLevel] * lateScale;
    const float echoGain = row[echoLevel], cloudGain = row[cloudLevel];
    const float modDepth = row[modDepthMs] * 0.001f * fs;
    const float lfoStep = row[modRateHz] / fs;
    const float preRead = preDelay + 1.0f;

    for (int n = 0; n < numSamples; ++n)
    {
        const float xL = left[n], xR = right[n];

        // 1. Pre-delay, 2. freeze glide.
        preL.push (xL);
        preR.push (xR);
        const float e = preL.read (preRead);
        const float h = preR.read (preRead);
        freeze += (freezeTarget - freeze) * freezeCoeff;
        const float F = freeze;

        // 3. Early taps on the mono line: even taps left, odd taps right.
        const float m = (e + h) * 0.5f;
        tapLine.push (m);
        float earlyL = 0.0f, earlyR = 0.0f;
        for (int t = 0; t < numTaps; t += 2)
        {
            earlyL += tapLine.read (tapDelay[t]) * row[tapGains + t];
            earlyR += tapLine.read (tapDelay[t + 1]) * row[tapGains + t + 1];
        }

        // 4. Cross-coupled echo.
        float I = 0.0f, J = 0.0f;
        if (echoGain > 0.0f)
        {
            J = lowPass (lineLowpass[echoLowpassA], echoA.read (echoDelay));
            I = lowPass (lineLowpass[echoLowpassB], echoB.read (echoBStretch * echoDelay));
            echoA.push (I * echoFeedback + e);
            echoB.push (J * echoFeedback + h);
        }

        // 5. Network input, with two grains reading the cloud at double speed.
        float u = ((I + J) * echoIntoNetwork + m) * (1.0f - F);
        if (cloudGain > 0.0f)
        {
            cloud.push (lineOut[3] + lineOut[0]);
            const float q = cloudPhase;
            const float q2 = wrappedPhase (q + 0.5f);
            const float g1 = cloud.read ((1.0f - q) * cloudWindow) * std::sin (pi * q);
            const float g2 = cloud.read ((1.0f - q2) * cloudWindow) * std::sin (pi * q2);
            cloudPhase = wrappedPhase (q + cloudStep);
            u += (1.0f - 0.5f * F) * cloudGain * (g1 + g2);
        }

        // 6. Modulation and the network's mean.
        const float mod = std::sin (twoPi * lfoPhase) * modDepth;
        lfoPhase = wrappedPhase (lfoPhase + lfoStep);
        float sumOut = 0.0f;
        for (float out : lineOut)
            sumOut += out;
        const float avg = sumOut * householderShare;

        // 7. The lines.
        float lateL = 0.0f, lateR = 0.0f;
        for (int i = 0; i < numLines; ++i)
        {
            const float g = lineFeedback[i] + (frozenFeedback - lineFeedback[i]) * F;
            lines[i].push (flushed (g * (lineOut[i] - avg) + u * lineGain[i]));
            const float v = lines[i].read (lineDelay[i] + mod * lineSign[i]);
            const float damped = lowPass (lineLowpass[i], v);
            const float y = flushed (damped * (1.0f - F) + v * F);
            lineOut[i] = y;
            if ((i & 1) == 0)
                lateL += y;
            else
                lateR += y;
        }

        // 8.-10. Equal-power mix.
        mix += (mixTarget - mix) * mixCoeff;
        if (mix != mixOfTrig)
        {
            mixOfTrig = mix;
            mixSin = std::sin (mix * pi * 0.5f);
            mixCos = std::cos (mix * pi * 0.5f);
        }
        const float wetL = late * lateL + early * earlyL + echoGain * J;
        const float wetR = late * lateR + early * earlyR + echoGain * I;
        left[n] = mixSin * wetL + mixCos * xL;
        right[n] = mixSin * wetR + mixCos * xR;
    }

    freeze = std::abs (freeze) < tinyMagnitude ? 0.0f : freeze;
    mix = std::abs (mix) < tinyMagnitude ? 0.0f : mix;
}

float OmbryLocation::stateProbe() const noexcept
{
    float sum = mix + freeze;
    for (int i = 0; i < numLines; ++i)
        sum += lineOut[i] + lineLowpass[i].state;
    return sum + lineLowpass[echoLowpassA].state + lineLowpass[echoLowpassB].state;
}
