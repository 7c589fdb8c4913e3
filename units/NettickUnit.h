#pragma once

#include "../dsp/BiquadFilter.h"

#include <cstdint>

// NETTICK (unit 6): stereo-linked bus compressor. A peak detector (optionally after a
// high-pass, so the low end does not pump the mix) feeds a soft-knee gain computer;
// the reduction is smoothed by attack and release poles, then make-up gain and a
// parallel blend with the uncompressed signal. Settings glide every 32 samples; times
// and the detector frequency glide as natural logarithms.
struct NettickUnit
{
    double sampleRate = 44100.0;
    double glide = 0.0;   // per 32-sample step, the eight continuous settings
    double scGlide = 0.0; // per 32-sample step, the detector high-pass switch

    // Targets, set by setParameters.
    double thresholdDb = 0.0;
    double ratio = 0.0;
    double attackLog = 0.0;
    double releaseLog = 0.0;
    double kneeDb = 0.0;
    double blend = 0.0;
    double makeupDb = 0.0;
    double scLogHz = 0.0;
    double scOn = 0.0;

    // The glided values, moved by process.
    double currentThresholdDb = 0.0;
    double currentRatio = 0.0;
    double currentAttackLog = 0.0;
    double currentReleaseLog = 0.0;
    double currentKneeDb = 0.0;
    double currentBlend = 0.0;
    double currentMakeupDb = 0.0;
    double currentScLogHz = 0.0;
    double currentScOn = 0.0;

    double grState = 0.0; // smoothed gain reduction in dB, 0 or positive
    double attackCoeff = 0.0, releaseCoeff = 0.0;
    double makeupGain = 1.0;

    // Read and reset by the processor after each block.
    double blockMaxGr = 0.0;
    double blockMaxLevel = -120.0;

    int32_t tick = 0;
    bool useQuads = false; // the levels and gains four at a time (the processor has AVX2)

    BiquadCoeffs detectorHighPass;
    double detectorZ1[2] = {}, detectorZ2[2] = {};

    void prepare (double newSampleRate);

    // Clears the detector, the smoother, the meters and the glide counter; keeps the
    // settings and glided values.
    void reset() noexcept;

    // Engine values of the host rows (0..1 each, clamped here; NaN counts as 0).
    void setParameters (double thresh, double ratioValue, double attack, double release, double knee, double makeup,
                        double sc, double blendValue, double scOnValue) noexcept;

    // The detector high-pass, the smoother poles and the make-up gain from the glided values.
    void updateCoefficients() noexcept;

    void process (double& left, double& right) noexcept;

    // process on each of numSamples stereo samples in turn (the engine's call).
    void processBlock (double* left, double* right, int numSamples) noexcept;

    // Whether every recursive state is still a finite number (a cheap check, run by the
    // engine once per slice; delay lines are not read, what they feed back is).
    bool stateIsFinite() const noexcept;

private:
    static constexpr int controlInterval = 32; // samples between glide steps

    double detectorHighPassed (double x, int channel) noexcept;
    void processRun (double* left, double* right, int length) noexcept;
};
