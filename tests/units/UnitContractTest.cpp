// Every unit, alone in the chain with its default settings, keeps the promises the
// rack relies on: finite and bounded output, determinism, independence from the
// host's slicing, sanity at extreme settings and no allocation while processing.

#include "support/AllocationCounter.h"
#include "support/EngineRig.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

namespace
{
using HostParameterTable::numUnits;

struct UnitTraits
{
    int id;
    // Largest difference allowed between two slicings of one signal (0 = bit for bit).
    float slicingTolerance;
    // State that reset keeps by design (a noise generator seeded once at construction,
    // ZEPHRIN's free-running echo LFOs): two engines that went through the same
    // history are compared instead.
    bool stateSurvivesReset;
};

const UnitTraits unitTraits[numUnits] = {
    { 0, 0.0f, false },  { 1, 0.0f, false },  { 2, 0.0f, false },  { 3, 0.0f, false },  { 4, 0.0f, false },
    { 5, 0.0f, false },  { 6, 0.0f, false },  { 7, 0.0f, false },  { 8, 0.0f, false },  { 9, 0.0f, false },
    { 10, 0.0f, false }, { 11, 0.0f, false }, { 12, 0.0f, true },  { 13, 0.0f, true },  { 14, 0.0f, true },
    { 15, 0.0f, true },  { 16, 0.0f, false }, { 17, 0.0f, false },
};

// The host rows of units 0 to 11 (their On rows excluded).
std::vector<int> settingRowsOf (int id)
{
    auto range = [] (int first, int last) {
        std::vector<int> rows;
        for (int r = first; r <= last; ++r)
            rows.push_back (r);
        return rows;
    };
    switch (id)
    {
        case 0: return range (28, 33);
        case 1: { auto rows = range (35, 40); rows.push_back (64); rows.push_back (65); rows.push_back (66); return rows; }
        case 2: return range (42, 50);
        case 3: return range (52, 57);
        case 4: return range (59, 63);
        case 5: return range (68, 78);
        case 6: return range (80, 88);
        case 7: return range (90, 99);
        case 8: return range (101, 108);
        case 9: return range (110, 118);
        case 10: return range (120, 128);
        case 11: return range (130, 150);
        default: return {};
    }
}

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
    std::string name = HostParameterTable::unitNames[info.param.id];
    name.erase (std::remove (name.begin(), name.end(), ' '), name.end());
    return name + "_" + std::to_string ((int) info.param.sampleRate);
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

TEST_P (UnitContract, SilenceInGivesFiniteOutput)
{
    auto rig = makeRig();
    const std::vector<float> silence ((size_t) seconds (2.0), 0.0f);
    std::vector<float> l, r;
    rig->render (silence, silence, l, r);
    expectFiniteAndBounded (l, r);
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
