#include "SkerrinRoom.h"

#include "SkerrinDetector.h"

#include "../dsp/Finite.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr double twoPi = 6.28318530717958647692;
constexpr double roomRate = 44100.0;
constexpr double combBases[SkerrinRoom::numCombs] = { 1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617 };
constexpr double combStretch = 1.25, combRingStretch = 1.3;
constexpr int combRingHeadroom = 35;
constexpr double allpassBases[SkerrinRoom::numAllpasses] = { 556, 441, 341, 225 };
constexpr double rightSpread = 23.0;
constexpr double roomFeedback = 0.84, roomDamping = 0.35;
constexpr double leastRoomWet = 0.15, roomWetSpan = 1.1, roomWetCurve = 1.2;
constexpr double brightestRoomHz = 9500.0, roomDarkening = 7800.0;

using skerrin::maxRun;

// One comb's place in its ring during a run.
struct CombTap
{
    double* data;
    int read;        // where the interpolated read starts
    double fraction; // how far past `read` it reads
    double store;    // the damping filter's state
};

// Where each comb of one channel reads at the start of a run. Reading d = whole + part
// samples back is reading between the samples whole + 1 and whole back, (1 - part) of
// the way; worked out from the delay alone, so the same at every write position.
// Returns the shortest whole delay.
int findTaps (Comb* combs, const double* lengths, double spread, CombTap* taps) noexcept
{
    const int size = combs[0].ring.size;
    const int write = combs[0].ring.writeIndex;
    int shortest = size;
    for (int b = 0; b < SkerrinRoom::numCombs; ++b)
    {
        const double d = lengths[b] + spread;
        const int whole = (int) d;
        const double part = d - (double) whole;
        int r = write - whole - (part > 0.0 ? 1 : 0);
        while (r < 0)
            r += size;
        taps[b] = { combs[b].ring.data.data(), r, part > 0.0 ? 1.0 - part : 0.0, combs[b].store };
        shortest = std::min (shortest, whole);
    }
    return shortest;
}

// The combs of one channel over a run, as Comb::process runs them sample by sample.
// Every comb's ring has the same length and the same write position, and each reads at
// a fixed delay: the read positions are found once for the run, then stepped along with
// the write position, four combs side by side, in stretches where no position wraps
// round the ring.
void combsRunBySample (Comb* combs, CombTap* taps, const double* input, double* sum, int n, double feedback) noexcept
{
    constexpr int count = SkerrinRoom::numCombs, group = 4;
    const int size = combs[0].ring.size;
    const int write = combs[0].ring.writeIndex;

    auto step = [feedback] (CombTap& t, int r, int next, double* written, double x) noexcept {
        const double a = t.data[r];
        const double out = a + (t.data[next] - a) * t.fraction;
        t.store = out * (1.0 - roomDamping) + t.store * roomDamping;
        *written = x + t.store * feedback;
        return out;
    };

    std::fill (sum, sum + n, 0.0);
    for (int first = 0; first < count; first += group)
    {
        CombTap* g = taps + first;
        int w = write;
        for (int i = 0; i < n;)
        {
            int stretch = std::min (n - i, size - w);
            for (int b = 0; b < group; ++b)
                stretch = std::min (stretch, size - 1 - g[b].read);
            if (stretch == 0)
            {
                // A read straddles the ring's end: one sample the long way.
                double total = 0.0;
                for (int b = 0; b < group; ++b)
                {
                    const int r = g[b].read, next = r + 1 < size ? r + 1 : 0;
                    total += step (g[b], r, next, g[b].data + w, input[i]);
                    g[b].read = next;
                }
                sum[i] += total;
                w = w + 1 < size ? w + 1 : 0;
                ++i;
                continue;
            }
            for (int k = 0; k < stretch; ++k)
            {
                double total = 0.0;
                for (int b = 0; b < group; ++b)
                    total += step (g[b], g[b].read + k, g[b].read + k + 1, g[b].data + w + k, input[i + k]);
                sum[i + k] += total;
            }
            for (int b = 0; b < group; ++b)
                g[b].read += stretch;
            i += stretch;
            w += stretch;
            if (w == size)
                w = 0;
        }
    }

    const int end = (write + n) % size;
    for (int b = 0; b < count; ++b)
    {
        combs[b].store = taps[b].store;
        combs[b].ring.writeIndex = end;
    }
}

#if KOLM_SKERRIN_AVX
// Four rows of four doubles turned into four columns (and back).
KOLM_SKERRIN_QUAD void transpose (__m256d& r0, __m256d& r1, __m256d& r2, __m256d& r3) noexcept
{
    const __m256d t0 = _mm256_unpacklo_pd (r0, r1), t1 = _mm256_unpackhi_pd (r0, r1);
    const __m256d t2 = _mm256_unpacklo_pd (r2, r3), t3 = _mm256_unpackhi_pd (r2, r3);
    r0 = _mm256_permute2f128_pd (t0, t2, 0x20);
    r1 = _mm256_permute2f128_pd (t1, t3, 0x20);
    r2 = _mm256_permute2f128_pd (t0, t2, 0x31);
    r3 = _mm256_permute2f128_pd (t1, t3, 0x31);
}

