#pragma once

#include "../dsp/DelayLine.h"

#include <cstdint>
#include <vector>

// A stereo comb-and-allpass tank (the Schroeder-Moorer arrangement). Each channel
// runs its own eight combs and four allpasses; the channels never mix, and the
// right channel's lines are 23 samples longer to decorrelate them.
struct TankReverb
{
    static constexpr int numCombs = 8;
    static constexpr int numAllpasses = 4;
    static constexpr double combInputGain = 0.015;
    static constexpr double allpassFeedback = 0.5;

    DelayLine combLines[2][numCombs];
    DelayLine allpassLines[2][numAllpasses];
    double combState[2][numCombs] = {};
    double feedback = 0.8;
    double damping = 0.3;
    double wet = 1.0;
    int32_t combLength[2][numCombs] = {};
    int32_t allpassLength[2][numAllpasses] = {};

    // The tank runs ahead in runs of calls: a comb's output is its input at least a
    // comb length ago, so the outputs of a run shorter than every comb are known at
    // its start; the combs' writes of the run wait until the next run starts.
    static constexpr int maxRunLength = 64;
    int32_t longestRun = 1;   // from prepare: below every comb length and clear of the rings' wrap
    int32_t runLength = 0;    // calls in the current run
    int32_t runPosition = 0;  // calls made of it
    // Sized by prepare: per channel, the run's outputs and its inputs times the comb
    // input gain; per channel and comb, the run's states times the feedback.
    std::vector<double> runOutput, runInput, runFedBack;

    double* outputsOf (int channel) noexcept { return runOutput.data() + channel * maxRunLength; }
    double* inputsOf (int channel) noexcept { return runInput.data() + channel * maxRunLength; }
    double* fedBackOf (int channel, int comb) noexcept { return runFedBack.data() + (channel * numCombs + comb) * maxRunLength; }

    // decaySeconds: time for the combs to fall by 60 dB at their mean length.
    void prepare (double sampleRate, double decaySeconds, double dampingAmount, double wetGain);
    void reset() noexcept;
    void process (double inL, double inR, double& outL, double& outR) noexcept
    {
        if (runPosition == runLength)
        {
            if (runOutput.empty())
            {
                outL = outR = 0.0; // not prepared yet: an empty tank
                return;
            }
            startRun();
        }
        outL = outputsOf (0)[runPosition] * wet;
        outR = outputsOf (1)[runPosition] * wet;
        inputsOf (0)[runPosition] = inL * combInputGain;
        inputsOf (1)[runPosition] = inR * combInputGain;
        ++runPosition;
    }

private:
    void startRun() noexcept;
};
