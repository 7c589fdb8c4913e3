#pragma once

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

// The heavy loops of OMBRY's stages are compiled twice, for AVX2 and for the baseline,
// and the processor picks one when the program loads: the same arithmetic (no fused
// multiply-add), on twice the lanes.
#if (defined(__GNUC__) || defined(__clang__)) && defined(__x86_64__) && defined(__ELF__)
 #define OMBRY_WIDE_LOOPS __attribute__ ((target_clones ("avx2", "default")))
#else
 #define OMBRY_WIDE_LOOPS
#endif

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

// 0 for a value too small to matter or not finite, else the value itself (written
// without branches, so that loops over it vectorise).
inline float flushed (float x) noexcept
{
    const float a = std::abs (x);
    return ((a >= tinyMagnitude) & (a <= FLT_MAX)) ? x : 0.0f;
}

// Eight floats side by side (one AVX register, or two SSE ones), for eight lanes of
// one recursion stepped together.
typedef float EightFloats __attribute__ ((vector_size (32)));
typedef int32_t EightMasks __attribute__ ((vector_size (32)));

// flushed() on every lane, in place (by reference: no vector passes a call boundary).
inline void flushLanes (EightFloats& x) noexcept
{
    const EightMasks bits = (EightMasks) x;
    const EightFloats magnitude = (EightFloats) (bits & 0x7fffffff);
    const EightMasks keep = (magnitude >= tinyMagnitude) & (magnitude <= FLT_MAX);
    x = (EightFloats) (bits & keep);
}

// c ? ifTrue : ifFalse, chosen by bits: both values are worked out first, so that a
// loop over it vectorises (the compiler leaves a choice between two sums as a branch).
inline float chosen (bool c, float ifTrue, float ifFalse) noexcept
{
    int32_t t, f;
    std::memcpy (&t, &ifTrue, sizeof (t));
    std::memcpy (&f, &ifFalse, sizeof (f));
    const int32_t mask = -(int32_t) c;
    const int32_t bits = (t & mask) | (f & ~mask);
    float x;
    std::memcpy (&x, &bits, sizeof (x));
    return x;
}

// Adds to `toFlush` the bits flushLanes would clear in x (none on a lane it leaves
// as it is).
inline void noteLanesToFlush (const EightFloats& x, EightMasks& toFlush) noexcept
{
    const EightMasks bits = (EightMasks) x;
    const EightFloats magnitude = (EightFloats) (bits & 0x7fffffff);
    const EightMasks keep = (magnitude >= tinyMagnitude) & (magnitude <= FLT_MAX);
    toFlush |= bits & ~keep;
}

// Lanes of two vectors picked by index (0..7 the first, 8..15 the second).
#if defined(__clang__)
 #define OMBRY_PICK_LANES(a, b, ...) __builtin_shufflevector (a, b, __VA_ARGS__)
#else
 #define OMBRY_PICK_LANES(a, b, ...) __builtin_shuffle (a, b, EightMasks { __VA_ARGS__ })
#endif

// Eight vectors of eight in place of their transpose: x[i][j] becomes x[j][i] (the
// usual three rounds of shuffles: pairs, quads, halves).
inline void transposeEight (EightFloats* x) noexcept
{
    EightFloats t[8], u[8];
    for (int i = 0; i < 8; i += 2)
    {
        t[i] = OMBRY_PICK_LANES (x[i], x[i + 1], 0, 8, 1, 9, 4, 12, 5, 13);
        t[i + 1] = OMBRY_PICK_LANES (x[i], x[i + 1], 2, 10, 3, 11, 6, 14, 7, 15);
    }
    for (int i = 0; i < 8; i += 4)
    {
        u[i] = OMBRY_PICK_LANES (t[i], t[i + 2], 0, 1, 8, 9, 4, 5, 12, 13);
        u[i + 1] = OMBRY_PICK_LANES (t[i], t[i + 2], 2, 3, 10, 11, 6, 7, 14, 15);
        u[i + 2] = OMBRY_PICK_LANES (t[i + 1], t[i + 3], 0, 1, 8, 9, 4, 5, 12, 13);
        u[i + 3] = OMBRY_PICK_LANES (t[i + 1], t[i + 3], 2, 3, 10, 11, 6, 7, 14, 15);
    }
    for (int j = 0; j < 4; ++j)
    {
        x[j] = OMBRY_PICK_LANES (u[j], u[j + 4], 0, 1, 2, 3, 8, 9, 10, 11);
        x[j + 4] = OMBRY_PICK_LANES (u[j], u[j + 4], 4, 5, 6, 7, 12, 13, 14, 15);
    }
}

