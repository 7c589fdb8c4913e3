#pragma once

#include "../dsp/FractionalDelay.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

// Small blocks shared by HALVERN, ZEPHRIN, BRANNOW and SKERRIN: their noise
// generator, envelope follower and the delay elements of their rooms.

// xorshift64*: a 64-bit state, seeded once at construction and never re-seeded.
struct Rng
{
    static constexpr uint64_t defaultSeed = 0x9E3779B97F4A7C15ull;

    uint64_t state = defaultSeed;

    uint64_t next() noexcept
    {
        state ^= state >> 12;
        state ^= state << 25;
        state ^= state >> 27;
        return state * 0x2545F4914F6CDD1Dull;
    }

    // Uniform in [0, 1): the product's top 53 bits.
    double uniform() noexcept { return (double) (next() >> 11) * (1.0 / 9007199254740992.0); }
};

// Envelope follower: attacks with one coefficient, releases with the other.
struct Env
{
    double attack = 0.0;
    double release = 0.0;
    double value = 0.0;

    static double coefficient (double sampleRate, double milliseconds) noexcept
    {
        return std::exp (-1.0 / (sampleRate * milliseconds * 0.001));
    }

    void setTimes (double sampleRate, double attackMs, double releaseMs) noexcept
    {
        attack = coefficient (sampleRate, attackMs);
        release = coefficient (sampleRate, releaseMs);
    }

    double process (double x) noexcept
    {
        value = follow (value, x, attack, release);
        return value;
    }

    // The follower rule, worked out without a branch on the signal: both candidates lie
    // between the value and x, and the one the rule picks is always the larger (attack
    // faster than release) or always the smaller (attack slower), so a max or a min
    // gives exactly that candidate.
    static double follow (double value, double x, double attack, double release) noexcept
    {
        const double viaAttack = x + (value - x) * attack;
        const double viaRelease = x + (value - x) * release;
        return attack <= release ? std::max (viaAttack, viaRelease) : std::min (viaAttack, viaRelease);
    }
};

// A feedback comb with a one-pole damping filter in its loop.
struct Comb
{
    FractionalDelay ring;
    double store = 0.0;

    void prepare (int lengthInSamples) { ring.prepare (lengthInSamples); store = 0.0; }
    void reset() noexcept { ring.reset(); store = 0.0; }

    // Reads at `delaySamples`, damps the loop and writes input + store x feedback.
    double process (double input, double delaySamples, double damp, double feedback) noexcept
    {
        const double out = ring.read (delaySamples);
        store = out * (1.0 - damp) + store * damp;
        ring.write (input + store * feedback);
        return out;
    }

    // The same step at a delay split once (ring.tapOf) for many samples.
    double process (double input, FractionalDelay::Tap tap, double damp, double feedback) noexcept
    {
        const double out = ring.read (tap);
        store = out * (1.0 - damp) + store * damp;
        ring.write (input + store * feedback);
        return out;
    }
};

// A Schroeder allpass of gain 0.5 over a whole ring.
struct Allpass
{
    std::vector<double> ring;
    int index = 0;

    void prepare (int lengthInSamples)
    {
        ring.assign ((size_t) (lengthInSamples < 1 ? 1 : lengthInSamples), 0.0);
        index = 0;
    }

    void reset() noexcept
    {
        for (auto& x : ring)
            x = 0.0;
        index = 0;
    }

    double process (double x) noexcept
    {
        const double b = ring[(size_t) index];
        ring[(size_t) index] = x + 0.5 * b;
        if (++index >= (int) ring.size())
            index = 0;
        return b - x;
    }
};
