#pragma once

#include "OmbryDsp.h"

#include <cstdint>

// OMBRY's location space: a pre-delay, eight early taps, an eight-line feedback delay
// network with damping and slow modulation, a cross-coupled echo (Canyon) and an
// octave-up grain cloud fed from the network (Deep Space), mixed with the input by an
// equal-power law. Each location is one row of a table; single precision, in place.
struct OmbryLocation
{
    enum Place : int32_t
    {
        desert = 0,
        canyon = 1,
        deepSpace = 2,
        cropCircles = 3
    };
    static constexpr int numPlaces = 4;
    static constexpr int numLines = 8;
    static constexpr int numTaps = 8;
    static constexpr int echoLowpassA = numLines, echoLowpassB = numLines + 1;

    double sampleRate = 48000.0;
    int32_t location = desert;
    float size = 0.5f;
    float decay = 0.5f;
    float preDelay = 0.0f; // samples
    float mix = 0.0f, mixTarget = 0.0f, mixCoeff = 1.0f;
    float freeze = 0.0f, freezeTarget = 0.0f, freezeCoeff = 1.0f;
    ombry::Ring preL, preR;
    ombry::Ring tapLine;
    ombry::Ring echoA, echoB;
    ombry::Ring lines[numLines];
    // One-pole low-passes: the network lines' damping, then the two echo lines' tone.
    float lowpassCoeff[numLines + 2] = { 1, 1, 1, 1, 1, 1, 1, 1, 1, 1 };
    float lowpassState[numLines + 2] = {};
    ombry::Ring cloud;
    float cloudWindow = 2048.0f; // samples
    float cloudPhase = 0.0f, cloudStep = 0.0f;
    float tapDelay[numTaps] = {};
    float lineDelay[numLines] = {};
    float lineFeedback[numLines] = {};
    float lineGain[numLines] = {};
    float lineSign[numLines] = {};
    float lineOut[numLines] = {};
    float networkLoss = 0.0f, networkLossToFreeze = 0.0f; // per pass, summed over the lines
    float echoDelay = 0.0f;
    float echoFeedback = 0.0f;
    float lfoPhase = 0.0f;

    // Sizes the rings for the rate and settles on Desert with the default settings.
    // firstOrigin places the rings' write positions (two instances: apart).
    void prepare (double sampleRate, int32_t firstOrigin = 0);

    // Clears the signal state (rings, line outputs, low-pass states, cloud and LFO phases).
    void reset() noexcept;

    // size and decay 0..1, preDelayMs 0..250, mix 0..1 (each clamped). A new location,
    // size or decay redesigns; a new location also resets. Returns whether it reset.
    bool setLocation (int location, float size, float decay, float preDelayMs, float mix) noexcept;

    // Every delay, gain and coefficient from the table row, size and decay.
    void updateDesign() noexcept;

    void process (float* left, float* right, int numSamples) noexcept;

    // The sum of the recursive states: not finite when any of them is not.
    float stateProbe() const noexcept;

private:
    static constexpr int maxChunk = 128;

    // The work arrays of one chunk.
    struct Scratch
    {
        float e[maxChunk], h[maxChunk], m[maxChunk], frozen[maxChunk];
        float earlyL[maxChunk], earlyR[maxChunk], mod[maxChunk], fraction[maxChunk], phase[maxChunk];
        int32_t index[maxChunk];
        float lineSignal[numLines][maxChunk + 1]; // reads, then outputs; [0]: the output before the chunk
        float written[maxChunk];
        float echoInA[maxChunk], echoInB[maxChunk]; // what the echo lines (or the cloud) take
        float echoI[maxChunk], echoJ[maxChunk], u[maxChunk], average[maxChunk], wetL[maxChunk], wetR[maxChunk];
        int32_t grainIndex[2][maxChunk]; // the cloud's two grains
        float grainFraction[2][maxChunk], grainWindow[2][maxChunk], grainRead[2][maxChunk], grainScale[maxChunk];
    };

    float mixSin = 0.0f, mixCos = 1.0f, mixOfTrig = 0.0f; // the equal-power gains of `mix`
    Scratch scratch {};

    void processChunk (float* left, float* right, int length) noexcept;
    void setMixGains() noexcept;
    float cloudSendAt (float frozen) const noexcept;
};
