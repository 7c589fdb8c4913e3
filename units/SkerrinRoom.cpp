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

// One comb's place in its ring during a run.
struct CombTap
{
    double* data;
    int read;        // where the interpolated read starts
    double fraction; // how far past `read` it reads
    double store;    // the damping filter's state
};

// The combs of one channel over a run, as Comb::process runs them sample by sample.
// Every comb's ring has the same length and the same write position, and each reads at
// a fixed delay: the read positions are found once for the run, then stepped along with
// the write position, four combs side by side, in stretches where no position wraps
// round the ring.
void combsRun (Comb* combs, const double* lengths, double spread, const double* input, double* sum, int n,
               double feedback) noexcept
{
    constexpr int count = SkerrinRoom::numCombs, group = 4;
    const int size = combs[0].ring.size;
    const int write = combs[0].ring.writeIndex;
    CombTap taps[count];
    for (int b = 0; b < count; ++b)
    {
        // Reading d = whole + part samples back is reading between the samples whole + 1
        // and whole back, (1 - part) of the way; worked out from the delay alone, so the
        // same at every write position.
        const double d = lengths[b] + spread;
        const int whole = (int) d;
        const double part = d - (double) whole;
        int r = write - whole - (part > 0.0 ? 1 : 0);
        while (r < 0)
            r += size;
        taps[b] = { combs[b].ring.data.data(), r, part > 0.0 ? 1.0 - part : 0.0, combs[b].store };
    }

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

void SkerrinRoom::process (const double* input, double (*bus)[2], int n) noexcept
{
    using skerrin::maxRun;
    n = std::min (n, maxRun);
    double left[maxRun], right[maxRun];
    combsRun (combL, combLength, 0.0, input, left, n, combFeedback);
    combsRun (combR, combLength, rightSpread, input, right, n, combFeedback);
    for (int k = 0; k < numAllpasses; ++k)
    {
        allpassRun (allpassL[k], left, n);
        allpassRun (allpassR[k], right, n);
    }
    for (int i = 0; i < n; ++i)
    {
        roomLpL += roomDampCoeff * (left[i] - roomLpL);
        roomLpR += roomDampCoeff * (right[i] - roomLpR);
        bus[i][0] += roomLpL * roomWet;
        bus[i][1] += roomLpR * roomWet;
    }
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
