#include "processor/LoopSplice.h"

#include "support/Signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace
{
constexpr double rate = 48000.0;

juce::AudioBuffer<float> stereo (const std::vector<float>& mono)
{
    juce::AudioBuffer<float> buffer (2, (int) mono.size());
    for (int c = 0; c < 2; ++c)
        buffer.copyFrom (c, 0, mono.data(), (int) mono.size());
    return buffer;
}

juce::AudioBuffer<float> constant (int length, float value)
{
    juce::AudioBuffer<float> buffer (2, length);
    for (int c = 0; c < 2; ++c)
        juce::FloatVectorOperations::fill (buffer.getWritePointer (c), value, length);
    return buffer;
}
} // namespace

// Hits of noise (5 ms decay) every 120 ms over a low tone 26 dB under them: each hit
// found once, where it starts. A louder low tone alone, whose 1 ms level ripples at
// twice its frequency, has none after its start.
TEST (LoopSplice, FindsEachHitWhereItStartsAndNoneInASteadyLowTone)
{
    const int length = (int) (1.0 * rate);
    const auto tone = signals::sine (length, 50.0, rate, 0.5);
    const auto noise = signals::noise (length, 1.0f);
    std::vector<float> track = signals::sine (length, 50.0, rate, 0.05);
    std::vector<int> starts;
    for (int start = (int) (0.05 * rate); start + (int) (0.1 * rate) < length; start += (int) (0.12 * rate))
    {
        starts.push_back (start);
        for (int i = 0; i < (int) (0.06 * rate); ++i)
            track[(size_t) (start + i)] += (float) (0.8 * std::exp (-i / (0.005 * rate)) * noise[(size_t) (start + i)]);
    }

    auto found = LoopSplice::findOnsets (stereo (track), rate);
    std::sort (found.begin(), found.end());
    ASSERT_FALSE (found.empty());
    EXPECT_LT (found.front(), (int) (0.003 * rate)); // the tone's own start
    found.erase (found.begin());
    ASSERT_EQ (found.size(), starts.size());
    for (size_t k = 0; k < starts.size(); ++k)
        EXPECT_LE (std::abs (found[k] - starts[k]), (int) (0.0005 * rate)) << "hit " << k;

    const auto inTone = LoopSplice::findOnsets (stereo (tone), rate);
    EXPECT_TRUE (inTone.size() == 1 && inTone.front() < (int) (0.003 * rate));
    EXPECT_TRUE (LoopSplice::findOnsets (constant (length, 0.0f), rate).empty());
}

// Pasted windows and the stretched material between them always add up to one: with
// both materials at 1 the result is 1 everywhere, and with the stretched one silent it
// never exceeds 1 (no sample counted twice). A click at each key lands on its place.
TEST (LoopSplice, WindowsAddUpToOneAndPutEachKeyInItsPlace)
{
    struct Case
    {
        const char* name;
        double scale;       // stretched length over unstretched
        std::vector<int> at; // keys, in unstretched samples
    };
    const std::vector<Case> cases {
        { "far apart, sped up", 0.8, { 4800, 12000, 20000 } },
        { "far apart, slowed down", 1.5, { 4800, 12000, 20000 } },
        { "close, sped up", 0.7, { 4800, 5300, 5800 } },
        { "close, slowed down", 1.9, { 4800, 5200, 5650 } },
        { "too close to keep both", 0.8, { 4800, 4830 } },
    };
    const int inLength = 30000;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const int outLength = (int) std::lround (inLength * c.scale);
        std::vector<LoopSplice::Key> keys;
        for (const int at : c.at)
            keys.push_back ({ at, at * c.scale });

        auto ones = constant (outLength, 1.0f);
        LoopSplice::pasteAround (constant (inLength, 1.0f), ones, keys, rate);
        auto into = constant (outLength, 0.0f);
        LoopSplice::pasteAround (constant (inLength, 1.0f), into, keys, rate);
        for (int i = 0; i < outLength; ++i)
        {
            ASSERT_NEAR (ones.getSample (0, i), 1.0f, 1.0e-6f) << i;
            ASSERT_LE (into.getSample (0, i), 1.0f + 1.0e-6f) << i;
        }

        juce::AudioBuffer<float> clicks (2, inLength);
        clicks.clear();
        for (const int at : c.at)
            clicks.setSample (0, at, 1.0f);
        auto placed = constant (outLength, 0.0f);
        LoopSplice::pasteAround (clicks, placed, keys, rate);
        EXPECT_FLOAT_EQ (placed.getSample (0, (int) std::llrint (c.at.front() * c.scale)), 1.0f);
        for (size_t k = 1; k < c.at.size(); ++k)
        {
            const float landed = placed.getSample (0, (int) std::llrint (c.at[k] * c.scale));
            if (c.at[k] - c.at[k - 1] > (int) (0.005 * rate))
                EXPECT_FLOAT_EQ (landed, 1.0f) << "key " << k;
            else
                EXPECT_EQ (landed, 0.0f) << "key " << k << " is passed over";
        }
    }
}
