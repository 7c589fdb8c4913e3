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
    double read (double delaySamples) const noexcept { return readAt (writeIndex, delaySamples); }

    // The same read as it reads when the write position is w (a reader that moves the
    // write position itself over a run).
    double readAt (int w, double delaySamples) const noexcept
    {
        if (size <= 0)
            return 0.0;

        const double ringLength = (double) size;
        double p = (double) w - delaySamples;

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
    // the weight of the older neighbour. read (tapOf (d)) reads where read (d) does, for
    // any delay (one beyond the ring folds into it the same way).
    struct Tap
    {
        int back = 0;
        double fraction = 0.0;
    };

    Tap tapOf (double delaySamples) const noexcept
    {
        const double ringLength = (double) size;
        double d = delaySamples;
        if (! (d >= 0.0 && d < ringLength))
        {
            d = std::isfinite (d) && size > 0 ? std::fmod (d, ringLength) : 0.0;
            if (d < 0.0)
                d += ringLength;
        }
        const double whole = std::floor (d);
        const double rest = d - whole;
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
