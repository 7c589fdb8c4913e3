// VARDLE: the tape head's delay, the Tide windows and Hold, the jumps back to live,
// long sessions, Redshift and the Smear wash.

#include "units/VardleUnit.h"

#include "support/EngineRig.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace
{
constexpr double pi = signals::pi;
// This Q amounts to 1 dB. A cookbook low-pass has a gain equal to its Q at the cutoff, which is
// how the unit's coefficients are checked further down.
constexpr double cookbookQ = 1.1220184543019633; // 10^0.05
// process moves the head before it reads, so the sound is 255 samples old. The write position then
// advances too, which is why trailOf gives 256 between calls when the head is live.
constexpr int headDelay = 255;                   // samples between writing a sample and hearing it
// Row numbers for EngineRig::param in the slicing test. They are literals, so they must follow the
// host table if its rows move.
constexpr int vardleMassRow = 59, vardleTideRow = 60, vardleOnRow = 58;

// How far one output step may exceed the input's largest step around a jump: the
// crossfade adds its own slope, and at low rates the open low-pass (at 0.49 fs)
// rings faintly near Nyquist while it glides. A click is tens of times the step.
constexpr double clickAllowance = 1.75;

// Values for the unit's plain int tide field, hence an unscoped enum. The windows close at a bar
// line: lastBeat covers beats 3 to 4, lastHalfBar 2 to 4 and everyTwoBars 6 to 8 of an eight-beat
// cycle. holdOnly has no window.
enum Tide
{
    lastBeat = 0,
    lastHalfBar = 1,
    everyTwoBars = 2,
    holdOnly = 3
};

// A unit with the wash off, so that only the tape head and the low-pass are heard.
VardleUnit makeDryUnit (double sampleRate, int tide, double mass)
{
    // The settings are written after prepare. Redshift and hold keep their defaults, so a test
    // that needs them sets them on the returned unit.
    VardleUnit unit;
    unit.prepare (sampleRate);
    unit.tide = tide;
    unit.mass = mass;
    unit.smear = 0.0;
    return unit;
}

// The read head's trail behind the write head. Unlike the positions themselves it
// does not change when whole tape lengths are taken off them.
double trailOf (const VardleUnit& unit) { return unit.writePos - unit.readPos; }

struct Render
{
    std::vector<double> left, right;
    // 1.0 is live speed and 0.03 the slowest Hold gets. On the sample of a jump back to live this
    // holds the length of the jump instead.
    std::vector<double> speed; // how far the read head moved in each sample
};

// Runs the unit over the input; beatAt gives each sample's beat, hold (if given)
// switches Hold per sample.
template <typename BeatAt, typename HoldAt>
Render render (VardleUnit& unit, const std::vector<double>& inL, const std::vector<double>& inR, BeatAt beatAt, HoldAt holdAt)
{
    Render out;
    const size_t n = inL.size();
    out.left.resize (n);
    out.right.resize (n);
    out.speed.resize (n);
    for (size_t i = 0; i < n; ++i)
    {
        // Hold is set first and beatAt is called last, just before the sample is processed. A
        // beatAt that looks at the unit therefore sees it as the previous sample left it, which
        // the Tide test uses to log the cutoff.
        unit.hold = holdAt ((int) i);
        const double trailBefore = trailOf (unit);
        double l = inL[i], r = inR[i];
        unit.process (l, r, beatAt ((int) i));
        out.left[i] = l;
        out.right[i] = r;
        // The write head gains one sample per call, so whatever the trail grew by is what the read
        // head failed to cover. At speed 0.03 the trail grows by 0.97, and 1 - 0.97 gives 0.03
        // back.
        out.speed[i] = 1.0 - (trailOf (unit) - trailBefore);
    }
    return out;
}

template <typename BeatAt>
Render render (VardleUnit& unit, const std::vector<double>& in, BeatAt beatAt)
{
    // Both channels get the same signal and Hold stays off. The unit is taken by reference, so
    // successive calls continue with the same tape and filter state.
    return render (unit, in, in, beatAt, [] (int) { return false; });
}

std::vector<double> sineWave (int length, double frequency, double sampleRate, double amplitude)
{
    std::vector<double> x ((size_t) length);
    for (int i = 0; i < length; ++i)
        x[(size_t) i] = amplitude * std::sin (2.0 * pi * frequency * i / sampleRate);
    return x;
}

// Largest jump between neighbouring samples for indices from up to but not including to. Index 0
// has no predecessor and is skipped, and to is clipped to the length.
double largestStep (const std::vector<double>& x, size_t from, size_t to)
{
    double step = 0.0;
    for (size_t i = std::max<size_t> (from, 1); i < std::min (to, x.size()); ++i)
        step = std::max (step, std::abs (x[i] - x[i - 1]));
    return step;
}

// Unlike largestStep this does not clip: to must lie within the vector and be greater than from,
// or the mean divides by zero.
double rmsOf (const std::vector<double>& x, size_t from, size_t to)
{
    double sum = 0.0;
    for (size_t i = from; i < to; ++i)
        sum += x[i] * x[i];
    return std::sqrt (sum / (double) (to - from));
}

// The audio-EQ cookbook low-pass, run in direct form I: a reference that shares no
// code with the unit.
struct ReferenceLowPass
{
    // Stored already divided by a0, so process needs no further scaling.
    double b0, b1, b2, a1, a2;
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;

    // The frequency has to stay below half the sample rate for a stable filter. Callers cap it at
    // 0.49 fs.
    ReferenceLowPass (double frequency, double sampleRate)
    {
        const double w = 2.0 * pi * frequency / sampleRate;
        const double alpha = std::sin (w) / (2.0 * cookbookQ);
        const double a0 = 1.0 + alpha;
        b0 = (1.0 - std::cos (w)) / 2.0 / a0;
        b1 = (1.0 - std::cos (w)) / a0;
        b2 = b0;
        a1 = -2.0 * std::cos (w) / a0;
        a2 = (1.0 - alpha) / a0;
    }

    double process (double x)
    {
        const double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        // The older value moves first. Writing x1 before x2 would lose a sample of history, and
        // the same holds for y.
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }
};

// The cutoff a window asks for at progress c with Mass 1: 20 kHz towards the 300 Hz floor.
double closingCutoff (double c) { return 20000.0 * std::pow (300.0 / 20000.0, c); }

//==============================================================================
class VardleAtRate : public testing::TestWithParam<double>
{
};

TEST_P (VardleAtRate, HoldOnlyPlaysTheInputExactly255SamplesLateThroughTheOpenLowPass)
{
    const double fs = GetParam();
    VardleUnit unit = makeDryUnit (fs, holdOnly, 1.0);

    // An impulse on the left at 0 and on the right at 10: each channel its own.
    const int length = 2048;
    // Different positions show crosstalk: the left impulse is due at output 255 and the right one
    // at 265, so a leak would appear where the other channel is still silent.
    std::vector<double> inL ((size_t) length, 0.0), inR ((size_t) length, 0.0);
    inL[0] = 1.0;
    inR[10] = 1.0;
    const Render out = render (unit, inL, inR, [] (int) { return 0.0; }, [] (int) { return false; });

    // Exact zeros up to here and a non-zero value at 255 pin the delay from both sides. A head
    // that interpolated between samples would already leak at 254.
    for (int i = 0; i < headDelay; ++i)
        ASSERT_EQ (out.left[(size_t) i], 0.0) << "sample " << i;
    ASSERT_NE (out.left[headDelay], 0.0);

    // The open cutoff of 20 kHz does not fit under Nyquist at 32 kHz, where the filter runs at
    // 0.49 * 32000 = 15680 Hz instead. The reference must be capped the same way.
    ReferenceLowPass refL (std::min (0.49 * fs, 20000.0), fs), refR (std::min (0.49 * fs, 20000.0), fs);
    for (int i = 0; i < length; ++i)
    {
        EXPECT_NEAR (out.left[(size_t) i], refL.process (i >= headDelay ? inL[(size_t) (i - headDelay)] : 0.0), 1e-12);
        EXPECT_NEAR (out.right[(size_t) i], refR.process (i >= headDelay ? inR[(size_t) (i - headDelay)] : 0.0), 1e-12);
        // Stops at the first wrong sample, as one error would otherwise be reported for nearly
        // every sample after it.
        if (HasFailure())
            FAIL() << "sample " << i;
    }
    // Exact equality is fair here: the trail stays at the whole number 256, so no rounding enters
    // the difference.
    for (double s : out.speed)
        ASSERT_EQ (s, 1.0);
}

TEST_P (VardleAtRate, LastBeatSlowsOverBeatFourAndJumpsBackWithACrossfade)
{
    const double fs = GetParam();
    // 24000 samples at 48 kHz, and a whole number at each tested rate, so the bar line falls
    // exactly on a sample.
    const double samplesPerBeat = fs / 2.0; // 120 BPM
    const int bar = (int) (4 * samplesPerBeat);
    VardleUnit unit = makeDryUnit (fs, lastBeat, 1.0);
    const auto in = sineWave (2 * bar, 220.0, fs, 0.5);
    std::vector<double> cutoffs;
    const Render out = render (unit, in, in, [&] (int i) {
        cutoffs.push_back (unit.cutoff); // as the previous sample left it
        return (double) i / samplesPerBeat;
    }, [] (int) { return false; });
    // The callback ran before each sample, so entry i held the cutoff after sample i - 1. Dropping
    // the first entry and adding the final value makes entry i the cutoff after sample i.
    cutoffs.erase (cutoffs.begin());
    cutoffs.push_back (unit.cutoff);

    // Speed: 1 outside the window, falling linearly to 0.05 across beat 3..4.
    for (int i = 0; i < 2 * bar; ++i)
    {
        if (i == bar)
            continue; // the jump back
        const double pos = std::fmod ((double) i / samplesPerBeat, 4.0);
        // Halfway through the window, at beat 3.5, this gives 1 - 0.95 * 0.5 = 0.525.
        const double expected = pos >= 3.0 ? 1.0 - 0.95 * (pos - 3.0) : 1.0;
        ASSERT_NEAR (out.speed[(size_t) i], expected, 1e-9) << "sample " << i;
    }
    // The last sample stops just short of full progress. At 32 kHz the speed there is 0.05 + 0.95
    // / 16000, about 0.05006.
    EXPECT_LT (out.speed[(size_t) bar - 1], 0.0501);

    // Back to live at the bar line, the old head fading out over 15 ms.
    unit = makeDryUnit (fs, lastBeat, 1.0);
    // Rounded up because 15 ms need not be whole samples: 661.5 at 44.1 kHz becomes 662.
    const int crossfade = (int) std::ceil (0.015 * fs);
    for (int i = 0; i <= bar + crossfade; ++i)
    {
        double l = in[(size_t) i], r = l;
        unit.process (l, r, (double) i / samplesPerBeat);
        if (i == bar)
        {
            EXPECT_EQ (trailOf (unit), 256.0);
            EXPECT_NEAR (unit.fade, 1.0 - 1.0 / (0.015 * fs), 1e-12);
            // Over the window the head loses 0.475 of a beat, 7600 samples even at 32 kHz, so the
            // fading head lies far behind the live one.
            EXPECT_GT (unit.readPos - unit.fadePos, 1000.0); // two different heads
        }
        // The fade already takes its first step on the jump sample. At 44.1 kHz it stands at 1 -
        // 661 / 661.5 here, just above zero, and is used up one sample later. The loop runs one
        // more sample before the check for exactly zero.
        if (i == bar + crossfade - 2)
        {
            EXPECT_GT (unit.fade, 0.0);
        }
    }
    EXPECT_EQ (unit.fade, 0.0);

    // The low-pass closes with the window (updated every 16 samples) and reopens.
    const size_t update = (size_t) (3.5 * samplesPerBeat) / 16 * 16;
    // The expected value uses the beat of the update sample itself, since the cutoff then stays
    // put for the next 15 samples. That is why the index is rounded down to a multiple of 16.
    EXPECT_NEAR (cutoffs[update], closingCutoff ((double) update / samplesPerBeat - 3.0), 1e-6);
    EXPECT_EQ (cutoffs[update + 15], cutoffs[update]);
    // The last update can be 16 samples before the bar line. At 32 kHz the curve is then still
    // about 1.3 Hz above the floor, hence the wide tolerance.
    EXPECT_NEAR (cutoffs[(size_t) bar - 1], 300.0, 5.0);
    // unit.cutoff holds the requested frequency, so it reads 20000 at 32 kHz too, although the
    // filter itself runs lower there.
    EXPECT_EQ (cutoffs[(size_t) (bar + crossfade + 16)], 20000.0);

    // No click: nothing steps much further than the input does.
    const double ownStep = largestStep (in, 0, in.size());
    // The search starts after the first audible sample, because the onset from the empty tape is
    // not a jump of the head.
    EXPECT_LT (largestStep (out.left, headDelay + 1, out.left.size()), clickAllowance * ownStep);
    // The low-pass resonance alone can lift the 0.5 sine to about 0.56, so the limit of 0.625
    // leaves room for that but not for two heads adding up at full level.
    EXPECT_LT (*std::max_element (out.left.begin(), out.left.end()), 0.5 * 1.25);
}

TEST_P (VardleAtRate, TheClosingLowPassIsTheCookbookDesign)
{
    const double fs = GetParam();
    VardleUnit unit = makeDryUnit (fs, lastBeat, 1.0);
    double l = 0.0, r = 0.0;
    for (int i = 0; i < (int) (0.1 * fs); ++i)
        unit.process (l, r, 3.5); // beat 3.5 of the bar, held while the cutoff glides there
    // Progress 0.5 is the geometric middle of 20 kHz and 300 Hz, about 2449.5 Hz.
    ASSERT_NEAR (unit.cutoff, closingCutoff (0.5), 1e-6);

    const auto& c = unit.toneLowPass[0].coeffs;
    EXPECT_NEAR (signals::biquadMagnitude (c.b0, c.b1, c.b2, c.a1, c.a2, 0.0, fs), 1.0, 1e-9);
    EXPECT_NEAR (signals::biquadMagnitude (c.b0, c.b1, c.b2, c.a1, c.a2, unit.cutoff, fs), cookbookQ, 1e-6);
    // A two-pole low-pass falls with the square of the frequency, so eight times the cutoff leaves
    // at most about 1/64, or 0.016.
    EXPECT_LT (signals::biquadMagnitude (c.b0, c.b1, c.b2, c.a1, c.a2, 8.0 * unit.cutoff, fs), 0.02);
}

TEST_P (VardleAtRate, HoldRampsDownOverHalfASecondAndReleasesWithoutAClick)
{
    const double fs = GetParam();
    const int holdStart = (int) (0.1 * fs);
    // Long enough for the half-second ramp and a quarter of a second at the floor speed.
    const int holdEnd = holdStart + (int) (0.75 * fs);
    const auto in = sineWave (holdEnd + (int) (0.2 * fs), 220.0, fs, 0.5);

    struct Case
    {
        double mass, halfwaySpeed, floorSpeed;
    };
    // Mass scales the whole drop of 0.97. Mass 0.5 ends at 1 - 0.485 = 0.515, the speed that Mass
    // 1 passes halfway down its ramp.
    for (const Case& k : { Case { 1.0, 1.0 - 0.97 * 0.5, 0.03 }, Case { 0.5, 1.0 - 0.97 * 0.25, 1.0 - 0.97 * 0.5 } })
    {
        SCOPED_TRACE ("mass " + std::to_string (k.mass));
        VardleUnit unit = makeDryUnit (fs, holdOnly, k.mass);
        const Render out = render (unit, in, in, [] (int) { return 0.0; },
                                   [&] (int i) { return i >= holdStart && i < holdEnd; });

        const int rampSamples = (int) (0.5 * fs);
        // The first held sample already takes a ramp step, so half the steps are done one index
        // earlier than half the ramp length.
        EXPECT_NEAR (out.speed[(size_t) (holdStart + rampSamples / 2 - 1)], k.halfwaySpeed, 1e-6);
        EXPECT_NEAR (out.speed[(size_t) (holdStart + rampSamples + 10)], k.floorSpeed, 1e-9);
        EXPECT_NEAR (out.speed[(size_t) (holdEnd - 1)], k.floorSpeed, 1e-9);
        // holdEnd itself is the jump, whose speed value is the jump's length, so live speed is
        // checked one sample later.
        EXPECT_EQ (out.speed[(size_t) (holdEnd + 1)], 1.0);

        const double ownStep = largestStep (in, 0, in.size());
        EXPECT_LT (largestStep (out.left, (size_t) holdEnd - 16, out.left.size()), clickAllowance * ownStep);
    }

    // The release starts one crossfade between the held head and live, not two.
    VardleUnit unit = makeDryUnit (fs, holdOnly, 1.0);
    double l = 0.0, r = 0.0;
    unit.hold = true;
    // 1000 samples are a small part of the ramp, so this release comes while the tape is still
    // slowing down.
    for (int i = 0; i < 1000; ++i)
        unit.process (l, r, 0.0);
    const double heldHead = unit.readPos;
    unit.hold = false;
    unit.process (l, r, 0.0);
    EXPECT_EQ (trailOf (unit), 256.0);
    // The old head runs on at full speed while it fades out: one sample after the release it is
    // one whole sample further.
    EXPECT_NEAR (unit.fadePos, heldHead + 1.0, 1e-9);
    EXPECT_GT (unit.fade, 0.9);
}

TEST_P (VardleAtRate, AHeadThatFallsTooFarBehindComesBackToLive)
{
    const double fs = GetParam();
    VardleUnit unit = makeDryUnit (fs, holdOnly, 1.0);
    unit.hold = true;
    double largestTrail = 0.0;
    int returns = 0;
    // Long enough for two returns and too short for three: climbing from 256 to the limit takes
    // about 265800 samples at full lag, plus a little more for the first ramp.
    const auto in = signals::noise (600000, 0.5f, 7);
    for (size_t i = 0; i < in.size(); ++i)
    {
        const double trailBefore = trailOf (unit);
        double l = in[i], r = -in[i];
        unit.process (l, r, 0.0);
        ASSERT_TRUE (std::isfinite (l) && std::isfinite (r));
        largestTrail = std::max (largestTrail, trailOf (unit));
        // A held head moves at most one sample per sample, so its trail cannot shrink by itself. A
        // smaller trail means a jump.
        if (trailOf (unit) < trailBefore)
            ++returns;
    }
    EXPECT_LE (largestTrail, 258048.0);
    // The lower bound makes sure the head uses nearly all the allowed lag instead of coming back
    // early.
    EXPECT_GT (largestTrail, 257000.0);
    EXPECT_EQ (returns, 2); // at 0.97 samples of lag per sample, every 266000 samples or so
}

// 32 kHz is the rate at which the open low-pass has to be capped below 20 kHz.
INSTANTIATE_TEST_SUITE_P (VardleUnit, VardleAtRate, testing::Values (32000.0, 44100.0, 48000.0));

//==============================================================================
TEST (VardleUnit, TideWindowsFoldEveryBeatPosition)
{
    struct Case
    {
        int tide;
        double mass, beat, speed;
    };
    // A multiple of 8, and small enough for a double to still hold halves, so huge + 3.5 folds to
    // exactly 3.5. At 1e300 each double is a multiple of 8 and folds to the bar line.
    const double huge = 1e15;
    const Case cases[] = {
        { lastBeat, 1.0, 2.999, 1.0 },
        { lastBeat, 1.0, 3.0, 1.0 }, // the window opens at progress 0
        { lastBeat, 1.0, 3.5, 1.0 - 0.95 * 0.5 },
        { lastBeat, 0.5, 3.5, 1.0 - 0.475 * 0.5 },
        { lastBeat, 1.0, 7.75, 1.0 - 0.95 * 0.75 },
        { lastBeat, 1.0, -0.5, 1.0 - 0.95 * 0.5 },  // negative beats fold into the bar
        { lastBeat, 1.0, -4.25, 1.0 - 0.95 * 0.75 },
        { lastBeat, 1.0, -1.5, 1.0 },
        { lastBeat, 1.0, -1e-300, 1.0 },          // a hair below zero is the bar line, not its end
        { lastBeat, 1.0, huge + 3.5, 1.0 - 0.95 * 0.5 },
        { lastBeat, 1.0, -huge - 0.5, 1.0 - 0.95 * 0.5 },
        { lastBeat, 1.0, 1e300, 1.0 },
        { lastBeat, 1.0, -1e300, 1.0 },
        { lastBeat, 1.0, std::numeric_limits<double>::quiet_NaN(), 1.0 },
        { lastBeat, 1.0, std::numeric_limits<double>::infinity(), 1.0 },
        { lastHalfBar, 1.0, 1.5, 1.0 },
        { lastHalfBar, 1.0, 2.5, 1.0 - 0.95 * 0.25 },
        { lastHalfBar, 1.0, -0.5, 1.0 - 0.95 * 0.75 },
        { everyTwoBars, 1.0, 3.5, 1.0 },
        { everyTwoBars, 1.0, 7.0, 1.0 - 0.95 * 0.5 },
        { everyTwoBars, 1.0, -1.0, 1.0 - 0.95 * 0.5 },
        { holdOnly, 1.0, 3.9, 1.0 },
        { 7, 1.0, 3.5, 1.0 },  // out of range reads as the nearest choice, Hold only
        { -2, 1.0, 3.5, 1.0 - 0.95 * 0.5 },
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE ("tide " + std::to_string (k.tide) + " beat " + std::to_string (k.beat));
        // A fresh unit per case, so that the first sample alone shows the speed for that beat.
        // Adding 4 to -1e-300 rounds to exactly 4, which must count as the start of a bar and not
        // as full progress.
        VardleUnit unit = makeDryUnit (44100.0, k.tide, k.mass);
        double l = 0.0, r = 0.0;
        unit.process (l, r, k.beat);
        // The head starts at -256 and has moved once: at beat 3.5 with Mass 1 it stands at
        // -255.475.
        EXPECT_NEAR (unit.readPos, -256.0 + k.speed, 1e-12);
        EXPECT_TRUE (std::isfinite (l) && std::isfinite (r));
    }
}

TEST (VardleUnit, MassZeroNeverStopsTheTapeAndKeepsTheLowPassOpen)
{
    const double fs = 48000.0;
    VardleUnit windows = makeDryUnit (fs, lastBeat, 0.0);
    VardleUnit never = makeDryUnit (fs, holdOnly, 0.0);
    // Five beats at 120 BPM, so one whole window and the bar line behind it are passed.
    const auto in = signals::noise ((int) (2.5 * fs), 0.5f, 3);
    for (size_t i = 0; i < in.size(); ++i)
    {
        const double beat = (double) i / (fs / 2.0);
        double l1 = in[i], r1 = l1, l2 = in[i], r2 = l2;
        windows.process (l1, r1, beat);
        never.process (l2, r2, beat);
        // With Mass 0 the head has lost nothing by the bar line, so even the return to live there
        // must not be audible against a unit without windows.
        ASSERT_NEAR (l1, l2, 1e-12) << "sample " << i;
        ASSERT_EQ (windows.cutoff, 20000.0);
    }
}

// Positions deep into a session (where an int index would overflow) play exactly as
// a fresh start does: the head only ever sees positions relative to the tape.
TEST (VardleUnit, PositionsDeepIntoASessionPlayLikeAFreshStart)
{
    const double fs = 48000.0;
    const double samplesPerBeat = fs / 2.0;
    // Nine beats hold two complete windows, two jumps back and a beat of live playing after them.
    const auto in = sineWave ((int) (9 * samplesPerBeat), 330.0, fs, 0.5);
    auto beatAt = [&] (int i) { return (double) i / samplesPerBeat; };

    VardleUnit fresh = makeDryUnit (fs, lastBeat, 1.0);
    const Render reference = render (fresh, in, beatAt);

    // The first start crosses 2^31 during the run and the second lies well past it. The third is
    // 2^52, from where doubles have no fractions left: the slowed head could not move in part
    // samples unless the positions are brought down first.
    for (double start : { 2147483648.0 - 1000.0, 3.0 * 2147483648.0 + 12345.0, 4503599627370496.0 })
    {
        SCOPED_TRACE ("write position " + std::to_string (start));
        VardleUnit late = makeDryUnit (fs, lastBeat, 1.0);
        late.writePos = start;
        // The same trail of 256 that prepare leaves, so that only the absolute position differs
        // from the fresh unit.
        late.readPos = start - 256.0;
        late.fadePos = start;
        double largestPosition = 0.0;
        Render out;
        out.left.resize (in.size());
        for (size_t i = 0; i < in.size(); ++i)
        {
            double l = in[i], r = in[i];
            late.process (l, r, beatAt ((int) i));
            out.left[i] = l;
            largestPosition = std::max ({ largestPosition, std::abs (late.writePos), std::abs (late.readPos) });
        }
        double worst = 0.0;
        for (size_t i = 0; i < in.size(); ++i)
            worst = std::max (worst, std::abs (out.left[i] - reference.left[i]));
        EXPECT_LT (worst, 1e-6);
        // Checked after each sample, the first included, so the huge start must be folded down
        // within one call.
        EXPECT_LE (largestPosition, 2.0 * VardleUnit::tapeLength);
    }
}

TEST (VardleUnit, RedshiftEngagesAboveAFiftiethOfASemitoneAndPitchesDown)
{
    const double fs = 48000.0;
    const auto in = sineWave ((int) fs, 1000.0, fs, 0.5);
    // Redshift counts in octaves: 1.0 is twelve semitones down, and 0.005 is 0.06 of a semitone.
    auto run = [&] (double redshift) {
        VardleUnit unit = makeDryUnit (fs, holdOnly, 1.0);
        unit.redshift = redshift;
        return render (unit, in, [] (int) { return 0.0; }).left;
    };

    const auto plain = run (0.0);
    // Compared for exact equality, since a bypassed shifter must not touch the samples at all.
    EXPECT_EQ (run (0.004), plain); // 0.048 semitone: the shifter stays out
    const auto nudged = run (0.005);
    EXPECT_NE (nudged, plain);

    const auto octave = run (1.0);
    // Skips the start while the shifter fills. The 24000 samples measured hold 250 cycles of 500
    // Hz and 500 of 1000 Hz, whole numbers both, so neither tone leaks into the other's reading.
    const int from = (int) (0.2 * fs), length = (int) (0.5 * fs);
    const double at500 = signals::goertzel (octave.data() + from, length, 500.0, fs);
    const double at1000 = signals::goertzel (octave.data() + from, length, 1000.0, fs);
    EXPECT_GT (at500, 0.3);
    EXPECT_LT (at1000, 0.05);
}

TEST (VardleUnit, RedshiftSwitchesBackOnWithoutStaleAudio)
{
    const double fs = 48000.0;
    VardleUnit unit = makeDryUnit (fs, holdOnly, 1.0);
    const int n = (int) (0.3 * fs);
    auto at = [] (int) { return 0.0; };

    const auto noise = signals::noise (n, 0.5f, 9);
    const std::vector<double> loud (noise.begin(), noise.end());
    unit.redshift = 0.5;
    render (unit, loud, at);                             // the shifter full of noise
    unit.redshift = 0.0;
    // This silence also flushes the 255 samples between the heads, so anything heard in the third
    // run can only come from inside the shifter.
    render (unit, std::vector<double> (n, 0.0), at);     // switched out over silence
    unit.redshift = 0.5;
    const auto back = render (unit, std::vector<double> (n, 0.0), at);
    double peak = 0.0;
    for (const double x : back.left)
        peak = std::max (peak, std::abs (x));
    EXPECT_LT (peak, 1.0e-6) << "switching back on played what the shifter held from before";
}

TEST (VardleUnit, CrossingTheRedshiftThresholdDoesNotStepTheOutput)
{
    const double fs = 48000.0;
    const double amplitude = 0.5, frequency = 220.0;
    const auto in = sineWave ((int) (0.6 * fs), frequency, fs, amplitude);
    // The steepest step of the sine, at its zero crossing: about 0.0144 here.
    const double ownStep = 2.0 * pi * frequency / fs * amplitude;

    // Two pairs barely cross the threshold in either direction, and two make a large change of
    // pitch at the same moment.
    for (const auto& [before, after] : { std::pair<double, double> { 0.004, 0.005 }, { 0.005, 0.004 }, { 0.0, 0.3 }, { 0.3, 0.0 } })
    {
        SCOPED_TRACE (std::to_string (before) + " -> " + std::to_string (after));
        VardleUnit unit = makeDryUnit (fs, holdOnly, 1.0);
        const int change = (int) (0.3 * fs);
        Render out;
        for (int i = 0; i < (int) in.size(); ++i)
        {
            unit.redshift = i < change ? before : after;
            double l = in[(size_t) i], r = l;
            unit.process (l, r, 0.0);
            out.left.push_back (l);
        }
        // Covers 100 samples before the change and 20 ms after it, so a delayed switch is caught
        // as well.
        EXPECT_LT (largestStep (out.left, (size_t) change - 100, (size_t) change + (size_t) (0.02 * fs)), 2.0 * ownStep);
    }
}

TEST (VardleUnit, SmearAddsADarkTailAndSilenceStaysSilent)
{
    const double fs = 48000.0;
    const int burst = (int) (0.1 * fs);
    std::vector<double> in ((size_t) (1.5 * fs), 0.0);
    const auto noise = signals::noise (burst, 0.5f, 5);
    std::copy (noise.begin(), noise.end(), in.begin());
    // Starts 0.2 s after the burst ends, long after the head's delay of about 5 ms, so the dry
    // unit has to be quiet by then.
    const size_t tailFrom = (size_t) (0.3 * fs), tailTo = (size_t) (0.8 * fs);

    VardleUnit dry = makeDryUnit (fs, holdOnly, 0.55);
    const auto dryOut = render (dry, in, [] (int) { return 0.0; }).left;
    EXPECT_LT (rmsOf (dryOut, tailFrom, tailTo), 1e-9);

    VardleUnit wet = makeDryUnit (fs, holdOnly, 0.55);
    wet.smear = 0.9;
    const auto wetOut = render (wet, in, [] (int) { return 0.0; }).left;
    const double tail = rmsOf (wetOut, tailFrom, tailTo);
    EXPECT_GT (tail, 1e-3);
    double stepSquares = 0.0;
    for (size_t i = tailFrom + 1; i < tailTo; ++i)
        stepSquares += (wetOut[i] - wetOut[i - 1]) * (wetOut[i] - wetOut[i - 1]);
    const double stepRms = std::sqrt (stepSquares / (double) (tailTo - tailFrom - 1));
    // For a sine this ratio is about 2 pi f / fs, so 0.1 corresponds to roughly 760 Hz: the tail
    // must lie mostly below that.
    EXPECT_LT (stepRms / tail, 0.1); // white noise would give 1.4

    VardleUnit quiet;
    quiet.prepare (fs);
    quiet.mass = 1.0;
    quiet.smear = 0.9;
    const std::vector<double> silence ((size_t) (2.5 * fs), 0.0);
    // Beats run at 120 BPM and Hold is on from 1 to 1.5 s, so silence also passes through slowing,
    // jumps and crossfades.
    const Render out = render (quiet, silence, silence, [&] (int i) { return i / (fs / 2.0); },
                               [&] (int i) { return i > fs && i < 1.5 * fs; });
    // Exactly zero, not merely small: neither the wash nor the filters may add noise or an offset
    // of their own.
    for (double y : out.left)
        ASSERT_EQ (y, 0.0);
}

TEST (VardleUnit, SettingsOutsideTheirRangesStayFinite)
{
    const double fs = 44100.0;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case
    {
        double mass, redshift, smear;
        int tide;
    };
    const Case cases[] = {
        { nan, nan, 1.0, 0 }, { 5.0, 1e6, 1.0, 1 }, { -3.0, -1e6, 1.0, 2 }, { 1.0, 1.0, 1.0, 1000 },
    };
    const auto in = signals::noise ((int) (3.0 * fs), 0.9f, 9);
    for (const Case& k : cases)
    {
        SCOPED_TRACE ("mass " + std::to_string (k.mass) + " redshift " + std::to_string (k.redshift));
        VardleUnit unit;
        unit.prepare (fs);
        unit.mass = k.mass;
        unit.redshift = k.redshift;
        unit.smear = k.smear;
        unit.tide = k.tide;
        double largest = 0.0;
        for (size_t i = 0; i < in.size(); ++i)
        {
            // Hold flips every 20000 samples, which at 5000 samples per beat is also one bar.
            // Releases therefore coincide with bar lines, where a window's jump is due too.
            unit.hold = (i / 20000) % 2 == 1;
            double l = in[i], r = -in[i];
            unit.process (l, r, (double) i / 5000.0);
            ASSERT_TRUE (std::isfinite (l) && std::isfinite (r)) << "sample " << i;
            largest = std::max ({ largest, std::abs (l), std::abs (r) });
        }
        // The input peaks at 0.9 at most, so 8 leaves room for the full wash while still catching
        // runaway feedback.
        EXPECT_LT (largest, 8.0);
    }
}

// Through the engine, a tempo whose beats per sample are exact in binary gives every
// slicing the same beat positions, and so the same output bit for bit, windows included.
TEST (VardleUnit, EngineSlicingIsBitExactThroughTheWindows)
{
    const double fs = 48000.0;
    const double tempo = 175.78125; // 2^-14 beats per sample: a bar is 65536 samples
    // Guards the premise of the test: if this quotient were not exact, beat positions could round
    // differently from one slicing to the next and the comparison would fail for that reason.
    ASSERT_EQ (tempo / 60.0 / fs, std::ldexp (1.0, -14));

    auto renderWith = [&] (const std::vector<int>& slices, std::vector<float>& l, std::vector<float>& r) {
        EngineRig rig (fs, tempo);
        rig.setChain ({ RackEngine::vardleId });
        rig.param (vardleOnRow) = 1.0;
        rig.param (vardleMassRow) = 1.0;
        rig.param (vardleTideRow) = lastHalfBar;
        // Two bars and 5000 samples, so both windows, both jumps and the 720-sample crossfade
        // after the second one are included.
        const auto inL = signals::noise (2 * 65536 + 5000, 0.5f, 41);
        const auto inR = signals::noise (2 * 65536 + 5000, 0.5f, 42);
        rig.render (inL, inR, l, r, slices);
    };

    std::vector<float> refL, refR;
    renderWith ({ 1024 }, refL, refR);
    for (const std::vector<int>& slices : { std::vector<int> { 1 }, std::vector<int> { 7 }, std::vector<int> { 1023, 1, 300, 5, 1024, 17 } })
    {
        SCOPED_TRACE ("first slice " + std::to_string (slices.front()));
        std::vector<float> l, r;
        renderWith (slices, l, r);
        // Compares bytes rather than values, so even a zero with the other sign counts as a
        // difference.
        EXPECT_EQ (std::memcmp (l.data(), refL.data(), l.size() * sizeof (float)), 0);
        EXPECT_EQ (std::memcmp (r.data(), refR.data(), r.size() * sizeof (float)), 0);
    }
}
} // namespace