// The same combs over a run stage by stage, when every delay is longer than the run
// (so that no read in the run sees what the run writes): every comb's reads first, then
// the damping filters (the only recursion) four combs to a register, then the writes;
// each sample of each comb takes the operations Comb::process takes, in its order, and
// the sum adds the combs up as combsRunBySample does, so the same samples.
__attribute__ ((target ("avx"))) void combsRunInQuads (Comb* combs, CombTap* taps, const double* input, double* sum, int n,
                                                       double feedback) noexcept
{
    constexpr int count = SkerrinRoom::numCombs;
    const int size = combs[0].ring.size;
    const int write = combs[0].ring.writeIndex;

    alignas (32) double out[count][maxRun];
    for (int b = 0; b < count; ++b)
    {
        const double* const data = taps[b].data;
        const double fraction = taps[b].fraction;
        double* const o = out[b];
        int r = taps[b].read;
        for (int i = 0; i < n;)
        {
            if (r == size - 1)
            {
                // The read straddles the ring's end.
                o[i] = data[r] + (data[0] - data[r]) * fraction;
                r = 0;
                ++i;
                continue;
            }
            const int stretch = std::min (n - i, size - 1 - r);
            const double* const a = data + r;
            for (int k = 0; k < stretch; ++k)
                o[i + k] = a[k] + (a[k + 1] - a[k]) * fraction;
            i += stretch;
            r += stretch;
        }
    }

    // What each comb writes, comb by comb.
    alignas (32) double written[count][maxRun];
    const __m256d keep = _mm256_set1_pd (roomDamping), take = _mm256_set1_pd (1.0 - roomDamping);
    const __m256d loop = _mm256_set1_pd (feedback), zero = _mm256_setzero_pd();
    __m256d lowStore = _mm256_setr_pd (taps[0].store, taps[1].store, taps[2].store, taps[3].store);
    __m256d highStore = _mm256_setr_pd (taps[4].store, taps[5].store, taps[6].store, taps[7].store);
    const int whole = n & ~3;
    for (int i = 0; i < whole; i += 4)
    {
        __m256d r[count];
        for (int b = 0; b < count; ++b)
            r[b] = _mm256_load_pd (out[b] + i);
        const __m256d low = _mm256_add_pd (_mm256_add_pd (_mm256_add_pd (_mm256_add_pd (zero, r[0]), r[1]), r[2]), r[3]);
        const __m256d high = _mm256_add_pd (_mm256_add_pd (_mm256_add_pd (_mm256_add_pd (zero, r[4]), r[5]), r[6]), r[7]);
        _mm256_storeu_pd (sum + i, _mm256_add_pd (_mm256_add_pd (zero, low), high));

        transpose (r[0], r[1], r[2], r[3]);
        transpose (r[4], r[5], r[6], r[7]);
        for (int k = 0; k < 4; ++k)
        {
            const __m256d x = _mm256_set1_pd (input[i + k]);
            lowStore = _mm256_add_pd (_mm256_mul_pd (r[k], take), _mm256_mul_pd (lowStore, keep));
            highStore = _mm256_add_pd (_mm256_mul_pd (r[4 + k], take), _mm256_mul_pd (highStore, keep));
            r[k] = _mm256_add_pd (x, _mm256_mul_pd (lowStore, loop));
            r[4 + k] = _mm256_add_pd (x, _mm256_mul_pd (highStore, loop));
        }
        transpose (r[0], r[1], r[2], r[3]);
        transpose (r[4], r[5], r[6], r[7]);
        for (int b = 0; b < count; ++b)
            _mm256_store_pd (written[b] + i, r[b]);
    }

    alignas (32) double store[count];
    _mm256_store_pd (store, lowStore);
    _mm256_store_pd (store + 4, highStore);
    for (int i = whole; i < n; ++i)
    {
        double low = 0.0, high = 0.0;
        for (int b = 0; b < 4; ++b)
            low += out[b][i];
        for (int b = 4; b < count; ++b)
            high += out[b][i];
        sum[i] = (0.0 + low) + high;
        for (int b = 0; b < count; ++b)
        {
            store[b] = out[b][i] * (1.0 - roomDamping) + store[b] * roomDamping;
            written[b][i] = input[i] + store[b] * feedback;
        }
    }

    for (int b = 0; b < count; ++b)
    {
        double* const data = taps[b].data;
        int w = write;
        for (int i = 0; i < n;)
        {
            const int stretch = std::min (n - i, size - w);
            std::copy (written[b] + i, written[b] + i + stretch, data + w);
            i += stretch;
            w += stretch;
            if (w == size)
                w = 0;
        }
        combs[b].store = store[b];
        combs[b].ring.writeIndex = w;
    }
}
#endif

