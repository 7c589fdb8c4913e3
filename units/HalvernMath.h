#pragma once

#include "../dsp/StereoPair.h"

#include <cmath>
#include <cstdint>
#include <cstring>

// Quick forms of the few functions HALVERN evaluates on every sample (its oscillators,
// its saturators and the MP3 notch), each within about 1e-11 of the library's: far
// below anything the float output keeps, at a fraction of the cost.
namespace halvernMath
{
constexpr double pi = 3.14159265358979323846;
constexpr double twoPi = 2.0 * pi;
constexpr double halfPi = 0.5 * pi;
constexpr double log2e = 1.44269504088896340736;
constexpr double ln2 = 0.69314718055994530942;

// sin x. The oscillators keep their phases within 0..2 pi; anything farther out (or no
// number) goes to the library.
inline double sine (double x) noexcept
{
    if (! (x >= -twoPi && x <= 2.0 * twoPi))
        return std::sin (x);
    if (x > pi)
        x -= twoPi;
    if (x > pi)
        x -= twoPi;
    if (x < -pi)
        x += twoPi;
    if (x > halfPi) // sin (pi - x) = sin x
        x = pi - x;
    else if (x < -halfPi)
        x = -pi - x;
    // Taylor to x^15 on |x| <= pi / 2: the first term left out is below 6e-12.
    const double x2 = x * x;
    return x
           * (1.0
              + x2
                    * (-1.0 / 6.0
                       + x2
                             * (1.0 / 120.0
                                + x2
                                      * (-1.0 / 5040.0
                                         + x2
                                               * (1.0 / 362880.0
                                                  + x2
                                                        * (-1.0 / 39916800.0
                                                           + x2 * (1.0 / 6227020800.0 + x2 * (-1.0 / 1307674368000.0))))))));
}

// e^f for f in 0..ln 2 by its Taylor series to f^12 (the first term left out is below
// 1.4e-12 of the result), for a double or a pair of them.
template <typename Value>
inline Value expSeries (Value f) noexcept
{
    Value p = (1.0 / 479001600.0) * f + 1.0 / 39916800.0;
    p = p * f + 1.0 / 3628800.0;
    p = p * f + 1.0 / 362880.0;
    p = p * f + 1.0 / 40320.0;
    p = p * f + 1.0 / 5040.0;
    p = p * f + 1.0 / 720.0;
    p = p * f + 1.0 / 120.0;
    p = p * f + 1.0 / 24.0;
    p = p * f + 1.0 / 6.0;
    p = p * f + 0.5;
    p = p * f + 1.0;
    p = p * f + 1.0;
    return p;
}

// 2^y for |y| below 1000 (the library beyond, and for no number).
inline double exp2 (double y) noexcept
{
    if (! (y > -1000.0 && y < 1000.0))
        return std::exp2 (y);
    double n = (double) (int64_t) y;
    if (n > y)
        n -= 1.0; // floor
    const double f = (y - n) * ln2; // 0 .. ln 2
    const double p = expSeries (f);
    const uint64_t bits = (uint64_t) ((int64_t) n + 1023) << 52; // 2^n, n within -999..999
    double scale;
    std::memcpy (&scale, &bits, sizeof scale);
    return p * scale;
}

inline double exp (double x) noexcept { return exp2 (x * log2e); }

// tanh x; no number stays no number.
inline double tanh (double x) noexcept
{
    const double a = std::abs (x);
    if (a < 0.0625)
    {
        // Taylor to x^11: the first term left out is below 1.7e-15 of the result.
        const double x2 = x * x;
        return x
               * (1.0
                  + x2 * (-1.0 / 3.0 + x2 * (2.0 / 15.0 + x2 * (-17.0 / 315.0 + x2 * (62.0 / 2835.0 + x2 * (-1382.0 / 155925.0))))));
    }
    if (! (a < 20.0))
        return std::isnan (x) ? x : std::copysign (1.0, x);
    const double t = exp (-2.0 * a);
    return std::copysign ((1.0 - t) / (1.0 + t), x);
}

// tanh of both lanes at once, bit for bit what tanh gives each lane: the same operations
// in the same order, both branches worked out and each lane's own taken.
inline StereoPair tanh (StereoPair x) noexcept
{
    const StereoPair a = absOf (x);
    const StereoPair x2 = x * x;
    const StereoPair taylor
        = x * (1.0 + x2 * (-1.0 / 3.0 + x2 * (2.0 / 15.0 + x2 * (-17.0 / 315.0 + x2 * (62.0 / 2835.0 + x2 * (-1382.0 / 155925.0))))));

    // exp (-2a) as exp2 works it out; lanes at or beyond 20 (or no number) take 0 here
    // and their own result below, so every conversion stays in range.
    const StereoPair inRange = a < 20.0 ? a : StereoPair { 0.0, 0.0 };
    const StereoPair y = (-2.0 * inRange) * log2e;
    StereoPair n = __builtin_convertvector (__builtin_convertvector (y, StereoPairBits), StereoPair);
    n = n > y ? n - 1.0 : n; // floor
    const StereoPair f = (y - n) * ln2;
    const StereoPair p = expSeries (f);
    const StereoPair t = p * (StereoPair) ((__builtin_convertvector (n, StereoPairBits) + 1023) << 52);
    const StereoPair curve = withSignOf ((1.0 - t) / (1.0 + t), x);

    const StereoPair beyond = x == x ? withSignOf (StereoPair { 1.0, 1.0 }, x) : x;
    return a < 0.0625 ? taylor : (a < 20.0 ? curve : beyond);
}

} // namespace halvernMath
