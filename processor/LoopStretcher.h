#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <functional>

// Offline time stretch of a whole loop into an exact length, for the loop engine's
// background builds. Rubber Band does the work; this is the one place that knows it.
namespace LoopStretcher
{
// The shortest material, in and out, that comes out clean: shorter than about one
// analysis window, the stretcher returns garbage (a 0.5 sine came back peaking at 0.8).
constexpr double minimumSeconds = 0.15;

int minimumLength (double sampleRate) noexcept;

enum class Result
{
    done,
    tooShort,
    stopped
};

// Stretches all of input into exactly outputLength samples per channel (output is
// resized to input's channel count); output and input begin and end together. The
// input is one pass of a loop and is stretched as if it repeated, so the output wraps
// seamlessly too. Equal lengths pass the input through untouched. shouldStop is polled between blocks: when
// it answers true the stretch gives up with stopped and output holds nothing useful.
Result stretch (const juce::AudioBuffer<float>& input, juce::AudioBuffer<float>& output, int outputLength,
                double sampleRate, const std::function<bool()>& shouldStop = {});

// Stretches running in this process now, and the most that ever ran at once.
int runningStretches() noexcept;
int mostConcurrentStretches() noexcept;
void resetMostConcurrentStretches() noexcept;
} // namespace LoopStretcher
