#include "FractionalDelay.h"

#include <algorithm>
#include <cmath>

void FractionalDelay::prepare (int lengthInSamples)
{
    size = std::max (1, lengthInSamples);
    data.assign ((size_t) size, 0.0);
    writeIndex = 0;
}

void FractionalDelay::reset() noexcept
{
    std::fill (data.begin(), data.end(), 0.0);
    writeIndex = 0;
}

double FractionalDelay::read (double delaySamples) const noexcept
{
    if (size <= 0)
        return 0.0;

    const double ringLength = (double) size;
    double p = (double) writeIndex - delaySamples;

    // Ordinary delays wrap by adding the ring length, as a reader of the ring expects;
    // anything farther off (or not a number) is folded with one bounded operation.
    if (! (p >= -4.0 * ringLength && p < 4.0 * ringLength))
        p = std::isfinite (p) ? std::fmod (p, ringLength) : 0.0;
    while (p < 0.0)
        p += ringLength;

    const double whole = std::floor (p);
    const double t = p - whole;
    const int i = ((int) whole % size + size) % size;
    const int next = (i + 1) % size;
    const double a = data[(size_t) i];
    return a + (data[(size_t) next] - a) * t;
}
