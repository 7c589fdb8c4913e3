#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

#include "StereoPair.h"

// Quick forms of exp, tanh and sin for per-sample paths that call them many times a
// sample. Relative error below 1e-9 (exp, tanh) and absolute error below 1e-14 (sin):
// far below what a float output can carry.
namespace fastmath
{
constexpr double log2e = 1.4426950408889634;
constexpr double ln2 = 0.69314718055994531;
constexpr double ln10Over20 = 0.11512925464970229; // ln(10) / 20: decibels to nepers
constexpr double pi = 3.14159265358979323846;
constexpr double twoPi = 2.0 * pi;

// e^r by its Taylor series to the 8th power, for a double or a pair of them: the
// relative error is below 6e-10 for |r| <= ln2 / 2 (0.347).
template <typename Value>
inline Value expNearZero (Value r) noexcept
{
    Value p = (1.0 / 40320.0) * r + 1.0 / 5040.0;
    p = p * r + 1.0 / 720.0;
    p = p * r + 1.0 / 120.0;
    p = p * r + 1.0 / 24.0;
    p = p * r + 1.0 / 6.0;
    p = p * r + 0.5;
    p = p * r + 1.0;
    p = p * r + 1.0;
    return p;
}

// e^x for |x| up to about 700; beyond that (or for no number) it gives what
// std::exp gives.
inline double exp (double x) noexcept
{
    if (! (std::abs (x) < 700.0))
        return std::exp (x);

    // e^x = 2^n x e^r with |r| <= ln2 / 2; adding 1.5 x 2^52 rounds to the nearest whole n.
    constexpr double roundingShift = 6755399441055744.0;
    const double n = (x * log2e + roundingShift) - roundingShift;
    const double r = x - n * ln2;

    const double p = expNearZero (r);

    // Scale by 2^n through the exponent bits, in two steps so that both stay normal.
    const int64_t k = (int64_t) n;
    const int64_t half = k / 2;
    auto powerOfTwo = [] (int64_t e) noexcept {
        const uint64_t bits = (uint64_t) (e + 1023) << 52;
        double d;
        std::memcpy (&d, &bits, sizeof d);
        return d;
    };
    return p * powerOfTwo (half) * powerOfTwo (k - half);
}

inline double dbToGain (double db) noexcept { return exp (db * ln10Over20); }

// log10(x) for positive normal x (others: what std::log10 gives), to 1e-12.
inline double log10 (double x) noexcept
{
    constexpr double log10Of2 = 0.30102999566398120;
    constexpr double sqrtHalf = 0.70710678118654752;
    if (! (x >= 2.2250738585072014e-308 && x < 1.0e308))
        return std::log10 (x);

    // x = m 2^e with m in [sqrt(1/2), sqrt 2), through the bits.
    uint64_t bits;
    std::memcpy (&bits, &x, sizeof bits);
    int64_t e = (int64_t) ((bits >> 52) & 0x7ff) - 1023;
    bits = (bits & 0x000fffffffffffffull) | 0x3ff0000000000000ull;
    double m;
    std::memcpy (&m, &bits, sizeof m);
    if (m > 2.0 * sqrtHalf)
    {
        m *= 0.5;
        ++e;
    }

    // ln m = 2 atanh s, s = (m - 1) / (m + 1), |s| <= 0.172: the odd series to s^15.
    const double s = (m - 1.0) / (m + 1.0);
    const double s2 = s * s;
    double p = 1.0 / 15.0;
    p = p * s2 + 1.0 / 13.0;
    p = p * s2 + 1.0 / 11.0;
    p = p * s2 + 1.0 / 9.0;
    p = p * s2 + 1.0 / 7.0;
    p = p * s2 + 1.0 / 5.0;
    p = p * s2 + 1.0 / 3.0;
    p = p * s2 + 1.0;
    const double lnM = 2.0 * s * p;
    return (double) e * log10Of2 + lnM * (log10Of2 / ln2);
}

inline double tanh (double x) noexcept
{
    if (std::abs (x) > 19.0) // tanh is 1 to double precision there
        return std::isnan (x) ? x : std::copysign (1.0, x);
    if (std::abs (x) < 1.0e-4) // 1 - 2 / (e^2x + 1) would lose digits to cancellation
        return x - x * x * x / 3.0;
    return std::copysign (1.0 - 2.0 / (exp (2.0 * std::abs (x)) + 1.0), x); // odd by construction
}

// tanh of both channels at once: the same relative accuracy away from 0, an absolute
// error below 1e-15 near it.
inline StereoPair tanh (StereoPair x) noexcept
{
    const StereoPair a = absOf (x);
    const StereoPair clamped = a < 19.0 ? a : StereoPair { 19.0, 19.0 }; // tanh is 1 to double precision above

    // e^2a as in exp: 2^n x e^r, for 0 <= 2a <= 38. Adding 1.5 x 2^52 rounds 2a / ln2
    // to the nearest whole n, which then sits in the low bits of the sum.
    constexpr double roundingShift = 6755399441055744.0;
    const StereoPair twice = 2.0 * clamped;
    const StereoPair shifted = twice * log2e + roundingShift;
    const StereoPair n = shifted - roundingShift;
    const StereoPair r = twice - n * ln2;
    const StereoPair p = expNearZero (r);
    const StereoPairBits k = (StereoPairBits) shifted - (StereoPairBits) StereoPair { roundingShift, roundingShift };
    const StereoPair e = p * (StereoPair) ((k + 1023) << 52);

    StereoPair t = 1.0 - 2.0 / (e + 1.0);
    t = a < 19.0 ? t : StereoPair { 1.0, 1.0 };
    return withSignOf (a == a ? t : x, x); // no number stays no number
}

// sin(x) for any finite x (the range is folded to -pi..pi first).
inline double sin (double x) noexcept
{
    if (! (std::abs (x) <= pi))
    {
        if (! std::isfinite (x))
            return std::sin (x);
        x -= twoPi * std::floor (x / twoPi + 0.5);
    }

    // Fold onto -pi/2..pi/2, where the odd Taylor series to x^19 is exact to 1e-15.
    if (x > 0.5 * pi)
        x = pi - x;
    else if (x < -0.5 * pi)
        x = -pi - x;
    const double x2 = x * x;
    double p = -1.0 / 121645100408832000.0;
    p = p * x2 + 1.0 / 355687428096000.0;
    p = p * x2 - 1.0 / 1307674368000.0;
    p = p * x2 + 1.0 / 6227020800.0;
    p = p * x2 - 1.0 / 39916800.0;
    p = p * x2 + 1.0 / 362880.0;
    p = p * x2 - 1.0 / 5040.0;
    p = p * x2 + 1.0 / 120.0;
    p = p * x2 - 1.0 / 6.0;
    p = p * x2 + 1.0;
    return p * x;
}
} // namespace fastmath
