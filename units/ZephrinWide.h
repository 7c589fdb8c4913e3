#pragma once

#include "../dsp/StereoPair.h"
#include "../dsp/NumericGuards.h"
#include "../dsp/QuadraturePhasor.h"
#include "ZephrinCrossover.h"

#include <cmath>
#include <cstdint>

// ZEPHRIN's stages that also run four lanes per instruction (two stereo samples, two
// sections or two bands), compiled for AVX2 in those functions alone and used only
// where the processor has it (wideStages). Each gives exactly what the narrow code
// gives: the same operations in the same order, lane by lane (AVX2 alone brings no
// fused multiply-add, so nothing is contracted).
#if (defined(__GNUC__) || defined(__clang__)) && defined(__x86_64__)
 #define KOLM_ZEPHRIN_WIDE 1
#else
 #define KOLM_ZEPHRIN_WIDE 0
#endif

namespace zephrin
{
// One band's echo reads over a run, for echoReadsWide: its rings, where the run's
// first write goes, its delay (already held inside the ring) and wow, its LFO.
struct EchoReads
{
    const double* ringL;
    const double* ringR;
    int size, at;
    double length, depth, rightOffset;
    double phase, step; // the LFO phase before the run, and its step per sample
    QuadraturePhasor* phasor;
};

// The four bands' ducking, for echoLoopsWide: as ZephrinBand::duckEchoes holds it, lane
// 0 of each pair an even band and lane 1 the band after it.
struct EchoDucks
{
    StereoPair env[2], gain[2], share[2];
    double attack, release, range, glide;
};

// The punch followers of the four bands (fast, slow attack, slow release), one band to
// an entry: for the wide stages that run them beside other work.
struct PunchFollowers
{
    double value[3][4], attack[3][4], release[3][4];
};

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
// Two sections side by side: lanes 0 and 1 one section's left and right, lanes 2 and 3
// the other's; each step as FourBandSplit's Section steps.
struct SectionPair
{
    Quad b0, b1, b2, a1, a2, z1, z2;

    __attribute__ ((target ("avx2"), always_inline)) SectionPair (const StereoBiquad& s, const StereoBiquad& t) noexcept
        : b0 { s.coeffs.b0, s.coeffs.b0, t.coeffs.b0, t.coeffs.b0 }, b1 { s.coeffs.b1, s.coeffs.b1, t.coeffs.b1, t.coeffs.b1 },
          b2 { s.coeffs.b2, s.coeffs.b2, t.coeffs.b2, t.coeffs.b2 }, a1 { s.coeffs.a1, s.coeffs.a1, t.coeffs.a1, t.coeffs.a1 },
          a2 { s.coeffs.a2, s.coeffs.a2, t.coeffs.a2, t.coeffs.a2 }, z1 { s.z1[0], s.z1[1], t.z1[0], t.z1[1] },
          z2 { s.z2[0], s.z2[1], t.z2[0], t.z2[1] }
    {
    }

    __attribute__ ((target ("avx2"), always_inline)) Quad operator() (Quad x) noexcept
    {
        const Quad y = b0 * x + z1;
        z1 = b1 * x - a1 * y + z2;
        z2 = b2 * x - a2 * y;
        return y;
    }

    __attribute__ ((target ("avx2"), always_inline)) void storeInto (StereoBiquad& s, StereoBiquad& t) const noexcept
    {
        s.z1[0] = z1[0];
        s.z1[1] = z1[1];
        s.z2[0] = z2[0];
        s.z2[1] = z2[1];
        t.z1[0] = z1[2];
        t.z1[1] = z1[3];
        t.z2[0] = z2[2];
        t.z2[1] = z2[3];
    }
};

__attribute__ ((target ("avx2"), always_inline)) inline Quad twice (StereoPair x) noexcept
{
    return Quad { x[0], x[1], x[0], x[1] };
}

__attribute__ ((target ("avx2"), always_inline)) inline Quad quadOf (StereoPair a, StereoPair b) noexcept
{
    return Quad { a[0], a[1], b[0], b[1] };
}

__attribute__ ((target ("avx2"), always_inline)) inline StereoPair lowerOf (Quad x) noexcept
{
    return StereoPair { x[0], x[1] };
}

__attribute__ ((target ("avx2"), always_inline)) inline StereoPair upperOf (Quad x) noexcept
{
    return StereoPair { x[2], x[3] };
}
} // namespace wide

