#pragma once

#include "SkerrinQuads.h"
#include "SkerrinStereo.h"

#include "../dsp/BiquadFilter.h"

#include <cmath>

// One of SKERRIN's three stations (Kick, Snare, Hats): how hard the storm drives its
// drum, how far back it stands (a darker, quieter, filtered sound) and where it sits
// in the stereo image; and how much of it goes to the wind and to the room.
struct SkerrinStation
{
    enum Kind
    {
        kickStation = 0,
        snareStation = 1,
        hatsStation = 2,
        numStations = 3
    };

    skerrin::PairBiquad depthLowPass;

    double stormNow = 0.0, windNow = 0.0; // followed per sample
    double stormTarget = 0.0, windTarget = 0.0;
    double pan = 0.0; // -1 left .. 1 right
    // The output pair is panRow0 x left + panRow1 x right (left and right after depth).
    alignas (16) double panRow0[2] = { 1.0, 0.0 };
    alignas (16) double panRow1[2] = { 0.0, 1.0 };
    double depthGain = 1.0;
    double depthMix = 0.0; // 0 at the front edge: no depth filtering
    double roomSend = 0.0;

    // Clears every state and the followers.
    void reset() noexcept;

    // Place on the map from the pan (x) and depth (y) settings, 0..1 each, and the room
    // send from the humidity.
    void place (double x, double y, double humidity, double sampleRate) noexcept;

    // One step of the storm and wind amounts toward their targets (per sample).
    void follow (double coefficient) noexcept
    {
        stormNow += (stormTarget - stormNow) * coefficient;
        windNow += (windTarget - windNow) * coefficient;
    }

    // Lands the amounts on targets they have all but reached (once in a while: they
    // would otherwise creep on toward them for ever).
    void settle() noexcept
    {
        landIfClose (stormNow, stormTarget);
        landIfClose (windNow, windTarget);
    }

    // The station's share of one stereo sample: driven, set back, panned.
    skerrin::Pair voice (skerrin::Pair in) noexcept { return setBack (drive (in)); }

    // The storm's drive: a clean share that thins as the storm grows, plus a share
    // driven hard into a tanh curve (flat beyond an input of +-0.2). No state but the
    // storm's follower.
    skerrin::Pair drive (skerrin::Pair in) const noexcept
    {
        using skerrin::Pair;
        const Pair shaped = boundedTanh (Pair::both (driveCurve) * (Pair::both (driveInput) * in).clampedTo (Pair::both (-1.0), Pair::both (1.0)))
                            * Pair::both (driveCurveScale);
        return in * Pair::both (1.0 - cleanLoss * stormNow) + shaped * Pair::both (driveLevel * stormNow);
    }

    // Depth (part of the way to its low-passed self, and quieter), then the pan.
    skerrin::Pair setBack (skerrin::Pair driven) noexcept { return setBack (driven, depthLowPass.step (driven)); }

    // The same, with the depth filter's answer to `driven` already taken.
    skerrin::Pair setBack (skerrin::Pair driven, skerrin::Pair filtered) const noexcept
    {
        using skerrin::Pair;
        const Pair d = (driven + (filtered - driven) * Pair::both (depthMix)) * Pair::both (depthGain);
        return Pair::load (panRow0) * Pair::both (d.first()) + Pair::load (panRow1) * Pair::both (d.second());
    }

    void flushQuietStates() noexcept;
    bool stateIsFinite() const noexcept;

#if KOLM_SKERRIN_AVX
    // drive() over `count` lanes laid end to end, lane j taking in[j] with storm[j] (the
    // storm follower of its station at its sample): four lanes at a time (AVX) or eight
    // (AVX-512), each lane through drive()'s operations in drive()'s order. The arrays
    // reach count rounded up to a multiple of 4 or 8.
    __attribute__ ((target ("avx"))) static void driveInQuads (const double* in, const double* storm, double* out,
                                                               int count) noexcept;
    __attribute__ ((target ("avx512f"), optimize ("fp-contract=off"))) static void driveInOcts (const double* in,
                                                                                                const double* storm,
                                                                                                double* out,
                                                                                                int count) noexcept;

