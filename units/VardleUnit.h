#pragma once

#include "PitchShifter.h"
#include "TankReverb.h"

#include "../dsp/BiquadFilter.h"

#include <cstdint>
#include <vector>

// VARDLE (unit 4): tape stop on a tempo grid.
// The input is written to a long tape ring and played back by a read head that
// normally trails the write head by 256 positions (the input of 255 samples earlier).
// Inside a Tide window at the end of each bar (or two) the head slows by Mass while a
// low-pass closes; when the window ends it jumps back to live with a 15 ms crossfade.
// Hold slows the tape for as long as it is on. Redshift pitches the played signal
// down and Smear adds a dark reverb wash. The output replaces the signal (no mix).
struct VardleUnit
{
    static constexpr int tapeLength = 262144; // 2^18, indexed with a mask
    static constexpr int tapeMask = tapeLength - 1;
    // At normal speed the output is the input of this many samples earlier: counted in
    // the rack's latency, so that the dry path and the host stay in time with it.
    static constexpr int trailSamples = 255;

    std::vector<float> tapeL, tapeR;
    double writePos = 0.0;  // a sample count; the ring index is its integer part masked
    double readPos = -256.0;
    double fadePos = 0.0;   // the head being faded out after a jump
    double fade = 0.0;      // share of the faded-out head, 1 .. 0
    double sampleRate = 44100.0;

    // Settings written directly by the engine, as they come: process holds each in
    // 0..1 (NaN counts as 0) where it uses it.
    double mass = 0.55;     // 0..1
    double redshift = 0.0;  // 0..1 octaves down
    double smear = 0.225;   // level of the wash (0.9 x Smear)

    double holdProgress = 0.0; // 0..1 progress of the Hold slow-down
    double cutoff = 20000.0;   // current low-pass frequency, Hz

    int32_t tide = 0;          // 0 last beat, 1 last half bar, 2 every two bars, 3 hold only
    bool hold = false;
    bool wasStopping = false;  // the previous sample was slowed

    BiquadSection toneLowPass[2];
    // The last two inputs and outputs of each low-pass stage: a redesign re-seats the
    // stage's state from them, so a jump in cutoff does not ring.
    double toneInput[2][2] = {}, toneOutput[2][2] = {};
    PitchShifter shifter { {}, {}, 0.0, 2205 };
    TankReverb tank;
    double washL = 0.0, washR = 0.0; // one-pole smoothed tank outputs
    double redshiftMix = 0.0;        // share of the shifted signal, faded when Redshift crosses its threshold
    int32_t tick = 0;                // 0..15, the low-pass is redesigned when it is 0
    double shiftOctaves = -1.0;      // the Redshift that shiftRatio was worked out for (none yet)
    double shiftRatio = 1.0;         // 2^-Redshift

    // Derived from the rate in prepare.
    double cutoffGlideRatio = 1.0;   // the largest cutoff change of one low-pass update
    double washCoefficient = 0.0;
    double redshiftFadeStep = 0.0;   // per sample

    void prepare (double sampleRate);
    void reset() noexcept;

    void process (double& left, double& right, double beatPosition) noexcept;
    // process over a whole block, sample i at beat beatPosition + i * beatsPerSample.
    void processBlock (double* left, double* right, int numSamples, double beatPosition,
                       double beatsPerSample) noexcept;

    // Whether every recursive state is still a finite number (a cheap check, run by the
    // engine once per slice; delay lines are not read, what they feed back is).
    bool stateIsFinite() const noexcept;

private:
    bool redshiftEngaged() const noexcept; // more than a fiftieth of a semitone down
    void jumpToLive() noexcept;
    void keepPositionsBounded() noexcept;
    void redesignLowPass (double frequency) noexcept;
    struct Motion; // one sample's place on the slow-down
    Motion moveHeads (float inL, float inR, double beatPosition, double massNow, double m95) noexcept;
    void retuneLowPass (const Motion& motion, double m95) noexcept;
    void processRun (double* left, double* right, int count, double beatPosition, double beatsPerSample,
                     int firstSample) noexcept;
};
