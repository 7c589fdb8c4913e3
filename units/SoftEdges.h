#pragma once

#include "../dsp/FastMath.h"

#include <algorithm>
#include <cmath>

// The edges ZEPHRIN and BRANNOW share: finite input held to a limit far above any
// musical level, and an output that bends softly into a ceiling below full scale.
namespace softEdges
{
constexpr double inputLimit = 16.0; // +24 dBFS
constexpr double ceilingStart = 0.8, ceilingRange = 0.2;

inline double softCeiling (double y) noexcept
{
    const double a = std::abs (y);
    if (a <= ceilingStart)
        return y;
    return std::copysign (ceilingStart + ceilingRange * fastmath::tanh ((a - ceilingStart) / ceilingRange), y);
}

// Finite samples are held to the input limit; anything else stays as it is, for the
// guard to catch.
inline double taken (float x) noexcept
{
    const double v = x;
    return std::isfinite (v) ? std::clamp (v, -inputLimit, inputLimit) : v;
}
} // namespace softEdges
