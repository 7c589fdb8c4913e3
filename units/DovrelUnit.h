#pragma once

#include <cstdint>

// DOVREL (unit 1): the signal underwater.
// For now a placeholder that passes audio through with no latency.
struct DovrelUnit
{
    // Written by the engine from drum hits; read by the engine and the processor.
    double sampleRate = 44100.0;
    double gainReduction = 0.0;
    double pingTarget = 0.0;
    double kick = 1.0, snare = 1.0, hats = 1.0;
    double sonar = 0.0;
    int32_t pingHold = 0;

    void prepare (double sampleRate);
    void reset() noexcept;
    void setParameters (double depth, double pressure, double sonar, double current, double hull, double mix, double bpm, double kick, double snare, double hats);
    void process (double& left, double& right) noexcept;
};
