#pragma once

#include "../dsp/BiquadFilter.h"

#include <cstdint>

// BRASKEN (unit 0): a transient-aware saturator. A stereo-linked pair of envelopes
// tells attacks from sustain; the input is pushed harder or softer accordingly
// (Hammer for attacks, Temper for sustain), driven into one of four curves (Alloy)
// at four times the sample rate, tilted by a pair of shelves (Quench) and mixed with
// the dry signal. One stereo sample per call, no latency, nothing allocated.
struct BraskenUnit
{
    enum Alloy : int32_t
    {
        Iron = 0,
        Copper = 1,
        Steel = 2,
        Bronze = 3
    };

    static constexpr int numChannels = 2;
    static constexpr int numStages = 2;    // cascaded low-passes on each side of the curve
    static constexpr int oversampling = 4; // sub-samples per sample

    double sampleRate = 44100.0;
    double fastEnv = 0.0; // envelopes of the stereo peak of the dry input
    double slowEnv = 0.0;
    double fastAttack = 0.0, fastRelease = 0.0; // one-pole coefficients
    double slowAttack = 0.0, slowRelease = 0.0;
    BiquadSection upStage[numChannels][numStages];   // anti-imaging, after zero-stuffing
    BiquadSection downStage[numChannels][numStages]; // anti-aliasing, before decimation
    BiquadSection lowShelf[numChannels];             // the Quench tilt
    BiquadSection highShelf[numChannels];
    double drive = 1.0;        // linear drive gain
    double makeup = 1.0;       // linear output trim
    double hammerAmount = 0.0; // -1..1
    double temperAmount = 0.0; // -1..1
    double mix = 1.0;          // wet share 0..1
    int32_t alloy = Iron;
    bool useQuadCurve = false; // the curve four lanes at a time (the processor has AVX2)

    // Designs the envelopes and the oversampling filters for the rate, then reset().
    void prepare (double sampleRate);

    // Zeroes the envelopes and every filter state; keeps the settings.
    void reset() noexcept;

    // heat, hammer, temper, quench and mix 0..1 (clamped, NaN counts as 0); alloy a
    // curve index (clamped to Iron..Bronze). Takes effect at once; filter states are kept.
    void setParameters (double heat, double hammer, double temper, double quench, int alloy, double mix);

    // One stereo sample, in place.
    void process (double& left, double& right) noexcept;

    // process on each of numSamples stereo samples in turn (the engine's call).
    void processBlock (double* left, double* right, int numSamples) noexcept;

    // Whether every recursive state is still a finite number (a cheap check, run by the
    // engine once per slice; delay lines are not read, what they feed back is).
    bool stateIsFinite() const noexcept;

    // The saturation curve of an alloy, for y in -1..1 (alloy already in range).
    static double shapeByAlloy (int32_t alloy, double y) noexcept;

private:
    void processRun (double* left, double* right, int length) noexcept;
};