// Whether any lane is not 0.
inline bool anyLane (const EightMasks& m) noexcept
{
    uint64_t words[4];
    std::memcpy (words, &m, sizeof (words));
    return (words[0] | words[1] | words[2] | words[3]) != 0;
}

// x - floor(x) for a phase that stays within [0, 2).
// A running phase takes the branch (it rarely wraps, and the choice by bits would
// lengthen its step); a loop over many phases takes the choice (it vectorises).
inline float wrappedPhase (float x) noexcept { return x >= 1.0f ? x - 1.0f : x; }
inline float wrappedPhaseInLanes (float x) noexcept { return chosen (x >= 1.0f, x - 1.0f, x); }

// sin (2 pi turns) for turns in [0, 1), within 2e-7 of the true value (as close as
// the library's sine in single precision, at a fraction of its cost): the turn is
// folded into a quarter and an odd polynomial fitted there does the rest.
inline float sinOfTurns (float turns) noexcept
{
    constexpr float c1 = 6.283185005f, c3 = -41.34165955f, c5 = 81.60126495f, c7 = -76.55503082f, c9 = 39.57224655f;
    const float half = chosen (turns < 0.5f, turns, turns - 1.0f);                          // [-0.5, 0.5)
    const float r = chosen (half > 0.25f, 0.5f - half, chosen (half < -0.25f, -0.5f - half, half)); // [-0.25, 0.25]
    const float r2 = r * r;
    return r * (c1 + r2 * (c3 + r2 * (c5 + r2 * (c7 + r2 * c9))));
}

// tanh (x) within 1e-7 of the true value, without branches or library calls, so
// that a block of them vectorises: an odd polynomial near zero, else
// 1 - 2 / (e^2|x| + 1) with e^2|x| from 2^k times a polynomial of the fraction.
inline float tanhOf (float x) noexcept
{
    constexpr float t1 = 1.0f, t3 = -0.3333317935f, t5 = 0.1332994550f, t7 = -0.05365099013f, t9 = 0.02041007020f,
                    t11 = -0.005490590353f;
    constexpr float e0 = 1.0f, e1 = 0.6931469440f, e2 = 0.2402305007f, e3 = 0.05548043177f, e4 = 0.009684569202f,
                    e5 = 0.001238792320f, e6 = 0.0002187716891f;
    constexpr float twoLog2e = 2.885390082f;
    constexpr float polynomialReach = 0.625f;
    constexpr float saturation = 9.0f; // tanh is 1 in single precision from here on

    const float magnitude = std::abs (x);
    const float a = chosen (saturation < magnitude, saturation, magnitude); // std::min (magnitude, saturation)
    const float a2 = a * a;
    const float nearZero = a * (t1 + a2 * (t3 + a2 * (t5 + a2 * (t7 + a2 * (t9 + a2 * t11)))));
    const float y = a * twoLog2e;
    const int32_t k = (int32_t) y;
    const float f = y - (float) k;
    const float mantissa = e0 + f * (e1 + f * (e2 + f * (e3 + f * (e4 + f * (e5 + f * e6)))));
    int32_t bits;
    std::memcpy (&bits, &mantissa, sizeof (bits));
    bits += k << 23; // times 2^k
    float e;
    std::memcpy (&e, &bits, sizeof (e));
    const float farOut = 1.0f - 2.0f / (e + 1.0f);
    return std::copysign (chosen (a < polynomialReach, nearZero, farOut), x);
}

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

// One one-pole step of a glide: value += (target - value) x coeff. Where single
// precision can no longer move the value, it lands on the target instead of
// stalling just short of it.
inline float glideStep (float& value, float target, float coeff) noexcept
{
    const float next = value + (target - value) * coeff;
    value = next == value ? target : next;
    return value;
}

