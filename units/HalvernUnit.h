#pragma once

#include "HalvernMedium.h"
#include "HalvernSections.h"
#include "HalvernThrow.h"
#include "RoomBlocks.h"

#include "../dsp/FractionalDelay.h"

#include <cstdint>

// HALVERN (unit 12): an era channel strip. The pair passes the input gain, six
// sections in an order the page chooses (Tone, Grit, Filter, Squash, Hit, Room), the
// throw echo, the medium it is heard through, an output stage with a 45 Hz sub keyed
// to the kick, a dry/wet mix that reads the dry signal through the medium's own tap,
// and a soft safety ceiling. Settings arrive as unit messages (setParameter) and glide
// one step per call; the engine writes the section order, the section mask and the
// onset ratio directly. Runs on float slices, computes in double; its latency is the
// medium's base tap (lookaheadSamples, a whole number of samples).
struct HalvernUnit
{
    // Message indices, as setParameter takes them.
    enum Parameter
    {
        inGain, lowShelf, lowMid, highMid, top,           // dB
        drive, character, bits, rate,                     // Grit
        lowpass, highpass, resonance,                     // Filter
        threshold, ratio, attack, release,                // Squash
        transient, sustain,                               // Hit
        size, decay, gate, preDelay, damping,             // Room
        outGain, sub,                                     // Output
        medMode, medAmount, medAge, medBw, medInst, medNoise, // medium
        thTime, thFb, thTone, thLevel, thMode, thSend,    // throw
        mix,
        numParameters
    };

    // Section codes as sectionOrder holds them; bitOf (code) is the code's bit of the
    // bypass mask, and outputBit switches the output stage off.
    enum SectionCode
    {
        toneCode = 1,
        gritCode = 2,
        filterCode = 3,
        squashCode = 4,
        hitCode = 5,
        roomCode = 6
    };
    static constexpr int numPositions = 6;
    static constexpr int outputBit = 64;
    static constexpr int bitOf (int code) noexcept { return 1 << (code - 1); }

    // The discrete settings: a new value takes effect at once, without a glide.
    static constexpr bool snaps (int index) noexcept
    {
        return index == character || index == bits || index == gate || index == medMode || index == thMode;
    }

    static const double defaults[numParameters];

    double sampleRate = 48000.0;
    double rateScale = 48000.0 / 44100.0;
    double target[numParameters] = {};  // as sent
    double current[numParameters] = {}; // as glided
    int32_t sectionBypassMask = 0;      // one bit per switched-off section, bitOf and outputBit
    int32_t sectionOrder[numPositions] = { 1, 2, 3, 4, 5, 6 }; // codes outside 1..6 run nothing
    double onsetRatio = 2.0;            // fast/slow ratio of the transient detector
    double glideCoeff = 0.0;            // glide step per call
    Rng rng;                            // seeded at construction, never re-seeded

    HalvernTone tone;
    HalvernGrit grit;
    HalvernMedium medium;
    FractionalDelay dryL, dryR;  // the gained input, read through the medium's tap
    double lookaheadSamples = 0.0; // the medium's base tap: read by the engine for the latency
    double mixAmount = 1.0, mixFrom = 1.0;
    HalvernThrow throwDelay;
    HalvernFilter filter;
    HalvernSquash squash;
    HalvernHit hit;
    HalvernRoom room;

    // Transient detector (opens the room's gate).
    Env trFast, trSlow;
    int32_t refractory = 0, refractoryLength = 0;

    // Kick key (starts the sub).
    double kickLp1 = 0.0, kickLp2 = 0.0, kickCoeff = 0.0;
    Env kickFast, kickSlow;
    int32_t kickRefractory = 0, kickRefractoryLength = 0;

    // Sub.
    double subPhase = 0.0, subEnv = 0.0, subAmp = 0.0, subDecay = 0.0, subAttack = 0.0;
    double subPhaseStep = 0.0; // the sub's phase step per sample

    // Set up per call.
    double inputGain = 1.0, outputGain = 1.0, subLevel = 0.0;

    // Restores every default (settings, mask, order, onset ratio), sizes and clears every
    // ring for the rate, then updateCoefficients. Allocates: never on the audio thread.
    void prepare (double sampleRate);

    // Lands every glided setting on its target; rings and states keep their contents.
    void reset() noexcept;

    // Stores a setting's target (and, for the discrete ones, its current value).
    // Indices outside 0..numParameters - 1 and values that are no finite number are ignored,
    // magnitudes stop at 1e12; each setting is held in its range where it is used.
    void setParameter (int index, double value) noexcept;

    // One glide step and every value derived from the settings.
    void updateCoefficients() noexcept;

    // One slice: updateCoefficients, then numSamples samples (none when below 1).
    void process (const float* inL, const float* inR, float* outL, float* outR, int numSamples) noexcept;

private:
    void clearSignalState() noexcept;
    template <typename Visit>
    void forEachRecursiveState (Visit&& visit) noexcept;
    void recoverFromNonFiniteState() noexcept;
    void flushQuietStates() noexcept;

    static constexpr int maxRun = HalvernRoom::maxRun; // samples the sections take at a time

    // A run of the input gained (into gained and x), and whether a transient opens the room's
    // gate, and whether a kick starts the sub, at each of its samples.
    void takeInput (const float* inL, const float* inR, int n, StereoPair* gained, StereoPair* x, bool* transientHits,
                    bool* kickHits) noexcept;
    void startSub() noexcept;
    bool sectionRepeats() const noexcept;
    void runSections (StereoPair* x, const bool* transientHits, int n) noexcept;
    void processRun (const float* inL, const float* inR, float* outL, float* outR, int start, int n, int numSamples) noexcept;
    void outputStage (double& l, double& r) noexcept;
    // The output stage, the dry/wet mix and the ceiling of one sample.
    void finishOutput (double l, double r, double mixNow, float& outL, float& outR) noexcept;
    // finishOutput over a run whose mix stands at full (the dry pair is written, not read),
    // with the dry rings' writes and each kick's start of the sub.
    void finishRun (StereoPair* x, const StereoPair* gained, const bool* kickHits, int n, float* outL, float* outR) noexcept;
};
