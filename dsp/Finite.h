#pragma once

#include "BiquadFilter.h"

#include <cmath>

// Values that arrive from outside (a host, a page, a file) can be anything. These
// keep settings in range and let a unit tell, cheaply, whether its state is still
// made of numbers.

// A 0..1 setting whatever arrives: NaN reads as 0.
inline double unitRange (double v) noexcept { return v > 0.0 ? (v < 1.0 ? v : 1.0) : 0.0; }

// Adds every value's (v - v): 0 for a finite value, NaN for NaN or an infinity, so a
// whole state is checked with one subtraction and one add per value and one test.
struct FiniteCheck
{
    double sum = 0.0;

    FiniteCheck& add (double v) noexcept
    {
        sum += v - v;
        return *this;
    }

    FiniteCheck& add (const BiquadSection& s) noexcept { return add (s.z1).add (s.z2); }

    FiniteCheck& add (const StereoBiquad& s) noexcept { return add (s.z1[0]).add (s.z1[1]).add (s.z2[0]).add (s.z2[1]); }

    template <typename T, int n>
    FiniteCheck& add (const T (&values)[n]) noexcept
    {
        for (const auto& v : values)
            add (v);
        return *this;
    }

    bool allFinite() const noexcept { return sum == 0.0; }
};

// An input sample as the rack may take it: no number and no infinity becomes silence,
// and magnitudes stop at +60 dBFS, far above any real signal.
constexpr float inputCeiling = 1000.0f;

inline float guardedSample (float x) noexcept
{
    if (! std::isfinite (x))
        return 0.0f;
    return x > inputCeiling ? inputCeiling : (x < -inputCeiling ? -inputCeiling : x);
}
