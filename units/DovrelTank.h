#pragma once

#include "TankReverb.h"

#include <algorithm>

// DOVREL's tank: the shared comb-and-allpass tank, its runs worked out four calls at a
// time in AVX registers where the processor has AVX (elsewhere the tank's own runs).
// Each value takes the same IEEE operations in the same order as in
// TankReverb::startRun (no fused multiply-adds), so the output is the tank's, bit for bit.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
 #include <immintrin.h>
 #define KOLM_DOVREL_AVX 1
#else
 #define KOLM_DOVREL_AVX 0
#endif

struct DovrelTank : TankReverb
{
    bool runsInQuads = false; // from prepare: the processor has AVX

    void prepare (double sampleRate, double decaySeconds, double dampingAmount, double wetGain)
    {
        TankReverb::prepare (sampleRate, decaySeconds, dampingAmount, wetGain);
#if KOLM_DOVREL_AVX
        runsInQuads = __builtin_cpu_supports ("avx");
#endif
    }

    void process (double inL, double inR, double& outL, double& outR) noexcept
    {
#if KOLM_DOVREL_AVX
        if (runsInQuads && runPosition == runLength && ! runOutput.empty())
            startRunInQuads(); // TankReverb::process then takes the run's first call
#endif
        TankReverb::process (inL, inR, outL, outR);
    }

private:
#if KOLM_DOVREL_AVX
    __attribute__ ((target ("avx"))) void startRunInQuads() noexcept;
#endif
};

#if KOLM_DOVREL_AVX
namespace dovrelTank
{
#define KOLM_DOVREL_QUAD __attribute__ ((target ("avx"), always_inline)) inline

// Rows r[0..3] become columns: r[k][i] moves to r[i][k].
KOLM_DOVREL_QUAD void transpose (__m256d* r) noexcept
{
    const __m256d t0 = _mm256_unpacklo_pd (r[0], r[1]), t1 = _mm256_unpackhi_pd (r[0], r[1]);
    const __m256d t2 = _mm256_unpacklo_pd (r[2], r[3]), t3 = _mm256_unpackhi_pd (r[2], r[3]);
    r[0] = _mm256_permute2f128_pd (t0, t2, 0x20);
    r[1] = _mm256_permute2f128_pd (t1, t3, 0x20);
    r[2] = _mm256_permute2f128_pd (t0, t2, 0x31);
    r[3] = _mm256_permute2f128_pd (t1, t3, 0x31);
}

// A comb's writes: its fed-back state plus its share of the input, as floats.
KOLM_DOVREL_QUAD void storeStretch (const double* fed, const double* input, float* ring, int count) noexcept
{
    int s = 0;
#pragma GCC unroll 4
    for (; s + 4 <= count; s += 4)
        _mm_storeu_ps (ring + s, _mm256_cvtpd_ps (_mm256_add_pd (_mm256_loadu_pd (fed + s), _mm256_loadu_pd (input + s))));
    for (; s < count; ++s)
        ring[s] = (float) (fed[s] + input[s]);
}

// One allpass over a stretch whose reads never meet its writes.
KOLM_DOVREL_QUAD void allpassStretch (const float* delayed, float* stored, double* u, int count, double gain) noexcept
{
    const __m256d g = _mm256_set1_pd (gain);
    int s = 0;
#pragma GCC unroll 4
    for (; s + 4 <= count; s += 4)
    {
        const __m256d b = _mm256_cvtps_pd (_mm_loadu_ps (delayed + s));
        const __m256d v = _mm256_loadu_pd (u + s);
        _mm_storeu_ps (stored + s, _mm256_cvtpd_ps (_mm256_add_pd (_mm256_mul_pd (b, g), v)));
        _mm256_storeu_pd (u + s, _mm256_sub_pd (b, v));
    }
    for (; s < count; ++s)
    {
        const double b = delayed[s];
        stored[s] = (float) (b * gain + u[s]);
        u[s] = b - u[s];
    }
}
} // namespace dovrelTank

