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

double FractionalDelay::foldedPosition (double p, double ringLength) noexcept
{
    return std::isfinite (p) ? std::fmod (p, ringLength) : 0.0;
}
