#pragma once

#include <cstdint>

// HALVERN (unit 12): era strip with reorderable sections, throw delay and medium.
// For now a placeholder that passes audio through with no latency.
struct HalvernUnit
{
    static constexpr int numParameters = 38;

    double target[numParameters] = {};
    double current[numParameters] = {};
    int32_t sectionBypassMask = 0;
    int32_t sectionOrder[6] = { 1, 2, 3, 4, 5, 6 };
    double onsetRatio = 2.0;
    double lookaheadSamples = 0.0; // read by the engine for the latency

    void prepare (double sampleRate);
    void reset() noexcept;
    void setParameter (int index, double value) noexcept;
    void process (const float* inL, const float* inR, float* outL, float* outR, int numSamples) noexcept;
};
