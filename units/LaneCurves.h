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

// Four lanes in AVX2 (code that uses it is compiled for AVX2 and runs only where the
// processor has it).
using Quad = double __attribute__ ((vector_size (32)));
using QuadBits = int64_t __attribute__ ((vector_size (32)));

template <typename V> struct BitsOf;
template <> struct BitsOf<StereoPair>
{
    using Type = StereoPairBits;
};
template <> struct BitsOf<Quad>
{
    using Type = QuadBits;
};

// Whether both lanes are where fastmath::log10 takes its own path (positive normal
// numbers below 1e308); elsewhere it hands over to the library.
inline bool log10TakesBoth (StereoPair x) noexcept
{
    const StereoPairBits inRange = (x >= 2.2250738585072014e-308) & (x < 1.0e308);
    return inRange[0] != 0 && inRange[1] != 0;
}

// The same for four lanes.
template <typename V> __attribute__ ((always_inline)) inline bool log10TakesAll (const V& x) noexcept
{
    const typename BitsOf<V>::Type inRange = (x >= 2.2250738585072014e-308) & (x < 1.0e308);
    for (int i = 0; i < (int) (sizeof (V) / sizeof (double)); ++i)
        if (inRange[i] == 0)
            return false;
    return true;
}

// A whole number 0..2^52 held in the low bits of each 64-bit lane, as a double (exact).
template <typename V>
__attribute__ ((always_inline)) inline void wholeToDoubles (const typename BitsOf<V>::Type& n, V& out) noexcept
{
    constexpr double twoTo52 = 4503599627370496.0;
    const typename BitsOf<V>::Type bits = n | (typename BitsOf<V>::Type) (V {} + twoTo52);
    out = (V) bits - twoTo52;
}

// fastmath::log10 of each lane, for lanes where log10TakesBoth holds (V: StereoPair or Quad).
// (Arguments and results by reference: a four-lane vector is never passed by value, so
// the forms stay clear of the ABI question of 32-byte vectors outside AVX code.)
template <typename V> __attribute__ ((always_inline)) inline void log10Lanes (const V& x, V& out) noexcept
{
    using Bits = typename BitsOf<V>::Type;
    constexpr double log10Of2 = 0.30102999566398120;
    constexpr double sqrtHalf = 0.70710678118654752;
    constexpr double exponentBias = 1023.0;
    const Bits bits = (Bits) x;
    V e;
    wholeToDoubles<V> ((bits >> 52) & 0x7ff, e);
    e -= exponentBias;
    V m = (V) ((bits & 0x000fffffffffffffll) | 0x3ff0000000000000ll);
    const Bits high = m > 2.0 * sqrtHalf;
    m = high ? m * 0.5 : m;
    e = high ? e + 1.0 : e;

    const V s = (m - 1.0) / (m + 1.0);
    const V s2 = s * s;
    V p = (V {} + 1.0 / 15.0);
    p = p * s2 + 1.0 / 13.0;
    p = p * s2 + 1.0 / 11.0;
    p = p * s2 + 1.0 / 9.0;
    p = p * s2 + 1.0 / 7.0;
    p = p * s2 + 1.0 / 5.0;
    p = p * s2 + 1.0 / 3.0;
    p = p * s2 + 1.0;
    const V lnM = 2.0 * s * p;
    out = e * log10Of2 + lnM * (log10Of2 / fastmath::ln2);
}

// fastExp of each lane (V: StereoPair or Quad).
template <typename V> __attribute__ ((always_inline)) inline void expLanes (const V& x, V& out) noexcept
{
    using Bits = typename BitsOf<V>::Type;
    using namespace fastTanhDetail;
    V y = x > 700.0 ? (V {} + 700.0) : x; // NaN passes
    y = y < -700.0 ? (V {} - 700.0) : y;
    const V shifted = y * inverseLn2 + roundingShift;
    const V k = shifted - roundingShift;
    const V r = (y - k * ln2High) - k * ln2Low;
    V p = (V {} + terms[0]);
    for (int i = 1; i < (int) (sizeof (terms) / sizeof (terms[0])); ++i)
        p = p * r + terms[i];
    p = (p * r + 1.0) * r; // expm1 (r)

    const Bits kBits = (Bits) shifted - (Bits) (V {} + roundingShift);
    const V scale = (V) ((kBits + exponentBias) << 52);
    out = scale + scale * p;
}

// fastmath::log10 of each lane, for lanes where log10TakesBoth holds.
inline StereoPair log10 (StereoPair x) noexcept
{
    StereoPair out;
    log10Lanes (x, out);
    return out;
}

// fastExp of each lane.
inline StereoPair exp (StereoPair x) noexcept
{
    StereoPair out;
    expLanes (x, out);
    return out;
}
} // namespace laneCurves