// True where the wide stages may run (worked out once).
inline bool wideStages() noexcept
{
    static const bool supported = __builtin_cpu_supports ("avx2");
    return supported;
}

// The echo reads of four bands (ZephrinBand::runEcho where every read lies before the
// run's first write), one band to a lane: the LFO phase as nextPhase turns it, its sine
// as QuadraturePhasor::advanceTo gives it (the four phasors count alike), the delay held
// to `shortest` as std::max holds it, and each read as FractionalDelay::read reads.
// Leaves each band's phase and phasor where the run ends.
__attribute__ ((target ("avx2"))) inline void echoReadsWide (EchoReads* bands, StereoPair* const* out, double shortest,
                                                             double twoPi, int n) noexcept
{
    using namespace wide;
    using Lanes = int32_t __attribute__ ((vector_size (16)));
    Quad phase, step, length, depth, rightOffset, ringLength, at, cosine, sine, stepCos, stepSin;
    for (int b = 0; b < 4; ++b)
    {
        const EchoReads& r = bands[b];
        phase[b] = r.phase;
        step[b] = r.step;
        length[b] = r.length;
        depth[b] = r.depth;
        rightOffset[b] = r.rightOffset;
        ringLength[b] = (double) r.size;
        at[b] = (double) r.at;
        cosine[b] = r.phasor->cosine;
        sine[b] = r.phasor->sine;
        stepCos[b] = r.phasor->stepCos;
        stepSin[b] = r.phasor->stepSin;
    }
    int32_t count = bands[0].phasor->count;
    const Quad zero = { 0.0, 0.0, 0.0, 0.0 };
    const Lanes sizes = { bands[0].size, bands[1].size, bands[2].size, bands[3].size }, noLanes = { 0, 0, 0, 0 };
    const double* const l0 = bands[0].ringL;
    const double* const l1 = bands[1].ringL;
    const double* const l2 = bands[2].ringL;
    const double* const l3 = bands[3].ringL;
    const double* const r0 = bands[0].ringR;
    const double* const r1 = bands[1].ringR;
    const double* const r2 = bands[2].ringR;
    const double* const r3 = bands[3].ringR;
    StereoPair* const out0 = out[0];
    StereoPair* const out1 = out[1];
    StereoPair* const out2 = out[2];
    StereoPair* const out3 = out[3];
    for (int k = 0; k < n; ++k)
    {
        const Quad turned = phase + step;
        phase = turned > twoPi ? turned - twoPi : turned;
        if (count == 0)
            for (int b = 0; b < 4; ++b)
            {
                cosine[b] = std::cos (phase[b]);
                sine[b] = std::sin (phase[b]);
            }
        else
        {
            const Quad c = cosine * stepCos - sine * stepSin;
            sine = sine * stepCos + cosine * stepSin;
            cosine = c;
        }
        if (++count == QuadraturePhasor::resyncSteps)
            count = 0;

        const Quad swung = length + sine * depth;
        const Quad delay = shortest < swung ? swung : Quad { shortest, shortest, shortest, shortest };
        Quad positionL = at - delay, positionR = at - (delay + rightOffset);
        positionL = positionL < 0.0 ? positionL + ringLength : positionL;
        positionR = positionR < 0.0 ? positionR + ringLength : positionR;
        const Lanes iL = __builtin_convertvector (positionL, Lanes), iR = __builtin_convertvector (positionR, Lanes);
        const Quad weightL = positionL - __builtin_convertvector (iL, Quad);
        const Quad weightR = positionR - __builtin_convertvector (iR, Quad);
        const Lanes afterL = iL + 1, afterR = iR + 1;
        Quad olderL, newerL, olderR, newerR;
        const Lanes inside = (afterL < sizes) & (afterR < sizes);
        if (inside[0] & inside[1] & inside[2] & inside[3])
        {
            // No read's newer neighbour wraps round (nearly always): each read's two
            // samples in one load, then the older ones to one quad, the newer to another.
            const Quad evenL = { l0[iL[0]], l0[iL[0] + 1], l2[iL[2]], l2[iL[2] + 1] };
            const Quad oddL = { l1[iL[1]], l1[iL[1] + 1], l3[iL[3]], l3[iL[3] + 1] };
            const Quad evenR = { r0[iR[0]], r0[iR[0] + 1], r2[iR[2]], r2[iR[2] + 1] };
            const Quad oddR = { r1[iR[1]], r1[iR[1] + 1], r3[iR[3]], r3[iR[3] + 1] };
            olderL = __builtin_shuffle (evenL, oddL, QuadBits { 0, 4, 2, 6 });
            newerL = __builtin_shuffle (evenL, oddL, QuadBits { 1, 5, 3, 7 });
            olderR = __builtin_shuffle (evenR, oddR, QuadBits { 0, 4, 2, 6 });
            newerR = __builtin_shuffle (evenR, oddR, QuadBits { 1, 5, 3, 7 });
        }
        else
        {
            const Lanes nextL = afterL < sizes ? afterL : noLanes, nextR = afterR < sizes ? afterR : noLanes;
            olderL = Quad { l0[iL[0]], l1[iL[1]], l2[iL[2]], l3[iL[3]] };
            newerL = Quad { l0[nextL[0]], l1[nextL[1]], l2[nextL[2]], l3[nextL[3]] };
            olderR = Quad { r0[iR[0]], r1[iR[1]], r2[iR[2]], r3[iR[3]] };
            newerR = Quad { r0[nextR[0]], r1[nextR[1]], r2[nextR[2]], r3[nextR[3]] };
        }
        const Quad readL = olderL + (newerL - olderL) * weightL;
        const Quad readR = olderR + (newerR - olderR) * weightR;
        // Each band's left and right side by side: bands 0 and 2, then 1 and 3.
        const Quad evenBands = __builtin_shuffle (readL, readR, QuadBits { 0, 4, 2, 6 });
        const Quad oddBands = __builtin_shuffle (readL, readR, QuadBits { 1, 5, 3, 7 });
        out0[k] = lowerOf (evenBands);
        out2[k] = upperOf (evenBands);
        out1[k] = lowerOf (oddBands);
        out3[k] = upperOf (oddBands);
        const Quad ahead = at + 1.0;
        at = ahead < ringLength ? ahead : zero;
    }
    for (int b = 0; b < 4; ++b)
    {
        bands[b].phase = phase[b];
        bands[b].phasor->cosine = cosine[b];
        bands[b].phasor->sine = sine[b];
        bands[b].phasor->count = count;
    }
}
// Warm glow: x += ((tanh (x * drive + offset) - centre) * norm - x) * wet, over whole
// pairs of samples: gives how many it did, the caller does the rest.
__attribute__ ((target ("avx2"))) inline int warmGlowWide (StereoPair* x, int n, double drive, double offset, double centre,
                                                      double norm, double wet) noexcept
{
    using namespace wide;
    int k = 0;
    for (; k + 2 <= n; k += 2)
    {
        const Quad v = load (x + k);
        const Quad y = (tanhOf (v * drive + offset) - centre) * norm;
        store (x + k, v + (y - v) * wet);
    }
    return k;
}

