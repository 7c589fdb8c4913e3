#pragma once

#include "../dsp/HitEvent.h"

#include <cstdint>

// CABBON (unit 10): a ball kicked by drum hits morphs four effects.
// For now a placeholder that passes audio through with no latency.
struct CabbonUnit
{
    void prepare (double sampleRate);
    void reset() noexcept;
    void setParameters (const double* rows);
    void process (double* left, double* right, int numSamples, const HitEvent* hits, int hitCount) noexcept;
};
