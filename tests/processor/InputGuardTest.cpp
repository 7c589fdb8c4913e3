// One sample that is no number, an infinity or a burst far beyond full scale, from a
// host, an upstream plug-in or a file, through each unit alone: the rack's output
// stays finite and is back to what the clean input gives within the unit's tail, and
// the drum-hit detector finds the same hits again.

#include "ProcessorFixture.h"
#include "support/Signals.h"
#include "support/UnitRows.h"

#include "dsp/Finite.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 512;

int samples (double seconds) { return (int) (seconds * rate); }

// Drum-like input: a noise hit every quarter of a second, so that the drum-hit
// detector has onsets to find.
std::vector<float> hits (int length)
{
    auto x = signals::noise (length, 0.5f, 81);
    const int period = samples (0.25);
    for (int i = 0; i < length; ++i)
        x[(size_t) i] *= (float) std::exp (-(i % period) / (0.03 * rate));
    return x;
}

struct Heard
{
    Rendered out;
    std::vector<double> hitBeats; // where the detector found onsets
};

Heard renderAlone (int unitId, const std::vector<float>& in)
{
    auto p = makeEmptyRack (rate, blockSize);
    setSlotUnit (*p, 0, unitId);
    Heard heard;
    heard.out.left.resize (in.size());
    heard.out.right.resize (in.size());
    juce::AudioBuffer<float> buffer (2, blockSize);
    for (int start = 0; start < (int) in.size(); start += blockSize)
    {
        const int n = std::min (blockSize, (int) in.size() - start);
        buffer.setSize (2, n, false, false, true);
        for (int c = 0; c < 2; ++c)
            buffer.copyFrom (c, 0, in.data() + start, n);
        runBlock (*p, buffer);
        std::copy (buffer.getReadPointer (0), buffer.getReadPointer (0) + n, heard.out.left.begin() + start);
        std::copy (buffer.getReadPointer (1), buffer.getReadPointer (1) + n, heard.out.right.begin() + start);
        MeterSnapshot meter;
        bool fresh = false;
        p->takeMeterSnapshot (meter, fresh);
        for (int h = 0; fresh && h < meter.hitCount; ++h)
            heard.hitBeats.push_back (meter.hits[h].beat);
    }
    return heard;
}

struct Damage
{
    const char* name;
    float value;
    double seconds; // how long the input holds it (alternating in sign)
};

// How long each unit takes to come back from the worst of them, a 50 ms burst that
// the rack takes at +60 dBFS: its envelopes, echoes and tails, with room to spare.
// The units still passing audio through get the rack's own 20-second tail for now.
constexpr double rackTail = KolmRackProcessor::tailSeconds;
constexpr double unitTail[HostParameterTable::numUnits] = {
    2.5, 6.0, 0.5, 8.0, 3.0, 0.5, 1.5, 0.5,                             // BRASKEN .. FOSKER
    rackTail, rackTail, rackTail, rackTail, rackTail, rackTail, rackTail, 8.0, rackTail, rackTail, // SKERRIN: its kit detector relearns its levels
};

constexpr float sameAsClean = 1.0e-4f; // -80 dBFS

// Units whose state follows the drum hits with no way back: HARRICK's random draws
// (the burst is itself a hit and takes a draw, so every later choice differs) and
// CABBON's ball, which a single changed sample sends elsewhere for good. For them the
// clean render to come back to is the one of the input as the rack takes it.
bool drawsOnHits (int id) { return id == RackEngine::harrickId || id == RackEngine::cabbonId; }
// The drum-hit detector's slow average (350 ms) has forgotten even the burst by then.
constexpr double detectorRecovery = 6.0;

class InputGuard : public testing::TestWithParam<int>
{
};

TEST_P (InputGuard, BadInputLeavesTheOutputFiniteAndBackToTheCleanRenderWithinTheTail)
{
    const int id = GetParam();
    const double at = 0.5, checked = 0.5;
    const double back = at + unitTail[id];
    const double hitsBack = at + detectorRecovery;
    const auto clean = hits (samples (std::max (back, hitsBack) + checked));
    const auto cleanRender = renderAlone (id, clean);
    const double beatsPerSample = KolmRackProcessor::defaultBpm / 60.0 / rate;
    auto hitsFromTheTail = [&] (const Heard& heard) {
        std::vector<double> beats;
        for (const double beat : heard.hitBeats)
            if (beat >= samples (hitsBack) * beatsPerSample)
                beats.push_back (beat);
        return beats;
    };
    ASSERT_FALSE (hitsFromTheTail (cleanRender).empty());

    const Damage damages[] = { { "NaN", std::numeric_limits<float>::quiet_NaN(), 0.0 },
                               { "infinity", std::numeric_limits<float>::infinity(), 0.0 },
                               { "1e30 burst", 1.0e30f, 0.05 } };
    for (const auto& damage : damages)
    {
        SCOPED_TRACE (std::string (HostParameterTable::unitNames[id]) + ", " + damage.name);
        auto in = clean;
        for (int i = samples (at); i <= samples (at + damage.seconds); ++i)
            in[(size_t) i] = (i % 2 == 0 ? 1.0f : -1.0f) * damage.value;
        const auto heard = renderAlone (id, in);
        const auto& out = heard.out;
        auto reference = clean;
        if (drawsOnHits (id))
            for (int i = samples (at); i <= samples (at + damage.seconds); ++i)
                reference[(size_t) i] = guardedSample (in[(size_t) i]);
        const auto expected = reference == clean ? cleanRender : renderAlone (id, reference);
        ASSERT_TRUE (signals::allFinite (out.left.data(), (int) out.left.size()));
        ASSERT_TRUE (signals::allFinite (out.right.data(), (int) out.right.size()));

        float largestDifference = 0.0f;
        for (int i = samples (back); i < (int) out.left.size(); ++i)
            largestDifference = std::max ({ largestDifference, std::abs (out.left[(size_t) i] - expected.out.left[(size_t) i]),
                                            std::abs (out.right[(size_t) i] - expected.out.right[(size_t) i]) });
        EXPECT_LT (largestDifference, sameAsClean);
        EXPECT_EQ (hitsFromTheTail (heard), hitsFromTheTail (expected)) << "the drum-hit detector did not come back";
    }
}

INSTANTIATE_TEST_SUITE_P (EveryUnit, InputGuard, testing::Range (0, HostParameterTable::numUnits),
                          [] (const testing::TestParamInfo<int>& info) { return unitTestName (info.param); });
} // namespace