namespace wide
{
// The punch followers of four bands side by side, one band to a lane, each stepping as
// ZephrinBand::shapePunches steps it: Env::follow, the larger candidate where the
// attack is the faster, else the smaller.
struct FollowerQuads
{
    Quad value[3], attack[3], release[3];
    QuadBits faster[3];

    __attribute__ ((target ("avx2"), always_inline)) explicit FollowerQuads (const PunchFollowers& f) noexcept
    {
        for (int e = 0; e < 3; ++e)
        {
            value[e] = Quad { f.value[e][0], f.value[e][1], f.value[e][2], f.value[e][3] };
            attack[e] = Quad { f.attack[e][0], f.attack[e][1], f.attack[e][2], f.attack[e][3] };
            release[e] = Quad { f.release[e][0], f.release[e][1], f.release[e][2], f.release[e][3] };
            faster[e] = attack[e] <= release[e];
        }
    }

    // One sample: m the four bands' levels.
    __attribute__ ((target ("avx2"), always_inline)) void step (Quad m) noexcept
    {
        for (int e = 0; e < 3; ++e)
        {
            const Quad viaAttack = m + (value[e] - m) * attack[e];
            const Quad viaRelease = m + (value[e] - m) * release[e];
            const Quad larger = viaAttack < viaRelease ? viaRelease : viaAttack;
            const Quad smaller = viaRelease < viaAttack ? viaRelease : viaAttack;
            value[e] = faster[e] ? larger : smaller;
        }
    }

