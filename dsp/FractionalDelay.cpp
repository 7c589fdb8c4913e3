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

void FractionalDelay::resetWritten (long writes) noexcept
{
    if (writes >= (long) size || writes < 0)
    {
        reset();
        return;
    }
    std::fill (data.begin(), data.begin() + writes, 0.0);
    writeIndex = 0;
}

double FractionalDelay::wrapped (double p) const noexcept
{
    const double ringLength = (double) size;

    // Ordinary delays wrap by adding the ring length, as a reader of the ring expects;
    // anything farther off (or not a number) is folded with one bounded operation.
    if (! (p >= -4.0 * ringLength && p < 4.0 * ringLength))
        p = std::isfinite (p) ? std::fmod (p, ringLength) : 0.0;
    while (p < 0.0)
        p += ringLength;
    while (p >= ringLength)
        p -= ringLength;
    return p;
}

FractionalDelay::Tap FractionalDelay::tap (double delaySamples) const noexcept
{
    const double d = std::isnan (delaySamples) ? 1.0 : std::clamp (delaySamples, 1.0, std::max (1.0, size - 1.0));
    const double whole = std::floor (d);
    const double fraction = d - whole;

    // Reading at whole + fraction back interpolates between the slots whole + 1 and
    // whole back, the older one weighted by the fraction (a whole delay reads its slot).
    Tap t;
    t.index = writeIndex - (int) whole - (fraction > 0.0 ? 1 : 0);
    if (t.index < 0)
        t.index += size;
    t.next = t.index + 1 < size ? t.index + 1 : 0;
    t.weight = fraction > 0.0 ? 1.0 - fraction : 0.0;
    return t;
}
