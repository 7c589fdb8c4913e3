#pragma once

#include <cstdint>

// QUISK (unit 3): diffused tempo echo.
// For now a placeholder that passes audio through with no latency.
struct QuiskUnit
{

    void prepare (double sampleRate);
    void reset() noexcept;
    void setParameters (int time, double rings, double diffuse, double bleed, double brush, double wash, double bpm);
    void process (double& left, double& right) noexcept;
};
