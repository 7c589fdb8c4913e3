#pragma once

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <vector>

// The small single-precision pieces OMBRY's stages share: a power-of-two float ring
// read back with linear interpolation, a one-pole glide and the guards that keep a
// recursive state finite and free of denormals.
namespace ombry
{
constexpr float pi = 3.14159265358979323846f;
constexpr float twoPi = 2.0f * pi;

// Below this a recursive state is set to 0: far under audibility, far above the
// denormal range where the arithmetic slows down.
constexpr float tinyMagnitude = 1.0e-20f;

// x held in [lo, hi]; a NaN counts as lo.
inline float clamped (float x, float lo, float hi) noexcept { return x >= lo ? (x <= hi ? x : hi) : lo; }

// 0 for a value too small to matter or not finite, else the value itself.
inline float flushed (float x) noexcept
{
    const float a = std::abs (x);
    return a >= tinyMagnitude && a <= FLT_MAX ? x : 0.0f;
}

// x - floor(x) for a phase that stays within [0, 2).
inline float wrappedPhase (float x) noexcept { return x >= 1.0f ? x - 1.0f : x; }

// The coefficient of a one-pole smoother whose time constant is `seconds`.
inline float glideCoefficient (double seconds, double sampleRate) noexcept
{
    return (float) (1.0 - std::exp (-1.0 / (seconds * sampleRate)));
}

// The coefficient of a one-pole low-pass at `frequency` Hz.
inline float lowPassCoefficient (float frequency, double sampleRate) noexcept
{
    return 1.0f - std::exp (-twoPi * frequency / (float) sampleRate);
}

// The smallest power of two of at least n.
inline int32_t powerOfTwoAtLeast (int32_t n) noexcept
{
    int32_t size = 1;
    while (size < n)
        size <<= 1;
    return size;
}

// A value that follows its target by one-pole steps.
struct Glide
{
    float value = 0.0f, target = 0.0f, coeff = 1.0f;

    float next() noexcept { return value += (target - value) * coeff; }

    // Called once per block: a glide toward 0 would otherwise reach the denormals.
    void flushTiny() noexcept { value = std::abs (value) < tinyMagnitude ? 0.0f : value; }
};

// A float ring of a power-of-two length.
struct Ring
{
    std::vector<float> data;
    int32_t size = 0, mask = 0, write = 0;

    // The smallest power of two of at least minimumLength, zeroed.
    void prepare (int32_t minimumLength)
    {
        size = powerOfTwoAtLeast (std::max (minimumLength, 4));
        mask = size - 1;
        data.assign ((size_t) size, 0.0f);
        write = 0;
    }

    void clear() noexcept
    {
        std::fill (data.begin(), data.end(), 0.0f);
        write = 0;
    }

    void push (float x) noexcept
    {
        data[(size_t) write] = x;
        write = (write + 1) & mask;
    }

    // d samples behind the newest sample (d held in [1, size - 2]), interpolated
    // toward the older neighbour: read (1) is the sample pushed just before the newest.
    template <typename Delay>
    float read (Delay d) const noexcept
    {
        const Delay longest = (Delay) (size - 2);
        d = d >= (Delay) 1 ? (d <= longest ? d : longest) : (Delay) 1;
        const int32_t k = (int32_t) d;
        const float f = (float) (d - (Delay) k);
        const float a = data[(size_t) ((write - 1 - k) & mask)];
        const float b = data[(size_t) ((write - 2 - k) & mask)];
        return a + (b - a) * f;
    }
};
} // namespace ombry
