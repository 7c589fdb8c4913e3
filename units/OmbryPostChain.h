#pragma once

#include "OmbryDsp.h"

#include <cstdint>

// OMBRY's tone stage, after the resonator and before the location space: a
// state-variable filter, a tanh drive with a tone low-pass, a three-band EQ and a
// tempo-synced ping-pong delay, each with its own switch. Single precision, in place.
// A stage that is off is skipped and keeps its state for when it comes back.
struct OmbryPostChain
{
    enum FilterMode : int32_t
    {
        lowPass = 0,
        highPass = 1,
        bandPass = 2
    };
    static constexpr int numDivisions = 7;

    struct Svf
    {
        float ic1L = 0.0f, ic2L = 0.0f, ic1R = 0.0f, ic2R = 0.0f;
        double sampleRate = 48000.0;
        float g = 0.0f, k = 2.0f, a1 = 0.0f, a2 = 0.0f, a3 = 0.0f;
        int32_t mode = lowPass;
    };

    struct Drive
    {
        double sampleRate = 48000.0;
        float amount = 0.0f, gain = 1.0f, norm = 1.0f, coeffL = 1.0f, stateL = 0.0f, coeffR = 1.0f, stateR = 0.0f;
    };

    // One biquad in transposed direct form II with its two states per channel.
    struct Section
    {
        float b0 = 1.0f, b1 = 0.0f, b2 = 0.0f, a1 = 0.0f, a2 = 0.0f;
        float s1[2] = {}, s2[2] = {};
    };

    struct Eq
    {
        double sampleRate = 48000.0;
        Section lowShelf, midPeak, highShelf;
    };

    struct Delay
    {
        double sampleRate = 48000.0;
        ombry::Ring ringL, ringR;
        float toneCoeffL = 1.0f, toneStateL = 0.0f, toneCoeffR = 1.0f, toneStateR = 0.0f;
        float time = 0.0f, timeTarget = 0.0f, timeCoeff = 1.0f; // samples
        float mix = 0.0f, mixTarget = 0.0f, mixCoeff = 1.0f;
        int32_t div = 2;
        float feedback = 0.0f;
    };

    // Settings (unit-message indices 26 to 42).
    bool filterOn = false;
    int32_t filterMode = lowPass;
    float filterCutoff = 1200.0f; // Hz
    float filterReso = 0.2f;
    bool driveOn = false;
    float drive = 0.3f;
    float driveTone = 6000.0f; // Hz
    bool eqOn = false;
    float eqLow = 0.0f, eqMidGain = 0.0f; // dB
    float eqMidFreq = 1000.0f;             // Hz
    float eqHigh = 0.0f;                   // dB
    bool delayOn = false;
    int32_t delayDiv = 2;
    float delayFeedback = 0.35f;
    float delayTone = 4000.0f; // Hz
    float delayMix = 0.3f;

    Svf svf;
    Drive driveStage;
    Eq eq;
    Delay delayStage;

    // Sizes the delay rings (3.1 s), clears every state and designs the settings.
    void prepare (double sampleRate);

    // Filter, drive, EQ and delay states zeroed, delay rings cleared.
    void reset() noexcept;

    // Designs every stage from the settings fields.
    void apply() noexcept;

    // bpm sets the delay time (held in 40..300).
    void process (float* left, float* right, int numSamples, float bpm) noexcept;

    // The sum of the recursive states: not finite when any of them is not.
    float stateProbe() const noexcept;
};