// A value that follows its target by one-pole steps.
struct Glide
{
    float value = 0.0f, target = 0.0f, coeff = 1.0f;

    float next() noexcept { return glideStep (value, target, coeff); }

    // The next `count` values; a glide that has arrived just repeats its value.
    void run (float* values, int count) noexcept
    {
        if (value == target)
            std::fill (values, values + count, value);
        else
            for (int n = 0; n < count; ++n)
                values[n] = next();
    }

    // Called once per block: a glide toward 0 would otherwise reach the denormals.
    void flushTiny() noexcept { value = std::abs (value) < tinyMagnitude ? 0.0f : value; }
};

// A float ring of a power-of-two length.
struct Ring
{
    std::vector<float> data;
    int32_t size = 0, mask = 0, write = 0;
    // Where writing starts after a clear. Rings that are written in step start apart,
    // so that their write positions do not all fall into the same cache set.
    int32_t origin = 0;

    // The smallest power of two of at least minimumLength, zeroed.
    void prepare (int32_t minimumLength, int32_t startOffset = 0)
    {
        size = powerOfTwoAtLeast (std::max (minimumLength, 4));
        mask = size - 1;
        data.assign ((size_t) size, 0.0f);
        origin = startOffset & mask;
        write = origin;
    }

    void clear() noexcept
    {
        std::fill (data.begin(), data.end(), 0.0f);
        write = origin;
    }

    // The same as clear() for a ring whose reads never reach more than `reach`
    // samples behind the newest: only those samples behind the restart are zeroed.
    void clearReach (int32_t reach) noexcept
    {
        write = origin;
        if (reach >= size)
        {
            clear();
            return;
        }
        const int32_t start = (origin - reach) & mask;
        const int32_t first = std::min (reach, size - start); // up to the end of the buffer
        std::fill (data.begin() + start, data.begin() + start + first, 0.0f);
        std::fill (data.begin(), data.begin() + (reach - first), 0.0f);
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
        return readBehind (write - 1, d);
    }

    // The same read as if the newest sample sat at index `newest`: a block can push
    // all its samples first and then read for each of them.
    template <typename Delay>
    float readBehind (int32_t newest, Delay d) const noexcept
    {
        return readBehind (newest, tapAt (d));
    }

    // A fixed read distance split into its whole samples and fraction, for reads
    // that repeat it sample after sample.
    struct Tap
    {
        int32_t whole;
        float fraction;
    };

    template <typename Delay>
    Tap tapAt (Delay d) const noexcept
    {
        const Delay longest = (Delay) (size - 2);
        d = d >= (Delay) 1 ? (d <= longest ? d : longest) : (Delay) 1;
        const int32_t k = (int32_t) d;
        return { k, (float) (d - (Delay) k) };
    }

    float readBehind (int32_t newest, Tap tap) const noexcept
    {
        const float a = data[(size_t) ((newest - tap.whole) & mask)];
        const float b = data[(size_t) ((newest - tap.whole - 1) & mask)];
        return a + (b - a) * tap.fraction;
    }

    // readBehind (firstNewest + n, tap) for n = 0..count-1, handed to use (n, value):
    // a run that does not wrap around reads straight from memory.
    template <typename Use>
    void readRun (int32_t firstNewest, Tap tap, int count, Use&& use) const noexcept
    {
        const int32_t first = (firstNewest - tap.whole - 1) & mask; // the older neighbour of read 0
        if (first + count < size)
        {
            const float* run = data.data() + first;
            for (int n = 0; n < count; ++n)
                use (n, run[n + 1] + (run[n] - run[n + 1]) * tap.fraction);
        }
        else
            for (int n = 0; n < count; ++n)
                use (n, readBehind (firstNewest + n, tap));
    }

    // push (x[n * stride]) for n = 0..count-1.
    void pushRun (const float* x, int count, int stride = 1) noexcept
    {
        if (write + count <= size)
        {
            float* run = data.data() + write;
            for (int n = 0; n < count; ++n)
                run[n] = x[n * stride];
            write = (write + count) & mask;
        }
        else
            for (int n = 0; n < count; ++n)
                push (x[n * stride]);
    }
};
} // namespace ombry
