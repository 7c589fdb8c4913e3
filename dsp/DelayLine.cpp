/*
 * Reads the ring between two neighbouring samples, folding far-off positions first.
 */
#include "DelayLine.h"

#include "Floor.h"

#include <cmath>

double DelayLine::readAt (double position) const noexcept
{
    const double length = (double) (mask + 1);
    if (! (position > -length && position < 2.0 * length))
        position = std::isfinite (position) ? std::fmod (position, length) : 0.0; // keep the index cast defined

    const double whole = floorOf (position);
    const double t = position - whole;
    const int i = (int) whole;
    // The mask also wraps negatives: in a ring of 8, index -1 reads slot 7.
    return buffer[(size_t) (i & mask)] * (1.0 - t) + buffer[(size_t) ((i + 1) & mask)] * t;
}
