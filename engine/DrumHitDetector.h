#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

#if defined(__SSE2__) || defined(_M_X64)
 #include <emmintrin.h>
#endif
#if (defined(__GNUC__) || defined(__clang__)) && defined(__x86_64__)
 #include <immintrin.h>
 #define KOLM_DETECTOR_AVX2 1
#else
 #define KOLM_DETECTOR_AVX2 0
#endif

// Finds kick, snare and hat onsets sample by sample: three bands from one-pole
// filters, an envelope per band, a slow average of each envelope, and an onset when
// the envelope jumps well above its average; then the band holds off for 70 ms.
struct DrumHitDetector
{
    enum Band
    {
        kickBit = 1,
        snareBit = 2,
        hatBit = 4
    };

    struct HitStrengths
    {
        double kick = 0.0, snare = 0.0, hat = 0.0;
    };

    double kickCoeff = 0.0;
    double snareLowCoeff = 0.0;
    double snareHighCoeff = 0.0;
    double hatCoeff = 0.0;
    double attack = 0.0;
    double release = 0.0;
    double averageCoeff = 0.0;
    double kickLow1 = 0.0, kickLow2 = 0.0;
    double snareHigh = 0.0;
    double snareLow = 0.0;
    double hatLow = 0.0;
    double kickEnv = 0.0, snareEnv = 0.0, hatEnv = 0.0;
    double kickAverage = 0.0, snareAverage = 0.0, hatAverage = 0.0;
    int32_t kickHold = 0, snareHold = 0, hatHold = 0;
    int32_t holdLength = 3000;

    void prepare (double sampleRate) noexcept;
    void reset() noexcept;

    // Returns a mask of the bands that fired (kickBit, snareBit, hatBit) and writes
    // the strength of each of those into out; the other members are left as they were.
    // A sample that is not finite reads as 0.
    int detect (double x, HitStrengths& out) noexcept;

    // detect on each of n samples in turn; for every band that fires, in the order
    // kick, snare, hat, calls onHit (sampleIndex, band 0..2, strength). The state lives
    // in locals for the run, so a run costs what its arithmetic costs.
    template <typename OnHit>
    void detectRun (const double* input, int n, OnHit&& onHit) noexcept
    {
        detectFrom ([input] (int i) { return input[i]; }, n, onHit);
    }

    // detectRun on the samples source (0) to source (n - 1), asked for in that order,
    // each once; returns the source as the run left it. The source may do other work of
    // its own: it runs inside the detector's loop, in the time that the loop's long
    // chains of dependent steps leave free. The run works on a copy of its own, which
    // the source's stores cannot reach, so its fields can stay in registers.
    template <typename Source, typename OnHit>
    Source detectFrom (const Source& source, int n, OnHit&& onHit) noexcept
    {
#if KOLM_DETECTOR_AVX2
        if (useAvx2)
            return detectRunAvx2 (source, n, onHit);
#endif
        return detectRunPairs (source, n, onHit);
    }

    // The strength of an onset whose envelope is e: linear in dB from 0.15 to 1.
    static double strengthOf (double envelope) noexcept;

    // Whether this processor runs the four-lane form (set by prepare; the same result).
    bool useAvx2 = false;

private:
    template <typename Source, typename OnHit>
    Source detectRunPairs (const Source& start, int n, OnHit& onHit) noexcept;
#if KOLM_DETECTOR_AVX2
    template <typename Source, typename OnHit>
    __attribute__ ((target ("avx2"))) Source detectRunAvx2 (const Source& start, int n, OnHit& onHit) noexcept;
#endif
};

