#pragma once

#include "../dsp/DelayLine.h"

#include <cstdint>

// A stereo comb-and-allpass tank (the Schroeder-Moorer arrangement). Each channel
// runs its own eight combs and four allpasses; the channels never mix, and the
// right channel's lines are 23 samples longer to decorrelate them.
struct TankReverb
{
    static constexpr int numCombs = 8;
    static constexpr int numAllpasses = 4;

    DelayLine combLines[2][numCombs];
    DelayLine allpassLines[2][numAllpasses];
    double combState[2][numCombs] = {};
    double feedback = 0.8;
    double damping = 0.3;
    double wet = 1.0;
    int32_t combLength[2][numCombs] = {};
    int32_t allpassLength[2][numAllpasses] = {};

    // decaySeconds: time for the combs to fall by 60 dB at their mean length.
    void prepare (double sampleRate, double decaySeconds, double dampingAmount, double wetGain);
    void reset() noexcept;
    void process (double inL, double inR, double& outL, double& outR) noexcept;

private:
    double processChannel (int channel, double x) noexcept;
};
