#pragma once

#include "../dsp/BiquadFilter.h"
#include "../dsp/FractionalDelay.h"
#include "../dsp/StereoPair.h"
#include "RoomBlocks.h"

// ZEPHRIN's shared space: a pre-delay, eight damped combs and four allpasses per
// channel (the right channel's a little longer, for width) and a low-pass.
struct ZephrinSpace
{
    static constexpr int numCombs = 8;
    static constexpr int numAllpasses = 4;
    static constexpr int maxRun = 32; // longest run per call of process

    Comb combsL[numCombs], combsR[numCombs];
    Allpass allpassesL[numAllpasses], allpassesR[numAllpasses];
    FractionalDelay preDelay;
    StereoBiquad lowPass;

    double sampleRate = 48000.0;
    double combLengthL[numCombs] = {}, combLengthR[numCombs] = {};
    double feedback = 0.0, damp = 0.0, inputGain = 0.0;

    void prepare (double sampleRate);
    void reset (long writes) noexcept; // `writes` samples after the last reset or prepare
    void settle() noexcept; // zeroes the low-pass states once they are inaudible

    // size, decay and tone 0..1.
    void design (double size, double decay, double tone) noexcept;

    // A run of n samples of the summed sends in, the space's stereo output added to bus.
    void process (const double* input, StereoPair* bus, int n) noexcept;
};
