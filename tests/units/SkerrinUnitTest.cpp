// SKERRIN against what its parts must do, each checked against something the test
// works out itself: the look-ahead and the latency from the rate, the equal-power mix,
// the storm's position from the path formulas, a station at the back from its filter
// and level, the three bands of the crossover summing flat, the residual passing
// untouched while no gate is open, and settings held in range.

#include "units/SkerrinUnit.h"

#include "engine/RackEngine.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace
{
using namespace skerrin;

constexpr double pi = signals::pi;
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double tempo = 120.0;

struct Stereo
{
    std::vector<float> left, right;
};

// A unit prepared at the rate with some settings, landed on them as a reset does.
std::unique_ptr<SkerrinUnit> preparedUnit (double sampleRate, std::initializer_list<std::pair<int, double>> settings = {})
{
    auto unit = std::make_unique<SkerrinUnit>();
    unit->prepare (sampleRate);
    for (const auto& [index, value] : settings)
        unit->setParameter (index, value);
    std::copy (std::begin (unit->target), std::end (unit->target), std::begin (unit->current));
    unit->reset();
    return unit;
}

// Settings under which the unit itself colours nothing: no squash, strike, tilt, storm,
// wind or room, the stations at the front and in the middle.
const std::initializer_list<std::pair<int, double>> neutral = {
    { pressure, 1.0 }, { strike, 1.0 / 9.0 }, { temp, 0.5 }, { storm, 0.0 }, { wind, 0.0 }, { humidity, 0.0 },
    { output, 0.5 },   { kx, 0.5 },           { ky, 1.0 },   { sx, 0.5 },    { sy, 1.0 },   { hx, 0.5 },
    { hy, 1.0 },
};

Stereo run (SkerrinUnit& unit, const std::vector<float>& inL, const std::vector<float>& inR, int slice = 512)
{
    Stereo out { std::vector<float> (inL.size()), std::vector<float> (inR.size()) };
    for (int start = 0; start < (int) inL.size(); start += slice)
    {
        const int n = std::min (slice, (int) inL.size() - start);
        unit.process (inL.data() + start, inR.data() + start, out.left.data() + start, out.right.data() + start, n,
                      start * tempo / 60.0 / unit.sampleRate, tempo);
    }
    return out;
}

// |H| of an impulse response at a frequency.
double gainOf (const std::vector<double>& response, double hz, double sampleRate)
{
    return signals::goertzel (response.data(), (int) response.size(), hz, sampleRate) * (double) response.size() / 2.0;
}

std::vector<float> impulse (int length, int at, float value)
{
    std::vector<float> x ((size_t) length, 0.0f);
    x[(size_t) at] = value;
    return x;
}

TEST (SkerrinUnit, LooksAheadTwentyTwoMillisecondsAndTheRackCountsAllButOneSample)
{
    struct Case
    {
        double sampleRate;
        int lookahead;
    };
    for (const auto& c : { Case { 44100.0, 970 }, Case { 48000.0, 1056 }, Case { 96000.0, 2112 } })
    {
        SCOPED_TRACE (std::to_string ((int) c.sampleRate) + " Hz");
        auto unit = preparedUnit (c.sampleRate, { { mix, 0.0 } });
        EXPECT_EQ (unit->lookaheadSamples, c.lookahead);

        // The dry path alone, once the mix has come down from its default (it follows in
        // 30 ms): the input, exactly lookaheadSamples - 1 samples later (the unit adds
        // 1e-18 to keep its states out of the denormal range).
        auto in = signals::noise ((int) c.sampleRate * 2, 0.5f, 7);
        std::fill (in.begin(), in.begin() + (int) c.sampleRate, 0.0f);
        const auto out = run (*unit, in, in);
        for (int i = (int) c.sampleRate; i < (int) in.size(); ++i)
            ASSERT_NEAR (out.left[(size_t) i], in[(size_t) (i - c.lookahead + 1)], 1.0e-15) << i;

        RackEngine engine;
        engine.prepare (c.sampleRate);
        for (int k = 0; k < HostParameterTable::numSlots; ++k)
            engine.engineParams[HostParameterTable::firstSlot + k] = k == 0 ? RackEngine::skerrinId + 1.0 : 0.0;
        engine.refreshLatency();
        EXPECT_EQ (engine.latencySamples, RackEngine::baseLatency + c.lookahead - 1);
    }
}

TEST (SkerrinUnit, MixBlendsTheLatencyMatchedDryAndTheWetAtEqualPower)
{
    const double rate = 48000.0;
    const auto inL = signals::noise ((int) (1.5 * rate), 0.1f, 3), inR = signals::noise ((int) (1.5 * rate), 0.1f, 4);
    auto render = [&] (double m) { return run (*preparedUnit (rate, { { mix, m } }), inL, inR); };
    const auto dry = render (0.0), wet = render (1.0), half = render (0.5);

    // Once the mix has landed on its setting (it follows in 30 ms).
    const double share = std::cos (pi / 4.0);
    for (size_t i = (size_t) rate; i < inL.size(); ++i)
    {
        ASSERT_NEAR (half.left[i], share * (dry.left[i] + wet.left[i]), 1.0e-6) << i;
        ASSERT_NEAR (half.right[i], share * (dry.right[i] + wet.right[i]), 1.0e-6) << i;
    }
}

// The storm's centre and path, worked out here from the path formulas.
TEST (SkerrinUnit, TheStormFollowsItsPath)
{
    struct Case
    {
        const char* name;
        int path, rate;
        double beat, range, front, x, y;
    };
    const Case cases[] = {
        { "still", still, 2, 3.3, 0.4, 0.6, 0.6, 0.42 },
        { "sweep", sweep, 1, 1.0, 0.5, 0.125, 0.5, 0.5 },
        { "circle", circle, 2, 2.0, 0.4, 0.6, 0.6, 0.42 },
        { "figure eight", figureEight, 0, 0.25, 0.8, 0.2, 0.4, 0.55 },
        { "pass", pass, 3, 12.0, 0.6, 0.75, 0.5, 0.5 },
        { "pass, negative beat", pass, 0, -0.5, 0.6, 0.0, 0.5, 0.5 },
        { "drawn without a map", drawn, 2, 5.0, 0.9, 0.3, 0.3, 0.7 },
        { "circle out past the edge", circle, 4, 8.0, 1.0, 0.125, 1.0, 1.0 },
    };
    MapPoint noMap[numPathPoints];
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        double t[numSettings];
        std::copy (std::begin (defaults), std::end (defaults), t);
        t[path] = c.path;
        t[rate] = c.rate;
        t[range] = c.range;
        t[front] = c.front;
        t[stormX] = c.x;
        t[stormY] = c.y;

        const double per = 2.0 * std::pow (2.0, c.rate);
        const double ph = 2.0 * pi * c.beat / per, reach = 0.42 * c.range, a = 2.0 * pi * c.front;
        const double along = c.beat / per - std::floor (c.beat / per);
        double ox = 0.0, oy = 0.0;
        if (c.path == sweep)
            ox = std::cos (a) * reach * std::sin (ph), oy = std::sin (a) * reach * std::sin (ph);
        else if (c.path == circle)
            ox = reach * std::cos (ph + a), oy = reach * std::sin (ph + a);
        else if (c.path == figureEight)
        {
            const double u = reach * std::sin (ph), v = 0.5 * reach * std::sin (2.0 * ph);
            ox = std::cos (a) * u - std::sin (a) * v, oy = std::sin (a) * u + std::cos (a) * v;
        }
        else if (c.path == pass)
            ox = 1.6 * reach * std::cos (a) * (2.0 * along - 1.0), oy = 1.6 * reach * std::sin (a) * (2.0 * along - 1.0);
        double x = (c.x - 0.5) * 2.0 + ox, y = (c.y - 0.5) * 2.0 + oy;
        const double distance = std::hypot (x, y);
        if (distance > 1.15)
            x *= 1.15 / distance, y *= 1.15 / distance;

        const auto p = stormPosition (t, noMap, false, c.beat);
        EXPECT_NEAR (p.x, x, 1.0e-12);
        EXPECT_NEAR (p.y, y, 1.0e-12);
    }
}

