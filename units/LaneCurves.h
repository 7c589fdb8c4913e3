#pragma once

#include "../dsp/FastMath.h"
#include "../dsp/FastTanh.h"
#include "../dsp/StereoPair.h"

#include <cstdint>
#include <cstring>

// Per-sample curves of NETTICK and HARRICK for two values at once, in the two lanes of a
// StereoPair. Each lane takes the scalar function's operations in the scalar
// function's order, so a lane gives exactly what the scalar call gives.
namespace laneCurves
{
inline StereoPair load (const double* at) noexcept
{
    StereoPair v;
    std::memcpy (&v, at, sizeof v);
    return v;
}

inline void store (double* at, StereoPair v) noexcept { std::memcpy (at, &v, sizeof v); }

// A whole number 0..2^52 held in the low bits of a 64-bit lane, as a double (exact).
inline StereoPair wholeToDouble (StereoPairBits n) noexcept
{
    constexpr double twoTo52 = 4503599627370496.0;
    StereoPairBits bits = n | (StereoPairBits) StereoPair { twoTo52, twoTo52 };
    return (StereoPair) bits - twoTo52;
}

// Whether both lanes are where fastmath::log10 takes its own path (positive normal
// numbers below 1e308); elsewhere it hands over to the library.
inline bool log10TakesBoth (StereoPair x) noexcept
{
    const StereoPairBits inRange = (x >= 2.2250738585072014e-308) & (x < 1.0e308);
    return inRange[0] != 0 && inRange[1] != 0;
}

// fastmath::log10 of each lane, for lanes where log10TakesBoth holds.
inline StereoPair log10 (StereoPair x) noexcept
{
    constexpr double log10Of2 = 0.30102999566398120;
    constexpr double sqrtHalf = 0.70710678118654752;
    constexpr double exponentBias = 1023.0;
    const StereoPairBits bits = (StereoPairBits) x;
    StereoPair e = wholeToDouble ((bits >> 52) & 0x7ff) - exponentBias;
    StereoPair m = (StereoPair) ((bits & 0x000fffffffffffffll) | 0x3ff0000000000000ll);
    const StereoPairBits high = m > 2.0 * sqrtHalf;
    m = high ? m * 0.5 : m;
    e = high ? e + 1.0 : e;

    const StereoPair s = (m - 1.0) / (m + 1.0);
    const StereoPair s2 = s * s;
    StereoPair p = StereoPair { 1.0 / 15.0, 1.0 / 15.0 };
    p = p * s2 + 1.0 / 13.0;
    p = p * s2 + 1.0 / 11.0;
    p = p * s2 + 1.0 / 9.0;
    p = p * s2 + 1.0 / 7.0;
    p = p * s2 + 1.0 / 5.0;
    p = p * s2 + 1.0 / 3.0;
    p = p * s2 + 1.0;
    const StereoPair lnM = 2.0 * s * p;
    return e * log10Of2 + lnM * (log10Of2 / fastmath::ln2);
}

// fastExp of each lane.
inline StereoPair exp (StereoPair x) noexcept
{
    using namespace fastTanhDetail;
    StereoPair y = x > 700.0 ? StereoPair { 700.0, 700.0 } : x; // NaN passes
    y = y < -700.0 ? StereoPair { -700.0, -700.0 } : y;
    const StereoPair shifted = y * inverseLn2 + roundingShift;
    const StereoPair k = shifted - roundingShift;
    const StereoPair r = (y - k * ln2High) - k * ln2Low;
    StereoPair p = StereoPair { terms[0], terms[0] };
    for (int i = 1; i < (int) (sizeof (terms) / sizeof (terms[0])); ++i)
        p = p * r + terms[i];
    p = (p * r + 1.0) * r; // expm1 (r)

    const StereoPairBits kBits = (StereoPairBits) shifted - (StereoPairBits) StereoPair { roundingShift, roundingShift };
    const StereoPair scale = (StereoPair) ((kBits + exponentBias) << 52);
    return scale + scale * p;
}
} // namespace laneCurves
