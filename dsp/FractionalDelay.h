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
    double read (double delaySamples) const noexcept
    {
        if (size <= 0)
            return 0.0;

        const double ringLength = (double) size;
        double p = (double) writeIndex - delaySamples;

        // Ordinary delays wrap by adding the ring length, as a reader of the ring expects;
        // anything farther off (or not a number) is folded with one bounded operation.
        if (! (p >= -4.0 * ringLength && p < 4.0 * ringLength))
            p = foldedPosition (p, ringLength);
        while (p < 0.0)
            p += ringLength;

        // Here 0 <= p < 4 x size, so truncation is the floor and three steps wrap it.
        int i = (int) p;
        const double t = p - (double) i;
        while (i >= size)
            i -= size;
        const int next = i + 1 < size ? i + 1 : 0;
        const double a = data[(size_t) i];
        return a + (data[(size_t) next] - a) * t;
    }

    void write (double x) noexcept
    {
        data[(size_t) writeIndex] = x;
        if (++writeIndex >= size)
            writeIndex = 0;
    }

private:
    static double foldedPosition (double p, double ringLength) noexcept;
};