TEST (SkerrinUnit, OnADrawnMapTheStormRidesTheDrawnPointsWhateverTheBeat)
{
    double t[numSettings];
    std::copy (std::begin (defaults), std::end (defaults), t);
    t[path] = drawn;
    t[rate] = 1; // 4 beats round the 64 points
    MapPoint points[numPathPoints];
    for (int k = 0; k < numPathPoints; ++k)
        points[k] = { 2.0 * std::cos (k * 0.1), -1.5 + 0.01 * k }; // off the 1.15 circle: no limit applies

    // Beat 1.03125 is 16.5 points along: halfway between points 16 and 17.
    const auto p = stormPosition (t, points, true, 1.03125);
    EXPECT_NEAR (p.x, 0.5 * (points[16].x + points[17].x), 1.0e-12);
    EXPECT_NEAR (p.y, 0.5 * (points[16].y + points[17].y), 1.0e-12);
    // The last point leads back to the first.
    const auto end = stormPosition (t, points, true, 4.0 * 63.5 / 64.0);
    EXPECT_NEAR (end.x, 0.5 * (points[63].x + points[0].x), 1.0e-12);

    // A beat that is no number stands at the start of the path; a drawn point far off
    // the map (or no number at all on the page's side) leaves a finite storm.
    for (const double beat : { nan, inf, -inf })
    {
        const auto q = stormPosition (t, points, true, beat);
        EXPECT_EQ (q.x, points[0].x);
        EXPECT_EQ (q.y, points[0].y);
    }
    points[1] = { 1.0e300, -1.0e300 };
    const auto far = stormPosition (t, points, true, 0.03);
    EXPECT_TRUE (std::isfinite (far.x) && std::isfinite (far.y));

    // The unit plays on through such beats.
    auto unit = preparedUnit (48000.0, { { path, (double) drawn } });
    std::copy (std::begin (points), std::end (points), unit->drawnPoints);
    unit->mapOn = true;
    const auto in = signals::noise (4096, 0.5f, 9);
    std::vector<float> outL (in.size()), outR (in.size());
    for (const double beat : { nan, inf, 1.0e300 })
        unit->process (in.data(), in.data(), outL.data(), outR.data(), (int) in.size(), beat, tempo);
    EXPECT_TRUE (signals::allFinite (outL.data(), (int) outL.size()));
}

