#pragma once

#include "SkerrinStereo.h"

// Four lanes of doubles for SKERRIN's station stage: two PairBiquads (or two stations'
// stereo pairs) side by side in one AVX register. The helpers are compiled for AVX
// alone and run only where the processor has it; each lane takes the same IEEE
// operations in the same order as its pair does, so the results are the pair's.
#if (defined(__SSE2__) || defined(_M_X64)) && (defined(__GNUC__) || defined(__clang__)) \
    && (defined(__x86_64__) || defined(__i386__))
 #include <immintrin.h>
 #define KOLM_SKERRIN_AVX 1
#else
 #define KOLM_SKERRIN_AVX 0
#endif

#if KOLM_SKERRIN_AVX
namespace skerrin
{
#define KOLM_SKERRIN_QUAD __attribute__ ((target ("avx"), always_inline)) inline

// Two lane pairs as one register: `low` in lanes 0-1, `high` in lanes 2-3.
KOLM_SKERRIN_QUAD __m256d joined (__m128d low, __m128d high) noexcept
{
    return _mm256_insertf128_pd (_mm256_castpd128_pd256 (low), high, 1);
}

KOLM_SKERRIN_QUAD __m256d joined (const double* low, const double* high) noexcept
{
    return joined (_mm_loadu_pd (low), _mm_loadu_pd (high));
}

KOLM_SKERRIN_QUAD __m256d quadOf (double x) noexcept { return _mm256_set1_pd (x); }

// k + z x rest.
KOLM_SKERRIN_QUAD __m256d addMul (__m256d k, __m256d z, __m256d rest) noexcept
{
    return _mm256_add_pd (k, _mm256_mul_pd (z, rest));
}

KOLM_SKERRIN_QUAD __m128d lowHalf (__m256d x) noexcept { return _mm256_castpd256_pd128 (x); }
KOLM_SKERRIN_QUAD __m128d highHalf (__m256d x) noexcept { return _mm256_extractf128_pd (x, 1); }

// Two PairBiquads stepped as one: the first in lanes 0-1, the second in lanes 2-3.
struct QuadBiquad
{
    __m256d b0, b1, b2, a1, a2, z1, z2;
};

KOLM_SKERRIN_QUAD void loadQuad (QuadBiquad& q, const PairBiquad& low, const PairBiquad& high) noexcept
{
    q.b0 = joined (low.b0, high.b0);
    q.b1 = joined (low.b1, high.b1);
    q.b2 = joined (low.b2, high.b2);
    q.a1 = joined (low.a1, high.a1);
    q.a2 = joined (low.a2, high.a2);
    q.z1 = joined (low.z1, high.z1);
    q.z2 = joined (low.z2, high.z2);
}

// Writes the states back into the two PairBiquads.
KOLM_SKERRIN_QUAD void storeQuad (const QuadBiquad& q, PairBiquad& low, PairBiquad& high) noexcept
{
    _mm_storeu_pd (low.z1, lowHalf (q.z1));
    _mm_storeu_pd (high.z1, highHalf (q.z1));
    _mm_storeu_pd (low.z2, lowHalf (q.z2));
    _mm_storeu_pd (high.z2, highHalf (q.z2));
}

// PairBiquad::step on four lanes.
KOLM_SKERRIN_QUAD __m256d stepQuad (QuadBiquad& q, __m256d x) noexcept
{
    const __m256d y = _mm256_add_pd (_mm256_mul_pd (q.b0, x), q.z1);
    q.z1 = _mm256_add_pd (_mm256_sub_pd (_mm256_mul_pd (q.b1, x), _mm256_mul_pd (q.a1, y)), q.z2);
    q.z2 = _mm256_sub_pd (_mm256_mul_pd (q.b2, x), _mm256_mul_pd (q.a2, y));
    return y;
}
} // namespace skerrin
#endif
