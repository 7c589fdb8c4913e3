// Every unit, alone in the chain with its default settings, keeps the promises the
// rack relies on: finite and bounded output, determinism, independence from the
// host's slicing, sanity at extreme settings (host rows far outside their range
// included), a state that starts again once it is no number, and no allocation
// while processing.

#include "support/AllocationCounter.h"
#include "support/EngineRig.h"
#include "support/Signals.h"
#include "support/UnitRows.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

namespace
{
using HostParameterTable::numUnits;

constexpr double rackTail = 20.0; // the tail the rack reports to hosts

struct UnitTraits
{
    int id;
    // Largest difference allowed between two slicings of one signal (0 = bit for bit).
    float slicingTolerance;
    // State that reset keeps by design (a noise generator seeded once at construction,
    // ZEPHRIN's free-running echo LFOs): two engines that went through the same
    // history are compared instead.
    bool stateSurvivesReset;
    // Seconds after the input falls silent by which the output is below -120 dBFS
    // (within the rack's tail; the units still passing audio through get all of it).
    double tailSeconds;
};

const UnitTraits unitTraits[numUnits] = {
    { 0, 0.0f, false, 0.1 },         { 1, 0.0f, false, 8.0 },         { 2, 0.0f, false, 0.1 },
    { 3, 0.0f, false, 15.0 },        { 4, 0.0f, false, 3.0 },         { 5, 0.0f, false, 0.1 },
    { 6, 0.0f, false, 0.1 },         { 7, 0.0f, false, 0.2 },         { 8, 0.0f, false, rackTail },
    { 9, 0.0f, false, rackTail },    { 10, 0.0f, false, rackTail },   { 11, 0.0f, false, rackTail },
    { 12, 0.0f, true, rackTail },    { 13, 0.0f, true, rackTail },   { 14, 0.0f, true, rackTail },
    { 15, 0.0f, true, 3.0 }     ,    { 16, 0.0f, false, rackTail },   { 17, 0.0f, false, rackTail },
};

constexpr float silentOutput = 1.0e-6f; // -120 dBFS

constexpr int messageIndicesTried = 64;
constexpr float noiseAmplitude = 0.5f;
constexpr double boundedPeak = 32.0; // +30 dBFS: far above any musical output, far below a blow-up

// Tempos whose beats per sample are powers of two (2^-15), so that the beat
// positions of any slicing are exact and slicing can be compared bit for bit.
double exactTempoFor (double sampleRate) { return sampleRate == 48000.0 ? 87.890625 : 80.74951171875; }

struct Case
{
    int id;
    double sampleRate;
};

std::string caseName (const testing::TestParamInfo<Case>& info)
{
    return unitTestName (info.param.id) + "_" + std::to_string ((int) info.param.sampleRate);
}

class UnitContract : public testing::TestWithParam<Case>
{
protected:
    const UnitTraits& traits() const { return unitTraits[GetParam().id]; }

    std::unique_ptr<EngineRig> makeRig() const
    {
        auto rig = std::make_unique<EngineRig> (GetParam().sampleRate, exactTempoFor (GetParam().sampleRate));
        rig->setChain ({ GetParam().id });
        return rig;
    }

    int seconds (double s) const { return (int) (s * GetParam().sampleRate); }

    static void expectFiniteAndBounded (const std::vector<float>& l, const std::vector<float>& r)
    {
        ASSERT_TRUE (signals::allFinite (l.data(), (int) l.size()));
        ASSERT_TRUE (signals::allFinite (r.data(), (int) r.size()));
        EXPECT_LT (std::max (signals::peak (l.data(), (int) l.size()), signals::peak (r.data(), (int) r.size())), boundedPeak);
    }

    static float largestDifference (const std::vector<float>& a, const std::vector<float>& b)
    {
        float d = 0.0f;
        for (size_t i = 0; i < a.size(); ++i)
            d = std::max (d, std::abs (a[i] - b[i]));
        return d;
    }

    void expectSame (const std::vector<float>& a, const std::vector<float>& b, float tolerance) const
    {
        ASSERT_EQ (a.size(), b.size());
        if (tolerance == 0.0f)
            EXPECT_EQ (std::memcmp (a.data(), b.data(), a.size() * sizeof (float)), 0)
                << "largest difference " << largestDifference (a, b);
        else
            EXPECT_LE (largestDifference (a, b), tolerance);
    }