TEST (SkerrinUnit, ExposureFallsAsAGaussianOverTheCell)
{
    double t[numSettings];
    std::copy (std::begin (defaults), std::end (defaults), t);
    for (const double c : { 0.0, 0.35, 1.0 })
    {
        t[cell] = c;
        const double radius = 0.12 + 0.55 * c;
        EXPECT_DOUBLE_EQ (exposure (t, { 0.3, -0.2 }, { 0.3, -0.2 }), 1.0);
        EXPECT_NEAR (exposure (t, { 0.0, 0.0 }, { 0.6 * radius, 0.8 * radius }), std::exp (-1.0), 1.0e-12);
    }
}

// A station at the back edge is darkened by a 692.5 Hz low-pass and set 0.65 down; one
// at the front edge passes as it is. Hard left, both channels go left.
TEST (SkerrinUnit, AStationAtTheBackIsDarkerAndQuieter)
{
    const double rate = 48000.0;
    struct Case
    {
        double depth, gainAtDc, cutoff;
    };
    for (const auto& c : { Case { 0.0, 0.65, 19000.0 * std::pow (0.15, 2.2) + 400.0 }, Case { 1.0, 1.0, 0.0 } })
    {
        SCOPED_TRACE ("depth " + std::to_string (c.depth));
        SkerrinStation station;
        station.reset();
        station.place (0.5, c.depth, 0.0, rate);
        const int length = 1 << 15;
        std::vector<double> response ((size_t) length);
        for (int i = 0; i < length; ++i)
        {
            const auto v = station.voice (Pair::both (i == 0 ? 1.0 : 0.0));
            response[(size_t) i] = v.first() + v.second();
        }
        EXPECT_NEAR (gainOf (response, 0.0, rate) / 2.0, c.gainAtDc, 1.0e-6); // both channels summed
        if (c.cutoff > 0.0)
            EXPECT_NEAR (gainOf (response, c.cutoff, rate) / 2.0, c.gainAtDc * std::sqrt (0.5), 1.0e-3);
        else
            EXPECT_NEAR (gainOf (response, 12000.0, rate) / 2.0, 1.0, 1.0e-6);
    }

    SkerrinStation left;
    left.reset();
    left.place (0.0, 1.0, 0.0, rate);
    const auto v = left.voice (Pair::of (0.25, 0.5));
    EXPECT_DOUBLE_EQ (v.first(), 0.75);
    EXPECT_DOUBLE_EQ (v.second(), 0.0);
}

