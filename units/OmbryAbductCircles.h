#pragma once

#include "OmbryDsp.h"

#include <cstdint>

// The transport of one OMBRY block: its tempo and the position of its first sample.
struct OmbryTransport
{
    bool playing = false;
    float bpm = 120.0f;
    double position = 0.0; // samples
};

// Abduct: keeps nine seconds of history; when triggered it plays the recent past
// backwards while speeding it up (a rising pitch) and fading the live signal, for a
// number of beats or up to the next bar line, then adds a decaying 48 Hz thump.
struct OmbryDrop
{
    enum State : int32_t
    {
        idle = 0,
        beam = 1,
        thump = 2
    };

    double sampleRate = 48000.0;
    ombry::Ring historyL, historyR;
    int32_t maxCount = 0;
    int32_t recorded = 0;
    float beamBeats = 4.0f;
    float lift = 12.0f; // semitones
    float thumpLevel = 0.7f;
    bool dropOn = true;
    int32_t state = idle;
    double length = 1.0; // samples
    double position = 0.0;
    double maxDelay = 0.0;
    double delay = 0.0;
    float ratio = 2.0f;
    int32_t thumpLength = 0;
    int32_t thumpLeft = 0;

    void prepare (double sampleRate);

    // History cleared, idle.
    void reset() noexcept;

    // beamLength 0..3 (truncated: 1, 2, 4 or 8 beats), lift 0..24 semitones, thump
    // level 0..1, each clamped; the thump follows the beam when dropOn.
    void setSettings (float beamLength, float lift, float thumpLevel, bool dropOn) noexcept;

    // Starts a beam at the first sample of the next block, whose transport is given;
    // bpm is the tempo while the transport is stopped.
    void trigger (const OmbryTransport& nextBlock, float bpm) noexcept;

    void process (float* left, float* right, int numSamples) noexcept;
};

// Circles: a sixteenth-note gate with a fixed pattern, swing and depth, locked to the
// transport while it plays and to a local position otherwise.
struct OmbrySequencer
{
    static constexpr int numSteps = 16;

    double sampleRate = 48000.0;
    bool enabled = false;
    uint8_t pattern[numSteps] = {};
    float swing = 0.0f;
    float depth = 1.0f;
    int32_t step = -1;
    double localPosition = 0.0; // samples
    float gain = 0.0f, gainTarget = 0.0f, gainCoeff = 1.0f;

    void prepare (double sampleRate);

    // swing and depth 0..1, clamped.
    void setSettings (bool enabled, float swing, float depth) noexcept;

    // bpm is the tempo while the transport is stopped.
    void process (float* left, float* right, int numSamples, const OmbryTransport& transport, float bpm) noexcept;
};