    // Sets every setting of the unit to a value chosen by pick(row or index).
    template <typename Pick>
    void setAllSettings (EngineRig& rig, Pick pick) const
    {
        const int id = GetParam().id;
        if (id < RackEngine::halvernId)
        {
            for (int row : settingRowsOf (id))
                rig.param (row) = quantiseParameter (row, (float) pick (row));
            rig.engine->dirty = true;
        }
        else
        {
            for (int index = 0; index < messageIndicesTried; ++index)
                rig.engine->handleUnitMessage (id, index, pick (index));
        }
    }
};

TEST_P (UnitContract, SilenceInGivesSilenceOutOnceTheTailHasDecayed)
{
    auto peakOf = [] (const std::vector<float>& l, const std::vector<float>& r, size_t from) {
        float peak = 0.0f;
        for (size_t i = from; i < l.size(); ++i)
            peak = std::max ({ peak, std::abs (l[i]), std::abs (r[i]) });
        return peak;
    };
    std::vector<float> l, r;

    // From a fresh start: nothing comes from nothing.
    auto fresh = makeRig();
    const std::vector<float> silence ((size_t) seconds (2.0), 0.0f);
    fresh->render (silence, silence, l, r);
    expectFiniteAndBounded (l, r);
    EXPECT_LT (peakOf (l, r, 0), silentOutput);

    // After a signal: the tail dies away.
    auto rig = makeRig();
    const auto noise = signals::noise (seconds (0.5), noiseAmplitude, 5);
    rig->render (noise, noise, l, r);
    const double tail = traits().tailSeconds;
    const std::vector<float> after ((size_t) seconds (tail + 0.5), 0.0f);
    rig->render (after, after, l, r);
    expectFiniteAndBounded (l, r);
    EXPECT_LT (peakOf (l, r, (size_t) seconds (tail)), silentOutput) << "still sounding " << tail << " s after the input stopped";
}

TEST_P (UnitContract, LongNoiseStaysFiniteAndBounded)
{
    auto rig = makeRig();
    const auto inL = signals::noise (seconds (8.0), noiseAmplitude, 11);
    const auto inR = signals::noise (seconds (8.0), noiseAmplitude, 12);
    std::vector<float> l, r;
    rig->render (inL, inR, l, r);
    expectFiniteAndBounded (l, r);
}

TEST_P (UnitContract, SameInputAfterResetGivesSameOutput)
{
    const auto inL = signals::noise (seconds (1.0), noiseAmplitude, 21);
    const auto inR = signals::noise (seconds (1.0), noiseAmplitude, 22);
    std::vector<float> firstL, firstR, secondL, secondR;

    // The first run after prepare may differ (settings reach the units at the first
    // slice): compare two runs that each start from a reset.
    auto renderAfterReset = [&] (EngineRig& rig, std::vector<float>& l, std::vector<float>& r) {
        rig.engine->reset();
        rig.position = 0;
        rig.render (inL, inR, l, r);
    };

    auto rig = makeRig();
    rig->render (inL, inR, firstL, firstR);
    renderAfterReset (*rig, firstL, firstR);
    if (traits().stateSurvivesReset)
    {
        rig = makeRig();
        rig->render (inL, inR, secondL, secondR);
    }
    renderAfterReset (*rig, secondL, secondR);

    expectSame (firstL, secondL, 0.0f);
    expectSame (firstR, secondR, 0.0f);
}

TEST_P (UnitContract, HostSlicingDoesNotChangeTheOutput)
{
    const auto inL = signals::noise (seconds (1.0), noiseAmplitude, 31);
    const auto inR = signals::noise (seconds (1.0), noiseAmplitude, 32);
    std::vector<float> refL, refR;
    makeRig()->render (inL, inR, refL, refR, { 1024 });

    const std::vector<std::vector<int>> slicings = { { 1 }, { 7 }, { 64 }, { 512 }, { 1023, 1, 300, 5, 1024, 17 } };
    for (const auto& slicing : slicings)
    {
        SCOPED_TRACE ("first slice " + std::to_string (slicing.front()));
        std::vector<float> l, r;
        makeRig()->render (inL, inR, l, r, slicing);
        expectSame (refL, l, traits().slicingTolerance);
        expectSame (refR, r, traits().slicingTolerance);
    }
}

TEST_P (UnitContract, ExtremeSettingsStayFiniteAndBounded)
{
    const auto inL = signals::noise (seconds (0.5), noiseAmplitude, 41);
    const auto inR = signals::noise (seconds (0.5), noiseAmplitude, 42);
    std::vector<float> l, r;

    for (double extreme : { 0.0, 1.0 })
    {
        SCOPED_TRACE ("every setting at " + std::to_string (extreme));
        auto rig = makeRig();
        setAllSettings (*rig, [extreme] (int) { return extreme; });
        rig->render (inL, inR, l, r);
        expectFiniteAndBounded (l, r);
    }

    // Random sweeps, changed between slices of varied sizes.
    auto rig = makeRig();
    uint32_t state = 0x2545f491u;
    auto random01 = [&state] (int) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return (double) (state % 10001u) / 10000.0;
    };
    const int sweepSlices = 200;
    const int sliceSizes[] = { 1, 64, 333, 1024, 7 };
    for (int s = 0; s < sweepSlices; ++s)
    {
        setAllSettings (*rig, random01);
        const int n = sliceSizes[s % 5];
        const std::vector<float> sliceL (inL.begin(), inL.begin() + n), sliceR (inR.begin(), inR.begin() + n);
        rig->render (sliceL, sliceR, l, r, { n });
        expectFiniteAndBounded (l, r);
        if (HasFatalFailure())
            return;
    }
}

