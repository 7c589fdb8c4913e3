#pragma once

#include "RoomBlocks.h"

#include "../dsp/FractionalDelay.h"
#include "../dsp/StereoPair.h"

#include <cstdint>

// HALVERN's throw: a performance echo after the six sections. While "sending", the
// strip's signal feeds a stereo delay whose repeats are darkened in the loop, saturated
// and, by mode, wobbled (Tape, BBD), crushed (BBD) or scattered in grains (Grain);
// switching the send off lets the repeats ring out on their feedback.
struct HalvernThrow
{
    enum Mode
    {
        tape = 0,
        bbd = 1,
        digital = 2,
        grain = 3,
        numModes = 4
    };

    static constexpr double longestSeconds = 2.15; // the read position's limit
    static constexpr double shortestSamples = 8.0;

    FractionalDelay left, right; // throwL, throwR
    double toneL = 0.0, toneR = 0.0;         // one-pole tone states
    double feedbackL = 0.0, feedbackR = 0.0; // one-pole darkening states in the loop
    double send = 0.0;                       // glided send, 0..1
    double time = 0.25;                      // glided time in seconds
    double wow = 0.0;                        // phase
    double grainOffset = 0.0;                // samples
    int32_t grainHold = 0;
    // Samples in a row that wrote silence into the rings (below -300 dBFS). Once a whole
    // ring of them has passed with the send off, the repeats are gone and the loop rests
    // (only its glides, phases and draws go on) until the send opens again.
    int32_t quietRun = 0;

    // Set up per call.
    int mode = tape;
    bool sending = false;
    double timeTarget = 0.25; // seconds, 0..longestSeconds
    double toneCoeff = 0.0, feedbackCoeff = 0.0, feedback = 0.0, level = 0.0;
    double sendUp = 0.0, sendDown = 0.0, timeCoeff = 0.0;
    double sampleRate = 48000.0;
    double tapeWowStep = 0.0, bbdWowStep = 0.0; // the wow's phase steps per sample

    void prepare (double sampleRate);
    // tone and level 0..1, feedback 0..0.93 (each held there), mode one of Mode, time in
    // seconds (held within 0..longestSeconds), sending whether the send is on.
    void setup (double tone, int mode, double feedback, double level, double timeSeconds, bool sending) noexcept;
    // Adds the repeats to the pair.
    void process (double& l, double& r, Rng& rng) noexcept;
    void reset() noexcept;

    // The same steps for a group of up to groupLength samples, in two halves: what draws
    // no random number for all of them at once (the glides, the reads, the tone and the
    // loop filters, the saturation), then finishSample for each sample in turn (the BBD's
    // draws, the writes, the repeats added). Every read is at least shortestSamples back,
    // so no read of a group touches what the group writes. Only while the throw sends
    // or is a BBD (it never rests then) and is not Grain (whose draws move the reads).
    static constexpr int groupLength = 7;
    bool takesGroups() const noexcept { return (sending || mode == bbd) && mode != grain; }
    void startGroup (int n) noexcept;
    void finishSample (int k, double& l, double& r, Rng& rng) noexcept;
    // process over a run, in the groups above where they are taken: for runs in which
    // nothing else draws between the throw's samples.
    void run (StereoPair* x, int n, Rng& rng) noexcept;
    // run for a BBD (which always takes groups), its two draws of sample s (left, then
    // right) given as draws[2 s] and draws[2 s + 1].
    void runBbd (StereoPair* x, int n, const double* draws) noexcept;

private:
    bool resting() const noexcept { return ! sending && mode != bbd && quietRun >= left.size; }
    // n samples of advance while resting, for a mode that draws nothing.
    void restFor (int n) noexcept;
    // The wow's phase step of advance for a Tape or a BBD (the other modes keep it still).
    void stepWow() noexcept;
    // One sample of the glides, phases and draws; returns the read position in samples
    // (when asked for it) after the mode's movement.
    double advance (Rng& rng, bool positionNeeded) noexcept;
    // finishSample with the BBD's two draws given (unused by the other modes).
    void finishDrawn (int k, double& l, double& r, double drawL, double drawR) noexcept;

    // A group's values between its two halves.
    StereoPair groupTone[groupLength], groupLoop[groupLength];
    double groupSend[groupLength] = {};
};
