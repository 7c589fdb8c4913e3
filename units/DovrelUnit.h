#pragma once

#include "DovrelTank.h"
#include "PitchShifter.h"

#include "../dsp/BiquadFilter.h"
#include "../dsp/DelayLine.h"

#include <cstdint>

// DOVREL (unit 1): the signal underwater. A stereo-linked soft-knee compressor
// (Pressure), a shadow half an octave down that fades in at great depth, a resonant
// low-pass that closes with Depth and rings with Hull, a slowly wobbling delay
// (Current), a comb-and-allpass tank, and a band-passed echo at three quarters of a
// beat whose send rises on drum hits (Sonar pings). One stereo sample per call, no
// latency, nothing allocated.
struct DovrelUnit
{
    static constexpr int numChannels = 2;

    double sampleRate = 44100.0;
    double compEnv = 0.0;      // envelope of the stereo peak
    double threshold = -20.0;  // dBFS
    double ratio = 6.0;
    double compMakeup = 1.0;   // linear, after the compressor
    double pressureGain = 1.0; // linear, 1 + 0.9 Pressure
    double shadow = 0.0;       // level of the pitch-shifted shadow
    double hullLevel = 0.0;    // level of the tank in the wet path
    double wobbleMix = 0.0;    // level of the wobbling delay tap
    double wetGain = 0.5;      // linear gain of the wet path
    double mix = 1.0;          // wet share
    double wobblePhase = 0.0;  // 0..1
    double wobbleRate = 0.5;   // Hz
    double wobbleDepth = 0.001; // samples
    double pingBase = 0.0;     // ping send between hits
    double pingFeedback = 0.2;
    double pingDelay = 10000.0; // samples
    double gainReduction = 0.0; // current compressor gain, dB (0 or below)
    double compSlope = 1.0 - 1.0 / 6.0; // 1 - 1 / ratio
    double unreducedGain = 1.0; // compMakeup x pressureGain, the gain without reduction
    double quietLevel = 0.0;    // an envelope below this is surely under the knee (0: always look)
    double pingEnv = 0.0;      // smoothed ping send
    double pingTarget = 0.0;   // written by the engine on a hit
    double kick = 1.0, snare = 1.0, hats = 1.0; // ping send per hit type, 0..1
    double sonar = 0.0;
    int32_t pingHold = 0;      // samples left of a hit's raised send; written by the engine
    StereoBiquad depthLowPass;
    StereoBiquad pingBandPass; // its states lag while a run holds the echo (see settleEcho)
    DelayLine wobbleLine[numChannels]; // each pair of lines moves together: one size, one write per call
    DelayLine pingLine[numChannels];
    PitchShifter shifter;
    DovrelTank tank;

    // Sizes the lines and designs the echo band-pass for the rate, then reset().
    void prepare (double sampleRate);

    // Clears every line, filter state and envelope; keeps the settings.
    void reset() noexcept;

    // All settings 0..1 (clamped, NaN counts as 0) except bpm. Takes effect at once;
    // filter states are kept.
    void setParameters (double depth, double pressure, double sonar, double current, double hull, double mix,
                        double bpm, double kick, double snare, double hats);

    // One stereo sample, in place.
    void process (double& left, double& right) noexcept;

    // Whether every recursive state is still a finite number (a cheap check, run by the
    // engine once per slice; delay lines are not read, what they feed back is).
    bool stateIsFinite() const noexcept;

private:
    void runAhead() noexcept;
    // Hands the band-pass the states of the last call made of a run holding the echo.
    void settleEcho() noexcept;
    // The shifter's step for the shadow's ratio, as the shifter's own process sets it.
    void syncShifterStep() noexcept;

    // The unit runs ahead of its calls where nothing a call brings is needed: the
    // wobble's and the shifter's phases and where their reads fall in the lines for
    // the next calls, and (for an echo longer than the run) the echo's reads through
    // the band-pass with its states after each call ([call][channel]). Cleared by
    // reset(), dropped by setParameters(), which may move any of them.
    static constexpr int aheadLength = 64;
    static_assert (aheadLength % 4 == 0, "the runs ahead go four calls at a time");
    int32_t aheadCount = 0, aheadPosition = 0; // calls in the current run, calls made of it
    bool aheadEchoReady = false;               // the run holds the echo too
    bool aheadInQuads = false;                 // from prepare: the runs worked out in AVX registers
    bool aheadShifterTaps = false;             // the run holds the shifter's taps (a shadow is heard)
    double aheadShifterPhase[aheadLength] = {};
    int32_t aheadTapAt[2][aheadLength] = {}, aheadTapNext[2][aheadLength] = {}; // [tap A, B][call]
    double aheadTapKeep[2][aheadLength] = {}, aheadTapTake[2][aheadLength] = {}, aheadTapGain[2][aheadLength] = {};
    double aheadWobblePhase[aheadLength] = {};
    int32_t aheadWobbleAt[aheadLength] = {}, aheadWobbleNext[aheadLength] = {}; // the two samples read
    double aheadWobbleKeep[aheadLength] = {}, aheadWobbleTake[aheadLength] = {}; // their weights, 1 - t and t
    double aheadEcho[aheadLength][numChannels] = {};
    double aheadZ1[aheadLength][numChannels] = {}, aheadZ2[aheadLength][numChannels] = {};

    // Fixed by the rate in prepare(): one-pole coefficients 1 - exp (-1 / T), and the
    // longest delay each line can be read at without reading across its write head.
    double compAttack = 0.0, compRelease = 0.0;
    double pingRise = 0.0, pingFall = 0.0;
    double wobbleDelayLimit = 1.0, pingDelayLimit = 1.0;
};
