/*
 * Synthetic tones and drum-like hits go through LoopStretcher::stretch, and the length, level,
 * pitch and timing of what comes back are checked. The caller picks the output length, so a tempo
 * ratio enters only through the division of the input length: 2.0 halves the material. The helpers
 * build two-channel input at 48 kHz and find onsets by level, with the same measure for input and
 * output. The later tests pin the limits: equal lengths pass the samples through, short material
 * is refused, and a callback can stop a long run.
 */
#include "processor/LoopStretcher.h"

#include "support/Signals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
constexpr double rate = 48000.0;

juce::AudioBuffer<float> sineBuffer (int length, double frequency)
{
    // The amplitude of 0.5 is what the steady-tone test expects back from goertzel.
    const auto wave = signals::sine (length, frequency, rate, 0.5);
    juce::AudioBuffer<float> buffer (2, length);
    for (int c = 0; c < 2; ++c)
        buffer.copyFrom (c, 0, wave.data(), length);
    return buffer;
}

// Drum-like hits (noise and a 150 Hz body, 10 ms decay) every period seconds.
juce::AudioBuffer<float> hitTrack (int length, double period)
{
    const auto noise = signals::noise (length, 1.0f);
    juce::AudioBuffer<float> buffer (2, length);
    buffer.clear();
    const int hitLength = (int) (0.08 * rate);
    for (int start = (int) (0.01 * rate); start + hitLength < length; start += (int) (period * rate))
    {
        for (int i = 0; i < hitLength; ++i)
        {
            // At the end of a hit's 80 ms the decay is down to exp(-8), about 0.0003, so cutting
            // it there leaves no step that could pass for another onset.
            const double decay = std::exp (-i / (0.01 * rate));
            const double body = std::sin (2.0 * signals::pi * 150.0 * i / rate);
            const auto x = (float) (0.8 * decay * (0.5 * noise[(size_t) (start + i)] + 0.5 * body));
            buffer.setSample (0, start + i, x);
            // The right channel at half level makes the two differ, so the pass-through test would
            // notice swapped or merged channels.
            buffer.setSample (1, start + i, 0.5f * x);
        }
    }
    return buffer;
}

// First sample at half the local peak, near each hit: the onsets as a listener hears them.
std::vector<int> onsets (const juce::AudioBuffer<float>& buffer, const std::vector<double>& near, int radius)
{
    // One entry per centre, in the same order, so callers can pair the results with their centres
    // by index.
    std::vector<int> found;
    const float* x = buffer.getReadPointer (0);
    for (const double centre : near)
    {
        const int from = juce::jmax (0, (int) centre - radius);
        const int to = juce::jmin (buffer.getNumSamples(), (int) centre + radius);
        float peak = 0.0f;
        for (int i = from; i < to; ++i)
            peak = juce::jmax (peak, std::abs (x[i]));
        // Stays -1 when clipping to the buffer leaves an empty window. In a silent window the peak
        // is 0 and the first sample already counts as the onset.
        int first = -1;
        for (int i = from; i < to && first < 0; ++i)
            if (std::abs (x[i]) >= 0.5f * peak)
                first = i;
        found.push_back (first);
    }
    return found;
}

double rmsOf (const juce::AudioBuffer<float>& buffer, int start, int length)
{
    return signals::rms (buffer.getReadPointer (0, start), length);
}
} // namespace

TEST (LoopStretcher, ExactLengthWithTheSignalFromStartToEnd)
{
    const int inputLength = 48001; // odd on purpose
    const auto input = sineBuffer (inputLength, 440.0);
    const double inputRms = rmsOf (input, 0, inputLength);
    // 480 samples, about 4.4 cycles of the tone: enough for an RMS close to that of the whole,
    // short enough to expose a fade.
    const int edge = (int) (0.01 * rate);

    for (const double tempoRatio : { 0.5, 0.8, 1.25, 2.0 })
    {
        SCOPED_TRACE (tempoRatio);
        // Rounded to the nearest sample, ties to even by default: 48001 / 0.8 = 60001.25 gives
        // 60001, and 48001 / 2.0 = 24000.5 gives 24000.
        const int length = (int) std::llrint (inputLength / tempoRatio);
        juce::AudioBuffer<float> output;
        ASSERT_EQ (LoopStretcher::stretch (input, output, length, rate), LoopStretcher::Result::done);
        ASSERT_EQ (output.getNumChannels(), 2);
        ASSERT_EQ (output.getNumSamples(), length);
        for (int c = 0; c < 2; ++c)
            ASSERT_TRUE (signals::allFinite (output.getReadPointer (c), length));

        // A steady tone keeps its level and pitch, up to the first and the last samples:
        // output and input begin and end together, with no fade at either end (a loop
        // would duck its downbeat on every pass).
        EXPECT_NEAR (signals::toDb (rmsOf (output, 0, length) / inputRms), 0.0, 1.0);
        EXPECT_NEAR (signals::toDb (rmsOf (output, 0, edge) / inputRms), 0.0, 1.0);
        EXPECT_NEAR (signals::toDb (rmsOf (output, length - edge, edge) / inputRms), 0.0, 1.0);
        // Measured at the input's own frequency: a plain speed change by 2.0 would move the tone
        // to 880 Hz and leave little here.
        EXPECT_NEAR (signals::goertzel (output.getReadPointer (0), length, 440.0, rate), 0.5, 0.05);
    }
}

