#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

#include "LanePair.h"

#if defined(__SSE2__) || defined(_M_X64)
 #include <emmintrin.h>
 #define KOLM_TANH_SSE2 1
#else
 #define KOLM_TANH_SSE2 0
#endif

// tanh without the library call: expm1 (2|x|) from a power of two and a polynomial,
// then expm1 / (expm1 + 2), with the sign put back. Within 4 ulp of std::tanh (about
// 1e-15 relative) for every double, so a saturator built on it sounds the same; NaN
// stays NaN, and beyond |x| = 22 the result is exactly +-1 as std::tanh's is. No
// branch on the value, so a pair of lanes costs what one does.
namespace fastTanhDetail
{
constexpr double largest = 22.0; // tanh (22) rounds to 1
constexpr double ln2High = 6.93147180369123816490e-01; // ln 2 split so that k x ln2High is exact
constexpr double ln2Low = 1.90821492927058770002e-10;
constexpr double inverseLn2 = 1.44269504088896338700e+00;
constexpr double roundingShift = 6755399441055744.0; // 1.5 x 2^52: adding it rounds to an integer
constexpr int64_t exponentBias = 1023;

// expm1 (r) / r - 1 for |r| <= ln2 / 2 as Taylor terms 1/2! .. 1/13!, highest first.
constexpr double terms[] = {
    1.0 / 6227020800.0, 1.0 / 479001600.0, 1.0 / 39916800.0, 1.0 / 3628800.0, 1.0 / 362880.0, 1.0 / 40320.0,
    1.0 / 5040.0,       1.0 / 720.0,       1.0 / 120.0,      1.0 / 24.0,      1.0 / 6.0,      1.0 / 2.0,
};

// e^y as 2^k x (1 + expm1 (r)), with |r| <= ln2 / 2: the power of two and expm1 (r).
struct ExpParts
{
    double scale, expm1OfRest;
};

inline ExpParts splitExp (double y) noexcept
{
    const double shifted = y * inverseLn2 + roundingShift;
    const double k = shifted - roundingShift;
    const double r = (y - k * ln2High) - k * ln2Low;
    double p = terms[0];
    for (int i = 1; i < (int) (sizeof (terms) / sizeof (terms[0])); ++i)
        p = p * r + terms[i];
    p = (p * r + 1.0) * r; // expm1 (r)

    // 2^k: k sits in the low bits of `shifted` (also when y is NaN, where no cast would do).
    int64_t kBits, shiftBits;
    std::memcpy (&kBits, &shifted, sizeof (kBits));
    std::memcpy (&shiftBits, &roundingShift, sizeof (shiftBits));
    const uint64_t bits = (uint64_t) (kBits - shiftBits + exponentBias) << 52;
    double scale;
    std::memcpy (&scale, &bits, sizeof (scale));
    return { scale, p };
}
} // namespace fastTanhDetail

inline double fastTanh (double x) noexcept
{
    using namespace fastTanhDetail;
    double t = std::abs (x);
    t = t > largest ? largest : t; // NaN passes
    const auto [scale, p] = splitExp (t + t);
    const double e = scale * p + (scale - 1.0); // expm1 (2 t)
    return std::copysign (e / (e + 2.0), x);
}

// e^x the same way, for x in -700..700 (the gains and coefficients that run every
// sample): within 4 ulp of std::exp; NaN stays NaN.
inline double fastExp (double x) noexcept
{
    using namespace fastTanhDetail;
    const double y = x > 700.0 ? 700.0 : (x < -700.0 ? -700.0 : x); // NaN passes
    const auto [scale, p] = splitExp (y);
    return scale + scale * p;
}

#if KOLM_TANH_SSE2
// fastTanh of both lanes, bit for bit what fastTanh gives each.
inline __m128d fastTanh (__m128d x) noexcept
{
    using namespace fastTanhDetail;
    const __m128d signBit = _mm_set1_pd (-0.0);
    const __m128d shift = _mm_set1_pd (roundingShift);
    const __m128d t = _mm_min_pd (_mm_set1_pd (largest), _mm_andnot_pd (signBit, x)); // NaN passes
    const __m128d y = _mm_add_pd (t, t);
    const __m128d shifted = _mm_add_pd (_mm_mul_pd (y, _mm_set1_pd (inverseLn2)), shift);
    const __m128d k = _mm_sub_pd (shifted, shift);
    const __m128d r = _mm_sub_pd (_mm_sub_pd (y, _mm_mul_pd (k, _mm_set1_pd (ln2High))), _mm_mul_pd (k, _mm_set1_pd (ln2Low)));
    __m128d p = _mm_set1_pd (terms[0]);
    for (int i = 1; i < (int) (sizeof (terms) / sizeof (terms[0])); ++i)
        p = _mm_add_pd (_mm_mul_pd (p, r), _mm_set1_pd (terms[i]));
    p = _mm_mul_pd (_mm_add_pd (_mm_mul_pd (p, r), _mm_set1_pd (1.0)), r);

    // 2^k: k sits in the low bits of `shifted`.
    const __m128i kBits = _mm_sub_epi64 (_mm_castpd_si128 (shifted), _mm_castpd_si128 (shift));
    const __m128d scale = _mm_castsi128_pd (_mm_slli_epi64 (_mm_add_epi64 (kBits, _mm_set1_epi64x (exponentBias)), 52));
    const __m128d e = _mm_add_pd (_mm_mul_pd (scale, p), _mm_sub_pd (scale, _mm_set1_pd (1.0)));
    const __m128d magnitude = _mm_div_pd (e, _mm_add_pd (e, _mm_set1_pd (2.0)));
    return _mm_or_pd (magnitude, _mm_and_pd (signBit, x));
}
#endif

// fastTanh of two values at once (one SSE2 instruction stream where there is one).
inline void fastTanhPair (double& a, double& b) noexcept
{
#if KOLM_TANH_SSE2
    const __m128d result = fastTanh (_mm_set_pd (b, a));
    a = _mm_cvtsd_f64 (result);
    b = _mm_cvtsd_f64 (_mm_unpackhi_pd (result, result));
#else
    a = fastTanh (a);
    b = fastTanh (b);
#endif
}

// fastTanh of each lane.
inline LanePair fastTanh (LanePair x) noexcept
{
#if KOLM_TANH_SSE2 && KOLM_LANE_PAIR_SSE2
    return { fastTanh (x.lanes) };
#else
    return LanePair::of (fastTanh (x.left()), fastTanh (x.right()));
#endif
}
