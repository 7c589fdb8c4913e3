#pragma once

#include <cstdint>

// OMBRY's resonator: eight tuned two-pole modes of one "ship" ring on the mono sum
// of the block and are added to both channels. Single precision.
struct OmbryResonator
{
    static constexpr int numModes = 8;
    static constexpr int numShips = 3;
    static constexpr float lowestTune = 30.0f, highestTune = 800.0f; // Hz

    // The eight modes, one array per field (mode i at index i), so that the modes
    // run side by side in vector registers.
    struct Modes
    {
        float b[numModes] = {}, a1[numModes] = {}, a2[numModes] = {};
        float y1[numModes] = {}, y2[numModes] = {}, gain[numModes] = {};
    };

    double sampleRate = 48000.0;
    Modes modes;
    float level = 0.0f, levelTarget = 0.0f, levelCoeff = 1.0f;
    float depth = 0.5f, tune = 110.0f, resMix = 1.0f;
    int32_t ship = 0;
    bool dirty = true;

    // Level 0 with its 10 ms glide, mode states 0, a design pending.
    void prepare (double sampleRate);

    void clearStates() noexcept;

    // depth 0..1, tune 30..800 Hz, ship 0..2 (truncated) and resMix 0..1, each clamped;
    // the level follows depth^2 x 4. A change of depth, tune or ship asks for a new design.
    void setSettings (float depth, float tune, float ship, float resMix) noexcept;

    // The coefficients of the eight modes from the ship table, tune and depth.
    void design() noexcept;

    // Adds the ringing of the modes to both channels, in place.
    void process (float* left, float* right, int numSamples) noexcept;

    // The sum of the recursive states: not finite when any of them is not.
    float stateProbe() const noexcept;
};
