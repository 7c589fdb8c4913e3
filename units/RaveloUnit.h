#pragma once

#include <cstdint>

// RAVELO (unit 17): modulation matrix with band followers.
// For now a placeholder that passes audio through with no latency.
struct RaveloUnit
{
    static constexpr int numValues = 57;

    double values[numValues] = {}; // written by the engine from unit messages

    void prepare (double sampleRate);
    void reset() noexcept;
    void process (double* left, double* right, int numSamples, double beatPosition, double bpm) noexcept;
};
