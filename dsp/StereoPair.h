#pragma once

#include <cstdint>

// Both channels of one sample as one vector (a GCC and Clang vector extension): code
// that treats left and right alike runs them in one instruction each.
using StereoPair = double __attribute__ ((vector_size (16)));
using StereoPairBits = int64_t __attribute__ ((vector_size (16)));

inline StereoPair pairOf (double left, double right) noexcept { return StereoPair { left, right }; }

inline StereoPair absOf (StereoPair x) noexcept
{
    return (StereoPair) ((StereoPairBits) x & ~(StereoPairBits) StereoPair { -0.0, -0.0 });
}

// x with the sign of s.
inline StereoPair withSignOf (StereoPair x, StereoPair s) noexcept
{
    const auto sign = (StereoPairBits) StereoPair { -0.0, -0.0 };
    return (StereoPair) (((StereoPairBits) x & ~sign) | ((StereoPairBits) s & sign));
}
