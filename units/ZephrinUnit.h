#pragma once

#include <cstdint>

// ZEPHRIN (unit 13): four-band colour and space.
// For now a placeholder that passes audio through with no latency.
struct ZephrinUnit
{
    double bpm = 120.0;

    void prepare (double sampleRate);
    void reset() noexcept;
    void setParameter (int index, double value) noexcept;
    void process (const float* inL, const float* inR, float* outL, float* outR, int numSamples, double beatPosition, double bpm) noexcept;
};
