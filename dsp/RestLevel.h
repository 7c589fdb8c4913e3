#pragma once

#include "BiquadFilter.h"

#include <cmath>

// Recursive states that decay toward 0 would otherwise run on through the denormal
// range (slow on every processor) wherever the caller has not set flush-to-zero.
// A state below restLevel in magnitude is set to exactly 0: that far down it is
// inaudible (some 600 dB below full scale).
constexpr double restLevel = 1.0e-30;

inline double rested (double v) noexcept { return std::abs (v) < restLevel ? 0.0 : v; }

inline void rest (double& v) noexcept { v = rested (v); }

inline void rest (BiquadSection& s) noexcept
{
    rest (s.z1);
    rest (s.z2);
}

inline void rest (StereoBiquad& s) noexcept
{
    for (int ch = 0; ch < 2; ++ch)
    {
        rest (s.z1[ch]);
        rest (s.z2[ch]);
    }
}