// Host rows straight into the engine's array, past the hand-off's clamps: each unit
// must hold what it takes in range by itself, and play on normally afterwards.
TEST_P (UnitContract, HostRowsFarOutsideTheirRangeStayFiniteAndRecover)
{
    const int id = GetParam().id;
    const auto rows = settingRowsOf (id);
    if (id >= RackEngine::halvernId)
    {
        EXPECT_TRUE (rows.empty());
        return;
    }
    ASSERT_FALSE (rows.empty());

    const auto inL = signals::noise (seconds (3.0), noiseAmplitude, 61);
    const auto inR = signals::noise (seconds (3.0), noiseAmplitude, 62);
    auto part = [&] (double from, double to, const std::vector<float>& in) {
        return std::vector<float> (in.begin() + seconds (from), in.begin() + seconds (to));
    };
    const double extremeFrom = 0.25, extremeTo = 0.75, measureFrom = 2.5;

    // The same input with the defaults all along: what recovery is measured against.
    auto reference = makeRig();
    std::vector<float> refL, refR;
    reference->render (inL, inR, refL, refR);
    const float refRms = (float) signals::rms (refL.data() + seconds (measureFrom), seconds (3.0 - measureFrom));

    const double extremes[] = { -1.0, 2.0, 1.0e9, -1.0e9, std::nan ("") };
    for (const double extreme : extremes)
    {
        SCOPED_TRACE ("every host row at " + std::to_string (extreme));
        auto rig = makeRig();
        std::vector<float> l, r;
        rig->render (part (0.0, extremeFrom, inL), part (0.0, extremeFrom, inR), l, r);

        for (int row : rows)
            rig->param (row) = extreme;
        rig->engine->dirty = true;
        rig->render (part (extremeFrom, extremeTo, inL), part (extremeFrom, extremeTo, inR), l, r);
        expectFiniteAndBounded (l, r);

        for (int row : rows)
            rig->param (row) = HostParameterTable::defaultValue (row);
        rig->engine->dirty = true;
        rig->render (part (extremeTo, measureFrom, inL), part (extremeTo, measureFrom, inR), l, r);
        expectFiniteAndBounded (l, r);
        rig->render (part (measureFrom, 3.0, inL), part (measureFrom, 3.0, inR), l, r);
        expectFiniteAndBounded (l, r);
        if (HasFatalFailure())
            return;

        // Back at its defaults the unit sounds as it does without the detour.
        const double rms = signals::rms (l.data(), (int) l.size());
        EXPECT_GT (rms, 0.5 * refRms);
        EXPECT_LT (rms, 2.0 * refRms);
    }
}