void combsRun (Comb* combs, const double* lengths, double spread, const double* input, double* sum, int n,
               double feedback, bool inQuads) noexcept
{
    CombTap taps[SkerrinRoom::numCombs];
    const int shortest = findTaps (combs, lengths, spread, taps);
#if KOLM_SKERRIN_AVX
    if (inQuads && shortest > n)
    {
        combsRunInQuads (combs, taps, input, sum, n, feedback);
        return;
    }
#endif
    (void) inQuads;
    (void) shortest;
    combsRunBySample (combs, taps, input, sum, n, feedback);
}
// One allpass over a run in place, as Allpass::process runs it sample by sample.
void allpassRun (Allpass& allpass, double* x, int n) noexcept
{
    double* ring = allpass.ring.data();
    const int size = (int) allpass.ring.size();
    int index = allpass.index;
    // In stretches up to the ring's end, so that no step asks where it wraps.
    for (int i = 0; i < n;)
    {
        const int stretch = std::min (n - i, size - index);
        double* const r = ring + index;
        double* const y = x + i;
        for (int k = 0; k < stretch; ++k)
        {
            const double b = r[k];
            r[k] = y[k] + 0.5 * b;
            y[k] = b - y[k];
        }
        i += stretch;
        index += stretch;
        if (index >= size)
            index = 0;
    }
    allpass.index = index;
}
} // namespace

void SkerrinRoom::prepare (double sampleRate)
{
    const double rateScale = sampleRate / roomRate;
    const int combRing = (int) std::ceil (rateScale * combBases[numCombs - 1] * combRingStretch) + combRingHeadroom;
    for (int b = 0; b < numCombs; ++b)
    {
        combL[b].prepare (combRing);
        combR[b].prepare (combRing);
        combLength[b] = rateScale * combStretch * combBases[b];
    }
    for (int k = 0; k < numAllpasses; ++k)
    {
        allpassL[k].prepare (std::max (1, (int) std::lround (rateScale * allpassBases[k])));
        allpassR[k].prepare (std::max (1, (int) std::lround (rateScale * allpassBases[k] + rightSpread)));
    }
#if KOLM_SKERRIN_AVX
    combsInQuads = __builtin_cpu_supports ("avx");
#endif
    reset();
}

void SkerrinRoom::reset() noexcept
{
    for (int b = 0; b < numCombs; ++b)
    {
        combL[b].reset();
        combR[b].reset();
    }
    for (int k = 0; k < numAllpasses; ++k)
    {
        allpassL[k].reset();
        allpassR[k].reset();
    }
    roomLpL = roomLpR = 0.0;
}

void SkerrinRoom::setHumidity (double h, double sampleRate) noexcept
{
    roomWet = leastRoomWet + roomWetSpan * std::pow (h, roomWetCurve);
    combFeedback = roomFeedback;
    roomDampCoeff = 1.0 - std::exp (-twoPi * (brightestRoomHz - roomDarkening * h) / sampleRate);
}

const SkerrinRoom::Diffused& SkerrinRoom::diffuse (const double* input, int n) noexcept
{
    n = std::min (n, maxRun);
    double* const left = diffused.left;
    double* const right = diffused.right;
    combsRun (combL, combLength, 0.0, input, left, n, combFeedback, combsInQuads);
    combsRun (combR, combLength, rightSpread, input, right, n, combFeedback, combsInQuads);
    for (int k = 0; k < numAllpasses; ++k)
    {
        allpassRun (allpassL[k], left, n);
        allpassRun (allpassR[k], right, n);
    }
    return diffused;
}

void SkerrinRoom::addDamped (const Diffused& d, double (*bus)[2], int n) noexcept
{
    n = std::min (n, maxRun);
    double lpL = roomLpL, lpR = roomLpR;
    for (int i = 0; i < n; ++i)
    {
        lpL += roomDampCoeff * (d.left[i] - lpL);
        lpR += roomDampCoeff * (d.right[i] - lpR);
        bus[i][0] += lpL * roomWet;
        bus[i][1] += lpR * roomWet;
    }
    roomLpL = lpL;
    roomLpR = lpR;
}

void SkerrinRoom::flushQuietStates() noexcept
{
    skerrin::flushQuiet (roomLpL);
    skerrin::flushQuiet (roomLpR);
}

bool SkerrinRoom::stateIsFinite() const noexcept
{
    FiniteCheck check;
    check.add (roomLpL).add (roomLpR);
    for (int b = 0; b < numCombs; ++b)
        check.add (combL[b].store).add (combR[b].store);
    return check.allFinite();
}
