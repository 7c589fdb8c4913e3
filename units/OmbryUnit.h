#pragma once

#include "OmbryAbductCircles.h"
#include "OmbryCapture.h"
#include "OmbryDsp.h"
#include "OmbryLocation.h"
#include "OmbryPostChain.h"
#include "OmbryResonator.h"

#include <cstdint>
#include <vector>

// OMBRY's unit-message indices.
namespace OmbryIndex
{
enum : int
{
    depth = 0,       // 0..1: resonator decay and level
    tune = 1,        // 30..800 Hz; also written by the pitch capture
    ship = 2,        // 0..2: ship table row
    resMix = 3,      // 0..1: resonator send
    location = 4,    // 0..3: Desert, Canyon, Deep Space, Crop Circles (a change crossfades)
    size = 5,        // 0..1
    decay = 6,       // 0..1
    preDelay = 7,    // 0..250 ms
    mix = 8,         // 0..1: location wet mix
    trim = 9,        // -24..12 dB
    bypass = 10,     // >= 0.5: every stage bypassed
    captureArm = 11, // one-shot: arm the pitch capture
    autoCapture = 12,
    scanOffset = 13, // 0, 1, 2: captured pitch x 1, x 1.5, x 0.5
    semitones = 14,  // added to the captured pitch
    beamLength = 15, // 0..3: 1, 2, 4, 8 beats
    lift = 16,       // 0..24 semitones
    thumpLevel = 17, // 0..1
    dropOn = 18,
    abduct = 19,     // one-shot: start an abduct
    bpm = 20,        // tempo while the transport is stopped
    freeze = 21,
    autoGain = 22,
    circles = 23,
    seqSwing = 24,
    seqDepth = 25,
    filterOn = 26,
    filterMode = 27, // 0..2: low-, high-, band-pass
    filterCutoff = 28,
    filterReso = 29,
    driveOn = 30,
    drive = 31,
    driveTone = 32,
    eqOn = 33,
    eqLow = 34,
    eqMidGain = 35,
    eqMidFreq = 36,
    eqHigh = 37,
    delayOn = 38,
    delayDiv = 39, // 0..6: 1/16, 1/8T, 1/8, 3/16, 1/4, 3/8, 1/2
    delayFeedback = 40,
    delayTone = 41,
    delayMix = 42,
    dryWet = 43,
    numParams = 44
};
} // namespace OmbryIndex

// OMBRY (unit 16): drum resonator and space. Eight tuned modes ring on the input, a
// location reverb places the result in one of four spaces, an abduct pulls the
// recent sound upward in reverse and ends with a thump, a sixteenth gate ("circles")
// chops it, a pitch capture can tune the resonator to the incoming drum and a post
// chain shapes the result. Its settings arrive as unit messages (setParameter).
//
// It works in single precision on fixed internal blocks of 128 samples, so it always
// answers exactly 128 samples late; the engine counts that latency and trims the
// unit's output by half.
struct OmbryUnit
{
    static constexpr int blockLength = 128;

    static constexpr int numParams = OmbryIndex::numParams;
    static const float defaultValues[numParams];

    double sampleRate = 48000.0;
    int32_t blockSize = 512;
    float params[numParams] = {};
    OmbryResonator resonator;
    OmbryLocation locations[2];
    int32_t activeLocation = 0;
    int32_t crossfadeLength = 1;
    int32_t crossfadePosition = 1; // = crossfadeLength when no crossfade runs
    std::vector<float> crossfadeL, crossfadeR;
    OmbryCapture capture;
    OmbryDrop abduct;
    OmbrySequencer circles;
    OmbryPostChain post;
    OmbryTransport blockTransport;
    ombry::Glide trim, autoGain, dryWet { 1.0f, 1.0f, 1.0f };
    std::vector<float> dryL, dryR;
    float inputLevel = 0.0f;
    float outputLevel = 0.0f;
    float blockInL[blockLength] = {}, blockInR[blockLength] = {};
    float blockOutL[blockLength] = {}, blockOutR[blockLength] = {};
    int32_t blockPosition = 0;

    // The transport, written by the engine before each process call: the position is
    // that of the slice's first sample.
    bool transportPlaying = false;
    double transportBpm = 120.0;
    double transportPosition = 0.0; // samples

    // A fresh unit at the rate with the default settings. Allocates.
    void prepare (double sampleRate);

    // Clears the signal state and lands every glide on its target; settings and params stay.
    void reset() noexcept;

    // One setting (indices 0..43; anything else is ignored).
    void setParameter (int index, float value) noexcept;

    // One engine slice in place, answered 128 samples late.
    void process (double* left, double* right, int numSamples) noexcept;

    // One internal block of 128 samples in place.
    void processBlock (float* left, float* right) noexcept;

    // Zeroes the four block buffers and the block position.
    void clearBlockBuffers() noexcept;

private:
    float blockTempo() const noexcept;
    void refreshLocations (int index, float previousValue) noexcept;
    void refreshPostChain() noexcept;
    void applyCapturedPitch() noexcept;
    void runLocations (float* left, float* right) noexcept;
    void recoverIfNotFinite() noexcept;
};
