// BRANNOW against what the test works out by itself or takes from elsewhere: the
// profile's bits and rate from their formulas, the anti-alias cutoff from its
// response, IMA ADPCM against Python's audioop, the shift register's known periods,
// the clip curves, the echo's tail, slicing, and samples that are no number.

#include "units/BrannowUnit.h"

#include "engine/RackEngine.h"
#include "support/IgnoredMessages.h"
#include "support/Signals.h"
#include "support/StereoSignal.h"
#include "units/fixtures/ImaAdpcmFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace
{
using namespace brannow;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

using Stereo = kolm::testing::StereoSignal<float>;

std::unique_ptr<BrannowUnit> preparedUnit (double sampleRate, std::initializer_list<std::pair<int, double>> settings = {})
{
    auto unit = std::make_unique<BrannowUnit>();
    unit->prepare (sampleRate);
    for (const auto& [index, value] : settings)
        unit->setParameter (index, value);
    unit->reset(); // lands the settings at once
    return unit;
}

Stereo run (BrannowUnit& unit, const Stereo& in, int slice = 512, double bpm = 120.0)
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

Stereo noiseOf (int length, float amplitude, uint32_t seed)
{
    return { signals::noise (length, amplitude, seed), signals::noise (length, amplitude, seed + 1) };
}

// ---- converter -------------------------------------------------------------------------------

TEST (BrannowUnit, ProfileBitsAndRateFollowCrunchAndBias)
{
    const double fs = 48000.0;
    // The defaults (HOME 8, crunch 0.25, bias 0.5): 7 - 0.25 x 5 bits, 16744 x 2^-0.75 Hz.
    auto unit = preparedUnit (fs);
    EXPECT_DOUBLE_EQ (unit->bitsNow, 5.75);
    EXPECT_DOUBLE_EQ (unit->levels, std::pow (2.0, 4.75));
    EXPECT_NEAR (unit->rateNow, 9956.0, 0.05);
    EXPECT_NEAR (unit->sampleClockStep, unit->rateNow / fs, 1e-15);

    // The anti-alias pair is a fourth-order Butterworth at 0.45 of the rate: 3 dB down there.
    const double cutoff = 0.45 * unit->rateNow;
    auto magnitude = [&] (double f) {
        double m = 1.0;
        for (const auto& s : unit->antiAlias)
            m *= signals::biquadMagnitude (s.coeffs.b0, s.coeffs.b1, s.coeffs.b2, s.coeffs.a1, s.coeffs.a2, f, fs);
        return m;
    };
    EXPECT_NEAR (signals::toDb (magnitude (cutoff)), -3.01, 0.05);
    EXPECT_NEAR (signals::toDb (magnitude (cutoff / 4.0)), 0.0, 0.01);
    EXPECT_LT (signals::toDb (magnitude (2.0 * cutoff)), -23.0); // 24 dB per octave

    struct Case
    {
        int console;
        double crunch, bias, bits, rate;
    };
    const Case cases[] = {
        { home8, 1.0, 0.0, 2.0, 16744.0 },           // bias 0: bits only
        { home8, 1.0, 1.0, 7.0, 16744.0 / 8.0 },     // bias 1: rate only
        { home8, 1.0, 0.5, 2.0, 16744.0 / 8.0 },     // bias 0.5: both fully
        { disc32, 0.0, 0.5, 12.0, 22050.0 },         // no crunch: the profile
        { pocket4, 0.5, 0.25, 3.0, 8192.0 / std::pow (2.0, 0.75) },
        { super16, 0.0, 0.5, 8.0, 32000.0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE ("console " + std::to_string (c.console) + ", crunch " + std::to_string (c.crunch) + ", bias "
                      + std::to_string (c.bias));
        auto u = preparedUnit (fs, { { brannow::console, (double) c.console }, { crunch, c.crunch }, { bias, c.bias } });
        EXPECT_NEAR (u->bitsNow, c.bits, 1e-12);
        EXPECT_NEAR (u->rateNow, c.rate, 1e-9);
    }
    // The rate never rises above the host's.
    EXPECT_DOUBLE_EQ (preparedUnit (22050.0, { { brannow::console, (double) super16 }, { crunch, 0.0 } })->rateNow, 22050.0);
}

TEST (BrannowUnit, QuantiserClampsAndDithersAboveItsThreshold)
{
    Rng rng;
    struct Case
    {
        double v, steps, expected;
    };
    const Case cases[] = {
        { 1.0, 8.0, 0.875 },  { 2.0, 8.0, 0.875 },   { -1.0, 8.0, -1.0 },  { -5.0, 8.0, -1.0 },
        { 0.0624, 8.0, 0.0 }, { 0.0625, 8.0, 0.125 }, { -0.0626, 8.0, -0.125 }, { 0.3, 26.9, std::floor (0.3 * 26.9 + 0.5) / 26.9 },
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ (quantise (c.v, c.steps, 0.0, 1.0, rng), c.expected) << c.v << " in " << c.steps << " steps";

    // Two draws per dithered value, none at or below 1e-4.
    Rng untouched = rng;
    quantise (0.3, 8.0, 1.0e-4, 1.0, rng);
    EXPECT_EQ (rng.state, untouched.state);
    quantise (0.3, 8.0, 1.01e-4, 0.0, rng);
    untouched.next();
    untouched.next();
    EXPECT_EQ (rng.state, untouched.state);

    // Without presence the draws change nothing; with it, a dither of one step either
    // way (triangular) leaves the mean of the rounded values on the value itself.
    EXPECT_DOUBLE_EQ (quantise (0.3, 8.0, 1.0, 0.0, rng), 0.25);
    const double steps = 100.0, v = 0.00503;
    double sum = 0.0;
    const int draws = 200000;
    for (int i = 0; i < draws; ++i)
        sum += quantise (v, steps, 1.0, 1.0, rng);
    EXPECT_NEAR (sum / draws, v, 2e-5);
}

// ---- quirks ------------------------------------------------------------------------------------

TEST (BrannowUnit, ImaAdpcmMatchesPythonsAudioop)
{
    using namespace imaAdpcmFixture;
    ImaAdpcm coder;
    for (int i = 0; i < length; ++i)
    {
        ASSERT_EQ (coder.step (samples[i]), codes[i]) << "sample " << i;
        ASSERT_EQ (coder.predictor, decoded[i]) << "sample " << i;
    }

    // On silence from reset the codec stays at rest.
    coder.reset();
    for (int i = 0; i < 8; ++i)
    {
        EXPECT_EQ (coder.step (0), 0);
        EXPECT_EQ (coder.predictor, 0);
        EXPECT_EQ (coder.index, 0);
    }
}

// DISC 32 with its quirk at full, nothing filtered and a take on every sample: what the
// converter holds is the audioop decoder's output.
TEST (BrannowUnit, DiscConsoleHoldsTheAdpcmStream)
{
    using namespace imaAdpcmFixture;
    auto unit = preparedUnit (22050.0, { { brannow::console, (double) disc32 }, { crunch, 0.0 }, { quirk, 1.0 },
                                         { brannow::alias, 1.0 }, { noiseOn, 0.0 }, { chipOn, 0.0 }, { echoOn, 0.0 },
                                         { dacOn, 0.0 }, { brannow::recon, (double) rawRecon } });
    ASSERT_EQ (unit->sampleClockStep, 1.0);
    for (int i = 0; i < length; ++i)
    {
        // Half a step beyond the sample, so that trunc(x x 32767) lands on it.
        const float x = (float) ((samples[i] + (samples[i] < 0 ? -0.5 : samples[i] > 0 ? 0.5 : 0.0)) / 32767.0);
        float l, r;
        unit->process (&x, &x, &l, &r, 1, 0.0, 120.0);
        ASSERT_NEAR (unit->channels[0].held, decoded[i] / 32768.0, 1e-12) << "sample " << i;
    }
}

TEST (BrannowUnit, ShiftRegisterPeriodsAreThoseOfItsTaps)
{
    for (const auto& [shortMode, period] : { std::pair { false, 32767 }, std::pair { true, 93 } })
    {
        NoiseRegister reg;
        int steps = 0;
        do
        {
            reg.step (shortMode);
            ++steps;
        } while (reg.bits != 1 && steps <= 40000);
        EXPECT_EQ (steps, period) << (shortMode ? "Short" : "Long");
    }

    // A period shorter than a sample takes at most 64 register steps per sample.
    auto unit = preparedUnit (4000.0, { { nPitch, 1.0 }, { nKey, (double) freeKey } });
    ASSERT_GT (unit->lfsrStep, 64.0);
    NoiseRegister expected = unit->lfsr;
    for (int i = 0; i < 64; ++i)
        expected.step (false);
    const float x = 0.1f;
    float l, r;
    unit->process (&x, &x, &l, &r, 1, 0.0, 120.0);
    EXPECT_EQ (unit->lfsr.bits, expected.bits);
    EXPECT_EQ (unit->lfsrPhase, 0.0);
}

TEST (BrannowUnit, ClipCurves)
{
    struct Case
    {
        int mode;
        double in, out;
    };
    const Case cases[] = {
        { wrapClip, 1.2, -0.8 }, { wrapClip, -1.2, 0.8 }, { wrapClip, 0.3, 0.3 },    { wrapClip, 3.0, -1.0 },
        { wrapClip, -3.5, 0.5 }, { hardClip, 1.5, 1.0 },  { hardClip, -2.0, -1.0 }, { hardClip, 0.4, 0.4 },
        { softClip, 0.5, std::tanh (0.5) },               { softClip, -3.0, std::tanh (-3.0) },
    };
    for (const auto& c : cases)
        EXPECT_NEAR (clipped (c.mode, c.in), c.out, 1e-9) << "mode " << c.mode << " of " << c.in;
}

// ---- echo ------------------------------------------------------------------------------------

// Switched off, the echo plays on for one ring length, then stops reading the ring.
TEST (BrannowUnit, EchoPlaysOutOneRingLengthAfterItStops)
{
    const double fs = 48000.0;
    const int ring = (int) std::floor (3.1 * fs) + 12;
    const int beat = 24000; // a quarter note at 120 BPM
    auto make = [] {
        return preparedUnit (48000.0, { { crushOn, 0.0 }, { dacOn, 0.0 }, { chipOn, 0.0 }, { noiseOn, 0.0 }, { echo, 1.0 },
                                        { eFb, 1.0 }, { eDegrade, 0.0 }, { eTone, 1.0 }, { eNote, 4.0 } });
    };
    const int length = ring + 2 * beat;
    Stereo in { std::vector<float> ((size_t) length), std::vector<float> ((size_t) length) };
    in.left[0] = in.right[0] = 0.5f;

    auto playing = make();
    const auto reference = run (*playing, in);

    auto unit = make();
    const int stopAt = 4800; // a whole number of update blocks: the switch lands at this sample
    const Stereo head = in.part (0, (size_t) stopAt);
    auto out = run (*unit, head);
    unit->setParameter (echoOn, 0.0);
    const auto rest = run (*unit, in.part ((size_t) stopAt, in.left.size()));
    out.left.insert (out.left.end(), rest.left.begin(), rest.left.end());

    auto peakAround = [] (const std::vector<float>& x, int centre) {
        return signals::peak (x.data() + centre - 200, 400);
    };
    // The repeats within the ring's length after the stop still sound, as they do when
    // the echo stays on ...
    for (int k = 1; k * beat + 200 < stopAt + ring - 1; ++k)
        EXPECT_NEAR (peakAround (out.left, k * beat), peakAround (reference.left, k * beat), 1e-6) << "repeat " << k;
    // ... and from one ring length on, nothing does.
    const int tailEnd = stopAt + ring - 1;
    EXPECT_GT (peakAround (reference.left, 7 * beat), 1e-3);
    for (int i = tailEnd; i < length; ++i)
        ASSERT_EQ (out.left[(size_t) i], 0.0f) << i;
    EXPECT_GT (signals::peak (out.left.data() + 6 * beat - 200, 400), 1e-3);
}

// ---- settings --------------------------------------------------------------------------------

TEST (BrannowUnit, SettingsAreHeldToTheirRangesAndBadMessagesIgnored)
{
    auto unit = preparedUnit (48000.0);
    struct Case
    {
        int index;
        double value, target;
    };
    const Case cases[] = {
        { eNote, 5.5, 6.0 },  { eNote, 1e300, 6.0 },  { eNote, -1e300, 0.0 }, { brannow::console, 2.49, 2.0 },
        { clip, 9.0, 2.0 },   { crunch, 1.5, 1.0 },   { crunch, -0.5, 0.0 },   { output, 0.7, 0.7 },
    };
    for (const auto& c : cases)
    {
        unit->setParameter (c.index, c.value);
        EXPECT_EQ (unit->target[c.index], c.target) << c.index << " = " << c.value;
    }

    kolm::testing::expectBadMessagesIgnored (*unit, &RackEngine::brannow, RackEngine::brannowId, numSettings, crunch,
                                             { -1, -33, 33, 1000 });
}

// ---- slicing and bad samples -------------------------------------------------------------------

TEST (BrannowUnit, OutputDoesNotDependOnTheSlicingWithEverythingWorking)
{
    const std::initializer_list<std::pair<int, double>> everything = {
        { brannow::console, (double) disc32 }, { crunch, 0.6 }, { dither, 0.8 }, { quirk, 0.9 }, { chip, 0.7 },
        { chipOct, 2.0 }, { noise, 0.6 }, { nKey, (double) allKey }, { nMode, 1.0 }, { echo, 0.7 }, { eDegrade, 0.8 },
        { ePing, 1.0 }, { drive, 0.7 }, { clip, (double) wrapClip }, { contacts, 0.9 }, { mix, 0.8 },
    };
    const auto in = noiseOf (48000, 0.5f, 21);
    kolm::testing::expectTheSameOutputForEverySlicing ([&] (int slice) {
        auto unit = preparedUnit (48000.0, everything);
        auto out = run (*unit, in.firstHalf(), slice);
        unit->setParameter (brannow::console, (double) pocket4); // the speaker from the same sample on
        out.append (run (*unit, in.secondHalf(), slice));
        return out;
    });
}

TEST (BrannowUnit, ASampleThatIsNoNumberSilencesTheRestOfTheCallThenItPlaysOn)
{
    for (double bad : { inf, nan })
    {
        SCOPED_TRACE ("bad sample " + std::to_string (bad));
        auto unit = preparedUnit (48000.0);
        auto reference = preparedUnit (48000.0);
        auto in = noiseOf (48000, 0.4f, 31);
        const auto expected = run (*reference, in, 256);
        const int badCall = 10, badAt = 37;
        in.right[(size_t) (badCall * 256 + badAt)] = (float) bad;
        const auto out = run (*unit, in, 256);

        const size_t from = (size_t) (badCall * 256);
        kolm::testing::expectSilentToTheEndOfTheCall (out, from + badAt, from + 256);
        ASSERT_TRUE (signals::allFinite (out.left.data(), (int) out.left.size()));
        ASSERT_TRUE (signals::allFinite (out.right.data(), (int) out.right.size()));
        EXPECT_GT (signals::rms (out.left.data() + from + 256, 256), 0.1 * signals::rms (expected.left.data() + from + 256, 256));
        const int tail = 12000;
        EXPECT_NEAR (signals::toDb (signals::rms (out.left.data() + out.left.size() - tail, tail)
                                    / signals::rms (expected.left.data() + expected.left.size() - tail, tail)),
                     0.0, 1.0);
    }
}
} // namespace
