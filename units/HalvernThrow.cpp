#include "HalvernThrow.h"

#include "HalvernMath.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr double twoPi = 6.28318530717958647692;

constexpr double ringSeconds = 2.2;
constexpr int ringHeadroom = 4;

constexpr double lowestToneHz = 600.0, toneSpan = 20.0; // 600 Hz .. 12 kHz
constexpr double darkeningHz[HalvernThrow::numModes] = { 3200.0, 2400.0, 14000.0, 7000.0 };
constexpr double mostFeedback = 0.93;
constexpr double saturation = 1.15;
constexpr double sendUpSeconds = 0.004, sendDownSeconds = 0.03, timeGlideSeconds = 0.06;

constexpr double tapeWowHz = 0.7, tapeWowDepth = 0.0018; // depth in seconds
constexpr double bbdWowHz = 3.1, bbdWowDepth = 0.0005;
constexpr double grainSeconds = 0.045, grainScatter = 0.06;
constexpr double bbdSteps = 512.0, bbdNoise = 0.0015;
constexpr double ownShare = 0.85, crossShare = 0.15;

constexpr double quietLevel = 1.0e-15;

// A constant far below hearing (-360 dBFS) written with every sample: the loop then
// settles on a tiny constant instead of decaying into subnormal numbers.
constexpr double loopBias = 1.0e-18;

// Halves round up: floor (x + 0.5).
double roundHalfUp (double x) noexcept { return std::floor (x + 0.5); }
} // namespace

void HalvernThrow::prepare (double fs)
{
    sampleRate = fs;
    const int ring = (int) std::ceil (ringSeconds * fs) + ringHeadroom;
    left.prepare (ring);
    right.prepare (ring);
    sendUp = 1.0 - std::exp (-1.0 / (sendUpSeconds * fs));
    sendDown = 1.0 - std::exp (-1.0 / (sendDownSeconds * fs));
    timeCoeff = 1.0 - std::exp (-1.0 / (timeGlideSeconds * fs));
    reset();
}

void HalvernThrow::setup (double tone, int newMode, double newFeedback, double newLevel, double timeSeconds,
                          bool newSending) noexcept
{
    const double fs = sampleRate;
    const double toneHz = lowestToneHz * std::pow (toneSpan, std::clamp (tone, 0.0, 1.0));
    toneCoeff = 1.0 - std::exp (-twoPi * toneHz / fs);
    mode = std::clamp (newMode, 0, (int) numModes - 1);
    feedbackCoeff = 1.0 - std::exp (-twoPi * darkeningHz[mode] / fs);
    feedback = std::clamp (newFeedback, 0.0, mostFeedback);
    level = std::clamp (newLevel, 0.0, 1.0);
    timeTarget = std::clamp (timeSeconds, 0.0, longestSeconds);
    sending = newSending;
}

double HalvernThrow::advance (Rng& rng, bool positionNeeded) noexcept
{
    const double fs = sampleRate;
    const double sendTarget = sending ? 1.0 : 0.0;
    send += (sendTarget - send) * (sendTarget > send ? sendUp : sendDown);
    time += (timeTarget - time) * timeCoeff;

    double t = time * fs;
    switch (mode)
    {
        case tape:
            wow += twoPi * tapeWowHz / fs;
            if (wow > twoPi)
                wow -= twoPi;
            if (positionNeeded)
                t += halvernMath::sine (wow) * tapeWowDepth * fs;
            break;
        case bbd:
            wow += twoPi * bbdWowHz / fs;
            if (wow > twoPi)
                wow -= twoPi;
            if (positionNeeded)
                t += halvernMath::sine (wow) * bbdWowDepth * fs;
            break;
        case grain:
            if (grainHold <= 0)
            {
                grainHold = (int32_t) roundHalfUp (grainSeconds * fs);
                grainOffset = (rng.uniform() - 0.5) * grainScatter * fs;
            }
            else
                --grainHold;
            t += grainOffset;
            break;
        default: break;
    }
    return t < shortestSamples ? shortestSamples : std::min (t, longestSeconds * fs);
}

void HalvernThrow::process (double& l, double& r, Rng& rng) noexcept
{
    const bool rest = resting();
    const double t = advance (rng, ! rest);
    if (rest)
        return;

    toneL += (left.read (t) - toneL) * toneCoeff;
    toneR += (right.read (t) - toneR) * toneCoeff;
    const double dL = toneL, dR = toneR;

    feedbackL += (dL - feedbackL) * feedbackCoeff;
    feedbackR += (dR - feedbackR) * feedbackCoeff;
    double fL = halvernMath::tanh (feedbackL * feedback * saturation) / saturation;
    double fR = halvernMath::tanh (feedbackR * feedback * saturation) / saturation;
    if (mode == bbd)
    {
        fL = std::floor (fL * bbdSteps + 0.5) / bbdSteps + (rng.uniform() - 0.5) * bbdNoise;
        fR = std::floor (fR * bbdSteps + 0.5) / bbdSteps + (rng.uniform() - 0.5) * bbdNoise;
    }

    const double writeL = l * send + ownShare * fL + crossShare * fR + loopBias;
    const double writeR = r * send + ownShare * fR + crossShare * fL + loopBias;
    left.write (writeL);
    right.write (writeR);
    quietRun = std::abs (writeL) < quietLevel && std::abs (writeR) < quietLevel ? std::min (quietRun + 1, left.size) : 0;

    l += dL * level;
    r += dR * level;
}

void HalvernThrow::reset() noexcept
{
    left.reset();
    right.reset();
    toneL = toneR = feedbackL = feedbackR = 0.0;
    send = 0.0;
    time = 0.25;
    wow = 0.0;
    grainOffset = 0.0;
    grainHold = 0;
    quietRun = left.size; // empty rings: nothing rings out
}
