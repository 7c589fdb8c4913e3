#pragma once

#include "../dsp/BiquadFilter.h"
#include "../dsp/FastSin.h"
#include "../dsp/LanePair.h"
#include "PitchShifter.h"

#include <cstdint>

// DOVREL's wobble and shifter taps run ahead four calls at a time in AVX registers
// where the processor has AVX: from the run's phases, the sines, the wobble's delay kept
// inside its line, and the two samples and weights of each interpolated read. Each
// lane takes the scalar code's IEEE operations in its order (no fused multiply-adds),
// so the values are the same.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
 #include <immintrin.h>
 #define KOLM_DOVREL_AHEAD_AVX 1
#else
 #define KOLM_DOVREL_AHEAD_AVX 0
#endif

namespace dovrelAhead
{
// The wobble's reads for a run of calls: call k reads its line at delay
// delayWithin (sinTurns (phase[k]) x depth + centre) with the write position at
// (write + k + 1) & mask.
struct WobbleRun
{
    const double* phase;
    double depth, centre, shortest, longest;
    int32_t write, mask;
    int32_t* at;
    int32_t* next;
    double* keep;
    double* take;
};

// The shifter's two taps for a run of calls, as PitchShifter::process reads them: from
// the phase of call k, tap A at window x phase + 3 and tap B half a window on, each
// read with the write position at (write + k + 1) & mask and faded by sin (pi x its
// phase). Per tap (A, B): the samples read, their weights and the fade.
struct ShifterRun
{
    const double* phase;
    double window;
    int32_t write, mask;
    int32_t* at[2];
    int32_t* next[2];
    double* keep[2];
    double* take[2];
    double* gain[2];
};

// The echo's reads through its band-pass for a run of calls: call k reads both lines at
// delay behind the write position (write + k) & mask, the band-pass (states z1, z2 in
// lanes left, right) takes the read; out: the echo and the states after each call.
struct EchoRun
{
    const float* left;
    const float* right;
    double delay;
    int32_t write, mask;
    const BiquadCoeffs* band;
    const double* z1;
    const double* z2;
    double (*echo)[2];
    double (*z1After)[2];
    double (*z2After)[2];
};

constexpr double shifterTapOffset = PitchShifter::tapOffset;

#if KOLM_DOVREL_AHEAD_AVX
#define KOLM_DOVREL_AHEAD_QUAD __attribute__ ((target ("avx"), always_inline)) inline

// A lane mask of doubles from a mask of four 32-bit lanes.
KOLM_DOVREL_AHEAD_QUAD __m256d widened (__m128i mask) noexcept
{
    const __m128i low = _mm_unpacklo_epi32 (mask, mask), high = _mm_unpackhi_epi32 (mask, mask);
    return _mm256_castsi256_pd (_mm256_insertf128_si256 (_mm256_castsi128_si256 (low), high, 1));
}

// Each lane of ifSet where mask is set, else of ifClear (a mask of whole lanes; as bit
// operations, which the compiler keeps as they are).
KOLM_DOVREL_AHEAD_QUAD __m256d select (__m256d mask, __m256d ifSet, __m256d ifClear) noexcept
{
    return _mm256_or_pd (_mm256_and_pd (mask, ifSet), _mm256_andnot_pd (mask, ifClear));
}

// sinTurns for x in 0..1 (a phase): fastSinDetail::sinTurnsShifted (x, 0), both
// polynomials worked out and each lane keeping the one its eighth takes. floor (x) is
// floorOf (x) there (+0).
KOLM_DOVREL_AHEAD_QUAD __m256d sinTurnsOfPhases (__m256d x) noexcept
{
    constexpr double halfPi = 1.57079632679489661923;
    constexpr double sinTerms[] = { 1.0 / 355687428096000.0, -1.0 / 1307674368000.0, 1.0 / 6227020800.0,
                                    -1.0 / 39916800.0,       1.0 / 362880.0,         -1.0 / 5040.0,
                                    1.0 / 120.0,             -1.0 / 6.0,             1.0 };
    constexpr double cosTerms[] = { -1.0 / 6402373705728000.0, 1.0 / 20922789888000.0, -1.0 / 87178291200.0,
                                    1.0 / 479001600.0,         -1.0 / 3628800.0,       1.0 / 40320.0,
                                    -1.0 / 720.0,              1.0 / 24.0,             -1.0 / 2.0,
                                    1.0 };
    const __m256d one = _mm256_set1_pd (1.0);
    const __m256d turn = _mm256_sub_pd (x, _mm256_round_pd (x, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC));
    const __m256d quarters = _mm256_mul_pd (turn, _mm256_set1_pd (4.0));
    const __m128i whole = _mm256_cvttpd_epi32 (quarters);
    const __m256d f = _mm256_sub_pd (quarters, _mm256_cvtepi32_pd (whole));
    const __m256d upperHalf = _mm256_cmp_pd (f, _mm256_set1_pd (0.5), _CMP_GT_OQ);
    const __m256d z = _mm256_mul_pd (select (upperHalf, _mm256_sub_pd (one, f), f), _mm256_set1_pd (halfPi));
    const __m256d z2 = _mm256_mul_pd (z, z);

    __m256d sinValue = _mm256_set1_pd (sinTerms[0]);
    for (int i = 1; i < (int) (sizeof (sinTerms) / sizeof (sinTerms[0])); ++i)
        sinValue = _mm256_add_pd (_mm256_mul_pd (sinValue, z2), _mm256_set1_pd (sinTerms[i]));
    sinValue = _mm256_mul_pd (sinValue, z);
    __m256d cosValue = _mm256_set1_pd (cosTerms[0]);
    for (int i = 1; i < (int) (sizeof (cosTerms) / sizeof (cosTerms[0])); ++i)
        cosValue = _mm256_add_pd (_mm256_mul_pd (cosValue, z2), _mm256_set1_pd (cosTerms[i]));

    const __m256d odd = widened (_mm_cmpeq_epi32 (_mm_and_si128 (whole, _mm_set1_epi32 (1)), _mm_set1_epi32 (1)));
    const __m256d takesCos = _mm256_xor_pd (upperHalf, odd); // the sine where upperHalf == odd
    const __m256d value = select (takesCos, cosValue, sinValue);
    const __m256d negative = widened (_mm_cmpeq_epi32 (_mm_and_si128 (whole, _mm_set1_epi32 (2)), _mm_set1_epi32 (2)));
    return _mm256_xor_pd (value, _mm256_and_pd (negative, _mm256_set1_pd (-0.0)));
}

// DelayLine::readWithin's samples and weights for four delays with the write positions
// written (each inside the ring), stored for calls k..k+3.
KOLM_DOVREL_AHEAD_QUAD void readsAt (__m128i written, __m256d delay, __m128i mask, int32_t* at, int32_t* next,
                                     double* keep, double* take) noexcept
{
    const __m256d position = _mm256_sub_pd (_mm256_cvtepi32_pd (written), delay);
    const __m256d whole = _mm256_round_pd (position, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC); // floorOf, never -0 here
    const __m256d t = _mm256_sub_pd (position, whole);
    const __m128i i = _mm256_cvttpd_epi32 (whole);
    _mm_storeu_si128 ((__m128i*) at, _mm_and_si128 (i, mask));
    _mm_storeu_si128 ((__m128i*) next, _mm_and_si128 (_mm_add_epi32 (i, _mm_set1_epi32 (1)), mask));
    _mm256_storeu_pd (keep, _mm256_sub_pd (_mm256_set1_pd (1.0), t));
    _mm256_storeu_pd (take, t);
}

// The run's count calls (a multiple of four).
__attribute__ ((target ("avx"))) inline void wobbleReadsInQuads (const WobbleRun& run, int count) noexcept
{
    const __m256d depth = _mm256_set1_pd (run.depth), centre = _mm256_set1_pd (run.centre);
    const __m256d shortest = _mm256_set1_pd (run.shortest), longest = _mm256_set1_pd (run.longest);
    const __m128i mask = _mm_set1_epi32 (run.mask), steps = _mm_set_epi32 (3, 2, 1, 0);
    for (int k = 0; k < count; k += 4)
    {
        const __m256d wobble = sinTurnsOfPhases (_mm256_loadu_pd (run.phase + k));
        const __m256d wanted = _mm256_add_pd (_mm256_mul_pd (wobble, depth), centre);
        // delayWithin: below the shortest (or NaN) the shortest, else std::min (wanted, longest).
        const __m256d limited = select (_mm256_cmp_pd (longest, wanted, _CMP_LT_OQ), longest, wanted);
        const __m256d delay = select (_mm256_cmp_pd (wanted, shortest, _CMP_GE_OQ), limited, shortest);

        const __m128i written = _mm_and_si128 (_mm_add_epi32 (_mm_set1_epi32 (run.write + k + 1), steps), mask);
        readsAt (written, delay, mask, run.at + k, run.next + k, run.keep + k, run.take + k);
    }
}

// The wobble's and the shifter's phases for the run's count calls, side by side in two
// lanes: each advanced by its step and wrapped into 0..1 (floor by rounding: no phase
// and step here meet -0), the shifter's put back to 0 where it left the window.
__attribute__ ((target ("avx"))) inline void phasesInPairs (double wobblePhase, double wobbleStep, double shifterPhase,
                                                          double shifterStep, double* wobbleOut, double* shifterOut,
                                                          int count) noexcept
{
    const __m128d steps = _mm_set_pd (shifterStep, wobbleStep);
    const __m128d zero = _mm_setzero_pd(), one = _mm_set1_pd (1.0);
    const __m128d wobbleLane = _mm_castsi128_pd (_mm_set_epi64x (0, -1));
    __m128d phases = _mm_set_pd (shifterPhase, wobblePhase);
    for (int k = 0; k < count; ++k)
    {
        const __m128d advanced = _mm_add_pd (phases, steps);
        phases = _mm_sub_pd (advanced, _mm_round_pd (advanced, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC));
        const __m128d inside = _mm_and_pd (_mm_cmpge_pd (phases, zero), _mm_cmplt_pd (phases, one));
        phases = _mm_and_pd (phases, _mm_or_pd (inside, wobbleLane));
        _mm_storel_pd (wobbleOut + k, phases);
        _mm_storeh_pd (shifterOut + k, phases);
    }
}

// The echo's run of count calls (a multiple of four); the band-pass steps call by call,
// BiquadSection::process in each lane.
__attribute__ ((target ("avx"))) inline void echoInQuads (const EchoRun& run, int count) noexcept
{
    const __m256d delay = _mm256_set1_pd (run.delay);
    const __m128i mask = _mm_set1_epi32 (run.mask), steps = _mm_set_epi32 (3, 2, 1, 0);
    const BiquadCoeffs& band = *run.band;
    const LanePair b0 = LanePair::both (band.b0), b1 = LanePair::both (band.b1), b2 = LanePair::both (band.b2);
    const LanePair a1 = LanePair::both (band.a1), a2 = LanePair::both (band.a2);
    LanePair z1 = LanePair::of (run.z1[0], run.z1[1]), z2 = LanePair::of (run.z2[0], run.z2[1]);
    for (int k = 0; k < count; k += 4)
    {
        alignas (16) int32_t at[4], next[4];
        alignas (32) double keep[4], take[4];
        readsAt (_mm_and_si128 (_mm_add_epi32 (_mm_set1_epi32 (run.write + k), steps), mask), delay, mask, at, next, keep, take);
        for (int j = 0; j < 4; ++j)
        {
            const LanePair read = LanePair::of (run.left[at[j]], run.right[at[j]]) * LanePair::both (keep[j])
                                  + LanePair::of (run.left[next[j]], run.right[next[j]]) * LanePair::both (take[j]);
            const LanePair y = b0 * read + z1;
            z1 = b1 * read - a1 * y + z2;
            z2 = b2 * read - a2 * y;
            y.store (run.echo[k + j]);
            z1.store (run.z1After[k + j]);
            z2.store (run.z2After[k + j]);
        }
    }
}

// The shifter's taps for the run's count calls (a multiple of four).
__attribute__ ((target ("avx"))) inline void shifterTapsInQuads (const ShifterRun& run, int count) noexcept
{
    const __m256d window = _mm256_set1_pd (run.window), offset = _mm256_set1_pd (shifterTapOffset);
    const __m256d half = _mm256_set1_pd (0.5), one = _mm256_set1_pd (1.0);
    const __m128i mask = _mm_set1_epi32 (run.mask), steps = _mm_set_epi32 (3, 2, 1, 0);
    for (int k = 0; k < count; k += 4)
    {
        const __m256d phaseA = _mm256_loadu_pd (run.phase + k);
        const __m256d onward = _mm256_add_pd (phaseA, half);
        const __m256d phaseB = select (_mm256_cmp_pd (onward, one, _CMP_GE_OQ), _mm256_sub_pd (onward, one), onward);
        const __m128i written = _mm_and_si128 (_mm_add_epi32 (_mm_set1_epi32 (run.write + k + 1), steps), mask);
        const __m256d phases[2] = { phaseA, phaseB };
        for (int tap = 0; tap < 2; ++tap)
        {
            _mm256_storeu_pd (run.gain[tap] + k, sinTurnsOfPhases (_mm256_mul_pd (half, phases[tap]))); // sin (pi x phase)
            readsAt (written, _mm256_add_pd (_mm256_mul_pd (window, phases[tap]), offset), mask, run.at[tap] + k,
                     run.next[tap] + k, run.keep[tap] + k, run.take[tap] + k);
        }
    }
}
#undef KOLM_DOVREL_AHEAD_QUAD
#endif
} // namespace dovrelAhead
