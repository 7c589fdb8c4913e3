#pragma once

#include "../dsp/BiquadFilter.h"

#include <cstdint>

// SELWICK (unit 5): four-band equaliser with band solo. A switchable high-pass, a low
// shelf at 160 Hz, a parametric peak and a high shelf at 4200 Hz, then an output gain.
// Solo crossfades to a narrow band-pass of the unit's input at the peak's frequency.
// Every setting glides in 20 ms steps every 32 samples; frequencies and Q glide as
// natural logarithms. With everything flat and solo off the unit is bypassed exactly.
struct SelwickUnit
{
    double sampleRate = 44100.0;
    double glide = 0.0; // per 32-sample step

    // Targets, set by setParameters (soloTarget by the processor every block).
    double hpLogHz = 0.0;
    double hpOn = 0.0;
    double lowDb = 0.0;
    double midLogHz = 0.0;
    double midDb = 0.0;
    double midLogQ = 0.0;
    double highDb = 0.0;
    double outDb = 0.0;
    double soloTarget = 0.0;

    // The glided values, moved by process.
    double currentHpLogHz = 0.0;
    double currentHpOn = 0.0;
    double currentLowDb = 0.0;
    double currentMidLogHz = 0.0;
    double currentMidDb = 0.0;
    double currentMidLogQ = 0.0;
    double currentHighDb = 0.0;
    double currentOutDb = 0.0;
    double currentSolo = 0.0;

    double outGain = 1.0;
    int32_t tick = 0;
    bool flat = true;

    StereoBiquad highPass, lowShelf, peak, highShelf, soloBandPass;

    void prepare (double newSampleRate);

    // Clears the filter states and the glide counter; keeps settings and glided values.
    void reset() noexcept;

    // Engine values of the host rows (0..1 each, clamped here; NaN counts as 0).
    void setParameters (double hpOnValue, double hp, double lowOn, double low, double midOn, double midHz, double mid,
                        double midQ, double highOn, double high, double out) noexcept;

    // Designs the five filters and the output gain from the glided values.
    void updateCoefficients() noexcept;

    void process (double& left, double& right) noexcept;

    // process on each of numSamples stereo samples in turn (the engine's call).
    void processBlock (double* left, double* right, int numSamples) noexcept;

    // Whether every recursive state is still a finite number (a cheap check, run by the
    // engine once per slice; delay lines are not read, what they feed back is).
    bool stateIsFinite() const noexcept;

private:
    bool glideStep() noexcept;
    void controlStep() noexcept;
    void processRun (double* left, double* right, int length) noexcept;
    bool steady() const noexcept;
    bool allZero() const noexcept;
    void resetFilters() noexcept;
};
