#pragma once

#include "RoomBlocks.h"

#include "../dsp/BiquadFilter.h"
#include "../dsp/FractionalDelay.h"
#include "../dsp/SvfFilter.h"

#include <cstdint>

// The six sections of HALVERN's strip, in their codes' order: Tone, Grit, Filter,
// Squash, Hit and Room. Each is a plain record that the unit sets up once per call
// from its glided settings and runs per sample on the stereo pair, in place. A section
// named twice in the order runs twice on the same states.

// Tone: a low shelf at 90 Hz, peaks at 350 Hz and 2500 Hz (Q 0.9), a high shelf at 8 kHz.
struct HalvernTone
{
    static constexpr int numBands = 4;

    StereoBiquad bands[numBands]; // in processing order
    // A band at 0 dB whose states are at rest passes the signal unchanged, bit for bit:
    // it is skipped (worked out by design, once per call).
    bool bandRuns[numBands] = {};

    void design (double sampleRate, double lowShelfDb, double lowMidDb, double highMidDb, double topDb) noexcept;
    void process (double& left, double& right) noexcept;
    void reset() noexcept;
};

// Grit: sample-and-hold rate reduction, a bit quantiser, a drive curve and a DC blocker.
struct HalvernGrit
{
    enum Character
    {
        tape = 0,
        tube = 1,
        sampler = 2,
        clip = 3,
        numCharacters = 4
    };

    // Set up per call.
    int character = tape;
    double driveGain = 1.0, driveMix = 0.0, driveComp = 1.0;
    double rateStep = 1.0;
    double quantSteps = 8388608.0; // 2^(bits - 1)
    bool doBits = false, doRate = false;

    // State.
    double holdPhase = 0.0, heldL = 0.0, heldR = 0.0;
    double lastInL = 0.0, lastOutL = 0.0, lastInR = 0.0, lastOutR = 0.0; // DC blockers

    // drivePercent 0..100, character one of Character, bits rounded within 1..24, rate in Hz.
    void setup (double sampleRate, double drivePercent, int character, double bits, double rateHz) noexcept;
    void process (double& left, double& right) noexcept;
    double shape (double x) const noexcept;
    void reset() noexcept;
};

// Filter: a high-pass, then a low-pass whose damping the resonance lowers.
struct HalvernFilter
{
    SvfFilter lowPassL, lowPassR, highPassL, highPassR;

    void setup (double sampleRate, double lowpassHz, double highpassHz, double resonancePercent) noexcept;
    void process (double& left, double& right) noexcept;
    void reset() noexcept;
};

// Squash: a peak compressor with a 6 dB soft knee and an automatic make-up gain.
struct HalvernSquash
{
    // Set up per call.
    double attackCoeff = 0.0, releaseCoeff = 0.0;
    double slope = 0.0, makeup = 1.0, threshold = 0.0;

    double grDb = 0.0; // current gain reduction

    void setup (double sampleRate, double thresholdDb, double ratio, double attackMs, double releaseMs) noexcept;
    void process (double& left, double& right) noexcept;
    // Switched off: the reduction only lets go.
    void letGo() noexcept { grDb -= grDb * releaseCoeff; }
};

// Hit: a transient shaper driven by a fast and a slow envelope of the mid signal.
struct HalvernHit
{
    Env fast, slow;
    double transient = 0.0, sustain = 0.0; // -1..1

    void prepare (double sampleRate) noexcept;
    void setup (double transientPercent, double sustainPercent) noexcept;
    // The envelopes follow the signal even while the section is switched off.
    void process (double& left, double& right, bool on) noexcept;
};

// Room: eight damped combs and four allpasses per channel after a pre-delay, with a
// gate that a detected hit holds open.
struct HalvernRoom
{
    static constexpr int numCombs = 8;
    static constexpr int numAllpasses = 4;

    Comb combsL[numCombs], combsR[numCombs];
    Allpass allpassesL[numAllpasses], allpassesR[numAllpasses];
    FractionalDelay preDelay;
    int32_t gateHold = 0;
    double gateEnv = 1.0, gateAttack = 0.0, gateRelease = 0.0;

    // Set up per call.
    double wet = 0.0, damp = 0.0, preDelayLength = 0.0;
    double combLength[numCombs] = {}, combFeedback[numCombs] = {};
    int32_t gateSamples = 0;
    // The comb delays (the right ones 23 samples longer) and the pre-delay, split once per call.
    FractionalDelay::Tap combTapL[numCombs], combTapR[numCombs], preDelayTap;

    void prepare (double sampleRate, double rateScale);
    void setup (double sampleRate, double rateScale, double sizePercent, double decaySeconds, double gateMs,
                double preDelayMs, double dampingPercent) noexcept;
    // Too small a room is not fed (nor is a switched-off one).
    bool audible() const noexcept { return wet > 0.001; }
    void process (double& left, double& right, bool hit) noexcept;
    void reset() noexcept;
};
