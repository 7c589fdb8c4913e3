#pragma once

#include <cstdint>

// VARDLE (unit 4): tape stop on a tempo grid.
// For now a placeholder that passes audio through with no latency.
struct VardleUnit
{
    // Settings written directly by the engine.
    double mass = 0.55;
    int32_t tide = 0;
    double redshift = 0.0;
    double smear = 0.225;
    bool hold = false;

    void prepare (double sampleRate);
    void reset() noexcept;

    void process (double& left, double& right, double beatPosition) noexcept;
};
