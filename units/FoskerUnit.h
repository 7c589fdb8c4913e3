#pragma once

#include "../dsp/BiquadFilter.h"
#include "FoskerOversampling.h"

#include <cstdint>
#include <limits>

// FOSKER (unit 7): amplifier with cabinets. A 38 Hz high-pass and a bass shelf feed
// a tanh preamp run at four times the rate through a 65-tap polyphase filter pair,
// then a DC blocker, a treble shelf, one of three cabinet voicings and the blend.
// The oversampling filters delay the preamp path by 16 samples, so the dry path is
// delayed by the same 16 samples here and the engine skips its alignment delay.
struct FoskerUnit
{
    static constexpr int numTaps = 65;
    static constexpr int oversampling = 4;
    static constexpr int inputHistoryLength = 17; // taps of the longest interpolation phase
    static constexpr int dryDelayLength = 16;     // the latency of the two filters
    static constexpr int numCabinetStages = 4;


    double sampleRate = 44100.0;
    double fir[numTaps] = {};
    double glide = 0.0;  // per-32-sample glide coefficient
    double smooth = 0.0; // per-sample smoothing coefficient
    double cabinetFadeStep = 0.0;
    double dcPole = 0.0;

    // Settings written directly by the engine (the shelf gains, mic, distance and the
    // two switches are glide targets).
    double drive = 0.36, bias = 0.18;
    double toneDb = 1.0, bassDb = 0.0;
    double mic = 0.35, distance = 0.25;
    double outDb = -3.0;
    double blend = 1.0;
    double preOn = 1.0, cabinetOn = 1.0;

    // Glided values, stepped every 32 samples.
    double currentToneDb = 1.0, currentBassDb = 0.0;
    double currentMic = 0.35, currentDistance = 0.25;
    double currentPreOn = 1.0, currentCabinetOn = 1.0;

    // Smoothed per sample.
    double driveGain = 1.05;
    double biasOffset = 0.0;
    double outputGain = 1.0;
    double blendMix = 1.0;

    // The pow and tanh of settings that stand still, with the values they were worked
    // out from (NaN: not yet).
    double poweredDrive = std::numeric_limits<double>::quiet_NaN(), driveTarget = 0.0;
    double poweredOutDb = std::numeric_limits<double>::quiet_NaN(), outputTarget = 1.0;
    bool poweredPlainDelay = false;
    double tanhOfBias = std::numeric_limits<double>::quiet_NaN(), biasZero = 0.0;

    double cabinetFade = 1.0; // 0..1 from the previous to the active voicing, 1 = done
    int32_t activeCabinet = 2;
    int32_t cabinet = 2; // voicing asked for: 1 "1x8", 2 "1x12", 3 "2x12"
    int32_t previousCabinet = 2;
    int32_t tick = 0;
    int32_t inputIndex = 0;
    int32_t overIndex = 0;
    int32_t dryIndex = 0;

    StereoBiquad inputHighPass, bassShelf, trebleShelf;
    StereoBiquad cabinetStage[numCabinetStages];
    StereoBiquad previousStage[numCabinetStages];

    // The interpolator's input and the oversampled preamp output, as rings of (left,
    // right) pairs held twice over (entry k also at k + length), so that any run of
    // taps reads one straight stretch of memory.
    double inputHistory[2 * inputHistoryLength][2] = {};
    double overHistory[2 * numTaps][2] = {};
    double firPairs[numTaps][2] = {}; // each tap twice, one per lane
    double dryDelay[2][dryDelayLength] = {};
    double dcIn[2] = {}, dcOut[2] = {};
    foskerOversampling::Tables oversamplingTables; // the same taps laid out for four lanes
    bool useAvx = false;

    void prepare (double newSampleRate);

    // Clears the signal state and lands every glide, smoothing and crossfade on its
    // target, so the same input after a reset gives the same output.
    void reset() noexcept;

    // Redesigns the shelves and the active voicing; the faded-out voicing too when asked
    // or while a crossfade runs.
    void updateTone (bool includePrevious) noexcept;
    void designCabinet (StereoBiquad (&out)[numCabinetStages], int voicing) const noexcept;

    void process (double& left, double& right) noexcept;

    // process on each of numSamples stereo samples in turn (the engine's call).
    void processBlock (double* left, double* right, int numSamples) noexcept;

    // Whether every recursive state is still a finite number (a cheap check, run by the
    // engine once per slice; delay lines are not read, what they feed back is).
    bool stateIsFinite() const noexcept;

private:
    static constexpr int chunkLength = 32; // the longest run processRun takes: a control interval

    // The smoothed settings of one sample of a run.
    struct PreampStep
    {
        double driveGain, biasOffset, biasZero, norm, outputGain, blendMix, cabinetFade;
    };

    void controlStep() noexcept;
    void preampRunInPairs (const double (*inputs)[2], const PreampStep* steps, int length, double (*stream)[2],
                           double (*preamped)[2]) const noexcept;
    void processRun (double* left, double* right, int length) noexcept;
};
