#pragma once

#include "../dsp/StereoPair.h"

#include <cstdint>

// ZEPHRIN's stages that also run two stereo samples per instruction, compiled for AVX2
// in those functions alone and used only where the processor has it. Each gives
// exactly what the pair-by-pair code gives (the same operations, lane by lane) and
// works through whole pairs of samples: it returns how many it did, the caller does
// the rest.
#if (defined(__GNUC__) || defined(__clang__)) && defined(__x86_64__)
 #define KOLM_ZEPHRIN_WIDE 1
#else
 #define KOLM_ZEPHRIN_WIDE 0
#endif

namespace zephrin
{
#if KOLM_ZEPHRIN_WIDE
namespace wide
{
// Two stereo samples side by side.
using Quad = double __attribute__ ((vector_size (32)));
using QuadBits = int64_t __attribute__ ((vector_size (32)));

constexpr double log2e = 1.4426950408889634;
constexpr double ln2 = 0.69314718055994531;

__attribute__ ((target ("avx2"), always_inline)) inline Quad load (const StereoPair* x) noexcept
{
    return Quad { x[0][0], x[0][1], x[1][0], x[1][1] };
}

__attribute__ ((target ("avx2"), always_inline)) inline void store (StereoPair* x, Quad v) noexcept
{
    x[0] = StereoPair { v[0], v[1] };
    x[1] = StereoPair { v[2], v[3] };
}

__attribute__ ((target ("avx2"), always_inline)) inline Quad absOf (Quad x) noexcept
{
    return (Quad) ((QuadBits) x & ~(QuadBits) Quad { -0.0, -0.0, -0.0, -0.0 });
}

__attribute__ ((target ("avx2"), always_inline)) inline Quad withSignOf (Quad x, Quad s) noexcept
{
    const auto sign = (QuadBits) Quad { -0.0, -0.0, -0.0, -0.0 };
    return (Quad) (((QuadBits) x & ~sign) | ((QuadBits) s & sign));
}

// fastmath::tanh of a StereoPair, step for step, on four lanes.
__attribute__ ((target ("avx2"), always_inline)) inline Quad tanhOf (Quad x) noexcept
{
    const Quad limit = { 19.0, 19.0, 19.0, 19.0 }, one = { 1.0, 1.0, 1.0, 1.0 };
    const Quad a = absOf (x);
    const Quad clamped = a < 19.0 ? a : limit;
    constexpr double roundingShift = 6755399441055744.0;
    const Quad twice = 2.0 * clamped;
    const Quad shifted = twice * log2e + roundingShift;
    const Quad n = shifted - roundingShift;
    const Quad r = twice - n * ln2;
    Quad p = Quad { 1.0 / 40320.0, 1.0 / 40320.0, 1.0 / 40320.0, 1.0 / 40320.0 };
    p = p * r + 1.0 / 5040.0;
    p = p * r + 1.0 / 720.0;
    p = p * r + 1.0 / 120.0;
    p = p * r + 1.0 / 24.0;
    p = p * r + 1.0 / 6.0;
    p = p * r + 0.5;
    p = p * r + 1.0;
    p = p * r + 1.0;
    const QuadBits k = (QuadBits) shifted - (QuadBits) Quad { roundingShift, roundingShift, roundingShift, roundingShift };
    const Quad e = p * (Quad) ((k + 1023) << 52);
    Quad t = 1.0 - 2.0 / (e + 1.0);
    t = a < 19.0 ? t : one;
    return withSignOf (a == a ? t : x, x);
}
} // namespace wide

// True where the wide stages may run (worked out once).
inline bool wideStages() noexcept
{
    static const bool supported = __builtin_cpu_supports ("avx2");
    return supported;
}

// Warm glow: x += ((tanh (x * drive + offset) - centre) * norm - x) * wet.
__attribute__ ((target ("avx2"))) inline int warmGlowWide (StereoPair* x, int n, double drive, double offset, double centre,
                                                      double norm, double wet) noexcept
{
    int k = 0;
    for (; k + 2 <= n; k += 2)
    {
        using namespace wide;
        const Quad v = load (x + k);
        const Quad y = (tanhOf (v * drive + offset) - centre) * norm;
        store (x + k, v + (y - v) * wet);
    }
    return k;
}
#else
inline bool wideStages() noexcept { return false; }
inline int warmGlowWide (StereoPair*, int, double, double, double, double, double) noexcept { return 0; }
#endif
} // namespace zephrin
