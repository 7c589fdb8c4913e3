#pragma once

#include <cstdint>

// FOSKER (unit 7): amplifier with cabinets.
// For now a placeholder that passes audio through with no latency.
struct FoskerUnit
{
    // Settings written directly by the engine.
    int32_t preOn = 1;
    double drive = 0.36, toneDb = 1.0, bias = 0.18, bassDb = 0.0;
    int32_t cabinet = 2, cabinetOn = 1;
    double mic = 0.35, distance = 0.25, outDb = -3.0, blend = 1.0;

    void prepare (double sampleRate);
    void reset() noexcept;

    void process (double& left, double& right) noexcept;
};
