#pragma once

// fastTanh of four lanes in AVX2, for the units that run their curves four values at a
// time where the processor has it (compiled for that function alone; call it only
// after __builtin_cpu_supports ("avx2")). Its SSE2 form's operations, lane for lane,
// so each lane is exactly what fastTanh gives.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
 #define KOLM_QUAD_TANH 1
#else
 #define KOLM_QUAD_TANH 0
#endif

#if KOLM_QUAD_TANH
 #include "../dsp/FastTanh.h"

 #include <immintrin.h>

__attribute__ ((target ("avx2"))) inline __m256d tanhQuad (__m256d x) noexcept
{
    using namespace fastTanhDetail;
    const __m256d signBit = _mm256_set1_pd (-0.0);
    const __m256d shift = _mm256_set1_pd (roundingShift);
    const __m256d t = _mm256_min_pd (_mm256_set1_pd (largest), _mm256_andnot_pd (signBit, x)); // NaN passes
    const __m256d y = _mm256_add_pd (t, t);
    const __m256d shifted = _mm256_add_pd (_mm256_mul_pd (y, _mm256_set1_pd (inverseLn2)), shift);
    const __m256d k = _mm256_sub_pd (shifted, shift);
    const __m256d r = _mm256_sub_pd (_mm256_sub_pd (y, _mm256_mul_pd (k, _mm256_set1_pd (ln2High))),
                                     _mm256_mul_pd (k, _mm256_set1_pd (ln2Low)));
    __m256d p = _mm256_set1_pd (terms[0]);
    for (int i = 1; i < (int) (sizeof (terms) / sizeof (terms[0])); ++i)
        p = _mm256_add_pd (_mm256_mul_pd (p, r), _mm256_set1_pd (terms[i]));
    p = _mm256_mul_pd (_mm256_add_pd (_mm256_mul_pd (p, r), _mm256_set1_pd (1.0)), r);

    const __m256i kBits = _mm256_sub_epi64 (_mm256_castpd_si256 (shifted), _mm256_castpd_si256 (shift));
    const __m256d scale =
        _mm256_castsi256_pd (_mm256_slli_epi64 (_mm256_add_epi64 (kBits, _mm256_set1_epi64x (exponentBias)), 52));
    const __m256d e = _mm256_add_pd (_mm256_mul_pd (scale, p), _mm256_sub_pd (scale, _mm256_set1_pd (1.0)));
    const __m256d magnitude = _mm256_div_pd (e, _mm256_add_pd (e, _mm256_set1_pd (2.0)));
    return _mm256_or_pd (magnitude, _mm256_and_pd (signBit, x));
}

#endif
