#include "SkerrinStation.h"

#include "SkerrinDetector.h"

#include "../dsp/Finite.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr double halfPi = 1.57079632679489661923;
constexpr double depthQ = 0.707; // alpha = sin w / 1.414

// Pan and depth.
constexpr double panWidening = 1.1;
constexpr double brightestDepthHz = 19000.0, darkestShare = 0.85, depthCurve = 2.2, depthFloorHz = 400.0;
constexpr double lowestDepthHz = 10.0, highestDepthRatio = 0.45;
constexpr double backLevelLoss = 0.35;
constexpr double frontEdge = 0.12; // how far back the depth filter is fully in
constexpr double roomSendFront = 0.15, roomSendPerFar = 0.95;
} // namespace

void SkerrinStation::reset() noexcept
{
    depthLowPass.reset();
    stormNow = windNow = 0.0;
}

void SkerrinStation::place (double x, double y, double humidity, double sampleRate) noexcept
{
    const double far = 1.0 - y;
    pan = std::clamp ((x - 0.5) * 2.0 * panWidening, -1.0, 1.0);
    // Towards the left the right channel keeps sin q and gives cos q to the left;
    // towards the right the left keeps cos q and gives sin q to the right.
    const double q = (pan <= 0.0 ? pan + 1.0 : pan) * halfPi;
    if (pan <= 0.0)
    {
        panRow0[0] = 1.0, panRow0[1] = 0.0;
        panRow1[0] = std::cos (q), panRow1[1] = std::sin (q);
    }
    else
    {
        panRow0[0] = std::cos (q), panRow0[1] = std::sin (q);
        panRow1[0] = 0.0, panRow1[1] = 1.0;
    }

    const double cutoff = std::clamp (brightestDepthHz * std::pow (1.0 - darkestShare * far, depthCurve) + depthFloorHz,
                                      lowestDepthHz, highestDepthRatio * sampleRate);
    BiquadCoeffs depth;
    designBiquad (LowPass, cutoff, sampleRate, depthQ, 0.0, depth);
    depthLowPass.setCoeffs (depth);
    depthGain = 1.0 - backLevelLoss * far;
    depthMix = std::clamp (far / frontEdge, 0.0, 1.0);
    roomSend = humidity * (roomSendFront + roomSendPerFar * far);
}

void SkerrinStation::flushQuietStates() noexcept
{
    depthLowPass.flushQuietStates (skerrin::quietState);
}

bool SkerrinStation::stateIsFinite() const noexcept
{
    FiniteCheck check;
    check.add (depthLowPass.nonFinite()).add (stormNow).add (windNow);
    return check.allFinite();
}
