#pragma once

#include "RoomBlocks.h"
#include "SkerrinQuads.h"
#include "SkerrinStereo.h"

// SKERRIN's humidity: a stereo room of eight damped combs and four allpasses per
// channel (the right channel's a little longer), fed in mono, then a damping
// low-pass. It runs over a whole run of samples at a time: nothing in it feeds back
// into what comes before it.
struct SkerrinRoom
{
    static constexpr int numCombs = 8, numAllpasses = 4;

    Comb combL[numCombs], combR[numCombs];
    Allpass allpassL[numAllpasses], allpassR[numAllpasses];
    double combLength[numCombs] = {};
    double combFeedback = 0.84;
    double roomLpL = 0.0, roomLpR = 0.0;
    double roomDampCoeff = 0.0, roomWet = 0.0;
    bool combsInQuads = false; // the combs' damping filters four to a register (AVX)

    // Sizes the rings for the rate (allocates) and clears them.
    void prepare (double sampleRate);
    void reset() noexcept;

    // Wet level and damping from the humidity, 0..1.
    void setHumidity (double humidity, double sampleRate) noexcept;

    // Adds the room's answer to `input` (n <= maxRun samples, already scaled for the
    // room) into the stereo bus.
    void process (const double* input, double (*bus)[2], int n) noexcept { addDamped (diffuse (input, n), bus, n); }

    // The combs and allpasses of each channel, before the damping low-pass.
    struct Diffused
    {
        double left[skerrin::maxRun], right[skerrin::maxRun];
    };

    // The room's answer to `input` before its damping: what process() damps and adds.
    const Diffused& diffuse (const double* input, int n) noexcept;

    // The damping low-pass (roomLpL, roomLpR, by roomDampCoeff) on a diffused pair and
    // its wet share (roomWet) added to the bus come after it, sample by sample: in
    // process(), or in the caller's own loop.

    void flushQuietStates() noexcept;
    bool stateIsFinite() const noexcept;

private:
    Diffused diffused;

    void addDamped (const Diffused& d, double (*bus)[2], int n) noexcept;
};
