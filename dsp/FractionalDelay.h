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

    // The same for a ring written `writes` times since its last reset: only the slots
    // those writes reached are cleared (a short life since the last reset costs little).
    void resetWritten (long writes) noexcept;

    // Any delay, even a non-finite or huge one, reads inside the ring. Inline, without
    // a division: rooms and echoes read dozens of these per sample.
    double read (double delaySamples) const noexcept
    {
        if (size <= 0)
            return 0.0;
        double p = (double) writeIndex - delaySamples;
        if (p < 0.0)
            p += (double) size;
        if (! (p >= 0.0 && p < (double) size))
            p = wrapped (p);
        const int i = (int) p; // p >= 0: truncation is floor
        const double t = p - (double) i;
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

    // A read at one fixed delay over a run of samples (each read followed by a write):
    // the two slots and the weight are worked out once, from the delay alone, so the
    // run reads what read(delay) reads, however the samples are divided into runs.
    struct Tap
    {
        int index = 0, next = 0; // the older and the newer of the two slots
        double weight = 0.0;     // of the newer slot
    };

    // Delays from 1 to size - 1 (others are held there).
    Tap tap (double delaySamples) const noexcept;

    double read (const Tap& t) const noexcept
    {
        const double a = data[(size_t) t.index];
        return a + (data[(size_t) t.next] - a) * t.weight;
    }

    void advance (Tap& t) const noexcept
    {
        t.index = t.next;
        if (++t.next >= size)
            t.next = 0;
    }

private:
    // A read position outside the ring brought into 0..size (exactly: whole ring
    // lengths are taken off).
    double wrapped (double position) const noexcept;
};
