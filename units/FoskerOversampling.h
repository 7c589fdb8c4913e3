#pragma once

#include "../dsp/FastTanh.h"

// FOSKER's two oversampling filters and its preamp curve over a run, in four-lane AVX
// where the processor has it (prepare asks once): two neighbouring (left, right)
// entries of a ring in one register, so a tap costs half the instructions of a pair.
// The taps' sums are added in another order than the pair code's (a few ulp apart);
// the curve is fastTanh's operations lane for lane.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
 #define KOLM_FOSKER_AVX 1
#else
 #define KOLM_FOSKER_AVX 0
#endif

namespace foskerOversampling
{
constexpr int numTaps = 65;
constexpr int oversampling = 4;
constexpr int walk = numTaps / oversampling; // 16 input positions every phase uses

// The taps laid out for straight reads: each tap twice (left, right), in the order of
// the memory they meet, oldest entry first.
struct Tables
{
    // phase p, position k (0 = the oldest of the 16 newest inputs): tap 4 (15 - k) + p.
    alignas (32) double up[oversampling][2 * walk] = {};
    alignas (32) double upOldest[2] = {}; // phase 0's 17th tap, on the input 16 before the newest
    // position k of the 65 newest oversampled values (0 = oldest): tap 64 - k.
    alignas (32) double down[2 * numTaps] = {};

    void build (const double (&fir)[numTaps]) noexcept
    {
        for (int p = 0; p < oversampling; ++p)
            for (int k = 0; k < walk; ++k)
                up[p][2 * k] = up[p][2 * k + 1] = fir[oversampling * (walk - 1 - k) + p];
        upOldest[0] = upOldest[1] = fir[numTaps - 1];
        for (int k = 0; k < numTaps; ++k)
            down[2 * k] = down[2 * k + 1] = fir[numTaps - 1 - k];
    }
};

bool avxAvailable() noexcept;

#if KOLM_FOSKER_AVX
// For each of `length` samples j: the four phases of the interpolation from the 17
// inputs inputs[j] .. inputs[j + 16] (pairs, oldest first), times 4, times gain[j], plus
// offset[j], through the curve, minus rest[j], times norm[j]; written to shaped + 8 j as
// (phase 0 left, right, phase 1 left, ...).
void shapeRunAvx (const Tables& tables, const double (*inputs)[2], int length, const double* gain,
                  const double* offset, const double* rest, const double* norm, double* shaped) noexcept;

// For each of `length` samples j: the decimation sum over the 65 oversampled pairs
// stream[4 j] .. stream[4 j + 64], written to out[j].
void decimateRunAvx (const Tables& tables, const double (*stream)[2], int length, double (*out)[2]) noexcept;
#endif
} // namespace foskerOversampling
