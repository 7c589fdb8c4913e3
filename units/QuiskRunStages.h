#pragma once

#include "../dsp/BiquadFilter.h"
#include "../dsp/FastTanh.h"
#include "../dsp/Floor.h"

#include <algorithm>

#if (defined(__GNUC__) || defined(__clang__)) && defined(__x86_64__)
 #include <immintrin.h>
 #define KOLM_QUISK_AVX2 1
#else
 #define KOLM_QUISK_AVX2 0
#endif

// Stages of a QUISK run over a stretch of samples, each in a plain form and an AVX2
// form (for CPUs with AVX2 and FMA). The AVX2 forms take four values per instruction;
// the allpass and the mix use the plain form's multiplies and adds in the same order,
// so their values come out bit for bit the same. The echo read, the low-pass and the
// saturator's tanh use fused multiply-adds (the read one interpolation weight per run,
// the low-pass the direct form, the tanh a shorter polynomial): their values differ
// from the plain form's by less than 1e-9 of the value, far below anything audible.
namespace quiskStages
{
// One allpass of the diffuser: the delayed samples come in through `delayed`, what the
// line stores goes out through `stored` (never the same samples), and `signal` is
// replaced by the allpass's output.
inline void allpass (const float* __restrict delayed, float* __restrict stored, double* __restrict signal, int count,
                     double gain) noexcept
{
    for (int j = 0; j < count; ++j)
    {
        const double d = delayed[j];
        const double x = signal[j] + gain * d;
        stored[j] = (float) x;
        signal[j] = d - gain * x;
    }
}

// The saturator at the end of each echo line: the echo blended with its diffused copy,
// driven, then fastTanh.
// echo[j] = fastTanh (drive * ((1 - diffuse) * echo[j] + diffuse * diffused[j])).
inline void run (double* __restrict echo, const double* __restrict diffused, int count, double diffuse,
                 double drive) noexcept
{
    for (int j = 0; j < count; ++j)
        echo[j] = drive * ((1.0 - diffuse) * echo[j] + diffuse * diffused[j]);
    for (int j = 0; j + 1 < count; j += 2)
        fastTanhPair (echo[j], echo[j + 1]);
    if (count % 2 != 0)
        echo[count - 1] = fastTanh (echo[count - 1]);
}

#if KOLM_QUISK_AVX2
// The saturator's tanh on the AVX2 path: fastTanh's way (expm1 (2|x|) from a power of
// two and a polynomial, then expm1 / (expm1 + 2), the sign put back) with fused
// multiply-adds, ln 2 in one constant (the fused step rounds once) and the Taylor terms
// only up to 1/8!: with |r| <= ln2 / 2 the terms left out weigh less than 6e-10 of the
// result, far below anything a render can tell.
namespace quiskTanh
{
constexpr double ln2 = 0.693147180559945309417;
constexpr double terms[] = { 1.0 / 40320.0, 1.0 / 5040.0, 1.0 / 720.0, 1.0 / 120.0,
                             1.0 / 24.0,    1.0 / 6.0,    1.0 / 2.0 };
constexpr int numTerms = (int) (sizeof (terms) / sizeof (terms[0]));
} // namespace quiskTanh

// That tanh of half of each of four lanes of each of `count` vectors (the lanes come in
// doubled, as expm1 (2|x|) wants them). The vectors go through
// each step together: each is one long chain of dependent steps, and side by side the
// chains keep the CPU busy.
template <int count>
__attribute__ ((target ("avx2,fma"))) inline void tanhQuads (__m256d (&x)[count]) noexcept // x: 2 x the input
{
    using namespace fastTanhDetail;
    const __m256d signBit = _mm256_set1_pd (-0.0);
    const __m256d shift = _mm256_set1_pd (roundingShift);
    __m256d r[count], p[count], shifted[count];
    for (int v = 0; v < count; ++v)
    {
        const __m256d y = _mm256_min_pd (_mm256_set1_pd (2.0 * largest), _mm256_andnot_pd (signBit, x[v])); // NaN passes
        shifted[v] = _mm256_fmadd_pd (y, _mm256_set1_pd (inverseLn2), shift);
        const __m256d k = _mm256_sub_pd (shifted[v], shift);
        r[v] = _mm256_fnmadd_pd (k, _mm256_set1_pd (quiskTanh::ln2), y);
        p[v] = _mm256_set1_pd (quiskTanh::terms[0]);
    }
    // One step for every vector before the next step (the compiler would otherwise put
    // the chains one after another).
    for (int i = 1; i < quiskTanh::numTerms; ++i)
    {
        const __m256d term = _mm256_set1_pd (quiskTanh::terms[i]);
        static_assert (count == 1 || count == 4, "one or four vectors");
        if constexpr (count == 4)
        {
            p[0] = _mm256_fmadd_pd (p[0], r[0], term);
            p[1] = _mm256_fmadd_pd (p[1], r[1], term);
            p[2] = _mm256_fmadd_pd (p[2], r[2], term);
            p[3] = _mm256_fmadd_pd (p[3], r[3], term);
            // Keeps the four steps together in the instruction stream (changes no value).
            asm ("" : "+x"(p[0]), "+x"(p[1]), "+x"(p[2]), "+x"(p[3]));
        }
        else
        {
            p[0] = _mm256_fmadd_pd (p[0], r[0], term);
        }
    }
    for (int v = 0; v < count; ++v)
    {
        const __m256d expm1r = _mm256_mul_pd (_mm256_fmadd_pd (p[v], r[v], _mm256_set1_pd (1.0)), r[v]);

        // 2^k: k sits in the low bits of `shifted` (the shift's bits less the bias taken
        // off in one step).
        const __m256i shiftLessBias = _mm256_sub_epi64 (_mm256_castpd_si256 (shift), _mm256_set1_epi64x (exponentBias));
        const __m256d scale =
            _mm256_castsi256_pd (_mm256_slli_epi64 (_mm256_sub_epi64 (_mm256_castpd_si256 (shifted[v]), shiftLessBias), 52));
        const __m256d e = _mm256_fmadd_pd (scale, expm1r, _mm256_sub_pd (scale, _mm256_set1_pd (1.0)));
        const __m256d magnitude = _mm256_div_pd (e, _mm256_add_pd (e, _mm256_set1_pd (2.0)));
        x[v] = _mm256_or_pd (magnitude, _mm256_and_pd (signBit, x[v]));
    }
}

// allpass, four values at a time.
__attribute__ ((target ("avx2,fma"))) inline void allpassAvx2 (const float* __restrict delayed, float* __restrict stored,
                                                           double* __restrict signal, int count, double gain) noexcept
{
    const __m256d g = _mm256_set1_pd (gain);
    int j = 0;
    for (; j + 4 <= count; j += 4)
    {
        const __m256d d = _mm256_cvtps_pd (_mm_loadu_ps (delayed + j));
        const __m256d x = _mm256_add_pd (_mm256_loadu_pd (signal + j), _mm256_mul_pd (g, d));
        _mm_storeu_ps (stored + j, _mm256_cvtpd_ps (x));
        _mm256_storeu_pd (signal + j, _mm256_sub_pd (d, _mm256_mul_pd (g, x)));
    }
    allpass (delayed + j, stored + j, signal + j, count - j, gain);
}

// The four allpasses of one diffuser in a row over `count` values, where no ring wraps
// within the count: allpassAvx2 of each in turn, with the signal kept in registers from
// one to the next. `input` is the diffuser's input, `signal` receives its output.
__attribute__ ((target ("avx2,fma"))) inline void allpassChainAvx2 (const float* const (&delayed)[4],
                                                                    float* const (&stored)[4],
                                                                    const double* __restrict input,
                                                                    double* __restrict signal, int count,
                                                                    double gain) noexcept
{
    const __m256d g = _mm256_set1_pd (gain);
    int j = 0;
    for (; j + 4 <= count; j += 4)
    {
        __m256d v = _mm256_loadu_pd (input + j);
        for (int k = 0; k < 4; ++k)
        {
            const __m256d d = _mm256_cvtps_pd (_mm_loadu_ps (delayed[k] + j));
            const __m256d x = _mm256_add_pd (v, _mm256_mul_pd (g, d));
            _mm_storeu_ps (stored[k] + j, _mm256_cvtpd_ps (x));
            v = _mm256_sub_pd (d, _mm256_mul_pd (g, x));
        }
        _mm256_storeu_pd (signal + j, v);
    }
    std::copy (input + j, input + count, signal + j);
    for (int k = 0; k < 4; ++k)
        allpass (delayed[k] + j, stored[k] + j, signal + j, count - j, gain);
}

// The four low-passes in four lanes, in direct form: the coefficients and the last two
// inputs and outputs of each lane.
struct LowPassLanes
{
    __m256d b0, b1, b2, a1, a2;
    __m256d x1, x2, y1, y2;
};

// One sample of each lane's low-pass: one fused multiply-add from one output to the next.
__attribute__ ((target ("avx2,fma"))) inline __m256d lowPassStep (LowPassLanes& f, __m256d x) noexcept
{
    const __m256d ahead = _mm256_fmadd_pd (f.b0, x, _mm256_fmadd_pd (f.b1, f.x1, _mm256_mul_pd (f.b2, f.x2)));
    const __m256d y = _mm256_fnmadd_pd (f.a1, f.y1, _mm256_fnmadd_pd (f.a2, f.y2, ahead));
    f.x2 = f.x1;
    f.x1 = x;
    f.y2 = f.y1;
    f.y1 = y;
    return y;
}

// Rows become columns: four vectors of four lanes.
__attribute__ ((target ("avx2,fma"))) inline void transpose (__m256d (&v)[4]) noexcept
{
    const __m256d t0 = _mm256_unpacklo_pd (v[0], v[1]), t1 = _mm256_unpackhi_pd (v[0], v[1]);
    const __m256d t2 = _mm256_unpacklo_pd (v[2], v[3]), t3 = _mm256_unpackhi_pd (v[2], v[3]);
    v[0] = _mm256_permute2f128_pd (t0, t2, 0x20);
    v[1] = _mm256_permute2f128_pd (t1, t3, 0x20);
    v[2] = _mm256_permute2f128_pd (t0, t2, 0x31);
    v[3] = _mm256_permute2f128_pd (t1, t3, 0x31);
}

// The four echo lines (one size, one write position) read `delay` behind the write
// position with linear interpolation, then each through its low-pass, the lines in
// four lanes: QuiskUnit::readAndDarken, four lines per instruction. The output of
// line q goes to echo[q * stride + j]. The low-passes take the coefficients of `stage`
// and run in direct form on `history` ([last input, input before, last output, output
// before][line]) in place of the stages' transposed states: the same filters, with one
// fused multiply-add from one output to the next.
__attribute__ ((target ("avx2,fma"))) inline void readAndDarkenAvx2 (const float* const (&ring)[4],
                                                                     const BiquadSection* const (&stage)[4],
                                                                     double (&history)[4][4], int mask,
                                                                     int writeIndex, double delay, double* echo,
                                                                     int stride, int length) noexcept
{
    LowPassLanes f;
    f.b0 = _mm256_set_pd (stage[3]->coeffs.b0, stage[2]->coeffs.b0, stage[1]->coeffs.b0, stage[0]->coeffs.b0);
    f.b1 = _mm256_set_pd (stage[3]->coeffs.b1, stage[2]->coeffs.b1, stage[1]->coeffs.b1, stage[0]->coeffs.b1);
    f.b2 = _mm256_set_pd (stage[3]->coeffs.b2, stage[2]->coeffs.b2, stage[1]->coeffs.b2, stage[0]->coeffs.b2);
    f.a1 = _mm256_set_pd (stage[3]->coeffs.a1, stage[2]->coeffs.a1, stage[1]->coeffs.a1, stage[0]->coeffs.a1);
    f.a2 = _mm256_set_pd (stage[3]->coeffs.a2, stage[2]->coeffs.a2, stage[1]->coeffs.a2, stage[0]->coeffs.a2);
    f.x1 = _mm256_loadu_pd (history[0]);
    f.x2 = _mm256_loadu_pd (history[1]);
    f.y1 = _mm256_loadu_pd (history[2]);
    f.y2 = _mm256_loadu_pd (history[3]);

    // Every write position is a whole number, so every read has one fraction: it sits
    // `behind` samples back, with the weight `after` on the sample after it.
    const double whole = floorOf (delay);
    const double fraction = delay - whole;
    const int behind = (int) whole + (fraction > 0.0 ? 1 : 0);
    const double after = fraction > 0.0 ? 1.0 - fraction : 0.0;
    const __m256d weightAfter = _mm256_set1_pd (after), weightBefore = _mm256_set1_pd (1.0 - after);
    const int start = (writeIndex - behind) & mask;

    int j = 0;
    if (start + length <= mask)
    {
        // The reads do not wrap: four samples of each line at a time, turned into four
        // samples of the four lanes and back.
        for (; j + 4 <= length; j += 4)
        {
            __m256d v[4];
            for (int q = 0; q < 4; ++q)
            {
                const __m256d here = _mm256_cvtps_pd (_mm_loadu_ps (ring[q] + start + j));
                const __m256d there = _mm256_cvtps_pd (_mm_loadu_ps (ring[q] + start + j + 1));
                v[q] = _mm256_fmadd_pd (there, weightAfter, _mm256_mul_pd (here, weightBefore));
            }
            transpose (v);
            for (int k = 0; k < 4; ++k)
                v[k] = lowPassStep (f, v[k]);
            transpose (v);
            for (int q = 0; q < 4; ++q)
                _mm256_storeu_pd (echo + q * stride + j, v[q]);
        }
    }
    for (; j < length; ++j)
    {
        const int at = (start + j) & mask, next = (at + 1) & mask;
        const __m256d here = _mm256_cvtps_pd (_mm_set_ps (ring[3][at], ring[2][at], ring[1][at], ring[0][at]));
        const __m256d there =
            _mm256_cvtps_pd (_mm_set_ps (ring[3][next], ring[2][next], ring[1][next], ring[0][next]));
        const __m256d y = lowPassStep (f, _mm256_fmadd_pd (there, weightAfter, _mm256_mul_pd (here, weightBefore)));

        const __m128d low = _mm256_castpd256_pd128 (y), high = _mm256_extractf128_pd (y, 1);
        _mm_storel_pd (echo + j, low);
        _mm_storeh_pd (echo + stride + j, low);
        _mm_storel_pd (echo + 2 * stride + j, high);
        _mm_storeh_pd (echo + 3 * stride + j, high);
    }

    _mm256_storeu_pd (history[0], f.x1);
    _mm256_storeu_pd (history[1], f.x2);
    _mm256_storeu_pd (history[2], f.y1);
    _mm256_storeu_pd (history[3], f.y2);
}

// Twice the saturator's input for four values, the drive and the 2 taken into the
// blend's weights: dry x echo + wet x diffused.
__attribute__ ((target ("avx2,fma"))) inline __m256d driven (const double* echo, const double* diffused, __m256d dry,
                                                         __m256d wet) noexcept
{
    return _mm256_fmadd_pd (dry, _mm256_loadu_pd (echo), _mm256_mul_pd (wet, _mm256_loadu_pd (diffused)));
}

// The end of a run: the four echoes (line q at echo[q * stride + j]) scaled, panned
// into the output on top of the dry input, and fed back into the four echo rings at
// positions writeAt + j, which do not wrap within the count.
struct EchoMix
{
    double echoLevel, feedback, inputGain, washGain;
    bool panToRight[2];
    double panCos[2], panSin[2];
};

inline void mix (const EchoMix& m, const double* echo, int stride, double* left, double* right,
                 float* const (&ring)[4], int writeAt, int count) noexcept
{
    for (int j = 0; j < count; ++j)
    {
        const double xL = left[j];
        const double xR = right[j];
        double e[2][2]; // [tap][line]
        double sumL = 0.0;
        double sumR = 0.0;
        for (int t = 0; t < 2; ++t)
        {
            const double eL = echo[2 * t * stride + j] * m.echoLevel;
            const double eR = echo[(2 * t + 1) * stride + j] * m.echoLevel;
            e[t][0] = eL;
            e[t][1] = eR;
            if (m.panToRight[t])
            {
                sumL += m.panCos[t] * eL;
                sumR += eR + m.panSin[t] * eL;
            }
            else
            {
                sumL += eL + m.panCos[t] * eR;
                sumR += m.panSin[t] * eR;
            }
        }

        const int at = writeAt + j;
        ring[0][at] = (float) (m.inputGain * xL + e[1][0] * m.feedback);
        ring[2][at] = (float) (e[0][0] * m.feedback);
        ring[1][at] = (float) (m.inputGain * xR + e[1][1] * m.feedback);
        ring[3][at] = (float) (e[0][1] * m.feedback);

        left[j] = xL + m.washGain * sumL;
        right[j] = xR + m.washGain * sumR;
    }
}

#if KOLM_QUISK_AVX2
// mix, four samples at a time.
__attribute__ ((target ("avx2,fma"))) inline void mixAvx2 (const EchoMix& m, const double* echo, int stride,
                                                       double* left, double* right, float* const (&ring)[4],
                                                       int writeAt, int count) noexcept
{
    const __m256d level = _mm256_set1_pd (m.echoLevel), feedback = _mm256_set1_pd (m.feedback);
    const __m256d inputGain = _mm256_set1_pd (m.inputGain), washGain = _mm256_set1_pd (m.washGain);
    int j = 0;
    for (; j + 4 <= count; j += 4)
    {
        const __m256d xL = _mm256_loadu_pd (left + j);
        const __m256d xR = _mm256_loadu_pd (right + j);
        __m256d e[2][2];
        __m256d sumL = _mm256_setzero_pd(), sumR = _mm256_setzero_pd();
        for (int t = 0; t < 2; ++t)
        {
            const __m256d eL = _mm256_mul_pd (_mm256_loadu_pd (echo + 2 * t * stride + j), level);
            const __m256d eR = _mm256_mul_pd (_mm256_loadu_pd (echo + (2 * t + 1) * stride + j), level);
            e[t][0] = eL;
            e[t][1] = eR;
            const __m256d c = _mm256_set1_pd (m.panCos[t]), s = _mm256_set1_pd (m.panSin[t]);
            if (m.panToRight[t])
            {
                sumL = _mm256_add_pd (sumL, _mm256_mul_pd (c, eL));
                sumR = _mm256_add_pd (sumR, _mm256_add_pd (eR, _mm256_mul_pd (s, eL)));
            }
            else
            {
                sumL = _mm256_add_pd (sumL, _mm256_add_pd (eL, _mm256_mul_pd (c, eR)));
                sumR = _mm256_add_pd (sumR, _mm256_mul_pd (s, eR));
            }
        }

        const int at = writeAt + j;
        _mm_storeu_ps (ring[0] + at, _mm256_cvtpd_ps (_mm256_add_pd (_mm256_mul_pd (inputGain, xL),
                                                                      _mm256_mul_pd (e[1][0], feedback))));
        _mm_storeu_ps (ring[2] + at, _mm256_cvtpd_ps (_mm256_mul_pd (e[0][0], feedback)));
        _mm_storeu_ps (ring[1] + at, _mm256_cvtpd_ps (_mm256_add_pd (_mm256_mul_pd (inputGain, xR),
                                                                      _mm256_mul_pd (e[1][1], feedback))));
        _mm_storeu_ps (ring[3] + at, _mm256_cvtpd_ps (_mm256_mul_pd (e[0][1], feedback)));

        _mm256_storeu_pd (left + j, _mm256_add_pd (xL, _mm256_mul_pd (washGain, sumL)));
        _mm256_storeu_pd (right + j, _mm256_add_pd (xR, _mm256_mul_pd (washGain, sumR)));
    }
    mix (m, echo + j, stride, left + j, right + j, ring, writeAt + j, count - j);
}
#endif

// run, four values at a time.
__attribute__ ((target ("avx2,fma"))) inline void runAvx2 (double* __restrict echo, const double* __restrict diffused,
                                                       int count, double diffuse, double drive) noexcept
{
    const __m256d dry = _mm256_set1_pd (2.0 * drive * (1.0 - diffuse)), wet = _mm256_set1_pd (2.0 * drive * diffuse);
    constexpr int together = 4; // vectors side by side
    int j = 0;
    for (; j + 4 * together <= count; j += 4 * together)
    {
        __m256d x[together];
        for (int v = 0; v < together; ++v)
            x[v] = driven (echo + j + 4 * v, diffused + j + 4 * v, dry, wet);
        tanhQuads (x);
        for (int v = 0; v < together; ++v)
            _mm256_storeu_pd (echo + j + 4 * v, x[v]);
    }
    for (; j + 4 <= count; j += 4)
    {
        __m256d x[1] = { driven (echo + j, diffused + j, dry, wet) };
        tanhQuads (x);
        _mm256_storeu_pd (echo + j, x[0]);
    }
    if (j < count)
    {
        // The last one to three values through the same tanh (a run's length must not
        // change what a sample becomes).
        alignas (32) double e[4] = {}, d[4] = {};
        std::copy (echo + j, echo + count, e);
        std::copy (diffused + j, diffused + count, d);
        __m256d x[1] = { driven (e, d, dry, wet) };
        tanhQuads (x);
        _mm256_store_pd (e, x[0]);
        std::copy (e, e + (count - j), echo + j);
    }
}
#endif
} // namespace quiskStages
