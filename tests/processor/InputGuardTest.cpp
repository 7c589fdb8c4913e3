// One sample that is no number, an infinity or a burst far beyond full scale, from a
// host, an upstream plug-in or a file, through each unit alone: the rack's output
// stays finite and is back to what the clean input gives within the unit's tail.

#include "ProcessorFixture.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 512;

int samples (double seconds) { return (int) (seconds * rate); }

Rendered renderAlone (int unitId, const std::vector<float>& in)
{
    auto p = makeEmptyRack (rate, blockSize);
    setSlotUnit (*p, 0, unitId);
    return render (*p, in, in, blockSize);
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
    rackTail, rackTail, rackTail, rackTail, rackTail, rackTail, rackTail, rackTail, rackTail, rackTail,
};

constexpr float sameAsClean = 1.0e-4f; // -80 dBFS

class InputGuard : public testing::TestWithParam<int>
{
};

TEST_P (InputGuard, BadInputLeavesTheOutputFiniteAndBackToTheCleanRenderWithinTheTail)
{
    const int id = GetParam();
    const double at = 0.5, checked = 0.5;
    const double back = at + unitTail[id];
    const auto clean = signals::noise (samples (back + checked), 0.25f, 81);
    const auto expected = renderAlone (id, clean);

    const Damage damages[] = { { "NaN", std::numeric_limits<float>::quiet_NaN(), 0.0 },
                               { "infinity", std::numeric_limits<float>::infinity(), 0.0 },
                               { "1e30 burst", 1.0e30f, 0.05 } };
    for (const auto& damage : damages)
    {
        SCOPED_TRACE (std::string (HostParameterTable::unitNames[id]) + ", " + damage.name);
        auto in = clean;
        for (int i = samples (at); i <= samples (at + damage.seconds); ++i)
            in[(size_t) i] = (i % 2 == 0 ? 1.0f : -1.0f) * damage.value;
        const auto out = renderAlone (id, in);
        ASSERT_TRUE (signals::allFinite (out.left.data(), (int) out.left.size()));
        ASSERT_TRUE (signals::allFinite (out.right.data(), (int) out.right.size()));

        float largestDifference = 0.0f;
        for (int i = samples (back); i < (int) out.left.size(); ++i)
            largestDifference = std::max ({ largestDifference, std::abs (out.left[(size_t) i] - expected.left[(size_t) i]),
                                            std::abs (out.right[(size_t) i] - expected.right[(size_t) i]) });
        EXPECT_LT (largestDifference, sameAsClean);
    }
}

std::string unitName (const testing::TestParamInfo<int>& info)
{
    std::string name = HostParameterTable::unitNames[info.param];
    name.erase (std::remove (name.begin(), name.end(), ' '), name.end());
    return name;
}

INSTANTIATE_TEST_SUITE_P (EveryUnit, InputGuard, testing::Range (0, HostParameterTable::numUnits), unitName);
} // namespace
