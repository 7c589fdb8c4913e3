#pragma once

#include "BiquadFilter.h"

#include <cmath>

// The state of one biquad run in direct form I:
//   y = b0 x + b1 x1 + b2 x2 - a1 y1 - a2 y2
// with the output set to 0 below 1e-30 in magnitude, so that a decaying filter comes
// to rest at exactly 0 instead of running on through the denormal range.
struct DirectFormOneState
{
    static constexpr double restLevel = 1.0e-30;

    double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;

    double process (const BiquadCoeffs& c, double x) noexcept
    {
        double y = c.b0 * x + c.b1 * x1 + c.b2 * x2 - c.a1 * y1 - c.a2 * y2;
        if (std::abs (y) < restLevel)
            y = 0.0;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }

    void reset() noexcept { x1 = x2 = y1 = y2 = 0.0; }
};
