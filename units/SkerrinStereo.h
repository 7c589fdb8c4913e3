#pragma once

#include "../dsp/BiquadFilter.h"

#include <initializer_list>

#if defined(__SSE2__) || defined(_M_X64) || defined(_M_AMD64)
 #include <emmintrin.h>
#endif

// The working shapes of SKERRIN's stereo path: runs of samples with left and right
// side by side, and biquads that step two lanes (both channels, or two filters of one
// signal) at once.
namespace skerrin
{
// The longest run: one control tick.
constexpr int maxRun = 128;

// A stereo run: left and right side by side, sample after sample.
using StereoRun = double[maxRun][2];

// Two lanes of doubles taken through the same operations at once: with SSE2 as one
// register, elsewhere one lane after the other (the same IEEE operations either way,
// so the same results).
struct Pair
{
#if defined(__SSE2__) || defined(_M_X64) || defined(_M_AMD64)
    __m128d v;

    static Pair load (const double* p) noexcept { return { _mm_loadu_pd (p) }; }
    static Pair both (double x) noexcept { return { _mm_set1_pd (x) }; }
    static Pair of (double first, double second) noexcept { return { _mm_set_pd (second, first) }; }
    void store (double* p) const noexcept { _mm_storeu_pd (p, v); }
    double first() const noexcept { return _mm_cvtsd_f64 (v); }
    double second() const noexcept { return _mm_cvtsd_f64 (_mm_unpackhi_pd (v, v)); }

    friend Pair operator+ (Pair a, Pair b) noexcept { return { _mm_add_pd (a.v, b.v) }; }
    friend Pair operator- (Pair a, Pair b) noexcept { return { _mm_sub_pd (a.v, b.v) }; }
    friend Pair operator* (Pair a, Pair b) noexcept { return { _mm_mul_pd (a.v, b.v) }; }
    friend Pair operator/ (Pair a, Pair b) noexcept { return { _mm_div_pd (a.v, b.v) }; }
    // Within [lo, hi] (for numbers).
    Pair clampedTo (Pair lo, Pair hi) const noexcept { return { _mm_min_pd (_mm_max_pd (v, lo.v), hi.v) }; }
#else
    double v[2];

    static Pair load (const double* p) noexcept { return { { p[0], p[1] } }; }
    static Pair both (double x) noexcept { return { { x, x } }; }
    static Pair of (double first, double second) noexcept { return { { first, second } }; }
    void store (double* p) const noexcept { p[0] = v[0], p[1] = v[1]; }
    double first() const noexcept { return v[0]; }
    double second() const noexcept { return v[1]; }

    friend Pair operator+ (Pair a, Pair b) noexcept { return { { a.v[0] + b.v[0], a.v[1] + b.v[1] } }; }
    friend Pair operator- (Pair a, Pair b) noexcept { return { { a.v[0] - b.v[0], a.v[1] - b.v[1] } }; }
    friend Pair operator* (Pair a, Pair b) noexcept { return { { a.v[0] * b.v[0], a.v[1] * b.v[1] } }; }
    friend Pair operator/ (Pair a, Pair b) noexcept { return { { a.v[0] / b.v[0], a.v[1] / b.v[1] } }; }
    Pair clampedTo (Pair lo, Pair hi) const noexcept
    {
        auto one = [] (double x, double l, double h) { return x < l ? l : (x > h ? h : x); };
        return { { one (v[0], lo.v[0], hi.v[0]), one (v[1], lo.v[1], hi.v[1]) } };
    }
#endif
};

// A biquad on two lanes, run in transposed direct form II like StereoBiquad, with
// each coefficient held once per lane so that the lanes step as one pair of
// operations.
struct alignas (16) PairBiquad
{
    double b0[2] = { 1.0, 1.0 }, b1[2] = {}, b2[2] = {}, a1[2] = {}, a2[2] = {};
    double z1[2] = {}, z2[2] = {};

    void setCoeffs (const BiquadCoeffs& c) noexcept
    {
        for (int ch = 0; ch < 2; ++ch)
        {
            b0[ch] = c.b0;
            b1[ch] = c.b1;
            b2[ch] = c.b2;
            a1[ch] = c.a1;
            a2[ch] = c.a2;
        }
    }

    // Two different filters side by side, one per lane (for two mono filters on one
    // signal).
    void setLane (int lane, const BiquadCoeffs& c) noexcept
    {
        b0[lane] = c.b0;
        b1[lane] = c.b1;
        b2[lane] = c.b2;
        a1[lane] = c.a1;
        a2[lane] = c.a2;
    }

    void reset() noexcept { z1[0] = z1[1] = z2[0] = z2[1] = 0.0; }

    // One step of both lanes.
    Pair step (Pair x) noexcept
    {
        const Pair y = Pair::load (b0) * x + Pair::load (z1);
        (Pair::load (b1) * x - Pair::load (a1) * y + Pair::load (z2)).store (z1);
        (Pair::load (b2) * x - Pair::load (a2) * y).store (z2);
        return y;
    }

    // One stereo sample in place.
    void step (double x[2]) noexcept { step (Pair::load (x)).store (x); }

    // Sets states that have died away to exactly 0.
    void flushQuietStates (double quiet) noexcept
    {
        for (double* z : { &z1[0], &z1[1], &z2[0], &z2[1] })
            if (*z < quiet && *z > -quiet)
                *z = 0.0;
    }

    // 0 for finite states, NaN otherwise (see FiniteCheck).
    double nonFinite() const noexcept { return (z1[0] - z1[0]) + (z1[1] - z1[1]) + (z2[0] - z2[0]) + (z2[1] - z2[1]); }
};
} // namespace skerrin
