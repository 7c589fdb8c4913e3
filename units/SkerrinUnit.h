#pragma once

#include <cstdint>

// SKERRIN (unit 15): a storm over the drum map.
// For now a placeholder that passes audio through with no latency.
struct SkerrinUnit
{
    static constexpr int numParameters = 32;
    static constexpr int numPathPoints = 64;

    struct Point
    {
        double x = 0.0, y = 0.0;
    };

    double target[numParameters] = {};
    double current[numParameters] = {};
    Point drawnPoints[numPathPoints];
    bool mapOn = false;
    int32_t lookaheadSamples = 0; // read by the engine for the latency

    void prepare (double sampleRate);
    void reset() noexcept;
    void setParameter (int index, double value) noexcept;
    void process (const float* inL, const float* inR, float* outL, float* outR, int numSamples, double beatPosition, double bpm) noexcept;
};
