// ZEPHRIN against what the test works out by itself: the split frequencies from their
// formulas, the crossovers' responses from the cookbook forms (complex, in the test),
// the flat sum of the bands from an impulse response, the echo time from beats and
// tempo, the solo and mute glide per update, slicing, and samples that are no number.

#include "units/ZephrinUnit.h"

#include "engine/RackEngine.h"
#include "support/IgnoredMessages.h"
#include "support/Signals.h"
#include "support/StereoSignal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace
{
using namespace zephrin;
using Complex = std::complex<double>;

constexpr double pi = signals::pi;
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

using Stereo = kolm::testing::StereoSignal<float>;

std::unique_ptr<ZephrinUnit> preparedUnit (double sampleRate, std::initializer_list<std::pair<int, double>> settings = {})
{
    auto unit = std::make_unique<ZephrinUnit>();
    unit->prepare (sampleRate);
    for (const auto& [index, value] : settings)
        unit->setParameter (index, value);
    unit->reset(); // lands the settings at once
    return unit;
}

void setOnEveryBand (ZephrinUnit& unit, int setting, double value)
{
    for (int b = 0; b < numBands; ++b)
        unit.setParameter (bandIndex (b, setting), value);
}

// Everything that colours or adds off: glow and tilt, echo, space, glue and dispersion.
void makeTransparent (ZephrinUnit& unit)
{
    for (int setting : { glowOn, echoOn, spaceOn })
        setOnEveryBand (unit, setting, 0.0);
    unit.setParameter (glue, 0.0);
    unit.setParameter (dispersion, 0.0);
    unit.reset();
}

Stereo run (ZephrinUnit& unit, const Stereo& in, int slice = 512, double bpm = 120.0)
{
    Stereo out { std::vector<float> (in.left.size()), std::vector<float> (in.right.size()) };
    for (size_t start = 0; start < in.left.size(); start += (size_t) slice)
    {
        const int n = (int) std::min ((size_t) slice, in.left.size() - start);
        unit.process (in.left.data() + start, in.right.data() + start, out.left.data() + start, out.right.data() + start,
                      n, 0.0, bpm);
    }
    return out;
}

Stereo impulse (int length, float height = 0.5f, int at = 0)
{
    Stereo s { std::vector<float> ((size_t) length), std::vector<float> ((size_t) length) };
    s.left[(size_t) at] = s.right[(size_t) at] = height;
    return s;
}

// A biquad's response at a frequency, in the complex plane.
Complex response (const BiquadCoeffs& c, double frequency, double sampleRate)
{
    const Complex z1 = std::polar (1.0, -2.0 * pi * frequency / sampleRate);
    return (c.b0 + c.b1 * z1 + c.b2 * z1 * z1) / (1.0 + c.a1 * z1 + c.a2 * z1 * z1);
}

// The cookbook's Butterworth low- or high-pass at f.
BiquadCoeffs cookbook (bool lowPass, double f, double fs)
{
    const double w = 2.0 * pi * f / fs, c = std::cos (w), alpha = std::sin (w) / (2.0 * 0.70710678);
    const double a0 = 1.0 + alpha;
    const double b0 = (lowPass ? 1.0 - c : 1.0 + c) / 2.0;
    return { b0 / a0, (lowPass ? 2.0 : -2.0) * b0 / a0, b0 / a0, -2.0 * c / a0, (1.0 - alpha) / a0 };
}

// ---- split -----------------------------------------------------------------------------

TEST (ZephrinUnit, SplitFrequenciesFollowTheirFormulasAndLimits)
{
    struct Case
    {
        double rate, xo1Value, xo2Value, xo3Value, f1, f2, f3;
    };
    const Case cases[] = {
        { 48000.0, 0.45, 0.5, 0.5, 112.7, 866.8, 5191.3 },            // the defaults
        { 48000.0, 1.0, 0.0, 0.0, 400.0, 560.0, 1800.0 },             // Body/Crack pushed to 1.4 x 400 Hz
        { 22050.0, 0.0, 1.0, 1.0, 40.0, 250.0 * std::pow (10.0, 1.08), 0.42 * 22050.0 }, // Air capped
        { 48000.0, 0.0, 1.0, 0.0, 40.0, 250.0 * std::pow (10.0, 1.08), 1.4 * 250.0 * std::pow (10.0, 1.08) },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE ("rate " + std::to_string (c.rate) + ", xo " + std::to_string (c.xo1Value) + " "
                      + std::to_string (c.xo2Value) + " " + std::to_string (c.xo3Value));
        auto unit = preparedUnit (c.rate, { { xo1, c.xo1Value }, { xo2, c.xo2Value }, { xo3, c.xo3Value } });
        double f1, f2, f3;
        unit->splitFrequencies (f1, f2, f3);
        EXPECT_NEAR (f1, c.f1, 0.05);
        EXPECT_NEAR (f2, c.f2, 0.05);
        EXPECT_NEAR (f3, c.f3, 0.05);
        EXPECT_NEAR (unit->lastSplit[0], f1, 1e-9);
        EXPECT_NEAR (unit->lastSplit[2], f3, 1e-9);
    }
}

TEST (ZephrinUnit, CrossoversAreLinkwitzRileyPairsAndThePhaseBanksTheirSums)
{
    const double fs = 48000.0;
    auto unit = preparedUnit (fs);
    double f[3];
    unit->splitFrequencies (f[0], f[1], f[2]);
    const SplitBank* splits[3] = { &unit->split.splitA, &unit->split.splitB, &unit->split.splitC };

    for (int s = 0; s < 3; ++s)
    {
        SCOPED_TRACE ("split " + std::to_string (s));
        const auto& bank = *splits[s];
        const auto low = cookbook (true, f[s], fs), high = cookbook (false, f[s], fs);
        for (double g : { 30.0, f[s] / 2.0, f[s], f[s] * 2.0, 15000.0 })
        {
            const Complex lowPair = std::pow (response (bank.lowA.coeffs, g, fs), 2.0);
            const Complex highPair = std::pow (response (bank.highA.coeffs, g, fs), 2.0);
            EXPECT_NEAR (std::abs (lowPair - std::pow (response (low, g, fs), 2.0)), 0.0, 1e-9);
            EXPECT_NEAR (std::abs (highPair - std::pow (response (high, g, fs), 2.0)), 0.0, 1e-9);
            // (Q is 0.70710678, a shade under 1 / sqrt 2: the sum is an allpass to 1e-8.)
            EXPECT_NEAR (std::abs (lowPair + highPair), 1.0, 1e-8) << "low plus high is an allpass at " << g;
            if (g == f[s])
            {
                EXPECT_NEAR (std::abs (lowPair), 0.5, 1e-6) << "each half is 6 dB down at the split";
                EXPECT_NEAR (std::abs (highPair), 0.5, 1e-6);
            }
        }
    }

    // phaseA sits at the second split, phaseB and phaseC at the third.
    const PhaseBank* phases[3] = { &unit->split.phaseA, &unit->split.phaseB, &unit->split.phaseC };
    const double phaseFrequency[3] = { f[1], f[2], f[2] };
    for (int p = 0; p < 3; ++p)
    {
        const auto low = cookbook (true, phaseFrequency[p], fs), high = cookbook (false, phaseFrequency[p], fs);
        for (double g : { 50.0, 900.0, 5000.0, 17000.0 })
        {
            const Complex sum = std::pow (response (low, g, fs), 2.0) + std::pow (response (high, g, fs), 2.0);
            EXPECT_NEAR (std::abs (response (phases[p]->allpass.coeffs, g, fs) - sum), 0.0, 1e-8)
                << "phase bank " << p << " at " << g;
        }
    }
}

// With colour, echo, space, glue and dispersion off, the four bands sum to an allpass:
// the impulse response's magnitude is flat. (The defaults are not flat: their glow
// saturates, the glue lifts by its make-up, Air echoes and three bands feed the space.)
TEST (ZephrinUnit, BandsSumFlatWithColourSpaceEchoAndGlueOff)
{
    for (double fs : { 44100.0, 48000.0, 96000.0 })
    {
        SCOPED_TRACE ("rate " + std::to_string (fs));
        auto unit = preparedUnit (fs);
        makeTransparent (*unit);
        const int length = 16384;
        const auto out = run (*unit, impulse (length), 333);

        for (int j = 0; j <= 40; ++j)
        {
            const double g = 20.0 * std::pow (1000.0, j / 40.0);
            if (g > 0.45 * fs)
                break;
            Complex sumL = 0.0, sumR = 0.0;
            for (int i = 0; i < length; ++i)
            {
                const Complex w = std::polar (1.0, -2.0 * pi * g * i / fs);
                sumL += (double) out.left[(size_t) i] * w;
                sumR += (double) out.right[(size_t) i] * w;
            }
            EXPECT_NEAR (signals::toDb (std::abs (sumL) / 0.5), 0.0, 0.1) << g << " Hz";
            EXPECT_NEAR (signals::toDb (std::abs (sumR) / 0.5), 0.0, 0.1) << g << " Hz";
        }
    }
}

// ---- solo and mute -----------------------------------------------------------------------

TEST (ZephrinUnit, SoloAndMuteGlideByHalvesAtEachUpdate)
{
    auto unit = preparedUnit (48000.0);
    const auto in = Stereo { signals::noise (32 * 6, 0.3f, 3), signals::noise (32 * 6, 0.3f, 4) };
    Stereo block { std::vector<float> (in.left.begin(), in.left.begin() + 32),
                   std::vector<float> (in.right.begin(), in.right.begin() + 32) };
    run (*unit, block); // the first update has run; the next comes 32 samples on

    auto expectGains = [&unit] (const double (&expected)[numBands]) {
        for (int b = 0; b < numBands; ++b)
            EXPECT_DOUBLE_EQ (unit->bands[b].gain, expected[b]) << "band " << b;
    };

    unit->setParameter (bandIndex (body, solo), 1.0);
    for (int update = 1; update <= 4; ++update)
    {
        run (*unit, block, 7); // slices across the update grid: it runs on across calls
        const double h = std::pow (0.5, update);
        const double expected[numBands] = { h, 1.0, h, h };
        expectGains (expected);
    }

    // Mute beats Solo on the same band; the others stay silenced by the solo.
    unit->setParameter (bandIndex (body, mute), 1.0);
    run (*unit, block, 5);
    const double h = std::pow (0.5, 5);
    const double expected[numBands] = { h, 0.5, h, h };
    expectGains (expected);
}

// ---- echo ----------------------------------------------------------------------------------

// The first echo of an impulse through Air alone, as a delay in samples after the
// direct sound.
int echoDelay (double fs, int note, double bpm, double wowAmount)
{
    auto unit = preparedUnit (fs);
    makeTransparent (*unit);
    unit->setParameter (bandIndex (air, echoOn), 1.0);
    unit->setParameter (bandIndex (air, echo), 1.0);
    unit->setParameter (bandIndex (air, feedback), 0.0);
    unit->setParameter (bandIndex (air, duck), 0.0);
    unit->setParameter (bandIndex (air, zephrin::note), note);
    unit->setParameter (wow, wowAmount);
    unit->reset();

    const int length = (int) (3.3 * fs);
    const auto out = run (*unit, impulse (length), 1024, bpm);
    const int skip = 64; // past the direct sound
    int best = skip;
    for (int i = skip; i < length; ++i)
        if (std::abs (out.left[(size_t) i]) > std::abs (out.left[(size_t) best]))
            best = i;
    return best;
}

TEST (ZephrinUnit, EchoTimeIsTheNoteAtTheTempo)
{
    struct Case
    {
        int note;
        double bpm, beats;
    };
    const Case cases[] = { { 5, 120.0, 0.5 }, { 7, 90.0, 1.0 }, { 2, 140.0, 0.25 }, { 1, 100.0, 1.0 / 6.0 },
                           { 8, 60.0, 2.0 },  { 5, 0.0, 0.5 } /* no tempo: 120 */, { 0, 1000.0, 0.125 } /* 400 */ };
    for (const auto& c : cases)
    {
        SCOPED_TRACE ("note " + std::to_string (c.note) + " at " + std::to_string (c.bpm));
        const double fs = 48000.0;
        const double tempo = std::clamp (c.bpm > 0.0 ? c.bpm : 120.0, 20.0, 400.0);
        EXPECT_NEAR (echoDelay (fs, c.note, c.bpm, 0.0), c.beats * 60.0 / tempo * fs, 3.0);
    }
}

// A half note below 37.5 BPM is longer than the ring: it plays at the ring's length,
// less the room the widest wow needs, so that no read wraps round to a short delay.
TEST (ZephrinUnit, LongEchoesWithWowStayInsideTheRing)
{
    const double fs = 48000.0;
    const double ring = std::floor (3.2 * fs) + 12.0;
    for (double wowAmount : { 0.0, 1.0 })
    {
        SCOPED_TRACE ("wow " + std::to_string (wowAmount));
        const double depth = wowAmount * 0.004 * fs;
        const double longest = ring - 8.0 - 1.3 * depth;
        const int delay = echoDelay (fs, 8, 20.0, wowAmount);
        EXPECT_GE (delay, longest - depth - 3.0);
        EXPECT_LE (delay, longest + depth + 3.0);
    }
}

// ---- settings --------------------------------------------------------------------------------

TEST (ZephrinUnit, SettingsAreHeldToTheirRangesAndBadMessagesIgnored)
{
    auto unit = preparedUnit (48000.0);
    const int noteOfBody = bandIndex (body, note), glowOfAir = bandIndex (air, glow);
    struct Case
    {
        int index;
        double value, target;
    };
    const Case cases[] = {
        { noteOfBody, 4.5, 5.0 },   { noteOfBody, 4.49, 4.0 },  { noteOfBody, 1e300, 8.0 }, { noteOfBody, -1e300, 0.0 },
        { noteOfBody, -0.4, 0.0 },  { glowOfAir, 2.0, 1.0 },    { glowOfAir, -3.0, 0.0 },   { glowOfAir, 0.25, 0.25 },
        { bandIndex (sub, character), 7.0, 2.0 },               { mix, 0.3, 0.3 },
    };
    for (const auto& c : cases)
    {
        unit->setParameter (c.index, c.value);
        EXPECT_EQ (unit->target[c.index], c.target) << c.index << " = " << c.value;
        if (choiceCount (c.index) > 0)
        {
            EXPECT_EQ (unit->current[c.index], c.target) << "choices skip the glide";
        }
    }

    // No number, and indices outside the table, change nothing; neither through the engine.
    kolm::testing::expectBadMessagesIgnored (*unit, &RackEngine::zephrin, RackEngine::zephrinId, numSettings, glowOfAir,
                                             { -1, -22, 100, 1000 });
}

// ---- slicing and bad samples -------------------------------------------------------------------

TEST (ZephrinUnit, OutputDoesNotDependOnTheSlicingWithEverythingWorking)
{
    auto make = [] {
        auto unit = preparedUnit (48000.0, { { refract, 0.6 }, { wow, 0.7 }, { glue, 0.8 }, { mix, 0.8 } });
        for (int b = 0; b < numBands; ++b)
        {
            unit->setParameter (bandIndex (b, echo), 0.6);
            unit->setParameter (bandIndex (b, zephrin::space), 0.4);
            unit->setParameter (bandIndex (b, punch), 0.9);
            unit->setParameter (bandIndex (b, sustain), 0.2);
            unit->setParameter (bandIndex (b, character), b % 3);
            unit->setParameter (bandIndex (b, glow), 0.6);
            unit->setParameter (bandIndex (b, tone), 0.8);
            unit->setParameter (bandIndex (b, ping), b % 2);
        }
        return unit;
    };
    const Stereo in { signals::noise (48000, 0.6f, 7), signals::noise (48000, 0.6f, 8) };

    // Settings changed half way reach the sound at the same sample however it is sliced.
    kolm::testing::expectTheSameOutputForEverySlicing ([&] (int slice) {
        auto unit = make();
        auto out = run (*unit, in.firstHalf(), slice);
        unit->setParameter (bandIndex (crack, solo), 1.0);
        unit->setParameter (xo2, 0.8);
        out.append (run (*unit, in.secondHalf(), slice));
        return out;
    });
}

TEST (ZephrinUnit, ASampleThatIsNoNumberSilencesTheRestOfTheCallThenItPlaysOn)
{
    for (double bad : { inf, -inf, nan })
    {
        SCOPED_TRACE ("bad sample " + std::to_string (bad));
        const double fs = 48000.0;
        auto unit = preparedUnit (fs);
        auto reference = preparedUnit (fs);
        Stereo in { signals::noise (48000, 0.4f, 11), signals::noise (48000, 0.4f, 12) };
        const auto expected = run (*reference, in, 256);

        const int badCall = 10, badAt = 100;
        in.left[(size_t) (badCall * 256 + badAt)] = (float) bad;
        const auto out = run (*unit, in, 256);

        const size_t from = (size_t) (badCall * 256);
        EXPECT_EQ (std::vector<float> (out.left.begin(), out.left.begin() + (long) from + badAt),
                   std::vector<float> (expected.left.begin(), expected.left.begin() + (long) from + badAt));
        kolm::testing::expectSilentToTheEndOfTheCall (out, from + badAt, from + 256);
        ASSERT_TRUE (signals::allFinite (out.left.data(), (int) out.left.size()));
        ASSERT_TRUE (signals::allFinite (out.right.data(), (int) out.right.size()));

        // From the next call on it plays again, at its usual level.
        const int tail = 12000;
        const double level = signals::rms (out.left.data() + out.left.size() - tail, tail);
        const double expectedLevel = signals::rms (expected.left.data() + expected.left.size() - tail, tail);
        EXPECT_GT (signals::rms (out.left.data() + from + 256, 256), 0.1 * expectedLevel);
        EXPECT_NEAR (signals::toDb (level / expectedLevel), 0.0, 1.0);
    }
}
} // namespace
