// QUISK against what an echo must do: the dry signal untouched at wash 0, repeats at
// the note value of the tempo, one repeat per pass, the image placed by a
// constant-power pan and a cookbook low-pass in the loop.

#include "units/QuiskUnit.h"

#include "support/PerSampleRun.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace
{
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

struct Settings
{
    int time = QuiskUnit::DottedEighth;
    double rings = 0.5, diffuse = 0.35, bleed = 0.45, brush = 0.6, wash = 0.4, bpm = 120.0;
};

void apply (QuiskUnit& unit, const Settings& s)
{
    unit.setParameters (s.time, s.rings, s.diffuse, s.bleed, s.brush, s.wash, s.bpm);
}

QuiskUnit preparedUnit (double sampleRate, const Settings& s)
{
    QuiskUnit unit;
    unit.prepare (sampleRate);
    apply (unit, s);
    return unit;
}


// The response to one impulse at sample 0 (after it, the output is the echo alone).
Stereo impulseResponse (QuiskUnit& unit, int length, double left, double right = 0.0)
{
    std::vector<double> inL ((size_t) length, 0.0), inR ((size_t) length, 0.0);
    inL[0] = left;
    inR[0] = right;
    return runPerSample (unit, inL, inR);
}

std::vector<double> widened (const std::vector<float>& x) { return { x.begin(), x.end() }; }

// First index from `from` on whose magnitude exceeds the threshold, or -1.
int firstAbove (const std::vector<double>& x, int from, double threshold)
{
    for (int i = std::max (from, 0); i < (int) x.size(); ++i)
        if (std::abs (x[(size_t) i]) > threshold)
            return i;
    return -1;
}

double energy (const std::vector<double>& x, int from, int to)
{
    double e = 0.0;
    for (int i = std::max (from, 0); i < std::min (to, (int) x.size()); ++i)
        e += x[(size_t) i] * x[(size_t) i];
    return e;
}

// |sum x[from + n] e^(-j w n)|: the frequency response of an impulse response.
double responseMagnitude (const std::vector<double>& x, int from, int count, double frequency, double sampleRate)
{
    const double w = 2.0 * signals::pi * frequency / sampleRate;
    double re = 0.0, im = 0.0;
    for (int n = 0; n < count; ++n)
    {
        re += x[(size_t) (from + n)] * std::cos (w * n);
        im -= x[(size_t) (from + n)] * std::sin (w * n);
    }
    return std::hypot (re, im);
}

constexpr double echoThreshold = 1.0e-6;

TEST (QuiskUnit, WashZeroReturnsTheInputExactly)
{
    const auto inL = widened (signals::noise (44100, 0.8f, 1));
    const auto inR = widened (signals::noise (44100, 0.8f, 2));

    const Settings cases[] = {
        { QuiskUnit::Sixteenth, 1.0, 1.0, 1.0, 1.0, 0.0, 120.0 },
        { QuiskUnit::Half, 0.5, 0.0, 0.0, 0.0, 0.0, 999.0 },
        { QuiskUnit::Eighth, 1.0, 0.35, 0.45, 0.6, 0.0, 1.0 },
    };
    for (const auto& s : cases)
    {
        SCOPED_TRACE ("time " + std::to_string (s.time) + ", bpm " + std::to_string (s.bpm));
        auto unit = preparedUnit (44100.0, s);
        const auto out = runPerSample (unit, inL, inR);
        int differing = 0;
        for (size_t i = 0; i < inL.size(); ++i)
            differing += (out.left[i] != inL[i]) + (out.right[i] != inR[i]);
        EXPECT_EQ (differing, 0);
    }
}

struct RepeatCase
{
    double sampleRate;
    double bpm;
    int time;
    double expectedSamples;
};

// An impulse in the left channel: tap 0 (brush 1: hard left) repeats it after one
// delay, tap 1 (hard right) after two.
TEST (QuiskUnit, RepeatsArriveAtTheNoteValueOfTheTempo)
{
    const RepeatCase cases[] = {
        { 44100.0, 120.0, QuiskUnit::DottedEighth, 0.375 * 44100.0 },
        { 48000.0, 40.0, QuiskUnit::Half, 3.0 * 48000.0 },
        { 44100.0, 30.0, QuiskUnit::Half, 3.9 * 44100.0 },     // 4 s capped at 3.9 s
        { 48000.0, 120.0, QuiskUnit::Sixteenth, 0.125 * 48000.0 },
        { 48000.0, 120.0, INT_MIN, 0.125 * 48000.0 },          // time held at 1/16 ...
        { 48000.0, 120.0, INT_MAX, 1.0 * 48000.0 },            // ... and at 1/2
        { 48000.0, 5.0, QuiskUnit::Sixteenth, 0.75 * 48000.0 }, // tempo held at 20
        { 48000.0, -inf, QuiskUnit::Sixteenth, 0.75 * 48000.0 },
        { 48000.0, nan, QuiskUnit::Sixteenth, 0.75 * 48000.0 },
        { 48000.0, 1.0e300, QuiskUnit::Half, 1.0 },            // the read stays one sample behind the write
        { 48000.0, inf, QuiskUnit::Half, 1.0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE ("rate " + std::to_string (c.sampleRate) + ", bpm " + std::to_string (c.bpm) + ", time "
                      + std::to_string (c.time));
        Settings s;
        s.time = c.time;
        s.bpm = c.bpm;
        s.brush = 1.0;
        s.bleed = 1.0;
        s.wash = 1.0;
        auto unit = preparedUnit (c.sampleRate, s);
        const auto out = impulseResponse (unit, (int) (2.0 * c.expectedSamples) + 64, 1.0);

        EXPECT_NEAR (firstAbove (out.left, 1, echoThreshold), c.expectedSamples, 1.0);
        EXPECT_NEAR (firstAbove (out.right, 0, echoThreshold), 2.0 * c.expectedSamples, 1.5);
    }
}

// With rings 0 the second tap receives nothing, so nothing new arrives two delays
// after the impulse: the window there holds no more than the decaying tail before it.
TEST (QuiskUnit, RingsZeroGivesExactlyOneRepeat)
{
    const double fs = 44100.0;
    const int delay = (int) (0.375 * fs);
    const int window = 512;
    const int secondOnset = 2 * delay - 2;
    struct Windows
    {
        double first, before, around; // energies of the first repeat, of the tail before the second and of the second
    };

    for (double diffuse : { 0.0, 0.35, 1.0 })
    {
        SCOPED_TRACE ("diffuse " + std::to_string (diffuse));
        auto repeats = [&] (double rings, QuiskUnit& unit) {
            Settings s;
            s.rings = rings;
            s.diffuse = diffuse;
            s.wash = 1.0;
            apply (unit, s);
            const auto out = impulseResponse (unit, secondOnset + window, 1.0, -0.7);
            auto stereoEnergy = [&] (int from)
            {
                return energy (out.left, from, from + window) + energy (out.right, from, from + window);
            };
            return Windows { stereoEnergy (delay - 2), stereoEnergy (secondOnset - window),
                             stereoEnergy (secondOnset) };
        };

        QuiskUnit unit;
        unit.prepare (fs);
        const auto single = repeats (0.0, unit);
        EXPECT_GT (single.first, 1.0e-2);
        EXPECT_LE (single.around, single.before);
        EXPECT_LT (single.around, 1.0e-3 * single.first);
        for (const auto& line : unit.taps[1].echoLine)
            for (float sample : line.buffer)
                ASSERT_EQ (sample, 0.0f) << "the second tap received a signal";

        unit.reset();
        const auto ringing = repeats (0.5, unit);
        EXPECT_GT (ringing.around, 10.0 * ringing.before) << "a second repeat stands out of the tail";
    }
}

// p = -brush for tap 0, +brush for tap 1: a left-only signal stays left in tap 0 and is
// shared cos^2 : sin^2 of (brush x pi/2) by tap 1.
TEST (QuiskUnit, BrushPansTheSecondTapWithConstantPower)
{
    const double fs = 48000.0;
    const int delay = (int) (0.375 * fs);
    for (double brush : { 0.0, 0.3, 0.5, 1.0 })
    {
        SCOPED_TRACE ("brush " + std::to_string (brush));
        Settings s;
        s.brush = brush;
        s.diffuse = 0.0; // keeps the first repeat's tail out of the second's window
        s.wash = 1.0;
        auto unit = preparedUnit (fs, s);
        const auto out = impulseResponse (unit, 3 * delay - 8, 1.0);

        EXPECT_EQ (energy (out.right, 0, 2 * delay - 2), 0.0);
        const double left = energy (out.left, 2 * delay - 2, 3 * delay - 8);
        const double right = energy (out.right, 2 * delay - 2, 3 * delay - 8);
        if (brush == 0.0)
        {
            EXPECT_EQ (right, 0.0);
            EXPECT_GT (left, 1.0e-3);
        }
        else
        {
            const double a = brush * signals::pi / 2.0;
            const double expected = std::cos (a) * std::cos (a) / (std::sin (a) * std::sin (a));
            EXPECT_NEAR (left / right, expected, 1.0e-9 + 1.0e-9 * expected);
        }
    }
}

struct BleedCase
{
    double sampleRate;
    int time;
    double bleed;
    double cutoff;
};

// A quiet impulse keeps the saturation linear, so the first repeat is 0.9 x the
// low-pass response: unity at DC and Q at the cutoff (RBJ low-pass).
TEST (QuiskUnit, BleedSetsTheLowPassCutoff)
{
    const double q = std::pow (10.0, 0.05);
    const double amplitude = 1.0e-4;
    const int window = 8192;
    const BleedCase cases[] = {
        { 48000.0, QuiskUnit::DottedEighth, 0.0, 1500.0 },
        { 48000.0, QuiskUnit::DottedEighth, 0.5, 4500.0 },
        { 48000.0, QuiskUnit::DottedEighth, 1.0, 13500.0 },
        { 22050.0, QuiskUnit::Quarter, 1.0, 0.49 * 22050.0 }, // limited below Nyquist
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE ("rate " + std::to_string (c.sampleRate) + ", bleed " + std::to_string (c.bleed));
        Settings s;
        s.time = c.time;
        s.bleed = c.bleed;
        s.rings = 0.0;
        s.diffuse = 0.0;
        s.brush = 0.0;
        s.wash = 1.0 / 1.6;
        auto unit = preparedUnit (c.sampleRate, s);
        const int delay = (int) std::lround (unit.delaySamples);
        ASSERT_EQ (unit.delaySamples, (double) delay) << "an integer delay adds no interpolation filter";
        const auto out = impulseResponse (unit, delay + window, amplitude);

        const double scale = 0.9 * amplitude;
        EXPECT_NEAR (responseMagnitude (out.left, delay, window, 0.0, c.sampleRate) / scale, 1.0, 1.0e-3);
        EXPECT_NEAR (responseMagnitude (out.left, delay, window, c.cutoff, c.sampleRate) / scale, q, 1.0e-3);
    }
}

// Whatever arrives, each echo is at most 0.5 per line, so the added signal is at most
// 1.6 x 2 taps x 2 lines x 0.5.
TEST (QuiskUnit, ExtremeSettingsStayFiniteAndBounded)
{
    const double bound = 1.6 * 2.0 * 2.0 * 0.5;
    const auto inL = widened (signals::noise (48000, 4.0f, 3));
    const auto inR = widened (signals::noise (48000, 4.0f, 4));

    const Settings cases[] = {
        { INT_MAX, nan, nan, nan, nan, nan, nan },
        { INT_MIN, inf, -inf, inf, -inf, inf, inf },
        { 3, 1.0e300, 1.0e300, 1.0e300, 1.0e300, 1.0e300, 1.0e300 },
        { -1, -1.0e300, -1.0e300, -1.0e300, -1.0e300, -1.0e300, -1.0e300 },
        { QuiskUnit::Sixteenth, 1.0, 1.0, 1.0, 1.0, 1.0, 999.0 },
        { QuiskUnit::Half, 1.0, 0.0, 0.0, 1.0, 1.0, 1.0 },
    };
    for (const auto& s : cases)
    {
        SCOPED_TRACE ("time " + std::to_string (s.time) + ", rings " + std::to_string (s.rings));
        auto unit = preparedUnit (48000.0, s);
        const auto out = runPerSample (unit, inL, inR);
        double largest = 0.0;
        bool finite = true;
        for (size_t i = 0; i < inL.size(); ++i)
        {
            finite = finite && std::isfinite (out.left[i]) && std::isfinite (out.right[i]);
            largest = std::max ({ largest, std::abs (out.left[i] - inL[i]), std::abs (out.right[i] - inR[i]) });
        }
        EXPECT_TRUE (finite);
        EXPECT_LE (largest, bound);
    }
}

// A delay set at a high rate, then a prepare at a low one (no new settings yet): the
// read is held at the oldest sample of the smaller ring instead of wrapping round it.
TEST (QuiskUnit, StaleDelayAfterALowerRatePrepareStaysInsideTheRing)
{
    Settings s;
    s.time = QuiskUnit::Half;
    s.bpm = 30.0;
    s.brush = 1.0;
    s.wash = 1.0;
    auto unit = preparedUnit (192000.0, s);
    unit.prepare (22050.0);
    const int ringLength = (int) unit.taps[0].echoLine[0].buffer.size();
    ASSERT_GT (unit.delaySamples, (double) ringLength);

    const auto out = impulseResponse (unit, ringLength + 64, 1.0);
    EXPECT_EQ (firstAbove (out.left, 1, echoThreshold), ringLength - 1);
}
} // namespace
