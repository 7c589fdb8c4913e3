// OMBRY as a whole: the 128-sample block adapter and its latency, bypass, the message
// table and what the engine lets through, the resonator's modes against the ship
// table, auto gain, the dry path's soft clip, the location crossfade, the automatic
// capture after a reset, the transport under any slicing and recovery from bad input.

#include "support/EngineRig.h"
#include "support/OmbryRun.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace
{
namespace I = OmbryIndex;
using Id = RackEngine::UnitId;

constexpr double fs = 48000.0;
constexpr int block = OmbryUnit::blockLength;
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

std::vector<float> impulse (int length, float height)
{
    std::vector<float> x ((size_t) length, 0.0f);
    x[0] = height;
    return x;
}

// Noise bursts that fall away like drum hits, one every `spacing` samples.
std::vector<float> hits (int length, int spacing, float level, uint32_t seed)
{
    auto x = signals::noise (length, level, seed);
    for (int i = 0; i < length; ++i)
        x[(size_t) i] *= (float) std::exp (-(double) (i % spacing) / (0.03 * fs));
    return x;
}

double largestDifference (const std::vector<double>& a, const std::vector<double>& b, int from, int to)
{
    double d = 0.0;
    for (int i = from; i < to; ++i)
        d = std::max (d, std::abs (a[(size_t) i] - b[(size_t) i]));
    return d;
}

bool allFinite (const std::vector<double>& x)
{
    return std::all_of (x.begin(), x.end(), [] (double v) { return std::isfinite (v); });
}

TEST (OmbryUnit, AnImpulseComesOutOneBlockLateWhateverTheSlicing)
{
    // At sample 128 the impulse has passed the location's dry share, cos (0.35 pi / 2),
    // and the soft clip; the resonator and the wet paths have not answered yet.
    const double expected = std::tanh (0.5 * std::cos (0.35 * signals::pi / 2.0));
    const std::vector<std::vector<int>> slicings = { { 1 }, { 64 }, { 127, 1 }, { 1024 }, { 300, 7 } };
    for (const auto& slicing : slicings)
    {
        SCOPED_TRACE ("first slice " + std::to_string (slicing.front()));
        auto unit = preparedOmbry (fs);
        const auto in = impulse (2048, 0.5f);
        const auto out = runOmbry (*unit, in, in, slicing);
        for (int i = 0; i < block; ++i)
            ASSERT_EQ (out.left[(size_t) i], 0.0) << "sample " << i;
        EXPECT_NEAR (out.left[block], expected, 0.01);
        EXPECT_NEAR (out.right[block], expected, 0.01);
    }
}

TEST (OmbryUnit, BypassPassesTheInputOneBlockLateAndTheEngineHalvesIt)
{
    const auto inL = signals::noise (3000, 0.7f, 1), inR = signals::noise (3000, 0.7f, 2);
    auto unit = preparedOmbry (fs);
    unit->setParameter (I::bypass, 1.0f);
    const auto out = runOmbry (*unit, inL, inR, { 100, 37 });
    for (int i = 0; i < (int) inL.size(); ++i)
    {
        ASSERT_EQ (out.left[(size_t) i], i < block ? 0.0 : (double) inL[(size_t) (i - block)]) << "sample " << i;
        ASSERT_EQ (out.right[(size_t) i], i < block ? 0.0 : (double) inR[(size_t) (i - block)]) << "sample " << i;
    }

    EngineRig rig (fs);
    rig.setChain ({ Id::ombryId });
    rig.engine->handleUnitMessage (Id::ombryId, I::bypass, 1.0);
    std::vector<float> l, r;
    rig.render (inL, inR, l, r, { 256 });
    const int latency = rig.engine->latencySamples;
    ASSERT_EQ (latency, 16 + block);
    for (int i = latency; i < (int) inL.size(); ++i)
        ASSERT_EQ (l[(size_t) i], 0.5f * inL[(size_t) (i - latency)]) << "sample " << i;
}

struct ShipRow
{
    double ratio[8], amplitude[8], baseDecay, decayExponent, amplitudeExponent;
};

const ShipRow shipTable[3] = {
    { { 1, 2.01, 3.03, 4.07, 5.13, 6.21, 7.31, 8.43 }, { 1.1, 0.95, 0.85, 0.74, 0.62, 0.52, 0.42, 0.34 }, 0.28, 0.3, 0.2 },
    { { 1, 1.52, 2.02, 2.56, 3.08, 3.68, 4.28, 5.12 }, { 0.9, 0.78, 0.66, 0.48, 0.32, 0.2, 0.13, 0.08 }, 0.65, 0.5, 0.7 },
    { { 0.5, 1, 1.83, 2.61, 3.44, 4.72, 5.94, 7.1 }, { 0.4, 1.0, 0.55, 0.36, 0.22, 0.13, 0.08, 0.05 }, 1.8, 0.5, 1.4 },
};

// Each mode's pole pair, read back as a frequency and a 60 dB decay time, against
// the ship table: f = ratio x tune, T = max (0.02, ratio^-decayExp (1.2 depth + 0.4) baseDecay).
TEST (OmbryUnit, ModesRingAtTheShipsRatiosAndDecayTimes)
{
    const double tune = 110.0, depth = 0.6;
    for (int ship = 0; ship < 3; ++ship)
    {
        SCOPED_TRACE ("ship " + std::to_string (ship));
        auto unit = preparedOmbry (fs);
        unit->setParameter (I::ship, (float) ship);
        unit->setParameter (I::depth, (float) depth);
        unit->setParameter (I::tune, (float) tune);
        unit->resonator.design();
        const auto& m = unit->resonator.modes;
        const auto& row = shipTable[ship];
        for (int i = 0; i < 8; ++i)
        {
            const double r = std::sqrt (-(double) m.a2[i]);
            const double frequency = std::acos (m.a1[i] / (2.0 * r)) * fs / (2.0 * signals::pi);
            const double seconds = -std::log (1000.0) / (fs * std::log (r));
            const double expectedSeconds
                = std::max (0.02, std::pow (1.0 / row.ratio[i], row.decayExponent) * (depth * 1.2 + 0.4) * row.baseDecay);
            // Single precision places a low pole to about a tenth of a per cent (under 2 cents).
            EXPECT_NEAR (frequency, row.ratio[i] * tune, 1.0e-3 * row.ratio[i] * tune) << "mode " << i;
            EXPECT_NEAR (seconds, expectedSeconds, 2.0e-3 * expectedSeconds) << "mode " << i;
            EXPECT_NEAR (m.b[i], 1.0 - r, 1.0e-6) << "mode " << i;
            EXPECT_NEAR (m.gain[i], std::pow (1.0 / row.ratio[i], row.amplitudeExponent) * row.amplitude[i], 1.0e-5)
                << "mode " << i;
        }
    }
}

// At 8 kHz and 800 Hz, ship 0 keeps the modes up to 3256 Hz (4 x 814) and silences
// the four at 4104 Hz and above (past 0.45 fs = 3600 Hz).
TEST (OmbryUnit, ModesAtOrAbovePoint45OfTheRateFallSilent)
{
    const double rate = 8000.0;
    auto unit = preparedOmbry (rate);
    unit->setParameter (I::ship, 0.0f);
    unit->setParameter (I::tune, 800.0f);
    OmbryResonator& resonator = unit->resonator;
    resonator.design();
    for (int i = 0; i < 8; ++i)
    {
        const bool kept = i < 4;
        EXPECT_EQ (resonator.modes.gain[i] != 0.0f, kept) << "mode " << i;
        if (! kept)
        {
            EXPECT_TRUE (resonator.modes.a1[i] == 0.0f && resonator.modes.a2[i] == 0.0f && resonator.modes.b[i] == 0.0f);
        }
    }

    // The ringing of an impulse: each kept mode stands well above the spectrum between them.
    resonator.level = resonator.levelTarget;
    std::vector<float> l (4096, 0.0f), r (4096, 0.0f);
    l[0] = r[0] = 1.0f;
    resonator.process (l.data(), r.data(), (int) l.size());
    l[0] = 0.0f; // the impulse itself
    const double between = signals::goertzel (l.data(), (int) l.size(), 1200.0, rate);
    for (double f : { 800.0, 1608.0, 2424.0, 3256.0 })
        EXPECT_GT (signals::goertzel (l.data(), (int) l.size(), f, rate), 5.0 * between) << f << " Hz";
}

TEST (OmbryUnit, AutoGainStaysWithinAQuarterAndTwice)
{
    struct Case
    {
        const char* name;
        std::vector<std::pair<int, float>> settings;
        float bound; // the clamp this case drives into
    };
    const Case cases[] = {
        // A sine on the resonator's fundamental at full depth: far louder than the input.
        { "resonator at full depth", { { I::depth, 1.0f }, { I::ship, 2.0f }, { I::tune, 220.0f } }, 0.25f },
        // The gate shuts every fourth sixteenth: far quieter than the input there.
        { "circles at full depth", { { I::circles, 1.0f }, { I::seqDepth, 1.0f }, { I::resMix, 0.0f } }, 2.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto unit = preparedOmbry (fs);
        for (const auto& [index, value] : c.settings)
            unit->setParameter (index, value);
        const auto in = signals::sine (3 * (int) fs, 220.0, fs, 0.3);
        std::vector<double> l (block), r (block);
        float lowest = 10.0f, highest = 0.0f;
        for (int start = 0; start + block <= (int) in.size(); start += block)
        {
            std::copy (in.begin() + start, in.begin() + start + block, l.begin());
            std::copy (in.begin() + start, in.begin() + start + block, r.begin());
            unit->process (l.data(), r.data(), block);
            for (float v : { unit->autoGain.target, unit->autoGain.value })
            {
                ASSERT_GE (v, 0.25f);
                ASSERT_LE (v, 2.0f);
            }
            lowest = std::min (lowest, unit->autoGain.target);
            highest = std::max (highest, unit->autoGain.target);
        }
        EXPECT_EQ (c.bound == 0.25f ? lowest : highest, c.bound);
    }
}

TEST (OmbryUnit, DryWetZeroGivesTheSoftClippedDry)
{
    auto unit = preparedOmbry (fs);
    unit->setParameter (I::dryWet, 0.0f);
    unit->setParameter (I::autoGain, 0.0f);
    unit->setParameter (I::trim, 6.0f);
    const auto inL = signals::noise ((int) fs, 0.8f, 3), inR = signals::noise ((int) fs, 0.8f, 4);
    const auto out = runOmbry (*unit, inL, inR);
    const double trim = std::pow (10.0, 6.0 / 20.0);
    for (int i = (int) fs / 2; i < (int) fs; ++i)
    {
        ASSERT_NEAR (out.left[(size_t) i], std::tanh (inL[(size_t) (i - block)] * trim), 2.0e-6) << "sample " << i;
        ASSERT_NEAR (out.right[(size_t) i], std::tanh (inR[(size_t) (i - block)] * trim), 2.0e-6) << "sample " << i;
    }
}

TEST (OmbryUnit, IndicesOutsideTheTableChangeNothing)
{
    const auto in = hits (20000, 6000, 0.5f, 5);
    auto untouched = preparedOmbry (fs);
    const auto expected = runOmbry (*untouched, in, in);

    for (int index : { 44, -1, 1000, INT_MAX, INT_MIN })
    {
        SCOPED_TRACE ("index " + std::to_string (index));
        auto unit = preparedOmbry (fs);
        float before[OmbryUnit::numParams];
        std::copy (std::begin (unit->params), std::end (unit->params), before);
        unit->setParameter (index, 1.0f);
        EXPECT_EQ (std::memcmp (before, unit->params, sizeof (before)), 0);
        const auto out = runOmbry (*unit, in, in);
        EXPECT_EQ (out.left, expected.left);
        EXPECT_EQ (out.right, expected.right);
    }
}

TEST (OmbryUnit, MessagesThatAreNoFiniteNumberNeverReachIt)
{
    EngineRig rig (fs);
    RackEngine& e = *rig.engine;
    for (int index = 0; index < OmbryUnit::numParams; ++index)
        for (double v : { nan, inf, -inf })
        {
            float before[OmbryUnit::numParams];
            std::copy (std::begin (e.ombry.params), std::end (e.ombry.params), before);
            e.handleUnitMessage (Id::ombryId, index, v);
            ASSERT_EQ (std::memcmp (before, e.ombry.params, sizeof (before)), 0) << "index " << index << " value " << v;
        }

    // Finite but beyond single precision: held at the largest float, then at the range.
    e.handleUnitMessage (Id::ombryId, I::tune, 1.0e300);
    EXPECT_EQ (e.ombry.params[I::tune], FLT_MAX);
    EXPECT_EQ (e.ombry.resonator.tune, 800.0f);
    e.handleUnitMessage (Id::ombryId, I::location, -1.0e300);
    EXPECT_EQ (e.ombry.locations[e.ombry.activeLocation].location, OmbryLocation::desert);
}

// A new location fades in over 0.6 s while the old space keeps sounding: right after
// the switch the output is still the old space's. The step compares the integer parts
// of the old and new value, so 1.2 -> 1.7 is no switch.
TEST (OmbryUnit, ALocationChangeCrossfadesFromTheOldSpace)
{
    const auto in = hits ((int) fs, 6000, 0.5f, 6);
    auto switched = preparedOmbry (fs), steady = preparedOmbry (fs);
    runOmbry (*switched, in, in);
    runOmbry (*steady, in, in);

    switched->setParameter (I::location, 1.2f);
    EXPECT_EQ (switched->crossfadePosition, 0);
    EXPECT_EQ (switched->locations[switched->activeLocation].location, OmbryLocation::canyon);
    EXPECT_EQ (switched->locations[1 - switched->activeLocation].location, OmbryLocation::desert);

    const auto more = hits ((int) (0.8 * fs), 6000, 0.5f, 7);
    const auto a = runOmbry (*switched, more, more);
    const auto b = runOmbry (*steady, more, more);
    const double peak = *std::max_element (b.left.begin(), b.left.end());
    // The block processed first after the switch leaves at samples 128..255.
    EXPECT_LT (largestDifference (a.left, b.left, 0, 2 * block), 0.02 * peak);
    EXPECT_GT (largestDifference (a.left, b.left, (int) (0.7 * fs), (int) (0.8 * fs)), 0.1 * peak);
    EXPECT_EQ (switched->crossfadePosition, switched->crossfadeLength);

    switched->setParameter (I::location, 1.7f);
    EXPECT_EQ (switched->crossfadePosition, switched->crossfadeLength);
    switched->setParameter (I::location, 3.0f);
    EXPECT_EQ (switched->crossfadePosition, 0);
    EXPECT_EQ (switched->locations[switched->activeLocation].location, OmbryLocation::cropCircles);
}

TEST (OmbryUnit, ASecondSwitchWithinTheCrossfadeRestartsItFromTheThenActiveSpace)
{
    const auto in = hits ((int) (0.3 * fs), 6000, 0.5f, 8);
    auto unit = preparedOmbry (fs);
    runOmbry (*unit, in, in);
    unit->setParameter (I::location, 1.0f);
    runOmbry (*unit, in, in);
    ASSERT_GT (unit->crossfadePosition, 0);
    ASSERT_LT (unit->crossfadePosition, unit->crossfadeLength);

    unit->setParameter (I::location, 2.0f);
    EXPECT_EQ (unit->crossfadePosition, 0);
    const OmbryLocation& incoming = unit->locations[unit->activeLocation];
    const OmbryLocation& outgoing = unit->locations[1 - unit->activeLocation];
    EXPECT_EQ (incoming.location, OmbryLocation::deepSpace);
    EXPECT_EQ (outgoing.location, OmbryLocation::canyon);
    // The outgoing space is the one that was fading in, still ringing.
    EXPECT_TRUE (std::any_of (std::begin (outgoing.lineOut), std::end (outgoing.lineOut), [] (float v) { return v != 0.0f; }));
    EXPECT_TRUE (std::all_of (std::begin (incoming.lineOut), std::end (incoming.lineOut), [] (float v) { return v == 0.0f; }));
}

// The processor replays the stored messages after prepare and then resets.
TEST (OmbryUnit, AutomaticCaptureFollowsItsSwitchThroughAReset)
{
    EngineRig rig (fs);
    rig.engine->handleUnitMessage (Id::ombryId, I::autoCapture, 1.0);
    rig.engine->reset();
    EXPECT_TRUE (rig.engine->ombry.capture.autoCapture);
    EXPECT_EQ (rig.engine->ombry.capture.state, OmbryCapture::armed);

    rig.engine->handleUnitMessage (Id::ombryId, I::autoCapture, 0.0);
    rig.engine->reset();
    EXPECT_FALSE (rig.engine->ombry.capture.autoCapture);
    EXPECT_EQ (rig.engine->ombry.capture.state, OmbryCapture::idle);
}

// Circles and the abduct follow the transport; the engine hands over the position of
// each slice's first sample, and a block that completes inside a slice takes its own.
TEST (OmbryUnit, TheTransportLandsOnTheSameBeatInSmallAndLargeSlices)
{
    const double tempo = 123.0; // sixteenths and bars fall between samples
    const auto inL = hits (3 * (int) fs, 5853, 0.5f, 9), inR = hits (3 * (int) fs, 5853, 0.5f, 10);

    auto render = [&] (int slice, bool circles) {
        EngineRig rig (fs, tempo);
        rig.setChain ({ Id::ombryId });
        RackEngine& e = *rig.engine;
        e.handleUnitMessage (Id::ombryId, 1000, 1.0); // playing
        e.handleUnitMessage (Id::ombryId, I::circles, circles ? 1.0 : 0.0);
        e.handleUnitMessage (Id::ombryId, I::seqSwing, 0.6);
        e.handleUnitMessage (Id::ombryId, I::beamLength, 0.0);
        std::vector<float> l, r, outL, outR;
        // Messages arrive where both slicings have a slice boundary.
        const int marks[] = { 0, 8192, 16384, (int) inL.size() };
        for (int k = 0; k < 3; ++k)
        {
            if (k == 1)
                e.handleUnitMessage (Id::ombryId, I::abduct, 1.0);
            if (k == 2)
                e.handleUnitMessage (Id::ombryId, I::location, 2.0);
            const std::vector<float> segL (inL.begin() + marks[k], inL.begin() + marks[k + 1]);
            const std::vector<float> segR (inR.begin() + marks[k], inR.begin() + marks[k + 1]);
            rig.render (segL, segR, l, r, { slice });
            outL.insert (outL.end(), l.begin(), l.end());
            outR.insert (outR.end(), r.begin(), r.end());
        }
        return std::make_pair (outL, outR);
    };

    const auto large = render (1024, true);
    const auto small = render (64, true);
    ASSERT_EQ (small.first.size(), large.first.size());
    EXPECT_EQ (std::memcmp (small.first.data(), large.first.data(), small.first.size() * sizeof (float)), 0);
    EXPECT_EQ (std::memcmp (small.second.data(), large.second.data(), small.second.size() * sizeof (float)), 0);
    EXPECT_NE (render (1024, false).first, large.first); // the gate did act
}

TEST (OmbryUnit, NoInputBreaksItAndItFallsSilentAfterwards)
{
    auto in = signals::noise ((int) fs, 0.5f, 11);
    const float bad[] = { (float) nan, (float) inf, (float) -inf, 1.0e30f, -1.0e30f, FLT_MAX };
    for (size_t k = 0; k < std::size (bad); ++k)
        in[1000 + 3000 * k] = bad[k];
    in.resize (6 * (size_t) fs, 0.0f);

    auto unit = preparedOmbry (fs);
    const auto out = runOmbry (*unit, in, in, { 333 });
    ASSERT_TRUE (allFinite (out.left));
    ASSERT_TRUE (allFinite (out.right));
    EXPECT_LE (std::abs (*std::max_element (out.left.begin(), out.left.end())), 1.0);
    for (int i = 5 * (int) fs; i < (int) in.size(); ++i)
        ASSERT_LT (std::abs (out.left[(size_t) i]), 1.0e-6) << "sample " << i; // -120 dBFS
}

TEST (OmbryUnit, ABrokenStateResetsAtTheNextBlock)
{
    struct Case
    {
        const char* name;
        void (*breakIt) (OmbryUnit&);
    };
    const Case cases[] = {
        { "resonator", [] (OmbryUnit& u) { u.resonator.modes.y1[2] = (float) nan; } },
        { "location line", [] (OmbryUnit& u) { u.locations[u.activeLocation].lineOut[5] = (float) inf; } },
        { "low-pass state", [] (OmbryUnit& u) { u.locations[u.activeLocation].lowpassState[0] = (float) nan; } },
        { "input level", [] (OmbryUnit& u) { u.inputLevel = (float) inf; } },
        { "filter", [] (OmbryUnit& u) { u.post.svf.ic1L = (float) nan; } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto in = hits ((int) fs / 2, 6000, 0.5f, 12);
        auto unit = preparedOmbry (fs);
        unit->setParameter (I::filterOn, 1.0f);
        runOmbry (*unit, in, in);
        c.breakIt (*unit);
        const auto out = runOmbry (*unit, in, in, { 64 });
        EXPECT_TRUE (allFinite (out.left));
        EXPECT_TRUE (allFinite (out.right));
        EXPECT_TRUE (std::isfinite (unit->resonator.stateProbe() + unit->locations[0].stateProbe()
                                    + unit->locations[1].stateProbe() + unit->post.stateProbe() + unit->inputLevel));
    }
}
} // namespace
