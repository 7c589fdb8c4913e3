#pragma once

#include <cstdint>

// NETTICK (unit 6): bus compressor.
// For now a placeholder that passes audio through with no latency.
struct NettickUnit
{
    // Read and reset by the processor after each block.
    double blockMaxGr = 0.0;
    double blockMaxLevel = -120.0;

    void prepare (double sampleRate);
    void reset() noexcept;
    void setParameters (double thresh, double ratio, double attack, double release, double knee, double makeup, double sc, double blend, double scOn);
    void process (double& left, double& right) noexcept;
};
