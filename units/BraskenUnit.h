#pragma once

#include <cstdint>

// BRASKEN (unit 0): transient-shaped saturator.
// For now a placeholder that passes audio through with no latency.
struct BraskenUnit
{

    void prepare (double sampleRate);
    void reset() noexcept;
    void setParameters (double heat, double hammer, double temper, double quench, int alloy, double mix);
    void process (double& left, double& right) noexcept;
};