// With the stations on bands and nothing else colouring, the unit's output is its
// three bands summed: flat, and delayed by the look-ahead.
TEST (SkerrinUnit, SplitBandsSumFlat)
{
    for (const double rate : { 44100.0, 48000.0 })
    {
        SCOPED_TRACE (std::to_string ((int) rate) + " Hz");
        auto unit = preparedUnit (rate, neutral);
        unit->setParameter (split, 1.0);
        const int settle = (int) (0.5 * rate), length = 1 << 16;
        const auto in = impulse (settle + length, settle, 0.5f);
        const auto out = run (*unit, in, in);

        const int delay = unit->lookaheadSamples - 1;
        std::vector<double> response ((size_t) length);
        for (int i = 0; i < length; ++i)
            response[(size_t) i] = out.left[(size_t) (settle + i)] / 0.5;
        for (const double hz : { 30.0, 100.0, 140.0, 200.0, 700.0, 2000.0, 3500.0, 5000.0, 10000.0, 18000.0 })
        {
            EXPECT_NEAR (signals::toDb (gainOf (response, hz, rate)), 0.0, 0.1) << hz << " Hz";
        }
        // The bands carry it all, nothing arrives before the look-ahead.
        for (int i = 0; i < delay; ++i)
            ASSERT_LT (std::abs (response[(size_t) i]), 1.0e-12) << i;
    }
}

// No gate open: what no drum claims reaches the output untouched, however the stations
// would shape it (far back, hard left and right).
TEST (SkerrinUnit, WithNoGateOpenTheResidualPassesUntouched)
{
    const double rate = 48000.0;
    auto unit = preparedUnit (rate, neutral);
    for (const auto& [index, value] : { std::pair { ky, 0.0 }, { sy, 0.0 }, { hy, 0.0 }, { kx, 0.0 }, { sx, 1.0 }, { hx, 0.0 } })
        unit->setParameter (index, value);

    // A steady tone of exactly two periods per detector hop: after its start, no flux.
    const auto in = signals::sine ((int) (4.0 * rate), 375.0, rate, 0.2);
    const auto out = run (*unit, in, in);
    const int delay = unit->lookaheadSamples - 1;
    for (size_t i = (size_t) (3.0 * rate); i < in.size(); ++i)
    {
        ASSERT_NEAR (out.left[i], in[i - (size_t) delay], 1.0e-6) << i;
        ASSERT_NEAR (out.right[i], in[i - (size_t) delay], 1.0e-6) << i;
    }
}

// Settings arrive as anything: each is held in its control's range, a value that is no
// number is ignored, and so are indices outside the table.
TEST (SkerrinUnit, SettingsStayInTheRangesOfTheirControls)
{
    struct Case
    {
        int index;
        double value, stored;
    };
    const Case cases[] = {
        { wind, 1.0e9, 1.0 }, { wind, -3.0, 0.0 },     { path, 7.5, 5.0 },  { path, -1.0, 0.0 },
        { rate, 9.0, 4.0 },   { humidity, -1.0, 0.0 }, { ky, -5.0, 0.0 },   { sy, 40.0, 1.0 },
        { mix, 0.3, 0.3 },    { storm, nan, 0.35 },    { cell, inf, 0.35 }, { temp, -inf, 0.5 },
    };
    for (const auto& c : cases)
    {
        auto unit = preparedUnit (48000.0);
        unit->setParameter (c.index, c.value);
        EXPECT_EQ (unit->target[c.index], c.stored) << "index " << c.index << " value " << c.value;
    }

    auto unit = preparedUnit (48000.0);
    const auto before = std::vector<double> (std::begin (unit->target), std::end (unit->target));
    for (const int index : { -1, -1000, (int) numSettings, 1000 })
        unit->setParameter (index, 0.9);
    EXPECT_EQ (std::vector<double> (std::begin (unit->target), std::end (unit->target)), before);

    // The wind's loop stays below 1, and depths below the back edge darken no further.
    auto extreme = preparedUnit (48000.0, { { wind, 1.0e9 }, { ky, -5.0 }, { sy, -5.0 }, { hy, -5.0 }, { humidity, 7.0 } });
    EXPECT_LE (extreme->windFeedback, 0.7);
    const auto in = signals::noise (48000, 0.5f, 13);
    const auto out = run (*extreme, in, in);
    EXPECT_TRUE (signals::allFinite (out.left.data(), (int) out.left.size()));
    EXPECT_LT (signals::peak (out.left.data(), (int) out.left.size()), 1.0);
}