template <typename Source, typename OnHit>
Source DrumHitDetector::detectRunPairs (const Source& start, int n, OnHit& onHit) noexcept
{
    Source source = start;
    constexpr double envelopeFloor = 0.012; // about -38.4 dBFS: quieter never fires
    constexpr double jumpOverAverage = 1.9;
    int32_t hold[3] = { kickHold, snareHold, hatHold };

#if defined(__SSE2__) || defined(_M_X64)
    // The same hold counted as the first sample of the run at which each band may fire
    // again: a band held for h samples first fires h samples on, and one that fires at
    // f next at f + holdLength + 1. Only a sample whose envelope jumped is looked at.
    int freeFrom[3] = { hold[0], hold[1], hold[2] };
    auto fireWhereFree = [&] (int i, int jumpedBands, const double* e)
    {
        for (int band = 0; band < 3; ++band)
        {
            if ((jumpedBands & (1 << band)) != 0 && i >= freeFrom[band])
            {
                freeFrom[band] = i + holdLength + 1;
                onHit (i, band, strengthOf (e[band]));
            }
        }
    };
    auto holdsLeft = [&]
    {
        for (int band = 0; band < 3; ++band)
            hold[band] = std::max (0, freeFrom[band] - n);
    };

    // Two lanes at a time with the scalar operations in the scalar order, and the
    // attack or release choice as a bit mask, so the result is that of the scalar
    // form below bit for bit and a noisy band costs no mispredicted branch.
    // Lanes: filters (kickLow1, snareHigh) and (snareLow, hatLow); bands (kick, snare)
    // and (hat, unused).
    __m128d lowHigh = _mm_set_pd (snareHigh, kickLow1), lows = _mm_set_pd (hatLow, snareLow);
    const __m128d lowHighCoeffs = _mm_set_pd (snareHighCoeff, kickCoeff);
    const __m128d lowsCoeffs = _mm_set_pd (hatCoeff, snareLowCoeff);
    double low2 = kickLow2;
    __m128d envelopes = _mm_set_pd (snareEnv, kickEnv), hatEnvelope = _mm_set_sd (hatEnv);
    __m128d averages = _mm_set_pd (snareAverage, kickAverage), hatAverages = _mm_set_sd (hatAverage);
    const __m128d attacks = _mm_set1_pd (attack), releases = _mm_set1_pd (release);
    const __m128d averageCoeffs = _mm_set1_pd (averageCoeff);
    const __m128d floors = _mm_set1_pd (envelopeFloor), jumps = _mm_set1_pd (jumpOverAverage);
    const __m128d signBits = _mm_set1_pd (-0.0);

    // One band pair's envelope and average; returns the lanes that jumped.
    auto follow = [&] (__m128d signal, __m128d& e, __m128d& a)
    {
        const __m128d level = _mm_andnot_pd (signBits, signal);
        const __m128d rising = _mm_cmpgt_pd (level, e);
        const __m128d coeff = _mm_or_pd (_mm_and_pd (rising, attacks), _mm_andnot_pd (rising, releases));
        e = _mm_add_pd (e, _mm_mul_pd (_mm_sub_pd (level, e), coeff));
        a = _mm_add_pd (a, _mm_mul_pd (_mm_sub_pd (e, a), averageCoeffs));
        return _mm_movemask_pd (_mm_and_pd (_mm_cmpgt_pd (e, floors), _mm_cmpgt_pd (e, _mm_mul_pd (jumps, a))));
    };

    for (int i = 0; i < n; ++i)
    {
        // One sample that is no number would stay in every envelope and silence the
        // detector for good: it reads as silence (x - x is 0 only for a finite x).
        const __m128d raw = _mm_set1_pd (source (i));
        const __m128d x = _mm_and_pd (raw, _mm_cmpeq_pd (_mm_sub_pd (raw, raw), _mm_setzero_pd()));

        lowHigh = _mm_add_pd (lowHigh, _mm_mul_pd (_mm_sub_pd (x, lowHigh), lowHighCoeffs));
        lows = _mm_add_pd (lows, _mm_mul_pd (_mm_sub_pd (x, lows), lowsCoeffs));
        const double low1 = _mm_cvtsd_f64 (lowHigh);
        low2 += (low1 - low2) * kickCoeff;

        // (kick, snare) = (kickLow2, snareHigh - snareLow); hat = x - hatLow.
        const __m128d kickSnare = _mm_sub_pd (_mm_move_sd (lowHigh, _mm_set_sd (low2)),
                                              _mm_unpacklo_pd (_mm_setzero_pd(), lows));
        const __m128d hatSignal = _mm_sub_sd (x, _mm_unpackhi_pd (lows, lows));
        const int jumped = follow (kickSnare, envelopes, averages) | (follow (hatSignal, hatEnvelope, hatAverages) & 1) << 2;

        if (jumped == 0)
            continue;
        const double e[3] = { _mm_cvtsd_f64 (envelopes), _mm_cvtsd_f64 (_mm_unpackhi_pd (envelopes, envelopes)),
                              _mm_cvtsd_f64 (hatEnvelope) };
        fireWhereFree (i, jumped, e);
    }

    kickLow1 = _mm_cvtsd_f64 (lowHigh);
    snareHigh = _mm_cvtsd_f64 (_mm_unpackhi_pd (lowHigh, lowHigh));
    snareLow = _mm_cvtsd_f64 (lows);
    hatLow = _mm_cvtsd_f64 (_mm_unpackhi_pd (lows, lows));
    kickLow2 = low2;
    kickEnv = _mm_cvtsd_f64 (envelopes);
    snareEnv = _mm_cvtsd_f64 (_mm_unpackhi_pd (envelopes, envelopes));
    hatEnv = _mm_cvtsd_f64 (hatEnvelope);
    kickAverage = _mm_cvtsd_f64 (averages);
    snareAverage = _mm_cvtsd_f64 (_mm_unpackhi_pd (averages, averages));
    hatAverage = _mm_cvtsd_f64 (hatAverages);
    holdsLeft();
#else
    // Fires band b at sample i once its hold is over and its envelope e jumped.
    auto holdOrFire = [&] (int i, int band, bool jumped, double e)
    {
        if (hold[band] > 0)
            --hold[band];
        else if (jumped)
        {
            hold[band] = holdLength;
            onHit (i, band, strengthOf (e));
        }
    };
    double low1 = kickLow1, low2 = kickLow2, high = snareHigh, low = snareLow, hat = hatLow;
    double envelope[3] = { kickEnv, snareEnv, hatEnv };
    double average[3] = { kickAverage, snareAverage, hatAverage };

    for (int i = 0; i < n; ++i)
    {
        // One sample that is no number would stay in every envelope and silence the
        // detector for good: it reads as silence.
        const double sample = source (i);
        const double x = std::isfinite (sample) ? sample : 0.0;

        low1 += (x - low1) * kickCoeff;
        low2 += (low1 - low2) * kickCoeff;
        high += (x - high) * snareHighCoeff;
        low += (x - low) * snareLowCoeff;
        hat += (x - hat) * hatCoeff;

        const double bandSignal[3] = { low2, high - low, x - hat };
        for (int band = 0; band < 3; ++band)
        {
            double& e = envelope[band];
            double& a = average[band];
            const double level = std::abs (bandSignal[band]);
            e += (level - e) * (level > e ? attack : release);
            a += (e - a) * averageCoeff;
            holdOrFire (i, band, e > envelopeFloor && e > jumpOverAverage * a, e);
        }
    }

    kickLow1 = low1;
    kickLow2 = low2;
    snareHigh = high;
    snareLow = low;
    hatLow = hat;
    kickEnv = envelope[0];
    snareEnv = envelope[1];
    hatEnv = envelope[2];
    kickAverage = average[0];
    snareAverage = average[1];
    hatAverage = average[2];
#endif

    kickHold = hold[0];
    snareHold = hold[1];
    hatHold = hold[2];
    return source;
}

