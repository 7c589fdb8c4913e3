#pragma once

#include <cstdint>

// LUMBREL (unit 8): tempo-synced random beat repeat.
// For now a placeholder that passes audio through with no latency.
struct LumbrelUnit
{
    // Settings written directly by the engine.
    double slice = 0.5, chance = 0.4, length = 1.0, decay = 0.85, pitch = 0.5, erase = 1.0, hold = 0.0, mix = 1.0;
    double bpm = 120.0;
    double dry = 0.0, dryTarget = 0.0, wet = 0.0, wetTarget = 0.0;
    bool mixReady = false;

    void prepare (double sampleRate);
    void reset() noexcept;
    void process (double* left, double* right, int numSamples, double beatPosition, double bpm) noexcept;
};