TEST_P (UnitContract, ProcessAllocatesNothing)
{
    auto rig = makeRig();
    const auto in = signals::noise (RackEngine::maxBlockSize, noiseAmplitude, 51);
    std::vector<float> outL (in.size()), outR (in.size());
    rig->engine->process (in.data(), in.data(), outL.data(), outR.data(), RackEngine::maxBlockSize, 0.0, rig->bpm);

    AllocationCounter counter;
    for (int block = 0; block < 50; ++block)
    {
        rig->engine->dirty = (block % 10) == 0; // parameter updates run on the audio path too
        rig->engine->process (in.data(), in.data(), outL.data(), outR.data(), RackEngine::maxBlockSize,
                              rig->beatAt (block * RackEngine::maxBlockSize), rig->bpm);
    }
    EXPECT_EQ (counter.count(), 0u);
}

//==============================================================================
// Units 0 to 7 check their recursive state once per slice: one that has turned into
// something that is no number starts again from silence instead of staying NaN or
// silent until the host prepares the rack again.
class UnitRestart : public testing::TestWithParam<int>
{
};

// One sample that is no number straight into the unit, past the rack's input guard.
void poison (RackEngine& e, int id)
{
    double l = std::nan (""), r = std::nan ("");
    switch (id)
    {
        case RackEngine::braskenId: e.brasken.process (l, r); break;
        case RackEngine::dovrelId: e.dovrel.process (l, r); break;
        case RackEngine::tamselId: e.tamsel.process (l, r, 0.0); break;
        case RackEngine::quiskId: e.quisk.process (l, r); break;
        case RackEngine::vardleId: e.vardle.process (l, r, 0.0); break;
        case RackEngine::selwickId: e.selwick.process (l, r); break;
        case RackEngine::nettickId: e.nettick.process (l, r); break;
        case RackEngine::foskerId: e.fosker.process (l, r); break;
        default: break;
    }
}

TEST_P (UnitRestart, AStateThatIsNoNumberStartsAgainAndTheUnitPlaysOn)
{
    const double rate = 48000.0;
    const int id = GetParam();
    auto seconds = [rate] (double s) { return (int) (s * rate); };
    const auto in = signals::noise (seconds (3.0), noiseAmplitude, 91);
    const std::vector<float> warm (in.begin(), in.begin() + seconds (0.5)), rest (in.begin() + seconds (0.5), in.end());

    auto makeRig = [&] {
        auto rig = std::make_unique<EngineRig> (rate);
        rig->setChain ({ id });
        if (id == RackEngine::selwickId)
            rig->param (HostParameterTable::indexOf ("selwickLow")) = 0.7; // not flat: the filters run
        return rig;
    };

    auto reference = makeRig();
    std::vector<float> refL, refR;
    reference->render (warm, warm, refL, refR);
    reference->render (rest, rest, refL, refR);

    auto rig = makeRig();
    std::vector<float> l, r;
    rig->render (warm, warm, l, r);
    poison (*rig->engine, id);
    rig->render (rest, rest, l, r);

    ASSERT_TRUE (signals::allFinite (l.data(), (int) l.size()));
    ASSERT_TRUE (signals::allFinite (r.data(), (int) r.size()));
    const int last = seconds (0.5);
    const double rms = signals::rms (l.data() + l.size() - last, last);
    const double refRms = signals::rms (refL.data() + refL.size() - last, last);
    EXPECT_GT (rms, 0.5 * refRms);
    EXPECT_LT (rms, 2.0 * refRms);
}

INSTANTIATE_TEST_SUITE_P (UnitsZeroToSeven, UnitRestart, testing::Range (0, (int) RackEngine::lumbrelId),
                          [] (const testing::TestParamInfo<int>& info) { return unitTestName (info.param); });

std::vector<Case> allCases()
{
    std::vector<Case> cases;
    for (int id = 0; id < numUnits; ++id)
        for (double rate : { 44100.0, 48000.0 })
            cases.push_back ({ id, rate });
    return cases;
}

INSTANTIATE_TEST_SUITE_P (AllUnits, UnitContract, testing::ValuesIn (allCases()), caseName);
} // namespace