// Input that is no number is silence to the unit; a state that stops being numbers
// starts again, and that call is silent.
TEST (SkerrinUnit, ANonFiniteStateStartsAgainAndTheUnitPlaysOn)
{
    const double rate = 48000.0;
    const auto in = signals::noise ((int) rate, 0.5f, 17);
    auto reference = preparedUnit (rate);
    const auto clean = run (*reference, in, in);

    auto unit = preparedUnit (rate);
    const std::vector<float> noNumbers (512, std::numeric_limits<float>::quiet_NaN());
    std::vector<float> outL (512), outR (512);
    unit->process (noNumbers.data(), noNumbers.data(), outL.data(), outR.data(), 512, 0.0, tempo);
    EXPECT_TRUE (signals::allFinite (outL.data(), 512));

    unit->detector.gate[0] = nan;
    unit->process (in.data(), in.data(), outL.data(), outR.data(), 512, 0.0, tempo);
    EXPECT_EQ (signals::peak (outL.data(), 512), 0.0);
    const auto after = run (*unit, in, in);
    ASSERT_TRUE (signals::allFinite (after.left.data(), (int) after.left.size()));
    const int last = (int) (0.3 * rate);
    const double rms = signals::rms (after.left.data() + after.left.size() - last, last);
    const double refRms = signals::rms (clean.left.data() + clean.left.size() - last, last);
    EXPECT_GT (rms, 0.5 * refRms);
    EXPECT_LT (rms, 2.0 * refRms);
}
// Without flush-to-zero nothing in the unit turns subnormal while a sound dies away:
// not the filters fed nothing by closed gates, not the gates themselves, not the rings.
TEST (SkerrinUnit, NoSubnormalStatesAsASoundDiesAway)
{
    auto subnormal = [] (double v) { return std::fpclassify (v) == FP_SUBNORMAL; };
    auto pairSubnormal = [&] (const PairBiquad& b) {
        return subnormal (b.z1[0]) || subnormal (b.z1[1]) || subnormal (b.z2[0]) || subnormal (b.z2[1]);
    };
    auto ringSubnormal = [&] (const std::vector<double>& ring) { return std::any_of (ring.begin(), ring.end(), subnormal); };

    for (const double splitSetting : { 0.0, 1.0 })
    {
        SCOPED_TRACE ("split " + std::to_string (splitSetting));
        auto unit = preparedUnit (48000.0, { { split, splitSetting }, { humidity, 1.0 }, { wind, 1.0 } });
        const int slice = 512;
        std::vector<float> outL (slice), outR (slice);
        for (int block = 0; block < 94 * 20; ++block) // 20 s, the first half second of noise
        {
            const auto noise = signals::noise (slice, 0.5f, (uint32_t) block + 1);
            const std::vector<float> in = block < 47 ? noise : std::vector<float> (slice, 0.0f);
            unit->process (in.data(), in.data(), outL.data(), outR.data(), slice, block * slice / 24000.0, tempo);
            if (block % 10 != 9)
                continue;

            const auto& d = unit->detector;
            bool found = pairSubnormal (unit->lowShelf) || pairSubnormal (unit->highShelf) || subnormal (d.subHighPass.z1)
                         || subnormal (d.subHighPass.z2) || subnormal (unit->splitNow) || subnormal (unit->rainKey)
                         || subnormal (unit->room.roomLpL) || subnormal (unit->room.roomLpR);
            for (const auto& b : d.kickAndHatBands)
                found = found || pairSubnormal (b);
            for (const auto& b : d.subAndBody)
                found = found || pairSubnormal (b);
            for (const auto& b : d.crackAndAir)
                found = found || pairSubnormal (b);
            for (double g : d.gate)
                found = found || subnormal (g);
            for (const auto& station : unit->stations)
                found = found || pairSubnormal (station.depthLowPass) || subnormal (station.stormNow) || subnormal (station.windNow);
            for (const auto* b : { &unit->crossover.kickLowPass[0], &unit->crossover.kickLowPass[1], &unit->crossover.upperHighPass[0],
                                   &unit->crossover.upperHighPass[1], &unit->crossover.snareLowPass[0], &unit->crossover.snareLowPass[1],
                                   &unit->crossover.hatsHighPass[0], &unit->crossover.hatsHighPass[1],
                                   &unit->crossover.compensationLowPass[0], &unit->crossover.compensationLowPass[1],
                                   &unit->crossover.compensationHighPass[0], &unit->crossover.compensationHighPass[1] })
                found = found || pairSubnormal (*b);
            for (int b = 0; b < SkerrinRoom::numCombs; ++b)
                found = found || ringSubnormal (unit->room.combL[b].ring.data) || ringSubnormal (unit->room.combR[b].ring.data)
                        || subnormal (unit->room.combL[b].store) || subnormal (unit->room.combR[b].store);
            for (int k = 0; k < SkerrinRoom::numAllpasses; ++k)
                found = found || ringSubnormal (unit->room.allpassL[k].ring) || ringSubnormal (unit->room.allpassR[k].ring);
            found = found || ringSubnormal (unit->windL.data) || ringSubnormal (unit->windR.data);
            ASSERT_FALSE (found) << "block " << block;
        }
    }
}
} // namespace
