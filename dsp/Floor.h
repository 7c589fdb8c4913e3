#pragma once

#include <cmath>

// std::floor without the library call (x86-64 has no rounding instruction before
// SSE4.1): truncate, then step down for a negative fraction. The same value for every
// double (beyond 2^52 every double is whole; NaN and the infinities pass as they are),
// though floor (-0.0) comes out as +0.0.
inline double floorOf (double x) noexcept
{
    constexpr double allWhole = 4503599627370496.0; // 2^52
    double whole = std::abs (x) < allWhole ? (double) (long long) x : x;
    whole -= whole > x ? 1.0 : 0.0;
    return whole;
}
