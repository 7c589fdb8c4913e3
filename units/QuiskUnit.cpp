#include "QuiskUnit.h"

#include "../dsp/FastTanh.h"
#include "../dsp/Finite.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr double pi = 3.14159265358979323846;
constexpr double halfPi = 0.5 * pi;

constexpr int numTimes = 6;
constexpr double beatsOfTime[numTimes] = { 0.25, 0.5, 0.75, 1.0, 1.5, 2.0 };
constexpr double slowestTempo = 20.0;
constexpr double longestDelaySeconds = 3.9;
constexpr double echoLineSeconds = 4.0;
constexpr int lineHeadroom = 4;
// A read one sample behind the write position is the newest sample the ring holds;
// anything shorter would read the oldest one instead.
constexpr double shortestDelay = 1.0;

constexpr double allpassSeconds[QuiskTap::numAllpasses] = { 0.0047, 0.0113, 0.0191, 0.0317 };
constexpr int rightAllpassOffset = 7; // decorrelates the right line
constexpr double allpassGain = 0.6;

constexpr double feedbackScale = 0.92;
constexpr double washScale = 1.6;
constexpr double inputGain = 0.9;
constexpr double saturationDrive = 2.0;
constexpr double echoLevel = 0.5;

constexpr double bleedLowest = 1500.0;
constexpr double bleedSpan = 12000.0;
constexpr double lowestCutoff = 10.0;
constexpr double highestCutoffRatio = 0.49;
constexpr double bleedQ = 1.1220184543019633; // 10^0.05

} // namespace

void QuiskUnit::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;
    for (int k = 0; k < QuiskTap::numAllpasses; ++k)
        allpassBase[k] = (int32_t) (allpassSeconds[k] * sampleRate);

    for (auto& tap : taps)
    {
        for (int line = 0; line < 2; ++line)
        {
            tap.echoLine[line].prepare ((int) (echoLineSeconds * sampleRate) + lineHeadroom);
            for (int k = 0; k < QuiskTap::numAllpasses; ++k)
                tap.diffuser[line][k].prepare (allpassBase[k] + rightAllpassOffset * line + lineHeadroom);
        }
    }
    updatePan();
    reset();
}

void QuiskUnit::reset() noexcept
{
    for (auto& tap : taps)
    {
        for (int line = 0; line < 2; ++line)
        {
            tap.echoLine[line].reset();
            tap.bleedLowPass[line].reset();
            for (auto& allpass : tap.diffuser[line])
                allpass.reset();
        }
    }
}

void QuiskUnit::setParameters (int time, double rings, double diffuseAmount, double bleed, double brush, double wash,
                               double bpm)
{
    const double beats = beatsOfTime[std::clamp (time, (int) Sixteenth, (int) Half)];
    const double tempo = std::isnan (bpm) ? slowestTempo : std::max (bpm, slowestTempo);
    delaySamples = std::min (60.0 / tempo * beats, longestDelaySeconds) * sampleRate;

    feedback = feedbackScale * unitRange (rings);
    diffuse = unitRange (diffuseAmount);
    spread = unitRange (brush);
    updatePan();
    washGain = washScale * unitRange (wash);

    const double b = unitRange (bleed);
    const double cutoff = std::min (std::max (bleedLowest + bleedSpan * b * b, lowestCutoff),
                                    highestCutoffRatio * sampleRate);
    BiquadCoeffs lowPass;
    designBiquadAt (LowPass, cutoff, sampleRate, bleedQ, 0.0, lowPass); // up to 0.49 fs, past the general limit
    for (auto& tap : taps)
        for (auto& stage : tap.bleedLowPass)
            stage.coeffs = lowPass;
}

// The pan law of each tap depends on the spread alone: worked out when it changes
// (the same cos and sin of the same angles the law names).
void QuiskUnit::updatePan() noexcept
{
    for (int t = 0; t < 2; ++t)
    {
        const double p = std::clamp (t == 0 ? -spread : spread, -1.0, 1.0);
        panToRight[t] = p > 0.0;
        const double a = panToRight[t] ? p * halfPi : (p + 1.0) * halfPi;
        panCos[t] = std::cos (a);
        panSin[t] = std::sin (a);
    }
}

double QuiskUnit::unsaturatedEchoOf (QuiskTap& tap, int line, double delay) noexcept
{
    const double o = tap.bleedLowPass[line].process (tap.echoLine[line].readInterpolated (delay));

    double a = o;
    for (int k = 0; k < QuiskTap::numAllpasses; ++k)
    {
        auto& allpass = tap.diffuser[line][k];
        const double d = allpass.tap (allpassBase[k] + rightAllpassOffset * line);
        const double w = a + allpassGain * d;
        allpass.write (w);
        a = d - allpassGain * w;
    }
    return saturationDrive * ((1.0 - diffuse) * o + diffuse * a);
}

void QuiskUnit::process (double& left, double& right) noexcept
{
    if (taps[0].echoLine[0].buffer.empty())
        return; // not prepared yet: the dry signal passes

    const double xL = left;
    const double xR = right;

    // Every read stays inside its ring, whatever tempo or rate set the delay.
    const double longestDelay = (double) taps[0].echoLine[0].mask;
    const double delay = std::clamp (delaySamples, shortestDelay, longestDelay);

    double echo[2][2]; // [tap][line]
    for (int t = 0; t < 2; ++t)
        for (int line = 0; line < 2; ++line)
            echo[t][line] = unsaturatedEchoOf (taps[t], line, delay);
    fastTanhPair (echo[0][0], echo[0][1]);
    fastTanhPair (echo[1][0], echo[1][1]);

    double sumL = 0.0;
    double sumR = 0.0;
    for (int t = 0; t < 2; ++t)
    {
        const double eL = echo[t][0] * echoLevel;
        const double eR = echo[t][1] * echoLevel;
        echo[t][0] = eL;
        echo[t][1] = eR;
        if (panToRight[t])
        {
            sumL += panCos[t] * eL;
            sumR += eR + panSin[t] * eL;
        }
        else
        {
            sumL += eL + panCos[t] * eR;
            sumR += panSin[t] * eR;
        }
    }

    taps[0].echoLine[0].write (inputGain * xL + echo[1][0] * feedback);
    taps[1].echoLine[0].write (echo[0][0] * feedback);
    taps[0].echoLine[1].write (inputGain * xR + echo[1][1] * feedback);
    taps[1].echoLine[1].write (echo[0][1] * feedback);

    left = xL + washGain * sumL;
    right = xR + washGain * sumR;
}

bool QuiskUnit::stateIsFinite() const noexcept
{
    FiniteCheck check;
    for (const auto& tap : taps)
        check.add (tap.bleedLowPass);
    return check.allFinite();
}
