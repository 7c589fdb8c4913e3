#pragma once

#if defined(__SSE2__) || defined(_M_X64)
 #include <emmintrin.h>
 #define KOLM_LANE_PAIR_SSE2 1
#else
 #define KOLM_LANE_PAIR_SSE2 0
#endif

// Two values (the left and the right channel of one step, most often) in one pair of
// SSE2 lanes, with a scalar fallback. Each operation is the scalar operation on each
// lane, so a channel computed in a pair gives exactly what it gives alone; the pair
// only halves the instructions.
struct LanePair
{
#if KOLM_LANE_PAIR_SSE2
    __m128d lanes;

    static LanePair of (double left, double right) noexcept { return { _mm_set_pd (right, left) }; }
    static LanePair both (double value) noexcept { return { _mm_set1_pd (value) }; }
    static LanePair load (const double (&pair)[2]) noexcept { return { _mm_loadu_pd (pair) }; }
    void store (double (&pair)[2]) const noexcept { _mm_storeu_pd (pair, lanes); }
    double left() const noexcept { return _mm_cvtsd_f64 (lanes); }
    double right() const noexcept { return _mm_cvtsd_f64 (_mm_unpackhi_pd (lanes, lanes)); }

    friend LanePair operator+ (LanePair a, LanePair b) noexcept { return { _mm_add_pd (a.lanes, b.lanes) }; }
    friend LanePair operator- (LanePair a, LanePair b) noexcept { return { _mm_sub_pd (a.lanes, b.lanes) }; }
    friend LanePair operator* (LanePair a, LanePair b) noexcept { return { _mm_mul_pd (a.lanes, b.lanes) }; }
    friend LanePair operator/ (LanePair a, LanePair b) noexcept { return { _mm_div_pd (a.lanes, b.lanes) }; }
    // std::clamp (x, lo, hi) in each lane (lo <= hi; a NaN lane stays NaN).
    friend LanePair clampPair (LanePair x, LanePair lo, LanePair hi) noexcept
    {
        // std::clamp returns lo when x < lo, hi when hi < x, else x.
        const __m128d below = _mm_cmplt_pd (x.lanes, lo.lanes), above = _mm_cmplt_pd (hi.lanes, x.lanes);
        const __m128d kept = _mm_andnot_pd (_mm_or_pd (below, above), x.lanes);
        return { _mm_or_pd (kept, _mm_or_pd (_mm_and_pd (below, lo.lanes), _mm_and_pd (above, hi.lanes))) };
    }
#else
    double l, r;

    static LanePair of (double left, double right) noexcept { return { left, right }; }
    static LanePair both (double value) noexcept { return { value, value }; }
    static LanePair load (const double (&pair)[2]) noexcept { return { pair[0], pair[1] }; }
    void store (double (&pair)[2]) const noexcept
    {
        pair[0] = l;
        pair[1] = r;
    }
    double left() const noexcept { return l; }
    double right() const noexcept { return r; }

    friend LanePair operator+ (LanePair a, LanePair b) noexcept { return { a.l + b.l, a.r + b.r }; }
    friend LanePair operator- (LanePair a, LanePair b) noexcept { return { a.l - b.l, a.r - b.r }; }
    friend LanePair operator* (LanePair a, LanePair b) noexcept { return { a.l * b.l, a.r * b.r }; }
    friend LanePair operator/ (LanePair a, LanePair b) noexcept { return { a.l / b.l, a.r / b.r }; }
    friend LanePair clampPair (LanePair x, LanePair lo, LanePair hi) noexcept
    {
        return { x.l < lo.l ? lo.l : (hi.l < x.l ? hi.l : x.l), x.r < lo.r ? lo.r : (hi.r < x.r ? hi.r : x.r) };
    }
#endif

    friend LanePair operator+ (LanePair a, double b) noexcept { return a + both (b); }
    friend LanePair operator- (LanePair a, double b) noexcept { return a - both (b); }
    friend LanePair operator* (LanePair a, double b) noexcept { return a * both (b); }
    friend LanePair divide (LanePair a, double b) noexcept { return a / both (b); }
};
