#pragma once

#include "../dsp/BiquadFilter.h"
#include "../dsp/NumericGuards.h"
#include "../dsp/StereoPair.h"

// flushTiny for the recursive states ZEPHRIN and BRANNOW settle once per update, and
// for stereo pairs.
inline void flushTinyState (double& v) noexcept { v = flushTiny (v); }

inline void flushTinyState (BiquadSection& s) noexcept
{
    flushTinyState (s.z1);
    flushTinyState (s.z2);
}

inline void flushTinyState (StereoBiquad& s) noexcept
{
    for (int ch = 0; ch < 2; ++ch)
    {
        flushTinyState (s.z1[ch]);
        flushTinyState (s.z2[ch]);
    }
}

inline StereoPair flushTiny (StereoPair v) noexcept { return absOf (v) < tinyLevel ? StereoPair { 0.0, 0.0 } : v; }
