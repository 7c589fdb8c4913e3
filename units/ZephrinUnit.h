#pragma once

#include "SoftEdges.h"

#include "ZephrinBand.h"
#include "ZephrinCrossover.h"
#include "ZephrinSettings.h"
#include "ZephrinSpace.h"

#include <cstdint>

// ZEPHRIN (unit 13): four-band colour and space. The signal is split into Sub, Body,
// Crack and Air by fourth-order Linkwitz-Riley crossovers (with allpass compensation,
// so the bands sum flat); each band gets punch, glow, tilt, level, width and pan, a
// tempo echo with wow and ducking, and a send to one shared space. Bands, echoes and
// space meet in a bus held together by a glue compressor, then a dry/wet mix against
// the summed split and a soft ceiling. Settings arrive as unit messages and reach the
// sound at the next 32-sample update. Float blocks in, double inside, no latency.
struct ZephrinUnit
{
    static constexpr int numSettings = zephrin::numSettings;
    static constexpr int numBands = zephrin::numBands;
    static constexpr int updateLength = 32;    // samples per update block
    static constexpr double inputLimit = softEdges::inputLimit;

    double bpm = 120.0; // the tempo of the current call, 20..400

    FourBandSplit split; // the three crossovers and the allpass compensation of the lower bands

    double sampleRate = 48000.0;
    double glideCoeff = 0.0; // per update, 30 ms

    double target[numSettings] = {};  // as sent
    double current[numSettings] = {}; // as glided

    ZephrinBand bands[numBands];
    double lastSplit[3] = {};

    double attackFast = 0.0, releaseFast = 0.0, releaseSlow = 0.0;

    ZephrinSpace space;

    double glueAmount = 0.0, glueThreshold = 0.0, glueRatio = 1.0, glueMakeup = 0.0;
    double glueKnee = 0.0;       // the level where the glue starts to act, linear
    double glueMakeupGain = 1.0; // 10^(glueMakeup / 20)
    double glueEnv = 0.0, glueGr = 0.0;
    double glueAttack = 0.0, glueRelease = 0.0;
    double outputGain = 1.0, mixNow = 1.0, mixTarget = 1.0;

    int32_t blockPos = 0; // position in the update block; runs on across calls
    long samplesSinceReset = 0; // how far the rings have been written since the last reset
    bool settingsMoved = true;  // a setting arrived since the derived values were worked out
    bool gliding = true;        // a setting glided a step at the last update, or has arrived since
    double derivedBpm = 0.0;    // the tempo they were worked out for
    bool prepared = false;

    // Sizes the rings for the rate, restores every default and clears all state.
    void prepare (double sampleRate);

    // Clears the signal state and lands every glide on its target; keeps the settings,
    // the band LFO phases and the band gains.
    void reset() noexcept;

    // A setting by its message index. Indices outside 0..99 and values that are no
    // number are ignored; choices are held to their table and rounded, and skip the
    // glide; everything else is held to 0..1.
    void setParameter (int index, double value) noexcept;

    // One glide step and every derived value; `immediate` lands all glides first.
    void updateCoefficients (bool immediate) noexcept;

    // The crossover frequencies of the current settings, in Hz.
    void splitFrequencies (double& f1, double& f2, double& f3) const noexcept;

    void process (const float* inL, const float* inR, float* outL, float* outR, int numSamples, double beatPosition,
                  double bpm) noexcept;

private:
    // A run of n samples inside one update block. Gives n, or the index of the first
    // output that turned out to be no number: the unit has then been reset, and that
    // sample and the rest of the call are silence.
    int processRun (const float* inL, const float* inR, float* outL, float* outR, int n) noexcept;
    // The same over n samples known to be numbers (the rings already counted).
    int processSamples (const float* inL, const float* inR, float* outL, float* outR, int n) noexcept;
    // Everything worked out from the settings and the tempo (the splits redesigned at
    // once when immediate, else once they moved far enough).
    void deriveSettings (bool immediate) noexcept;
    void updateBand (int b, const double centre[numBands], double samplesPerBeat) noexcept;
    void settle() noexcept;
};
