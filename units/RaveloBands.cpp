#include "RaveloBands.h"

#include "RaveloWideLoops.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace
{
constexpr double pi = 3.14159265358979323846;

constexpr double bandEdges[RaveloBands::numBands][2] = { { 35.0, 160.0 }, { 180.0, 2500.0 }, { 5000.0, 15000.0 } };
constexpr int lowestBin = 1; // bin 0 is the DC term
constexpr int highestBin = RaveloBands::fftLength / 2 - 1;

// Band level in dB to 0..1: 0 at -72 dB, 1 at -20 dB.
constexpr double floorDb = -72.0;
constexpr double spanDb = 52.0;
constexpr double magnitudeFloor = 1.0e-9;
constexpr double followerFall = 9.0; // per second, exponential

constexpr double restLevel = 1.0e-30; // a decayed follower rests at exactly 0

// The butterflies 1..half-1 of one block: the upper half b against the lower half a,
// with the block's twiddles w in a row (the halves never overlap).
inline void butterflies (double* __restrict aRe, double* __restrict aIm, double* __restrict bRe, double* __restrict bIm,
                         const double* __restrict wr, const double* __restrict wi, int half) noexcept
{
    for (int j = 1; j < half; ++j)
    {
        const double tr = bRe[j] * wr[j] - bIm[j] * wi[j];
        const double ti = bRe[j] * wi[j] + bIm[j] * wr[j];
        bRe[j] = aRe[j] - tr;
        bIm[j] = aIm[j] - ti;
        aRe[j] += tr;
        aIm[j] += ti;
    }
}

int reversedBits (int k, int bits) noexcept
{
    int r = 0;
    for (int b = 0; b < bits; ++b)
        r |= ((k >> b) & 1) << (bits - 1 - b);
    return r;
}
} // namespace

void RaveloBands::prepare (double sampleRate) noexcept
{
    for (int k = 0; k < fftLength; ++k)
    {
        analysisWindow[k] = 0.42 - 0.5 * std::cos (2.0 * pi * k / fftLength) + 0.08 * std::cos (4.0 * pi * k / fftLength);
        bitReverse[k] = reversedBits (k, fftBits);
    }
    for (int k = 0; k < fftLength / 2; ++k)
    {
        twiddleCos[k] = std::cos (2.0 * pi * k / fftLength);
        twiddleSin[k] = -std::sin (2.0 * pi * k / fftLength);
    }
    for (int half = 1; half < fftLength; half *= 2)
    {
        const int twiddleStep = fftLength / (2 * half);
        for (int j = 0; j < half; ++j)
        {
            passCos[half + j] = twiddleCos[j * twiddleStep];
            passSin[half + j] = twiddleSin[j * twiddleStep];
        }
    }

    // Every bin stays in the FFT's lower half: below about 10 kHz the high band's
    // edges lie above half the sample rate.
    const double binWidth = sampleRate / fftLength;
    for (int b = 0; b < numBands; ++b)
    {
        int low = (int) std::floor (bandEdges[b][0] / binWidth);
        if (low < 2)
            low = lowestBin;
        low = std::min (low, highestBin);
        int high = std::min ((int) std::ceil (bandEdges[b][1] / binWidth), highestBin);
        bandLow[b] = low;
        bandHigh[b] = std::max (high, low);
    }
    reset();
}

void RaveloBands::reset() noexcept
{
    std::fill (std::begin (analysisRing), std::end (analysisRing), 0.0f);
    analysisIndex = 0;
    std::fill (std::begin (followers), std::end (followers), 0.0);
}

RAVELO_WIDE_LOOPS void RaveloBands::transform() noexcept
{
    // Oldest sample first, windowed, into bit-reversed order, and the first pass (blocks
    // of two, twiddle 1, imaginary parts 0) on the way: the slots 2k and 2k + 1 hold the
    // samples bitReverse[2k] and half a transform later.
    constexpr int halfLength = fftLength / 2;
    for (int slot = 0; slot < fftLength; slot += 2)
    {
        const int k = bitReverse[slot];
        const double a = analysisRing[(analysisIndex + k) & fftMask] * analysisWindow[k];
        const double b = analysisRing[(analysisIndex + k + halfLength) & fftMask] * analysisWindow[k + halfLength];
        fftRe[slot] = a + b;
        fftRe[slot + 1] = a - b;
        fftIm[slot] = 0.0;
        fftIm[slot + 1] = 0.0;
    }

    // Radix-2 decimation in time, in place. The first butterfly of every block has the
    // twiddle 1, whose product is the value itself: it is taken as it is (a fifth of
    // all butterflies, with the same result).
    for (int size = 4; size <= fftLength; size *= 2)
    {
        const int half = size / 2;
        for (int start = 0; start < fftLength; start += size)
        {
            {
                const int a = start, b = start + half;
                const double tr = fftRe[b], ti = fftIm[b];
                fftRe[b] = fftRe[a] - tr;
                fftIm[b] = fftIm[a] - ti;
                fftRe[a] += tr;
                fftIm[a] += ti;
            }
            butterflies (fftRe + start, fftIm + start, fftRe + start + half, fftIm + start + half, passCos + half,
                         passSin + half, half);
        }
    }
}

void RaveloBands::analyze (double dt) noexcept
{
    transform();

    const double fall = std::exp (-followerFall * dt);
    for (int b = 0; b < numBands; ++b)
    {
        double sum = 0.0;
        for (int i = bandLow[b]; i <= bandHigh[b]; ++i)
            sum += std::sqrt (fftRe[i] * fftRe[i] + fftIm[i] * fftIm[i]) / fftLength;
        const double mean = sum / (bandHigh[b] - bandLow[b] + 1);
        const double level = std::clamp ((20.0 * std::log10 (mean + magnitudeFloor) - floorDb) / spanDb, 0.0, 1.0);
        double follower = std::max (followers[b] * fall, level);
        followers[b] = follower < restLevel ? 0.0 : follower;
    }
}
