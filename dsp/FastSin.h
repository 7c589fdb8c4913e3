#pragma once

#include "Floor.h"

// sin (2 pi x) without the library call, for the oscillators and windows that run
// every sample: the turn split into quarters and eighths, then Taylor polynomials of
// sin and cos up to a quarter of pi. Within 1e-15 of std::sin (2 pi x) for x in
// 0..1 (any finite x is wrapped into that turn first).
namespace fastSinDetail
{
// sin (2 pi (x + quarterOffset / 4)), the turn split as below.
inline double sinTurnsShifted (double x, int quarterOffset) noexcept
{
    constexpr double halfPi = 1.57079632679489661923;
    // Taylor terms of sin (z) / z and cos (z) in z^2, highest first.
    constexpr double sinTerms[] = { 1.0 / 355687428096000.0, -1.0 / 1307674368000.0, 1.0 / 6227020800.0,
                                    -1.0 / 39916800.0,       1.0 / 362880.0,         -1.0 / 5040.0,
                                    1.0 / 120.0,             -1.0 / 6.0,             1.0 };
    constexpr double cosTerms[] = { -1.0 / 6402373705728000.0, 1.0 / 20922789888000.0, -1.0 / 87178291200.0,
                                    1.0 / 479001600.0,         -1.0 / 3628800.0,       1.0 / 40320.0,
                                    -1.0 / 720.0,              1.0 / 24.0,             -1.0 / 2.0,
                                    1.0 };
    const double turn = x - floorOf (x);
    const double quarters = turn * 4.0;
    const int whole = (int) quarters;
    const double f = quarters - whole; // 0..1 within the quarter
    const int quarter = whole + quarterOffset;
    // Only the polynomial the eighth needs: a phase that moves smoothly takes the same
    // branch for many samples in a row.
    const bool upperHalf = f > 0.5; // sin (pi/2 f) = cos (pi/2 (1 - f))
    const double z = (upperHalf ? 1.0 - f : f) * halfPi;
    const double z2 = z * z;
    double value;
    if (upperHalf == ((quarter & 1) != 0))
    {
        value = sinTerms[0];
        for (int i = 1; i < (int) (sizeof (sinTerms) / sizeof (sinTerms[0])); ++i)
            value = value * z2 + sinTerms[i];
        value *= z;
    }
    else
    {
        value = cosTerms[0];
        for (int i = 1; i < (int) (sizeof (cosTerms) / sizeof (cosTerms[0])); ++i)
            value = value * z2 + cosTerms[i];
    }
    return (quarter & 2) != 0 ? -value : value;
}
} // namespace fastSinDetail

inline double sinTurns (double x) noexcept { return fastSinDetail::sinTurnsShifted (x, 0); }

// cos (2 pi x), the same way (a quarter turn on, without rounding x + 1/4).
inline double cosTurns (double x) noexcept { return fastSinDetail::sinTurnsShifted (x, 1); }