    // Two stations stepped as one over a run, the first in lanes 0-1 and the second in
    // lanes 2-3: loaded from them, followed and voiced per sample as follow() and
    // voice() do, stored back at the end.
    // The drive of four samples, each with the storm in its lane.
    KOLM_SKERRIN_QUAD static __m256d driveOf (__m256d in, __m256d storm) noexcept
    {
        using skerrin::addMul;
        using skerrin::quadOf;
        const __m256d limited = _mm256_min_pd (_mm256_max_pd (_mm256_mul_pd (quadOf (driveInput), in), quadOf (-1.0)), quadOf (1.0));
        const __m256d x = _mm256_mul_pd (quadOf (driveCurve), limited);
        const __m256d z = _mm256_mul_pd (x, x);
        const __m256d n = addMul (quadOf (654729075.0), z, addMul (quadOf (91891800.0), z, addMul (quadOf (2837835.0), z,
                                                    addMul (quadOf (25740.0), z, quadOf (55.0)))));
        const __m256d d = addMul (quadOf (654729075.0), z, addMul (quadOf (310134825.0), z, addMul (quadOf (18918900.0), z,
                                                    addMul (quadOf (315315.0), z, _mm256_add_pd (quadOf (1485.0), z)))));
        const __m256d shaped = _mm256_mul_pd (_mm256_div_pd (_mm256_mul_pd (x, n), d), quadOf (driveCurveScale));
        const __m256d clean = _mm256_sub_pd (quadOf (1.0), _mm256_mul_pd (quadOf (cleanLoss), storm));
        return _mm256_add_pd (_mm256_mul_pd (in, clean), _mm256_mul_pd (shaped, _mm256_mul_pd (quadOf (driveLevel), storm)));
    }

    struct Two
    {
        skerrin::QuadBiquad depth;
        __m256d storm, stormTarget, wind, windTarget, depthMix, depthGain, panRow0, panRow1;

        KOLM_SKERRIN_QUAD void load (const SkerrinStation& a, const SkerrinStation& b) noexcept
        {
            using skerrin::joined;
            auto pair = [] (double x) { return _mm_set1_pd (x); };
            skerrin::loadQuad (depth, a.depthLowPass, b.depthLowPass);
            storm = joined (pair (a.stormNow), pair (b.stormNow));
            stormTarget = joined (pair (a.stormTarget), pair (b.stormTarget));
            wind = joined (pair (a.windNow), pair (b.windNow));
            windTarget = joined (pair (a.windTarget), pair (b.windTarget));
            depthMix = joined (pair (a.depthMix), pair (b.depthMix));
            depthGain = joined (pair (a.depthGain), pair (b.depthGain));
            panRow0 = joined (a.panRow0, b.panRow0);
            panRow1 = joined (a.panRow1, b.panRow1);
        }

        KOLM_SKERRIN_QUAD void store (SkerrinStation& a, SkerrinStation& b) const noexcept
        {
            using skerrin::highHalf;
            using skerrin::lowHalf;
            skerrin::storeQuad (depth, a.depthLowPass, b.depthLowPass);
            a.stormNow = _mm_cvtsd_f64 (lowHalf (storm));
            b.stormNow = _mm_cvtsd_f64 (highHalf (storm));
            a.windNow = _mm_cvtsd_f64 (lowHalf (wind));
            b.windNow = _mm_cvtsd_f64 (highHalf (wind));
        }

        KOLM_SKERRIN_QUAD void follow (__m256d coefficient) noexcept
        {
            storm = _mm256_add_pd (storm, _mm256_mul_pd (_mm256_sub_pd (stormTarget, storm), coefficient));
            wind = _mm256_add_pd (wind, _mm256_mul_pd (_mm256_sub_pd (windTarget, wind), coefficient));
        }

        KOLM_SKERRIN_QUAD __m256d voice (__m256d in) noexcept { return setBack (drive (in)); }

        // drive() on both stations.
        KOLM_SKERRIN_QUAD __m256d drive (__m256d in) const noexcept { return driveOf (in, storm); }

        // setBack() on both stations.
        KOLM_SKERRIN_QUAD __m256d setBack (__m256d driven) noexcept
        {
            const __m256d filtered = skerrin::stepQuad (depth, driven);
            const __m256d back = _mm256_mul_pd (_mm256_add_pd (driven, _mm256_mul_pd (_mm256_sub_pd (filtered, driven), depthMix)), depthGain);

            return _mm256_add_pd (_mm256_mul_pd (panRow0, _mm256_movedup_pd (back)),
                                  _mm256_mul_pd (panRow1, _mm256_permute_pd (back, 0xf)));
        }
    };
#endif

private:
    static constexpr double settleDistance = 1.0e-12; // a follower this close lands on its target

    static void landIfClose (double& now, double target) noexcept
    {
        if (std::abs (target - now) <= settleDistance)
            now = target;
    }
    static constexpr double driveInput = 5.0, driveCurve = 2.6, driveLevel = 0.75, cleanLoss = 0.5;
    static constexpr double driveCurveScale = 1.0 / 0.9890274022010992; // 1 / tanh (driveCurve): the curve ends at 1

    // tanh for |x| <= driveCurve, within 2e-12 of it: a convergent of its continued
    // fraction, one division instead of a library call.
    static skerrin::Pair boundedTanh (skerrin::Pair x) noexcept
    {
        using skerrin::Pair;
        const Pair z = x * x;
        auto c = [] (double k) { return Pair::both (k); };
        const Pair n = c (654729075.0) + z * (c (91891800.0) + z * (c (2837835.0) + z * (c (25740.0) + z * c (55.0))));
        const Pair d = c (654729075.0) + z * (c (310134825.0) + z * (c (18918900.0) + z * (c (315315.0) + z * (c (1485.0) + z))));
        return x * n / d;
    }
};
