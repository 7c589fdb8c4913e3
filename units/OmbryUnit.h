#pragma once

#include <cstdint>

// OMBRY (unit 16): drum resonator and space. It runs on fixed internal blocks of
// 128 samples, so it always answers 128 samples late; the engine counts that
// latency and trims the unit's output by half.
// For now a placeholder: the input comes back 128 samples late at twice the level,
// which the engine's trim brings back to unity.
struct OmbryUnit
{
    static constexpr int blockLength = 128;

    // Transport written by the engine.
    bool transportPlaying = false;
    double transportBpm = 120.0;
    double transportPosition = 0.0;

    void prepare (double sampleRate);
    void reset() noexcept;
    void setParameter (int index, float value) noexcept;
    void process (double* left, double* right, int numSamples) noexcept;

private:
    double delayL[blockLength] = {};
    double delayR[blockLength] = {};
    int32_t delayIndex = 0;
};