    __attribute__ ((target ("avx2"), always_inline)) void storeInto (PunchFollowers& f) const noexcept
    {
        for (int e = 0; e < 3; ++e)
            for (int b = 0; b < 4; ++b)
                f.value[e][b] = value[e][b];
    }
};

// The level the punch follows, |left + right| / 2, of the two samples in v.
__attribute__ ((target ("avx2"), always_inline)) inline Quad punchLevels (Quad v) noexcept
{
    return absOf (v + __builtin_shuffle (v, QuadBits { 1, 0, 3, 2 })) * 0.5; // lanes 0 and 2
}
} // namespace wide

// Warm glow of four bands at once (each as warmGlowWide), a pair of samples of every
// band per step so that the four curves overlap: x[b] with drive[b], norm[b], wet[b].
// Where followers is given, the bands' punch followers run alongside on the levels
// before the glow. Gives how many samples it did in each band, the caller does the rest.
__attribute__ ((target ("avx2"))) inline int warmGlowsWide (StereoPair* const* x, const double* drive, const double* norm,
                                                             const double* wet, int n, double offset, double centre,
                                                             PunchFollowers* followers) noexcept
{
    using namespace wide;
    int k = 0;
    if (followers != nullptr)
    {
        FollowerQuads f (*followers);
        for (; k + 2 <= n; k += 2)
        {
            Quad level[4];
            for (int b = 0; b < 4; ++b)
            {
                const Quad v = load (x[b] + k);
                level[b] = punchLevels (v);
                const Quad y = (tanhOf (v * drive[b] + offset) - centre) * norm[b];
                store (x[b] + k, v + (y - v) * wet[b]);
            }
            f.step (Quad { level[0][0], level[1][0], level[2][0], level[3][0] });
            f.step (Quad { level[0][2], level[1][2], level[2][2], level[3][2] });
        }
        f.storeInto (*followers);
        return k;
    }
    for (; k + 2 <= n; k += 2)
        for (int b = 0; b < 4; ++b)
        {
            const Quad v = load (x[b] + k);
            const Quad y = (tanhOf (v * drive[b] + offset) - centre) * norm[b];
            store (x[b] + k, v + (y - v) * wet[b]);
        }
    return k;
}

// The four bands' punch followers (as warmGlowsWide runs them) over samples from..n-1.
__attribute__ ((target ("avx2"))) inline void punchFollowersWide (PunchFollowers& followers, StereoPair* const* x, int from,
                                                                  int n) noexcept
{
    using namespace wide;
    FollowerQuads f (followers);
    for (int k = from; k < n; ++k)
    {
        Quad m;
        for (int b = 0; b < 4; ++b)
            m[b] = std::abs (x[b][k][0] + x[b][k][1]) * 0.5;
        f.step (m);
    }
    f.storeInto (followers);
}

