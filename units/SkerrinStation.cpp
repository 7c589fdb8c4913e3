#include "SkerrinStation.h"

#include "SkerrinDetector.h"

#include "../dsp/Finite.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr double halfPi = 1.57079632679489661923;
constexpr double butterworthQ = 0.7071;
constexpr double depthQ = 0.707; // alpha = sin w / 1.414
constexpr double lowSplitHz = 140.0, highSplitHz = 3500.0;

// Pan and depth.
constexpr double panWidening = 1.1;
constexpr double brightestDepthHz = 19000.0, darkestShare = 0.85, depthCurve = 2.2, depthFloorHz = 400.0;
constexpr double lowestDepthHz = 10.0, highestDepthRatio = 0.45;
constexpr double backLevelLoss = 0.35;
constexpr double frontEdge = 0.12; // how far back the depth filter is fully in
constexpr double roomSendFront = 0.15, roomSendPerFar = 0.95;

// Drive.
constexpr double driveInput = 5.0, driveCurve = 2.6, driveLevel = 0.75, cleanLoss = 0.5;
const double driveCurveTop = std::tanh (driveCurve); // the curve's value once its input is clamped to 1

BiquadCoeffs butterworth (int shape, double hz, double sampleRate)
{
    BiquadCoeffs c;
    designBiquad (shape, hz, sampleRate, butterworthQ, 0.0, c);
    return c;
}
} // namespace

void SkerrinStation::prepare (Kind kind, double sampleRate) noexcept
{
    const auto lowPass = butterworth (LowPass, lowSplitHz, sampleRate);
    const auto highPass = butterworth (HighPass, lowSplitHz, sampleRate);
    const auto upperLowPass = butterworth (LowPass, highSplitHz, sampleRate);
    const auto upperHighPass = butterworth (HighPass, highSplitHz, sampleRate);

    compensated = kind == kickStation;
    if (kind == kickStation)
    {
        splitCount = 2;
        split[0].coeffs = split[1].coeffs = lowPass;
    }
    else
    {
        splitCount = 4;
        split[0].coeffs = split[1].coeffs = highPass;
        split[2].coeffs = split[3].coeffs = kind == snareStation ? upperLowPass : upperHighPass;
    }
    for (auto& stage : compensationLowPass)
        stage.coeffs = upperLowPass;
    for (auto& stage : compensationHighPass)
        stage.coeffs = upperHighPass;

    stormNow = windNow = stormTarget = windTarget = 0.0;
    reset();
}

void SkerrinStation::reset() noexcept
{
    for (auto& s : split)
        s.reset();
    for (auto& s : compensationLowPass)
        s.reset();
    for (auto& s : compensationHighPass)
        s.reset();
    depthLowPass.reset();
}

void SkerrinStation::place (double x, double y, double humidity, double sampleRate) noexcept
{
    const double far = 1.0 - y;
    pan = std::clamp ((x - 0.5) * 2.0 * panWidening, -1.0, 1.0);
    const double q = (pan <= 0.0 ? pan + 1.0 : pan) * halfPi;
    panDirect = pan <= 0.0 ? std::sin (q) : std::cos (q);
    panCross = pan <= 0.0 ? std::cos (q) : std::sin (q);

    const double cutoff = std::clamp (brightestDepthHz * std::pow (1.0 - darkestShare * far, depthCurve) + depthFloorHz,
                                      lowestDepthHz, highestDepthRatio * sampleRate);
    designBiquad (LowPass, cutoff, sampleRate, depthQ, 0.0, depthLowPass.coeffs);
    depthGain = 1.0 - backLevelLoss * far;
    depthMix = std::clamp (far / frontEdge, 0.0, 1.0);
    roomSend = humidity * (roomSendFront + roomSendPerFar * far);
}

void SkerrinStation::splitBand (double& left, double& right) noexcept
{
    for (int k = 0; k < splitCount; ++k)
    {
        left = split[k].process (left, 0);
        right = split[k].process (right, 1);
    }
    if (! compensated)
        return;
    for (int k = 0; k < 2; ++k)
    {
        left = compensationLowPass[k].process (left, 0) + compensationHighPass[k].process (left, 0);
        right = compensationLowPass[k].process (right, 1) + compensationHighPass[k].process (right, 1);
    }
}

void SkerrinStation::voice (double il, double ir, double& vl, double& vr) noexcept
{
    auto drive = [this] (double i) {
        const double d = driveInput * i;
        const double shaped = d >= 1.0 ? 1.0 : (d <= -1.0 ? -1.0 : std::tanh (driveCurve * d) / driveCurveTop);
        return i * (1.0 - cleanLoss * stormNow) + shaped * driveLevel * stormNow;
    };
    double yl = drive (il), yr = drive (ir);

    yl = (yl + (depthLowPass.process (yl, 0) - yl) * depthMix) * depthGain;
    yr = (yr + (depthLowPass.process (yr, 1) - yr) * depthMix) * depthGain;

    if (pan <= 0.0)
    {
        vl = yl + panCross * yr;
        vr = panDirect * yr;
    }
    else
    {
        vl = panDirect * yl;
        vr = yr + panCross * yl;
    }
}

void SkerrinStation::flushQuietStates() noexcept
{
    auto flush = [] (StereoBiquad& s) {
        for (int c = 0; c < 2; ++c)
        {
            skerrin::flushQuiet (s.z1[c]);
            skerrin::flushQuiet (s.z2[c]);
        }
    };
    for (auto& s : split)
        flush (s);
    for (auto& s : compensationLowPass)
        flush (s);
    for (auto& s : compensationHighPass)
        flush (s);
    flush (depthLowPass);
}

bool SkerrinStation::stateIsFinite() const noexcept
{
    FiniteCheck check;
    check.add (depthLowPass).add (stormNow).add (windNow);
    for (const auto& s : split)
        check.add (s);
    for (int k = 0; k < 2; ++k)
        check.add (compensationLowPass[k]).add (compensationHighPass[k]);
    return check.allFinite();
}
