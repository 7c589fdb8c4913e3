/*
 * Sizes and clears the ring; a length below 1 still gets one sample.
 */
#include "FractionalDelay.h"

#include <algorithm>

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
