#pragma once

#include <cstdint>

// TAMSEL (unit 2): tempo-locked band rotation.
// For now a placeholder that passes audio through with no latency.
struct TamselUnit
{

    void prepare (double sampleRate);
    void reset() noexcept;
    void setParameters (double tilt, double sun, int bodyRate, double bodyWidth, int crackRate, double crackWidth, int airRate, double airWidth, double mix);
    void process (double& left, double& right, double beatPosition) noexcept;
};
