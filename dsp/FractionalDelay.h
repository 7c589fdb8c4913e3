#pragma once

#include <cmath>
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

    // Any delay, even a non-finite or huge one, reads inside the ring. Inline, and
    // wrapped by comparison rather than division: rooms read many taps per sample.
    double read (double delaySamples) const noexcept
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
        int i = (int) whole; // 0 .. 4 x size
        while (i >= size)
            i -= size;
        const int next = i + 1 < size ? i + 1 : 0;
        const double a = data[(size_t) i];
        return a + (data[(size_t) next] - a) * t;
    }

    // A delay that stays put over many samples, split once into whole samples back and
    // the weight of the older neighbour. Reads as read (delaySamples) does, for any
    // delay from 0 to the ring's size.
    struct Tap
    {
        int back = 0;
        double fraction = 0.0;
    };

    static Tap tapOf (double delaySamples) noexcept
    {
        const double whole = std::floor (delaySamples);
        const double rest = delaySamples - whole;
        return rest > 0.0 ? Tap { (int) whole + 1, 1.0 - rest } : Tap { (int) whole, 0.0 };
    }

    double read (Tap tap) const noexcept
    {
        int i = writeIndex - tap.back;
        if (i < 0)
            i += size;
        const int next = i + 1 < size ? i + 1 : 0;
        const double a = data[(size_t) i];
        return a + (data[(size_t) next] - a) * tap.fraction;
    }

    void write (double x) noexcept
    {
        data[(size_t) writeIndex] = x;
        if (++writeIndex >= size)
            writeIndex = 0;
    }
};
