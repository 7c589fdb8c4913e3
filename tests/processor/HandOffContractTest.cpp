// Every host-driven unit, alone in the rack, against values far outside 0..1 on every
// one of its host rows, by each road they arrive: the page's engine values, the
// page's host values and the host itself. The rack stays finite and bounded, the host
// holds only values in range, and back at the defaults the unit sounds as before.

#include "ProcessorFixture.h"
#include "support/Signals.h"
#include "support/UnitRows.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 512;
constexpr double boundedPeak = 32.0; // +30 dBFS

int samples (double seconds) { return (int) (seconds * rate); }

std::unique_ptr<KolmRackProcessor> rackWithOnly (int unitId)
{
    auto p = makeEmptyRack (rate, blockSize);
    setSlotUnit (*p, 0, unitId);
    setHostRow (*p, HostParameterTable::onRowOfUnit[unitId], 1.0f);
    return p;
}

void expectFiniteAndBounded (const Rendered& out)
{
    ASSERT_TRUE (signals::allFinite (out.left.data(), (int) out.left.size()));
    ASSERT_TRUE (signals::allFinite (out.right.data(), (int) out.right.size()));
    EXPECT_LT (std::max (signals::peak (out.left.data(), (int) out.left.size()),
                         signals::peak (out.right.data(), (int) out.right.size())),
               boundedPeak);
}

class HandOffContract : public testing::TestWithParam<int>
{
};

TEST_P (HandOffContract, ValuesFarOutsideTheRangeByEveryRoadStayFiniteAndRecover)
{
    const int id = GetParam();
    const auto rows = settingRowsOf (id);
    ASSERT_FALSE (rows.empty());

    const auto in = signals::noise (samples (0.25), 0.5f, 71);
    auto play = [&] (KolmRackProcessor& p, int times) {
        Rendered all;
        for (int k = 0; k < times; ++k)
        {
            const auto out = render (p, in, in, blockSize);
            all.left.insert (all.left.end(), out.left.begin(), out.left.end());
            all.right.insert (all.right.end(), out.right.begin(), out.right.end());
        }
        return all;
    };

    // The same input with the defaults all along.
    auto reference = rackWithOnly (id);
    play (*reference, 10);
    const auto expected = play (*reference, 2);
    const double expectedRms = signals::rms (expected.left.data(), (int) expected.left.size());

    const double extremes[] = { -1.0, 2.0, 1.0e9, -1.0e9, std::nan ("") };
    for (const double extreme : extremes)
    {
        SCOPED_TRACE ("every host row of " + std::string (HostParameterTable::unitNames[id]) + " at "
                      + std::to_string (extreme));
        auto p = rackWithOnly (id);
        play (*p, 1);

        EngineParamSet page;
        for (int row : rows)
        {
            page.value[row] = extreme;
            page.set[row] = true;
        }
        p->setEngineValues (page);
        expectFiniteAndBounded (play (*p, 1));

        for (int row : rows)
            p->setParameterFromUi (row, (float) extreme);
        expectFiniteAndBounded (play (*p, 1));
        // What the page hands the host is what the host records: only values in range.
        for (int row = 0; row < HostParameterTable::numRows; ++row)
        {
            const float held = p->getParameters()[row]->getValue();
            EXPECT_TRUE (held >= 0.0f && held <= 1.0f) << HostParameterTable::parameterId (row) << " holds " << held;
        }

        // The host's own automation, whatever it holds.
        for (int row : rows)
            setHostRow (*p, row, (float) extreme);
        expectFiniteAndBounded (play (*p, 1));
        if (HasFatalFailure())
            return;
        for (int row = 0; row < HostParameterTable::numRows; ++row)
            EXPECT_TRUE (std::isfinite (p->getEngine().engineParams[row])) << HostParameterTable::parameterId (row);

        // Back at the defaults, by the page and by the host.
        for (int row : rows)
        {
            page.value[row] = HostParameterTable::defaultValue (row);
            setHostRow (*p, row, HostParameterTable::defaultNormalised (row));
        }
        p->setEngineValues (page);
        play (*p, 6);
        const auto after = play (*p, 2);
        expectFiniteAndBounded (after);
        const double rms = signals::rms (after.left.data(), (int) after.left.size());
        EXPECT_GT (rms, 0.5 * expectedRms);
        EXPECT_LT (rms, 2.0 * expectedRms);
    }
}

// Units 0 to 11 take host rows; the others take unit messages.
INSTANTIATE_TEST_SUITE_P (HostDrivenUnits, HandOffContract, testing::Range (0, (int) RackEngine::halvernId),
                          [] (const testing::TestParamInfo<int>& info) { return unitTestName (info.param); });
} // namespace
