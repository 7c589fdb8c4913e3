#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

// The compressor's log and power, every sample: the series of fastmath::log10 and
// fastExp, summed in pairs, then pairs of pairs (Estrin's scheme) instead of term by
// term, so that a sample waits on about half as long a chain of operations. Within a
// few ulp of those forms.
namespace dovrelLevel
{
// log10 (x) for positive normal x (others: what std::log10 gives).
inline double log10 (double x) noexcept
{
    constexpr double log10Of2 = 0.30102999566398120;
    constexpr double ln2 = 0.69314718055994531;
    constexpr double sqrtHalf = 0.70710678118654752;
    if (! (x >= 2.2250738585072014e-308 && x < 1.0e308))
        return std::log10 (x);

    // x = m 2^e with m in [sqrt(1/2), sqrt 2), through the bits.
    uint64_t bits;
    std::memcpy (&bits, &x, sizeof bits);
    int64_t e = (int64_t) ((bits >> 52) & 0x7ff) - 1023;
    bits = (bits & 0x000fffffffffffffull) | 0x3ff0000000000000ull;
    double m;
    std::memcpy (&m, &bits, sizeof m);
    if (m > 2.0 * sqrtHalf)
    {
        m *= 0.5;
        ++e;
    }

    // ln m = 2 atanh s, s = (m - 1) / (m + 1), |s| <= 0.172: the odd series to s^15.
    const double s = (m - 1.0) / (m + 1.0);
    const double q = s * s, q2 = q * q, q4 = q2 * q2;
    const double p = ((1.0 + q * (1.0 / 3.0)) + q2 * ((1.0 / 5.0) + q * (1.0 / 7.0)))
                     + q4 * (((1.0 / 9.0) + q * (1.0 / 11.0)) + q2 * ((1.0 / 13.0) + q * (1.0 / 15.0)));
    const double lnM = 2.0 * s * p;
    return (double) e * log10Of2 + lnM * (log10Of2 / ln2);
}

// e^x, x limited to +-700 (NaN passes).
inline double exp (double x) noexcept
{
    constexpr double ln2High = 6.93147180369123816490e-01; // ln 2 split so that k x ln2High is exact
    constexpr double ln2Low = 1.90821492927058770002e-10;
    constexpr double inverseLn2 = 1.44269504088896338700e+00;
    constexpr double roundingShift = 6755399441055744.0; // 1.5 x 2^52: adding it rounds to an integer
    constexpr int64_t exponentBias = 1023;
    // 1 / (n + 1)! for n = 0..12: expm1 (r) / r.
    constexpr double c[] = { 1.0,           1.0 / 2.0,      1.0 / 6.0,         1.0 / 24.0,       1.0 / 120.0,
                             1.0 / 720.0,   1.0 / 5040.0,   1.0 / 40320.0,     1.0 / 362880.0,   1.0 / 3628800.0,
                             1.0 / 39916800.0, 1.0 / 479001600.0, 1.0 / 6227020800.0 };

    const double y = x > 700.0 ? 700.0 : (x < -700.0 ? -700.0 : x);
    const double shifted = y * inverseLn2 + roundingShift;
    const double k = shifted - roundingShift;
    const double r = (y - k * ln2High) - k * ln2Low;
    const double r2 = r * r, r4 = r2 * r2, r8 = r4 * r4;
    const double low = ((c[0] + c[1] * r) + r2 * (c[2] + c[3] * r)) + r4 * ((c[4] + c[5] * r) + r2 * (c[6] + c[7] * r));
    const double high = ((c[8] + c[9] * r) + r2 * (c[10] + c[11] * r)) + r4 * c[12];
    const double expm1 = (low + r8 * high) * r;

    int64_t kBits, shiftBits;
    std::memcpy (&kBits, &shifted, sizeof (kBits));
    std::memcpy (&shiftBits, &roundingShift, sizeof (shiftBits));
    const uint64_t bits = (uint64_t) (kBits - shiftBits + exponentBias) << 52;
    double scale;
    std::memcpy (&scale, &bits, sizeof (scale));
    return scale + scale * expm1;
}
} // namespace dovrelLevel