// FourBandSplit::run on sections two by two: each band's samples as that run gives them.
__attribute__ ((target ("avx2"))) inline void splitWide (FourBandSplit& split, const StereoPair* in, StereoPair* sub,
                                                          StereoPair* body, StereoPair* crack, StereoPair* air,
                                                          int n) noexcept
{
    using namespace wide;
    auto& A = split.splitA;
    auto& B = split.splitB;
    auto& C = split.splitC;
    SectionPair a1 (A.lowA, A.highA), a2 (A.lowB, A.highB);
    SectionPair b1 (B.lowA, B.highA), b2 (B.lowB, B.highB);
    SectionPair c1 (C.lowA, C.highA), c2 (C.lowB, C.highB);
    SectionPair ac (split.phaseA.allpass, split.phaseC.allpass); // Sub's first allpass beside Body's
    StereoBiquad& phaseB = split.phaseB.allpass;
    const double pb0 = phaseB.coeffs.b0, pb1 = phaseB.coeffs.b1, pb2 = phaseB.coeffs.b2, pa1 = phaseB.coeffs.a1,
                 pa2 = phaseB.coeffs.a2;
    StereoPair pz1 = { phaseB.z1[0], phaseB.z1[1] }, pz2 = { phaseB.z2[0], phaseB.z2[1] };

    for (int k = 0; k < n; ++k)
    {
        const Quad lowHigh = a2 (a1 (twice (in[k])));
        const Quad bodyHigh = b2 (b1 (twice (upperOf (lowHigh))));
        const Quad crackAir = c2 (c1 (twice (upperOf (bodyHigh))));
        crack[k] = lowerOf (crackAir);
        air[k] = upperOf (crackAir);
        const StereoPair low = lowerOf (lowHigh), bodyLow = lowerOf (bodyHigh);
        const Quad passed = ac (Quad { low[0], low[1], bodyLow[0], bodyLow[1] });
        const StereoPair x = lowerOf (passed);
        const StereoPair y = pb0 * x + pz1;
        pz1 = pb1 * x - pa1 * y + pz2;
        pz2 = pb2 * x - pa2 * y;
        sub[k] = y;
        body[k] = upperOf (passed);
    }

    a1.storeInto (A.lowA, A.highA);
    a2.storeInto (A.lowB, A.highB);
    b1.storeInto (B.lowA, B.highA);
    b2.storeInto (B.lowB, B.highB);
    c1.storeInto (C.lowA, C.highA);
    c2.storeInto (C.lowB, C.highB);
    ac.storeInto (split.phaseA.allpass, split.phaseC.allpass);
    phaseB.z1[0] = pz1[0];
    phaseB.z1[1] = pz1[1];
    phaseB.z2[0] = pz2[0];
    phaseB.z2[1] = pz2[1];
}

