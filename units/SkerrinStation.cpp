/*
 * Turns a station's map position into the pan rows, depth filter, gain and room send that its
 * per-sample code reads, and runs its drive over whole arrays. place() works only from its
 * arguments and leaves the storm and wind amounts alone, so a station can be moved while those
 * glide. The array drives are static and touch no station: the caller passes the storm amount for
 * each lane. They must give drive()'s results, so a change to the curve has to be made in every
 * form of it.
 */
#include "SkerrinStation.h"

#include "SkerrinDetector.h"

#include "../dsp/Finite.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr double halfPi = 1.57079632679489661923;
constexpr double depthQ = 0.707; // alpha = sin w / 1.414

// Pan and depth.
constexpr double panWidening = 1.1;
constexpr double brightestDepthHz = 19000.0, darkestShare = 0.85, depthCurve = 2.2, depthFloorHz = 400.0;
constexpr double lowestDepthHz = 10.0, highestDepthRatio = 0.45;
constexpr double backLevelLoss = 0.35;
constexpr double frontEdge = 0.12; // how far back the depth filter is fully in
constexpr double roomSendFront = 0.15, roomSendPerFar = 0.95;
} // namespace

// The targets and the placement stay, so follow() then glides up from zero.
void SkerrinStation::reset() noexcept
{
    depthLowPass.reset();
    stormNow = windNow = 0.0;
}

void SkerrinStation::place (double x, double y, double humidity, double sampleRate) noexcept
{
    const double far = 1.0 - y;
    // The widening reaches the hard sides before the ends of the control: x = 0.955 already gives
    // 1.
    pan = std::clamp ((x - 0.5) * 2.0 * panWidening, -1.0, 1.0);
    // Towards the left the right channel keeps sin q and gives cos q to the left;
    // towards the right the left keeps cos q and gives sin q to the right.
    const double q = (pan <= 0.0 ? pan + 1.0 : pan) * halfPi;
    // Both branches meet at the identity when pan is 0. At pan = -1, q is 0 and the left output is
    // left + right, the right silent.
    if (pan <= 0.0)
    {
        panRow0[0] = 1.0, panRow0[1] = 0.0;
        panRow1[0] = std::cos (q), panRow1[1] = std::sin (q);
    }
    else
    {
        panRow0[0] = std::cos (q), panRow0[1] = std::sin (q);
        panRow1[0] = 0.0, panRow1[1] = 1.0;
    }

    // From about 19400 Hz at the front to about 692 Hz at the back (0.15 to the power 2.2, x
    // 19000, + 400), held below half the sample rate.
    const double cutoff = std::clamp (brightestDepthHz * std::pow (1.0 - darkestShare * far, depthCurve) + depthFloorHz,
                                      lowestDepthHz, highestDepthRatio * sampleRate);
    BiquadCoeffs depth;
    designBiquad (LowPass, cutoff, sampleRate, depthQ, 0.0, depth);
    depthLowPass.setCoeffs (depth);
    depthGain = 1.0 - backLevelLoss * far;
    // Fades the filter in over the first 0.12 of depth: far = 0.06 gives half.
    depthMix = std::clamp (far / frontEdge, 0.0, 1.0);
    roomSend = humidity * (roomSendFront + roomSendPerFar * far);
}

#if KOLM_SKERRIN_AVX
// Both arrays and `out` must be 32-byte aligned; a count of 6 works lanes 0 to 7.
__attribute__ ((target ("avx"))) void SkerrinStation::driveInQuads (const double* in, const double* storm, double* out,
                                                                    int count) noexcept
{
    for (int j = 0; j < count; j += 4)
        _mm256_store_pd (out + j, driveOf (_mm256_load_pd (in + j), _mm256_load_pd (storm + j)));
}

namespace
{
// AVX-512F includes fused multiply-add, which rounds once where drive() rounds twice; contraction
// is off to keep the results equal.
#define KOLM_SKERRIN_OCT __attribute__ ((target ("avx512f"), optimize ("fp-contract=off"), always_inline)) inline

KOLM_SKERRIN_OCT __m512d octOf (double x) noexcept { return _mm512_set1_pd (x); }

// k + z x rest.
KOLM_SKERRIN_OCT __m512d addMulOct (__m512d k, __m512d z, __m512d rest) noexcept
{
    return _mm512_add_pd (k, _mm512_mul_pd (z, rest));
}
} // namespace

__attribute__ ((target ("avx512f"), optimize ("fp-contract=off"))) void SkerrinStation::driveInOcts (const double* in,
                                                                                                     const double* storm,
                                                                                                     double* out,
                                                                                                     int count) noexcept
{
    // Aligned loads again, here to 64 bytes.
    for (int j = 0; j < count; j += 8)
    {
        const __m512d x0 = _mm512_load_pd (in + j), s = _mm512_load_pd (storm + j);
        // The zero-masked forms with every lane kept: the plain ones start from an
        // undefined register, which this compiler warns of here.
        constexpr __mmask8 all = 0xff;
        // Keeps x within +-2.6, where the fraction below holds to tanh.
        const __m512d limited = _mm512_maskz_min_pd (all, _mm512_maskz_max_pd (all, _mm512_mul_pd (octOf (driveInput), x0), octOf (-1.0)), octOf (1.0));
        const __m512d x = _mm512_mul_pd (octOf (driveCurve), limited);
        const __m512d z = _mm512_mul_pd (x, x);
        const __m512d n = addMulOct (octOf (654729075.0), z, addMulOct (octOf (91891800.0), z, addMulOct (octOf (2837835.0), z,
                                                       addMulOct (octOf (25740.0), z, octOf (55.0)))));
        const __m512d d = addMulOct (octOf (654729075.0), z, addMulOct (octOf (310134825.0), z, addMulOct (octOf (18918900.0), z,
                                                       addMulOct (octOf (315315.0), z, _mm512_add_pd (octOf (1485.0), z)))));
        const __m512d shaped = _mm512_mul_pd (_mm512_div_pd (_mm512_mul_pd (x, n), d), octOf (driveCurveScale));
        const __m512d clean = _mm512_sub_pd (octOf (1.0), _mm512_mul_pd (octOf (cleanLoss), s));
        // With s = 1 an input of 0.2 gives 0.2 x 0.5 + 0.75 = 0.85; with s = 0 the input passes
        // unchanged.
        _mm512_store_pd (out + j, _mm512_add_pd (_mm512_mul_pd (x0, clean), _mm512_mul_pd (shaped, _mm512_mul_pd (octOf (driveLevel), s))));
    }
}
#endif

// The followers are left to settle().
void SkerrinStation::flushQuietStates() noexcept
{
    depthLowPass.flushQuietStates (skerrin::quietState);
}

// Each of these is computed from its own last value, so a NaN would persist until reset().
bool SkerrinStation::stateIsFinite() const noexcept
{
    FiniteCheck check;
    check.add (depthLowPass.nonFinite()).add (stormNow).add (windNow);
    return check.allFinite();
}
