#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

// The compressor's log and power, every sample, with short chains of operations for
// a sample to wait on: each from a table of steps and a short series, summed in
// pairs rather than term by term. Within a few parts in 10^15 of std::log10 and
// std::exp.
namespace dovrelLevel
{
// For m in [1, 2) by its top six fraction bits i: a double near 1 / c with c the middle
// of its step, 1 + (i + 1/2) / 64, and -log10 of that double.
constexpr double inverseSteps[64] = {
    0x1.fc07f01fc07f0p-1, 0x1.f44659e4a4271p-1, 0x1.ecc07b301ecc0p-1, 0x1.e573ac901e574p-1,
    0x1.de5d6e3f8868ap-1, 0x1.d77b654b82c34p-1, 0x1.d0cb58f6ec074p-1, 0x1.ca4b3055ee191p-1,
    0x1.c3f8f01c3f8f0p-1, 0x1.bdd2b899406f7p-1, 0x1.b7d6c3dda338bp-1, 0x1.b2036406c80d9p-1,
    0x1.ac5701ac5701bp-1, 0x1.a6d01a6d01a6dp-1, 0x1.a16d3f97a4b02p-1, 0x1.9c2d14ee4a102p-1,
    0x1.970e4f80cb872p-1, 0x1.920fb49d0e229p-1, 0x1.8d3018d3018d3p-1, 0x1.886e5f0abb04ap-1,
    0x1.83c977ab2beddp-1, 0x1.7f405fd017f40p-1, 0x1.7ad2208e0ecc3p-1, 0x1.767dce434a9b1p-1,
    0x1.724287f46debcp-1, 0x1.6e1f76b4337c7p-1, 0x1.6a13cd1537290p-1, 0x1.661ec6a5122f9p-1,
    0x1.623fa77016240p-1, 0x1.5e75bb8d015e7p-1, 0x1.5ac056b015ac0p-1, 0x1.571ed3c506b3ap-1,
    0x1.5390948f40febp-1, 0x1.5015015015015p-1, 0x1.4cab88725af6ep-1, 0x1.49539e3b2d067p-1,
    0x1.460cbc7f5cf9ap-1, 0x1.42d6625d51f87p-1, 0x1.3fb013fb013fbp-1, 0x1.3c995a47babe7p-1,
    0x1.3991c2c187f63p-1, 0x1.3698df3de0748p-1, 0x1.33ae45b57bcb2p-1, 0x1.30d190130d190p-1,
    0x1.2e025c04b8097p-1, 0x1.2b404ad012b40p-1, 0x1.288b01288b013p-1, 0x1.25e22708092f1p-1,
    0x1.23456789abcdfp-1, 0x1.20b470c67c0d9p-1, 0x1.1e2ef3b3fb874p-1, 0x1.1bb4a4046ed29p-1,
    0x1.19453808ca29cp-1, 0x1.16e0689427379p-1, 0x1.1485f0e0acd3bp-1, 0x1.12358e75d3033p-1,
    0x1.0fef010fef011p-1, 0x1.0db20a88f4696p-1, 0x1.0b7e6ec259dc8p-1, 0x1.0953f39010954p-1,
    0x1.073260a47f7c6p-1, 0x1.05197f7d73404p-1, 0x1.03091b51f5e1ap-1, 0x1.0101010101010p-1,
};
constexpr double stepLogs[64] = {
    0x1.bafd47221ed34p-9, 0x1.49b085144368ep-7, 0x1.10a83a8446c7fp-6, 0x1.7adc3df3b1ff3p-6,
    0x1.e3806acbd0593p-6, 0x1.25502c0fc3148p-5, 0x1.58238eeb353dcp-5, 0x1.8a3fadeb847f4p-5,
    0x1.bba9a058dfd85p-5, 0x1.ec6647eb5880bp-5, 0x1.0e3d29d81165fp-4, 0x1.25f5215eb594ap-4,
    0x1.3d5d335c53178p-4, 0x1.5477731973e85p-4, 0x1.6b45df6f3e2c8p-4, 0x1.81ca63d05a448p-4,
    0x1.9806d9414a20cp-4, 0x1.adfd07416be06p-4, 0x1.c3aea4a5c6effp-4, 0x1.d91d5866aa99ap-4,
    0x1.ee4aba610f205p-4, 0x1.019c2a064b487p-3, 0x1.0bf3d0937c41dp-3, 0x1.162d082ac9d10p-3,
    0x1.204881dee8777p-3, 0x1.2a46e8ca7ba29p-3, 0x1.3428e2540096ep-3, 0x1.3def0e6dfdf85p-3,
    0x1.479a07d3b6410p-3, 0x1.512a644296c3ep-3, 0x1.5aa0b4b0988fap-3, 0x1.63fd857fc49bap-3,
    0x1.6d415eaf0906ap-3, 0x1.766cc40889e85p-3, 0x1.7f80354d952a1p-3, 0x1.887c2e605e118p-3,
    0x1.9161276ba2979p-3, 0x1.9a2f95085a45bp-3, 0x1.a2e7e8618c2d2p-3, 0x1.ab8a8f56677fdp-3,
    0x1.b417f49ab8807p-3, 0x1.bc907fd5d1c3fp-3, 0x1.c4f495c0002a2p-3, 0x1.cd44983e9e7bdp-3,
    0x1.d580e67edc43dp-3, 0x1.dda9dd0f4a32ap-3, 0x1.e5bfd5f83d341p-3, 0x1.edc328d3184afp-3,
    0x1.f5b42ae08c407p-3, 0x1.fd932f1ddb4d4p-3, 0x1.02b0432c96ff1p-2, 0x1.068e3fa282e3dp-2,
    0x1.0a63b3456c819p-2, 0x1.0e30c36e71a7fp-2, 0x1.11f594839a5bep-2, 0x1.15b24a0004a93p-2,
    0x1.1967067bb94b8p-2, 0x1.1d13ebb32d7f8p-2, 0x1.20b91a8e76104p-2, 0x1.2456b3282f786p-2,
    0x1.27ecd4d41eb68p-2, 0x1.2b7b9e258e423p-2, 0x1.2f032cf56a5bfp-2, 0x1.32839e681fc62p-2,
};

// log10 (x) for positive normal x (others: what std::log10 gives): x = m 2^e, m in
// [1, 2); m / c = 1 + r with |r| below 1/127, and ln (1 + r) from its series to r^6
// (below 3e-16).
inline double log10 (double x) noexcept
{
    constexpr double log10Of2 = 0.30102999566398120;
    constexpr double log10OfE = 0.43429448190325183;
    if (! (x >= 2.2250738585072014e-308 && x < 1.0e308))
        return std::log10 (x);

    uint64_t bits;
    std::memcpy (&bits, &x, sizeof bits);
    const int64_t e = (int64_t) ((bits >> 52) & 0x7ff) - 1023;
    const int step = (int) ((bits >> 46) & 63);
    bits = (bits & 0x000fffffffffffffull) | 0x3ff0000000000000ull;
    double m;
    std::memcpy (&m, &bits, sizeof m);

    const double r = m * inverseSteps[step] - 1.0;
    const double r2 = r * r, r4 = r2 * r2;
    const double tail = ((-0.5 + r * (1.0 / 3.0)) + r2 * (-0.25 + r * 0.2)) + r4 * (-1.0 / 6.0);
    const double lnOnePlusR = r + r2 * tail;
    return ((double) e * log10Of2 + stepLogs[step]) + lnOnePlusR * log10OfE;
}

// 2^(j / 32) for j = 0..31, rounded to the nearest double.
constexpr double powersOfTwo32[32] = {
    0x1.0000000000000p+0, 0x1.059b0d3158574p+0, 0x1.0b5586cf9890fp+0, 0x1.11301d0125b51p+0,
    0x1.172b83c7d517bp+0, 0x1.1d4873168b9aap+0, 0x1.2387a6e756238p+0, 0x1.29e9df51fdee1p+0,
    0x1.306fe0a31b715p+0, 0x1.371a7373aa9cbp+0, 0x1.3dea64c123422p+0, 0x1.44e086061892dp+0,
    0x1.4bfdad5362a27p+0, 0x1.5342b569d4f82p+0, 0x1.5ab07dd485429p+0, 0x1.6247eb03a5585p+0,
    0x1.6a09e667f3bcdp+0, 0x1.71f75e8ec5f74p+0, 0x1.7a11473eb0187p+0, 0x1.82589994cce13p+0,
    0x1.8ace5422aa0dbp+0, 0x1.93737b0cdc5e5p+0, 0x1.9c49182a3f090p+0, 0x1.a5503b23e255dp+0,
    0x1.ae89f995ad3adp+0, 0x1.b7f76f2fb5e47p+0, 0x1.c199bdd85529cp+0, 0x1.cb720dcef9069p+0,
    0x1.d5818dcfba487p+0, 0x1.dfc97337b9b5fp+0, 0x1.ea4afa2a490dap+0, 0x1.f50765b6e4540p+0,
};

// e^x, x limited to +-700 (NaN passes): e^x = 2^(n / 32) e^r with |r| <= ln 2 / 64, the
// power from the table and the exponent bits, e^r from its series to r^5 (below 3e-15).
inline double exp (double x) noexcept
{
    constexpr double ln2High = 6.93147180369123816490e-01 / 32.0; // ln 2 / 32 split so that n x ln2High is exact
    constexpr double ln2Low = 1.90821492927058770002e-10 / 32.0;
    constexpr double inverseLn2 = 1.44269504088896338700e+00 * 32.0;
    constexpr double roundingShift = 6755399441055744.0; // 1.5 x 2^52: adding it rounds to an integer
    constexpr int64_t exponentBias = 1023;

    const double y = x > 700.0 ? 700.0 : (x < -700.0 ? -700.0 : x);
    const double shifted = y * inverseLn2 + roundingShift;
    const double n = shifted - roundingShift;
    const double r = (y - n * ln2High) - n * ln2Low;
    const double r2 = r * r;
    // expm1 (r) = r + r^2 / 2 + ... + r^5 / 120
    const double expm1 = r + r2 * ((0.5 + r * (1.0 / 6.0)) + r2 * ((1.0 / 24.0) + r * (1.0 / 120.0)));

    int64_t nBits, shiftBits;
    std::memcpy (&nBits, &shifted, sizeof (nBits));
    std::memcpy (&shiftBits, &roundingShift, sizeof (shiftBits));
    const int64_t whole = nBits - shiftBits; // n, also for NaN (whatever it holds, masked below)
    const uint64_t bits = (uint64_t) ((whole >> 5) + exponentBias) << 52;
    double scale;
    std::memcpy (&scale, &bits, sizeof (scale));
    scale *= powersOfTwo32[whole & 31];
    return scale + scale * expm1;
}
} // namespace dovrelLevel
