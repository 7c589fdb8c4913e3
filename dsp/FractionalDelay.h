#pragma once

#include <cstddef>
#include <vector>

// A ring of doubles read with linear interpolation. Users read first, then write:
// read(1) returns the sample written one step earlier.
struct FractionalDelay
{
    std::vector<double> data;
    int size = 0;
    int writeIndex = 0;

    void prepare (int lengthInSamples); // allocates: call off the audio thread
    void reset() noexcept;

    // Any delay, even a non-finite or huge one, reads inside the ring.
    double read (double delaySamples) const noexcept;

    void write (double x) noexcept
    {
        data[(size_t) writeIndex] = x;
        writeIndex = (writeIndex + 1) % size;
    }
};
