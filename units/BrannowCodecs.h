#pragma once

#include "../dsp/FastMath.h"
#include "../dsp/StereoPair.h"
#include "BrannowSettings.h"
#include "RoomBlocks.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

// The small sound-making parts of BRANNOW: its quantiser, the noise channel's shift
// register, the consoles' encoding quirks and the DAC's clip curves.
namespace brannow
{
constexpr double quietDither = 1.0e-4;
constexpr double ditherLimit = 0.04; // the dither's widest swing as a share of the steps
constexpr double presenceGate = 200.0;

// Rounds v to `steps` levels per unit, with triangular dither of amount d (two draws,
// u1 first, only when d is above 1e-4) gated by the presence envelope, and holds the
// result to -1 .. 1 - 1/steps.
inline double quantise (double v, double steps, double d, double presence, Rng& rng) noexcept
{
    double n = 0.0;
    if (d > quietDither)
    {
        const double u1 = rng.uniform();
        const double u2 = rng.uniform();
        n = (u2 - u1) * std::min (ditherLimit * steps, d) * std::min (1.0, presenceGate * presence);
    }
    return std::clamp (std::floor (v * steps + 0.5 + n) / steps, -1.0, 1.0 - 1.0 / steps);
}

// The noise channel's 15-bit shift register: the feedback taps bit 1 (Long, a period
// of 32767 steps) or bit 6 (Short, 93 steps from the register's start).
struct NoiseRegister
{
    static constexpr int longTap = 1, shortTap = 6, topBit = 14;

    int32_t bits = 1;
    double out = 1.0; // +1 when the register is odd, else -1

    void step (bool shortMode) noexcept
    {
        const int32_t feedback = (bits ^ (bits >> (shortMode ? shortTap : longTap))) & 1;
        bits = (bits >> 1) | (feedback << topBit);
        out = (bits & 1) != 0 ? 1.0 : -1.0;
    }
};

// HOME 8's delta modulation: the level moves one fixed step toward the input.
constexpr double dpcmStep = 1.0 / 32.0;
constexpr double dpcmLevels = 64.0;

inline double dpcmStepToward (double& level, double x) noexcept
{
    if (x > level)
        level = std::min (1.0, level + dpcmStep);
    else if (x < level)
        level = std::max (-1.0, level - dpcmStep);
    return std::floor (level * dpcmLevels + 0.5) / dpcmLevels;
}

// SUPER 16's block-scaled 4-bit samples: every 16 samples the scale becomes the
// smallest power of two from 2^-12 up to 1 that holds the block's peak.
constexpr int scaleBlockLength = 16;
constexpr int smallestScaleExponent = -12;

inline double blockScaleFor (double peak) noexcept
{
    if (peak > 1.0)
        return 1.0;
    double scale = std::ldexp (1.0, smallestScaleExponent);
    while (scale < peak)
        scale *= 2.0;
    return scale;
}

inline double fourBitSample (double x, double scale) noexcept
{
    return scale * std::clamp (std::floor (x / scale * 8.0 + 0.5), -8.0, 7.0) / 8.0;
}

// fastmath::tanh of both lanes at once, bit for bit what it gives each lane: the same
// operations in the same order, every branch worked out and each lane's own taken.
inline StereoPair softClipBoth (StereoPair x) noexcept
{
    const StereoPair a = absOf (x);
    const StereoPair small = x - x * x * x / 3.0;

    // fastmath::exp (2a) for the lanes below 19 (the others take 0 here, and their own
    // result below, so every conversion stays in range).
    constexpr double roundingShift = 6755399441055744.0;
    const StereoPair y = 2.0 * (a <= 19.0 ? a : StereoPair { 0.0, 0.0 });
    const StereoPair n = (y * fastmath::log2e + roundingShift) - roundingShift;
    const StereoPair r = y - n * fastmath::ln2;
    const StereoPair p = fastmath::expNearZero (r);
    const StereoPairBits k = __builtin_convertvector (n, StereoPairBits);
    const StereoPairBits half = k >> 1; // k is not negative: k / 2
    const StereoPair e = p * (StereoPair) ((half + 1023) << 52) * (StereoPair) ((k - half + 1023) << 52);
    const StereoPair curve = withSignOf (1.0 - 2.0 / (e + 1.0), x);

    const StereoPair beyond = x == x ? withSignOf (StereoPair { 1.0, 1.0 }, x) : x;
    return a > 19.0 ? beyond : (a < 1.0e-4 ? small : (x == x ? curve : x));
}

// The DAC's clip curves.
inline double clipped (int mode, double y) noexcept
{
    switch (mode)
    {
        case hardClip: return std::clamp (y, -1.0, 1.0);
        case wrapClip:
        {
            double wrapped = std::fmod (y + 1.0, 2.0);
            if (wrapped < 0.0)
                wrapped += 2.0;
            if (wrapped >= 2.0) // -1e-17 + 2 rounds to 2
                wrapped = 0.0;
            return wrapped - 1.0;
        }
        default: return fastmath::tanh (y);
    }
}
} // namespace brannow
