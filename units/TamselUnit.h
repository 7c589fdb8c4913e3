#pragma once

#include "../dsp/BiquadFilter.h"

#include <cstdint>

// TAMSEL (unit 2): three bands (Body, Crack, Air) circle the listener on beat-locked
// angles while the lows below the Sun frequency stay centred. A band passing behind
// the listener gets quieter and darker, by an amount set by Tilt. Latency 0.
//
// Pan and gain targets are computed every 32 samples and glided to linearly; the
// beat position is read only at those control samples.
struct TamselUnit
{
    static constexpr int numBands = 3; // Body, Crack, Air
    static constexpr int controlInterval = 32; // samples from one control update to the next

    double sampleRate = 44100.0;
    double tilt = 0.45;
    double bodyWidth = 0.5, crackWidth = 0.65, airWidth = 0.85;
    double mix = 1.0;
    int32_t bodyRate = 1, crackRate = 2, airRate = 3; // rate choices, clamped to 0..4 where used

    // Left and right share each design: one set of coefficients, a state per channel.
    StereoBiquad sunLowPass;             // the centred core
    StereoBiquad bandHighPass[numBands]; // Sun frequency, 1 kHz, 5 kHz
    StereoBiquad bandLowPass[2];         // Body 1 kHz, Crack 5 kHz (Air has none)
    StereoBiquad distance[numBands];     // darkens a band behind the listener

    double pan[numBands] = { 0.0, 0.0, 0.0 };
    double gain[numBands] = { 1.0, 1.0, 1.0 };
    double panStep[numBands] = { 0.0, 0.0, 0.0 };
    double gainStep[numBands] = { 0.0, 0.0, 0.0 };
    int32_t tick = 0; // 0..31, the control update runs at 0

    // Each band's pan law for every sample of the control interval, worked out at its
    // start from the pan ramp: cos and sin of its angle, and whether the pan is right
    // of centre.
    double panCos[numBands][controlInterval] = {};
    double panSin[numBands][controlInterval] = {};
    bool panRight[numBands][controlInterval] = {};

    void prepare (double sampleRate);
    void reset() noexcept;
    // tilt, sun, the widths and mix 0..1 (clamped, NaN counts as 0); the rates are
    // choices, clamped to 0..4 where they are used.
    void setParameters (double tilt, double sun, int bodyRate, double bodyWidth, int crackRate, double crackWidth,
                        int airRate, double airWidth, double mix);
    void process (double& left, double& right, double beatPosition) noexcept;
    // process over a whole block, sample i at beat beatPosition + i * beatsPerSample:
    // the same output, worked in runs between control updates.
    void processBlock (double* left, double* right, int numSamples, double beatPosition,
                       double beatsPerSample) noexcept;

    // Whether every recursive state is still a finite number (a cheap check, run by the
    // engine once per slice; delay lines are not read, what they feed back is).
    bool stateIsFinite() const noexcept;

private:
    void updateControls (double beatPosition) noexcept;
    void planPanLaws() noexcept;
    void processRun (double* left, double* right, int count, int firstStep) noexcept;
};