// A stretch of four comb pairs (ZephrinSpace's combs, lane 0 of each pair a left comb,
// lane 1 its right partner) where no ring wraps: from[g][side] points at the older
// neighbour of the first read, to[g][side] at the first write. Each pair steps as the
// space steps it; each sample's sum adds the pairs in their order.
__attribute__ ((target ("avx2"))) inline void combsWide (double* const (*from)[2], double* const (*to)[2],
                                                         const StereoPair* weight, StereoPair* store, double pass,
                                                         double keep, double fb, const double* in, StereoPair* sum,
                                                         int stretch) noexcept
{
    using namespace wide;
    const Quad weights[2] = { Quad { weight[0][0], weight[0][1], weight[1][0], weight[1][1] },
                              Quad { weight[2][0], weight[2][1], weight[3][0], weight[3][1] } };
    Quad stores[2] = { Quad { store[0][0], store[0][1], store[1][0], store[1][1] },
                       Quad { store[2][0], store[2][1], store[3][0], store[3][1] } };
    const Quad tiny = { tinyLevel, tinyLevel, tinyLevel, tinyLevel }, zero = { 0.0, 0.0, 0.0, 0.0 };
    for (int j = 0; j < stretch; ++j)
    {
        StereoPair total = sum[j];
        for (int q = 0; q < 2; ++q)
        {
            const int a = 2 * q, b = 2 * q + 1;
            const Quad older = { from[a][0][j], from[a][1][j], from[b][0][j], from[b][1][j] };
            const Quad newer = { from[a][0][j + 1], from[a][1][j + 1], from[b][0][j + 1], from[b][1][j + 1] };
            const Quad out = older + (newer - older) * weights[q];
            const Quad next = out * pass + stores[q] * keep;
            stores[q] = absOf (next) < tiny ? zero : next;
            const Quad written = in[j] + stores[q] * fb;
            to[a][0][j] = written[0];
            to[a][1][j] = written[1];
            to[b][0][j] = written[2];
            to[b][1][j] = written[3];
            total += lowerOf (out);
            total += upperOf (out);
        }
        sum[j] = total;
    }
    for (int q = 0; q < 2; ++q)
    {
        store[2 * q] = lowerOf (stores[q]);
        store[2 * q + 1] = upperOf (stores[q]);
    }
}

