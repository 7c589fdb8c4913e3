#pragma once

#include "../dsp/HitEvent.h"

#include <cstdint>

// HARRICK (unit 9): hit-driven formant filter.
// For now a placeholder that passes audio through with no latency.
struct HarrickUnit
{
    void prepare (double sampleRate);
    void reset() noexcept;
    void setParameters (const double* rows, double bpm);
    void process (double* left, double* right, int numSamples, double beatPosition, double bpm, const HitEvent* hits, int hitCount) noexcept;
};
