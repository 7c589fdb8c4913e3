#pragma once

#include "Floor.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

// A float delay line whose length is a power of two, indexed with a mask.
struct DelayLine
{
    std::vector<float> buffer;
    int32_t writeIndex = 0;
    int32_t mask = 0;

    // Allocates the smallest power of two that is at least minimumLength samples.
    void prepare (int minimumLength)
    {
        int length = 1;
        while (length < minimumLength)
            length <<= 1;
        buffer.assign ((size_t) length, 0.0f);
        mask = length - 1;
        writeIndex = 0;
    }

    void reset() noexcept
    {
        std::fill (buffer.begin(), buffer.end(), 0.0f);
        writeIndex = 0;
    }

    void write (double x) noexcept
    {
        buffer[(size_t) writeIndex] = (float) x;
        writeIndex = (writeIndex + 1) & mask;
    }

    // The sample `delay` steps behind the write position.
    double tap (int delay) const noexcept { return buffer[(size_t) ((writeIndex - delay) & mask)]; }

    // Linear interpolation at a fractional position (any real number: it wraps by the mask).
    double readAt (double position) const noexcept;

    double readInterpolated (double delay) const noexcept { return readAt ((double) writeIndex - delay); }

    // readInterpolated for a delay the caller keeps inside 0..mask, where the range
    // guard of readAt has nothing to do: the same interpolation, inline.
    double readWithin (double delay) const noexcept
    {
        const double position = (double) writeIndex - delay;
        const double whole = floorOf (position);
        const double t = position - whole;
        const int i = (int) whole;
        return buffer[(size_t) (i & mask)] * (1.0 - t) + buffer[(size_t) ((i + 1) & mask)] * t;
    }
};