// The echo loops of four bands (ZephrinBand::EchoLoop::step), bands 0 and 1 in one quad
// and 2 and 3 in the other, each echo then ducked by its band's level as
// ZephrinBand::duckEchoes ducks it (the two recursions overlap). Loop is
// ZephrinBand::EchoLoop; pingPongSend and highPass its constants.
template <typename Loop>
__attribute__ ((target ("avx2"))) inline void echoLoopsWide (Loop* loops, const StereoPair* const* x, StereoPair* const* echo,
                                                             double highPass, double pingPongSend, EchoDucks& ducks,
                                                             int n) noexcept
{
    using namespace wide;
    Quad damp[2], high[2], dampCoeff[2], fb[2], send[2];
    QuadBits crossed[2];
    for (int h = 0; h < 2; ++h)
    {
        const Loop& a = loops[2 * h];
        const Loop& b = loops[2 * h + 1];
        damp[h] = quadOf (a.dampState, b.dampState);
        high[h] = quadOf (a.highState, b.highState);
        dampCoeff[h] = Quad { a.damp, a.damp, b.damp, b.damp };
        fb[h] = Quad { a.fb, a.fb, b.fb, b.fb };
        send[h] = Quad { a.send, a.send, b.send, b.send };
        crossed[h] = QuadBits { -(int64_t) a.crossed, -(int64_t) a.crossed, -(int64_t) b.crossed, -(int64_t) b.crossed };
    }
    // The rings and their write positions in locals: stores into the rings then leave
    // them in registers.
    double* const ringL[4] = { loops[0].ringL, loops[1].ringL, loops[2].ringL, loops[3].ringL };
    double* const ringR[4] = { loops[0].ringR, loops[1].ringR, loops[2].ringR, loops[3].ringR };
    const int size[4] = { loops[0].size, loops[1].size, loops[2].size, loops[3].size };
    int write[4] = { loops[0].write, loops[1].write, loops[2].write, loops[3].write };
    StereoPair env[2] = { ducks.env[0], ducks.env[1] }, gain[2] = { ducks.gain[0], ducks.gain[1] };
    const StereoPair share[2] = { ducks.share[0], ducks.share[1] };
    const double duckAttack = ducks.attack, duckRelease = ducks.release, duckRange = ducks.range, duckGlide = ducks.glide;
    const StereoPair none = { 0.0, 0.0 }, full = { 1.0, 1.0 };

    const Quad tiny = { tinyLevel, tinyLevel, tinyLevel, tinyLevel }, zero = { 0.0, 0.0, 0.0, 0.0 };
    const QuadBits leftLanes = { -1, 0, -1, 0 };
    for (int k = 0; k < n; ++k)
    {
        for (int h = 0; h < 2; ++h)
        {
            const int a = 2 * h, b = 2 * h + 1;
            const StereoPair xa = x[a][k], xb = x[b][k];
            const Quad sends = quadOf (xa, xb) * send[h];
            damp[h] += dampCoeff[h] * (quadOf (echo[a][k], echo[b][k]) - damp[h]);
            high[h] += highPass * (damp[h] - high[h]);
            const Quad e = damp[h] - high[h];
            // Ping-pong: the left ring takes both sends and the right echo, the right
            // ring the left echo.
            const Quad sendsSwapped = __builtin_shuffle (sends, QuadBits { 1, 0, 3, 2 });
            const Quad echoSwapped = __builtin_shuffle (e, QuadBits { 1, 0, 3, 2 });
            const Quad fedBack = echoSwapped * fb[h];
            const Quad pingPong = leftLanes ? (sends + sendsSwapped) * pingPongSend + fedBack : fedBack;
            const Quad straight = sends + e * fb[h];
            const Quad chosen = crossed[h] ? pingPong : straight;
            const Quad written = absOf (chosen) < tiny ? zero : chosen;
            for (int lane = 0; lane < 2; ++lane)
            {
                const int j = a + lane;
                ringL[j][write[j]] = written[2 * lane];
                ringR[j][write[j]] = written[2 * lane + 1];
                write[j] = write[j] + 1 < size[j] ? write[j] + 1 : 0;
            }

            // The ducking: Env::follow with the attack the faster, then the clamp.
            const StereoPair d = { std::abs (xa[0]) + std::abs (xa[1]), std::abs (xb[0]) + std::abs (xb[1]) };
            const StereoPair viaAttack = d + (env[h] - d) * duckAttack;
            const StereoPair viaRelease = d + (env[h] - d) * duckRelease;
            env[h] = viaAttack < viaRelease ? viaRelease : viaAttack;
            const StereoPair v = duckRange * env[h];
            const StereoPair held = v < none ? none : (full < v ? full : v);
            gain[h] += (1.0 - share[h] * held - gain[h]) * duckGlide;
            echo[a][k] = lowerOf (e) * gain[h][0];
            echo[b][k] = upperOf (e) * gain[h][1];
        }
    }
    for (int h = 0; h < 2; ++h)
    {
        loops[2 * h].dampState = lowerOf (damp[h]);
        loops[2 * h + 1].dampState = upperOf (damp[h]);
        loops[2 * h].highState = lowerOf (high[h]);
        loops[2 * h + 1].highState = upperOf (high[h]);
        ducks.env[h] = env[h];
        ducks.gain[h] = gain[h];
    }
    for (int j = 0; j < 4; ++j)
        loops[j].write = write[j];
}
#else
inline void echoReadsWide (EchoReads*, StereoPair* const*, double, double, int) noexcept {}
template <typename Loop>
inline void echoLoopsWide (Loop*, const StereoPair* const*, StereoPair* const*, double, double, EchoDucks&, int) noexcept
{
}
inline void combsWide (double* const (*)[2], double* const (*)[2], const StereoPair*, StereoPair*, double, double, double,
                       const double*, StereoPair*, int) noexcept
{
}
inline void splitWide (FourBandSplit&, const StereoPair*, StereoPair*, StereoPair*, StereoPair*, StereoPair*, int) noexcept {}
inline bool wideStages() noexcept { return false; }
inline int warmGlowWide (StereoPair*, int, double, double, double, double, double) noexcept { return 0; }
inline int warmGlowsWide (StereoPair* const*, const double*, const double*, const double*, int, double, double,
                          PunchFollowers*) noexcept
{
    return 0;
}
inline void punchFollowersWide (PunchFollowers&, StereoPair* const*, int, int) noexcept {}
#endif
} // namespace zephrin
