#pragma once

#include <cstdint>

// BRANNOW (unit 14): console lo-fi.
// For now a placeholder that passes audio through with no latency.
struct BrannowUnit
{
    void prepare (double sampleRate);
    void reset() noexcept;
    void setParameter (int index, double value) noexcept;
    void process (const float* inL, const float* inR, float* outL, float* outR, int numSamples, double beatPosition, double bpm) noexcept;
};