// TankReverb::startRun, step for step: the combs' writes of the last run, then the
// reads, states, sums and allpasses of the new one. Within a stretch free of wraps the
// combs go four calls at a time: the reads of a comb over four calls in one register
// (the sum adds the combs in their order, a lane per call), then turned so that the
// states step call by call with four combs a register.
__attribute__ ((target ("avx"))) inline void DovrelTank::startRunInQuads() noexcept
{
    using namespace dovrelTank;

    for (int c = 0; c < 2; ++c)
    {
        const double* const inputs = inputsOf (c);
        for (int j = 0; j < numCombs; ++j)
        {
            auto& line = combLines[c][j];
            float* const ring = line.buffer.data();
            const double* const fed = fedBackOf (c, j);
            for (int s = 0; s < runLength;)
            {
                const int at = (line.writeIndex + s) & line.mask;
                const int count = std::min (runLength - s, line.mask + 1 - at);
                storeStretch (fed + s, inputs + s, ring + at, count);
                s += count;
            }
            line.writeIndex = (line.writeIndex + runLength) & line.mask;
        }
    }

    runLength = longestRun;
    runPosition = 0;

    const double damp = damping, undamped = 1.0 - damping, fedBackGain = feedback;
    const __m256d dampQuad = _mm256_set1_pd (damp), undampedQuad = _mm256_set1_pd (undamped);
    const __m256d fedBackQuad = _mm256_set1_pd (fedBackGain);
    for (int c = 0; c < 2; ++c)
    {
        alignas (32) double state[numCombs];
        for (int j = 0; j < numCombs; ++j)
            state[j] = combState[c][j];
        double* const sums = outputsOf (c);
        double* const fed = fedBackOf (c, 0); // comb j's at fed + j x maxRunLength
        for (int first = 0; first < runLength;)
        {
            int last = runLength;
            const float* reads[numCombs];
            for (int j = 0; j < numCombs; ++j)
            {
                const auto& line = combLines[c][j];
                const int at = (line.writeIndex - combLength[c][j] + first) & line.mask;
                last = std::min (last, first + line.mask + 1 - at);
                reads[j] = line.buffer.data() + at - first; // reads[j][s] for s from first
            }
            int s = first;
            __m256d low = _mm256_load_pd (state), high = _mm256_load_pd (state + 4); // combs 0-3 and 4-7
            for (; s + 4 <= last; s += 4)
            {
                __m256d y[numCombs];
                __m256d sum = _mm256_setzero_pd();
                for (int j = 0; j < numCombs; ++j)
                {
                    y[j] = _mm256_cvtps_pd (_mm_loadu_ps (reads[j] + s)); // comb j, calls s..s+3
                    sum = _mm256_add_pd (sum, y[j]);
                    y[j] = _mm256_mul_pd (undampedQuad, y[j]);
                }
                _mm256_storeu_pd (sums + s, sum);
                transpose (y);     // y[k]: combs 0-3 at call s + k
                transpose (y + 4); // y[4 + k]: combs 4-7 at call s + k
                __m256d f[numCombs];
                for (int k = 0; k < 4; ++k)
                {
                    low = _mm256_add_pd (_mm256_mul_pd (dampQuad, low), y[k]);
                    high = _mm256_add_pd (_mm256_mul_pd (dampQuad, high), y[4 + k]);
                    f[k] = _mm256_mul_pd (low, fedBackQuad);
                    f[4 + k] = _mm256_mul_pd (high, fedBackQuad);
                }
                transpose (f);
                transpose (f + 4);
                for (int j = 0; j < numCombs; ++j)
                    _mm256_storeu_pd (fed + j * maxRunLength + s, f[j]);
            }
            _mm256_store_pd (state, low);
            _mm256_store_pd (state + 4, high);
            for (; s < last; ++s)
            {
                double sum = 0.0;
                for (int j = 0; j < numCombs; ++j)
                {
                    const double y = reads[j][s];
                    state[j] = damp * state[j] + undamped * y;
                    fed[j * maxRunLength + s] = state[j] * fedBackGain;
                    sum += y;
                }
                sums[s] = sum;
            }
            first = last;
        }
        for (int j = 0; j < numCombs; ++j)
            combState[c][j] = state[j];
    }

    for (int c = 0; c < 2; ++c)
    {
        double* const u = outputsOf (c);
        for (int j = 0; j < numAllpasses; ++j)
        {
            auto& line = allpassLines[c][j];
            const int length = allpassLength[c][j];
            if (runLength > length) // a run reaches its own writes: step by step
            {
                for (int s = 0; s < runLength; ++s)
                {
                    const double b = line.tap (length);
                    line.write (b * allpassFeedback + u[s]);
                    u[s] = b - u[s];
                }
                continue;
            }
            float* const ring = line.buffer.data();
            const int mask = line.mask, w = line.writeIndex;
            for (int s = 0; s < runLength;)
            {
                const int readFrom = (w + s - length) & mask, writeAt = (w + s) & mask;
                const int count = std::min ({ runLength - s, mask + 1 - readFrom, mask + 1 - writeAt });
                allpassStretch (ring + readFrom, ring + writeAt, u + s, count, allpassFeedback);
                s += count;
            }
            line.writeIndex = (w + runLength) & mask;
        }
    }
}
#undef KOLM_DOVREL_QUAD
#endif
