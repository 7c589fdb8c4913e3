#pragma once

#include "../dsp/FastMath.h"

#include <cstdint>

// BRANNOW's DAC curve on four lanes (two stereo samples), compiled for AVX2 in these
// functions alone and used only where the processor has it (wideCurve). It gives
// exactly what brannow::softClipBoth gives each pair: the same operations in the same
// order, lane by lane (AVX2 alone brings no fused multiply-add, so nothing is
// contracted).
#if (defined(__GNUC__) || defined(__clang__)) && defined(__x86_64__)
 #define KOLM_BRANNOW_WIDE 1
#else
 #define KOLM_BRANNOW_WIDE 0
#endif

namespace brannow
{
#if KOLM_BRANNOW_WIDE
namespace wide
{
using Quad = double __attribute__ ((vector_size (32)));
using QuadBits = int64_t __attribute__ ((vector_size (32)));

__attribute__ ((target ("avx2"), always_inline)) inline Quad withSignOf (Quad x, Quad s) noexcept
{
    const auto sign = (QuadBits) Quad { -0.0, -0.0, -0.0, -0.0 };
    return (Quad) (((QuadBits) x & ~sign) | ((QuadBits) s & sign));
}

// softClipBoth, step for step, on four lanes.
__attribute__ ((target ("avx2"), always_inline)) inline Quad softClipOf (Quad x) noexcept
{
    const Quad zeros = { 0.0, 0.0, 0.0, 0.0 }, ones = { 1.0, 1.0, 1.0, 1.0 };
    const Quad a = (Quad) ((QuadBits) x & ~(QuadBits) Quad { -0.0, -0.0, -0.0, -0.0 });
    const Quad small = x - x * x * x / 3.0;

    constexpr double roundingShift = 6755399441055744.0;
    const Quad y = 2.0 * (a <= 19.0 ? a : zeros);
    const Quad shifted = y * fastmath::log2e + roundingShift;
    const Quad n = shifted - roundingShift;
    const Quad r = y - n * fastmath::ln2;
    Quad p = (1.0 / 40320.0) * r + 1.0 / 5040.0;
    p = p * r + 1.0 / 720.0;
    p = p * r + 1.0 / 120.0;
    p = p * r + 1.0 / 24.0;
    p = p * r + 1.0 / 6.0;
    p = p * r + 0.5;
    p = p * r + 1.0;
    p = p * r + 1.0;
    // n is a whole number from 0 to 55: the shifted value's low bits hold it.
    const QuadBits k = (QuadBits) shifted - (QuadBits) Quad { roundingShift, roundingShift, roundingShift, roundingShift };
    const QuadBits half = k >> 1;
    const Quad e = p * (Quad) ((half + 1023) << 52) * (Quad) ((k - half + 1023) << 52);
    const Quad curve = withSignOf (1.0 - 2.0 / (e + 1.0), x);

    const Quad beyond = x == x ? withSignOf (ones, x) : x;
    return a > 19.0 ? beyond : (a < 1.0e-4 ? small : (x == x ? curve : x));
}
} // namespace wide

// True where the wide curve may run (worked out once).
inline bool wideCurve() noexcept
{
    static const bool supported = __builtin_cpu_supports ("avx2");
    return supported;
}

// softClipBoth (x * drive) * post over whole pairs of samples of `lr` (left and right
// side by side), in place: gives how many it did, the caller does the rest.
__attribute__ ((target ("avx2"))) inline int softClipWide (double (*lr)[2], int n, double drive, double post) noexcept
{
    using namespace wide;
    int k = 0;
    for (; k + 2 <= n; k += 2)
    {
        const Quad v = { lr[k][0] * drive, lr[k][1] * drive, lr[k + 1][0] * drive, lr[k + 1][1] * drive };
        const Quad y = softClipOf (v) * post;
        lr[k][0] = y[0];
        lr[k][1] = y[1];
        lr[k + 1][0] = y[2];
        lr[k + 1][1] = y[3];
    }
    return k;
}
#endif
} // namespace brannow
