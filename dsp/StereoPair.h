#pragma once

#if defined(__SSE2__) || defined(_M_X64)
 #include <emmintrin.h>
 #define KOLM_STEREO_PAIR_SSE2 1
#else
 #define KOLM_STEREO_PAIR_SSE2 0
#endif

// The left and the right value of one stereo step in one pair of lanes. Each
// operation is the scalar operation on each lane, so a channel computed in a pair
// gives exactly what it gives alone; the pair only halves the instructions.
struct StereoPair
{
#if KOLM_STEREO_PAIR_SSE2
    __m128d lanes;

    static StereoPair of (double left, double right) noexcept { return { _mm_set_pd (right, left) }; }
    static StereoPair both (double value) noexcept { return { _mm_set1_pd (value) }; }
    static StereoPair load (const double (&pair)[2]) noexcept { return { _mm_loadu_pd (pair) }; }
    void store (double (&pair)[2]) const noexcept { _mm_storeu_pd (pair, lanes); }
    double left() const noexcept { return _mm_cvtsd_f64 (lanes); }
    double right() const noexcept { return _mm_cvtsd_f64 (_mm_unpackhi_pd (lanes, lanes)); }

    friend StereoPair operator+ (StereoPair a, StereoPair b) noexcept { return { _mm_add_pd (a.lanes, b.lanes) }; }
    friend StereoPair operator- (StereoPair a, StereoPair b) noexcept { return { _mm_sub_pd (a.lanes, b.lanes) }; }
    friend StereoPair operator* (StereoPair a, StereoPair b) noexcept { return { _mm_mul_pd (a.lanes, b.lanes) }; }
#else
    double l, r;

    static StereoPair of (double left, double right) noexcept { return { left, right }; }
    static StereoPair both (double value) noexcept { return { value, value }; }
    static StereoPair load (const double (&pair)[2]) noexcept { return { pair[0], pair[1] }; }
    void store (double (&pair)[2]) const noexcept
    {
        pair[0] = l;
        pair[1] = r;
    }
    double left() const noexcept { return l; }
    double right() const noexcept { return r; }

    friend StereoPair operator+ (StereoPair a, StereoPair b) noexcept { return { a.l + b.l, a.r + b.r }; }
    friend StereoPair operator- (StereoPair a, StereoPair b) noexcept { return { a.l - b.l, a.r - b.r }; }
    friend StereoPair operator* (StereoPair a, StereoPair b) noexcept { return { a.l * b.l, a.r * b.r }; }
#endif

    friend StereoPair operator+ (StereoPair a, double b) noexcept { return a + both (b); }
    friend StereoPair operator- (StereoPair a, double b) noexcept { return a - both (b); }
    friend StereoPair operator* (StereoPair a, double b) noexcept { return a * both (b); }
};