TEST (LoopStretcher, HitsLandAtTheirStretchedTimes)
{
    const double period = 0.25;
    const int inputLength = (int) (3.0 * rate);
    const auto input = hitTrack (inputLength, period);
    // 1920 samples each way. Hits come closest at ratio 2.0, 6000 samples apart, so a window never
    // reaches into the next hit.
    const int radius = (int) (0.04 * rate);

    std::vector<double> nominal;
    // Lists the 12 starts from 480 to 132480 that hitTrack fills. The bound is stricter than the
    // one there, so no start is listed without a hit.
    for (int start = (int) (0.01 * rate); start + (int) (0.2 * rate) < inputLength; start += (int) (period * rate))
        nominal.push_back (start);
    // Expected times come from onsets measured in the input, not from the nominal starts, so the
    // detector's own lag largely cancels out.
    const auto heard = onsets (input, nominal, radius);

    // Tempo ratio and tolerance in milliseconds; measured worst: 0.3, 0.13, 0.15, 0.6
    // (the stretcher alone, before the hits are pasted back: 1.6, 0.2, 1.5, 6.9, the
    // hits early at half speed, its pre-echo).
    struct Case
    {
        double tempoRatio, toleranceMs;
    };
    for (const auto& c : { Case { 2.0, 3.0 }, Case { 1.25, 3.0 }, Case { 0.8, 3.0 }, Case { 0.5, 8.0 } })
    {
        SCOPED_TRACE (c.tempoRatio);
        juce::AudioBuffer<float> output;
        const int length = (int) std::llrint (inputLength / c.tempoRatio);
        ASSERT_EQ (LoopStretcher::stretch (input, output, length, rate), LoopStretcher::Result::done);

        std::vector<double> expected;
        // An onset at 12480 is expected at 6240 for ratio 2.0 and at 24960 for 0.5.
        for (const int at : heard)
            expected.push_back (at / c.tempoRatio);
        const auto landed = onsets (output, expected, radius);
        double worst = 0.0;
        for (size_t k = 0; k < expected.size(); ++k)
            worst = juce::jmax (worst, std::abs (landed[k] - expected[k]) / rate * 1000.0);
        EXPECT_LE (worst, c.toleranceMs);
    }
}

TEST (LoopStretcher, EqualLengthsPassTheInputThrough)
{
    const auto input = hitTrack ((int) (0.5 * rate), 0.1);
    juce::AudioBuffer<float> output;
    ASSERT_EQ (LoopStretcher::stretch (input, output, input.getNumSamples(), rate), LoopStretcher::Result::done);
    ASSERT_EQ (output.getNumSamples(), input.getNumSamples());
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < input.getNumSamples(); ++i)
            ASSERT_EQ (output.getSample (c, i), input.getSample (c, i));
}

TEST (LoopStretcher, RefusesShortMaterialAndStopsWhenAsked)
{
    const int minimum = LoopStretcher::minimumLength (rate);
    EXPECT_EQ (minimum, 7200);
    juce::AudioBuffer<float> output;

    // The minimum applies to both ends: one sample less is refused in the input here and in the
    // output below, however long the other side is. Exactly the minimum is accepted.
    const auto shortInput = sineBuffer (minimum - 1, 440.0);
    EXPECT_EQ (LoopStretcher::stretch (shortInput, output, 2 * minimum, rate), LoopStretcher::Result::tooShort);

    const auto input = sineBuffer (2 * minimum, 440.0);
    EXPECT_EQ (LoopStretcher::stretch (input, output, minimum - 1, rate), LoopStretcher::Result::tooShort);
    EXPECT_EQ (LoopStretcher::stretch (input, output, minimum, rate), LoopStretcher::Result::done);

    const auto longInput = sineBuffer ((int) (10.0 * rate), 440.0);
    int polls = 0;
    // The callback answers no twice and yes on its third call. The material has to be long enough
    // for three polls, or the stretch would end as done.
    EXPECT_EQ (LoopStretcher::stretch (longInput, output, (int) (12.0 * rate), rate, [&polls] { return ++polls > 2; }),
               LoopStretcher::Result::stopped);
    EXPECT_EQ (polls, 3); // gave up at the first look after being told
    // The count of running stretches must come back down on the stopped path as well as after a
    // finished one.
    EXPECT_EQ (LoopStretcher::runningStretches(), 0);
}
