#pragma once

#include <cstdint>

// TOSSEL EFX (unit 11): seven performance pads.
// For now a placeholder that passes audio through with no latency.
struct TosselFxUnit
{
    static constexpr int numPadValues = 21;

    // Written directly by the engine.
    double pads[numPadValues] = {};
    bool padsChanged = false;
    double bpm = 120.0;
    bool ready = false;

    void prepare (double sampleRate);
    void reset() noexcept;
    void mapPads() noexcept;
    void process (double* left, double* right, int numSamples, double beatPosition, double bpm) noexcept;
};