#if KOLM_DETECTOR_AVX2
// The pair form's operations with the three bands in one register of four lanes,
// bands (kick, snare, hat, unused), and the filters in lanes that line up with them:
// highs (kickLow1, snareHigh, 0, 0), lows (0, snareLow, hatLow, 0) and the kick's second
// pole (kickLow2, 0, 0, 0). A lane held at 0 has the coefficient 0 and stays +0.
template <typename Source, typename OnHit>
__attribute__ ((target ("avx2"))) Source DrumHitDetector::detectRunAvx2 (const Source& start, int n, OnHit& onHit) noexcept
{
    Source source = start;
    constexpr double envelopeFloor = 0.012; // about -38.4 dBFS: quieter never fires
    constexpr double jumpOverAverage = 1.9;
    // The hold as the first sample of the run at which each band may fire again (see
    // detectRunPairs).
    int freeFrom[3] = { kickHold, snareHold, hatHold };
    auto fireWhereFree = [&] (int i, int jumpedBands, const double* e)
    {
        for (int band = 0; band < 3; ++band)
        {
            if ((jumpedBands & (1 << band)) != 0 && i >= freeFrom[band])
            {
                freeFrom[band] = i + holdLength + 1;
                onHit (i, band, strengthOf (e[band]));
            }
        }
    };

    // Loaded from memory rather than assembled lane by lane (which valgrind's decoder
    // does not follow), so the run can be profiled.
    alignas (32) const double highStart[4] = { kickLow1, snareHigh, 0.0, 0.0 };
    alignas (32) const double highCoeffStart[4] = { kickCoeff, snareHighCoeff, 0.0, 0.0 };
    alignas (32) const double lowStart[4] = { 0.0, snareLow, hatLow, 0.0 };
    alignas (32) const double lowCoeffStart[4] = { 0.0, snareLowCoeff, hatCoeff, 0.0 };
    alignas (32) const double secondStart[4] = { kickLow2, 0.0, 0.0, 0.0 };
    alignas (32) const double secondCoeffStart[4] = { kickCoeff, 0.0, 0.0, 0.0 };
    alignas (32) const double envelopeStart[4] = { kickEnv, snareEnv, hatEnv, 0.0 };
    alignas (32) const double averageStart[4] = { kickAverage, snareAverage, hatAverage, 0.0 };
    __m256d highs = _mm256_load_pd (highStart), lows = _mm256_load_pd (lowStart), second = _mm256_load_pd (secondStart);
    const __m256d highCoeffs = _mm256_load_pd (highCoeffStart), lowCoeffs = _mm256_load_pd (lowCoeffStart);
    const __m256d secondCoeffs = _mm256_load_pd (secondCoeffStart);
    __m256d envelopes = _mm256_load_pd (envelopeStart);
    __m256d averages = _mm256_load_pd (averageStart);
    const __m256d attacks = _mm256_set1_pd (attack), releases = _mm256_set1_pd (release);
    const __m256d averageCoeffs = _mm256_set1_pd (averageCoeff);
    const __m256d floors = _mm256_set1_pd (envelopeFloor), jumps = _mm256_set1_pd (jumpOverAverage);
    const __m256d signBits = _mm256_set1_pd (-0.0);
    const __m256d zero = _mm256_setzero_pd();

    for (int i = 0; i < n; ++i)
    {
        // A sample that is no number reads as silence (x - x is 0 only for a finite x).
        const __m256d raw = _mm256_set1_pd (source (i));
        const __m256d x = _mm256_and_pd (raw, _mm256_cmp_pd (_mm256_sub_pd (raw, raw), zero, _CMP_EQ_OQ));

        highs = _mm256_add_pd (highs, _mm256_mul_pd (_mm256_sub_pd (x, highs), highCoeffs));
        lows = _mm256_add_pd (lows, _mm256_mul_pd (_mm256_sub_pd (x, lows), lowCoeffs));
        second = _mm256_add_pd (second, _mm256_mul_pd (_mm256_sub_pd (highs, second), secondCoeffs));

        // (kick, snare, hat) = (kickLow2 - 0, snareHigh - snareLow, x - hatLow).
        const __m256d signal = _mm256_sub_pd (_mm256_blend_pd (_mm256_blend_pd (highs, second, 0x1), x, 0xc), lows);
        const __m256d level = _mm256_andnot_pd (signBits, signal);
        // The attack where the level is above the envelope, chosen by the sign of their
        // difference: where they are equal the difference is 0 and so is the step with
        // either coefficient.
        const __m256d towards = _mm256_sub_pd (level, envelopes);
        envelopes = _mm256_add_pd (envelopes, _mm256_mul_pd (towards, _mm256_blendv_pd (attacks, releases, towards)));
        averages = _mm256_add_pd (averages, _mm256_mul_pd (_mm256_sub_pd (envelopes, averages), averageCoeffs));
        // Above the floor and above jumpOverAverage times the average at once: above the
        // larger of the two (max takes its second operand when one is no number, and no
        // envelope is above that).
        const __m256d threshold = _mm256_max_pd (floors, _mm256_mul_pd (jumps, averages));
        const int jumped = _mm256_movemask_pd (_mm256_cmp_pd (envelopes, threshold, _CMP_GT_OQ)) & 7;

        if (jumped == 0)
            continue;
        alignas (32) double e[4];
        _mm256_store_pd (e, envelopes);
        fireWhereFree (i, jumped, e);
    }

    alignas (32) double h[4], l[4], k[4], e[4], a[4];
    _mm256_store_pd (h, highs);
    _mm256_store_pd (l, lows);
    _mm256_store_pd (k, second);
    _mm256_store_pd (e, envelopes);
    _mm256_store_pd (a, averages);
    kickLow1 = h[0];
    snareHigh = h[1];
    snareLow = l[1];
    hatLow = l[2];
    kickLow2 = k[0];
    kickEnv = e[0];
    snareEnv = e[1];
    hatEnv = e[2];
    kickAverage = a[0];
    snareAverage = a[1];
    hatAverage = a[2];
    kickHold = std::max (0, freeFrom[0] - n);
    snareHold = std::max (0, freeFrom[1] - n);
    hatHold = std::max (0, freeFrom[2] - n);
    return source;
}
#endif
