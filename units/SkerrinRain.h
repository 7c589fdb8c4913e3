#pragma once

#include "RoomBlocks.h"

#include <cstdint>

// The random numbers of SKERRIN's rain for a whole run at once. Each number waits on
// the one before it, so the generator's sequence is cut into four stretches worked side
// by side: the generator's step only shifts and exclusive-ors the bits of its state, so
// a run of steps is one 64 x 64 bit matrix, and the state at the start of each stretch
// is found from the start of the run by such matrices (the step's powers of two). The
// numbers are the generator's own, in its order.
namespace skerrin
{
// A linear map of 64-bit states, by its columns (the map of each single bit).
struct BitMatrix
{
    uint64_t column[64] = {};
};

constexpr uint64_t rngStep (uint64_t s) noexcept
{
    // Rng::next's change of state.
    s ^= s >> 12;
    s ^= s << 25;
    s ^= s >> 27;
    return s;
}

constexpr uint64_t applied (const BitMatrix& m, uint64_t v) noexcept
{
    uint64_t r = 0;
    for (int b = 0; b < 64; ++b)
        if ((v >> b) & 1u)
            r ^= m.column[b];
    return r;
}

constexpr int rngPowers = 8; // 2^0 .. 2^7 steps: a jump of up to 255 steps

struct RngJumps
{
    BitMatrix power[rngPowers];
};

constexpr RngJumps makeRngJumps() noexcept
{
    RngJumps jumps;
    for (int b = 0; b < 64; ++b)
        jumps.power[0].column[b] = rngStep (uint64_t { 1 } << b);
    for (int k = 1; k < rngPowers; ++k)
        for (int b = 0; b < 64; ++b)
            jumps.power[k].column[b] = applied (jumps.power[k - 1], jumps.power[k - 1].column[b]);
    return jumps;
}

inline constexpr RngJumps rngJumps = makeRngJumps();

// The state `steps` (0 .. 255) steps on, without branches on the state's bits.
inline uint64_t rngJumped (uint64_t state, int steps) noexcept
{
    for (int k = 0; k < rngPowers; ++k)
    {
        if (((steps >> k) & 1) == 0)
            continue;
        const uint64_t* const column = rngJumps.power[k].column;
        uint64_t r0 = 0, r1 = 0, r2 = 0, r3 = 0;
        for (int b = 0; b < 64; b += 4)
        {
            r0 ^= column[b] & (0 - ((state >> b) & 1u));
            r1 ^= column[b + 1] & (0 - ((state >> (b + 1)) & 1u));
            r2 ^= column[b + 2] & (0 - ((state >> (b + 2)) & 1u));
            r3 ^= column[b + 3] & (0 - ((state >> (b + 3)) & 1u));
        }
        state = (r0 ^ r1) ^ (r2 ^ r3);
    }
    return state;
}

// The next 4n uniform numbers of `rng` (n <= 63 x 4 samples of four), four per sample
// in the order they come, into u; `rng` moves past them.
inline void rainUniforms (Rng& rng, int n, double (*u)[4]) noexcept
{
    constexpr int chains = 4, fewestPerChain = 8, perSample = 4;
    const int m = n / chains; // samples per stretch; the last one takes the rest
    if (m < fewestPerChain || perSample * m >= (1 << rngPowers))
    {
        for (int i = 0; i < n; ++i)
            for (int k = 0; k < perSample; ++k)
                u[i][k] = rng.uniform();
        return;
    }

    Rng chain[chains];
    chain[0] = rng;
    for (int c = 1; c < chains; ++c)
        chain[c].state = rngJumped (chain[c - 1].state, perSample * m);
    for (int j = 0; j < m; ++j)
        for (int c = 0; c < chains; ++c)
            for (int k = 0; k < perSample; ++k)
                u[c * m + j][k] = chain[c].uniform();
    for (int i = chains * m; i < n; ++i)
        for (int k = 0; k < perSample; ++k)
            u[i][k] = chain[chains - 1].uniform();
    rng = chain[chains - 1];
}
} // namespace skerrin
