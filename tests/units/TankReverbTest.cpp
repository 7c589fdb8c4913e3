// The shared reverb tank and pitch shifter of DOVREL and VARDLE, checked against
// their delay arithmetic and against measured frequencies.

#include "support/Signals.h"
#include "units/PitchShifter.h"
#include "units/TankReverb.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
// Base lengths in samples at 44100 Hz, shortest first. The impulse test relies on that order: comb
// 0 must be the first to answer.
constexpr int combBases[8] = { 1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617 };
constexpr int allpassBases[4] = { 556, 441, 341, 225 };
// Added to the base before scaling, not after: at 48000 Hz the right channel's first comb is (1116
// + 23) x 48000 / 44100 = 1239.7, so 1239, where 1214 + 23 would give 1237.
constexpr int rightSpread = 23;

TEST (TankReverb, DelayLengthsScaleWithTheRateAndSpreadTheRightChannel)
{
    for (int rate : { 44100, 48000 })
    {
        SCOPED_TRACE (rate);
        TankReverb tank;
        tank.prepare (rate, 3.0, 0.55, 2.4);
        for (int c = 0; c < 2; ++c)
        {
            // Exact integer scaling, truncated: 1116 x 48000 / 44100 = 1214.69 gives 1214.
            for (int j = 0; j < 8; ++j)
            {
                // The multiplication has to come before the integer division; rate / 44100 on its
                // own would truncate to 1 at 48000 Hz.
                EXPECT_EQ (tank.combLength[c][j], (combBases[j] + rightSpread * c) * rate / 44100);
                EXPECT_GE ((int) tank.combLines[c][j].buffer.size(), tank.combLength[c][j] + 4);
            }
            for (int j = 0; j < 4; ++j)
                EXPECT_EQ (tank.allpassLength[c][j], (allpassBases[j] + rightSpread * c) * rate / 44100);
        }
    }

    // One tank prepared twice: the second call must work the lengths out again from the new rate
    // rather than keep 1116.
    TankReverb tank;
    tank.prepare (44100.0, 3.0, 0.55, 2.4);
    EXPECT_EQ (tank.combLength[0][0], 1116);
    EXPECT_EQ (tank.combLength[1][7], 1640);
    tank.prepare (48000.0, 3.0, 0.55, 2.4);
    EXPECT_EQ (tank.combLength[0][0], 1214);
}

TEST (TankReverb, FeedbackFallsSixtyDecibelsInTheDecayTime)
{
    struct Case
    {
        double decay, feedback;
    };
    // At 3 s the signal makes 3 x 44100 / 1350 = 98 passes, so each pass loses 60 / 98 = 0.612 dB,
    // a gain of 0.9319.
    for (const auto& k : { Case { 3.0, 0.9319 }, Case { 1.4, 0.8598 } })
    {
        TankReverb tank;
        tank.prepare (44100.0, k.decay, 0.4, 1.6);
        EXPECT_NEAR (tank.feedback, k.feedback, 5e-5);
        // 60 dB over the decay time at the mean comb length of 1350 samples.
        EXPECT_NEAR (20.0 * std::log10 (tank.feedback) * k.decay * 44100.0 / 1350.0, -60.0, 1e-9);
    }
}

TEST (TankReverb, LeftImpulseReachesOnlyTheLeftOutputAfterTheFirstComb)
{
    for (double rate : { 44100.0, 48000.0 })
    {
        SCOPED_TRACE (rate);
        constexpr double wet = 2.4;
        TankReverb tank;
        tank.prepare (rate, 3.0, 0.55, wet);
        tank.reset();

        const int length = (int) (0.5 * rate);
        int firstLeft = -1;
        double firstValue = 0.0;
        for (int n = 0; n < length; ++n)
        {
            double outL = 0.0, outR = 0.0;
            tank.process (n == 0 ? 1.0 : 0.0, 0.0, outL, outR);
            // Exact zero is a fair demand: the right channel gets no input here, so even a
            // rounding-sized leak from the left would show.
            ASSERT_EQ (outR, 0.0) << "sample " << n;
            if (firstLeft < 0 && outL != 0.0)
            {
                firstLeft = n;
                firstValue = outL;
            }
        }
        // The shortest comb returns the stored input (0.015, as a float) first; the four
        // empty allpasses each negate it.
        EXPECT_EQ (firstLeft, tank.combLength[0][0]);
        // Four negations cancel, so the sign stays positive. The next comb answers later, so this
        // sample holds one comb's output alone and can be compared exactly.
        EXPECT_EQ (firstValue, (double) 0.015f * wet);
    }
}

TEST (TankReverb, ImpulseEnergyDecaysSteadily)
{
    constexpr double rate = 44100.0;
    TankReverb tank;
    tank.prepare (rate, 3.0, 0.55, 2.4);
    tank.reset();

    const int window = (int) (0.25 * rate);
    const int windows = 16; // 4 s
    std::vector<double> energy ((size_t) windows, 0.0);
    for (int n = 0; n < window * windows; ++n)
    {
        double outL = 0.0, outR = 0.0;
        tank.process (n == 0 ? 1.0 : 0.0, n == 0 ? 1.0 : 0.0, outL, outR);
        ASSERT_TRUE (std::isfinite (outL) && std::isfinite (outR));
        energy[(size_t) (n / window)] += outL * outL + outR * outR;
    }
    // Starts at 2 so that window 0, which holds the silent wait for the first comb and the
    // build-up, is never compared.
    for (int w = 2; w < windows; ++w)
        EXPECT_LT (energy[(size_t) w], energy[(size_t) w - 1]) << "window " << w;

    // The slowest mode (the longest comb at DC, where damping does not act) loses
    // about 50 dB in 3 s; everything else falls faster.
    const double fallDb = 10.0 * std::log10 (energy[2] / energy[14]);
    // Windows 2 and 14 lie 12 x 0.25 = 3 s apart. The left channel's longest comb, 1617 samples,
    // makes about 82 passes in that time at 0.612 dB each, close to 50 dB.
    EXPECT_GT (fallDb, 50.0);
    EXPECT_LT (fallDb, 70.0);
}

// Runs a mono signal through both channels of a fresh shifter.
std::vector<double> shift (PitchShifter& shifter, double ratio, const std::vector<float>& in)
{
    std::vector<double> out (in.size());
    for (size_t n = 0; n < in.size(); ++n)
    {
        double l = in[n], r = in[n];
        shifter.process (ratio, l, r);
        // Both channels get the same input and share one ratio, so they must agree bit for bit;
        // that is why returning the left one is enough.
        EXPECT_EQ (l, r);
        out[n] = l;
    }
    return out;
}

TEST (PitchShifter, RatioOneIsAPureDelayOfHalfTheWindowPlusTwo)
{
    struct Case
    {
        double rate;
        int window;
    };
    for (const auto& k : { Case { 44100.0, 2205 }, Case { 48000.0, 2400 } })
    {
        SCOPED_TRACE (k.rate);
        PitchShifter shifter;
        shifter.prepare (k.rate);
        ASSERT_EQ (shifter.window, k.window);

        const auto in = signals::noise (3 * k.window, 0.5f, 7);
        const auto out = shift (shifter, 1.0, in);
        EXPECT_EQ (shifter.phase, 0.0);

        // For 2205 this is 1104.5, so each expected sample is the average of the inputs 1104 and
        // 1105 back; for 2400 it is exactly 1202 and the fraction drops out.
        const double delay = k.window / 2.0 + 2.0;
        const int whole = (int) std::floor (delay);
        const double frac = delay - whole;
        // Indices before the start read as zero, matching a delay line that is still empty.
        auto input = [&in] (int n) { return n < 0 ? 0.0 : (double) in[(size_t) n]; };
        for (int n = 0; n < (int) in.size(); ++n)
        {
            const double expected = input (n - whole) * (1.0 - frac) + input (n - whole - 1) * frac;
            ASSERT_NEAR (out[(size_t) n], expected, 1e-12) << "sample " << n;
        }
    }
}

TEST (PitchShifter, ShiftsASineByTheRatio)
{
    constexpr double rate = 44100.0;
    struct Case
    {
        double ratio, frequency, expected;
    };
    for (const auto& k : { Case { 0.5, 1000.0, 500.0 }, Case { 0.707, 1000.0, 707.0 } })
    {
        SCOPED_TRACE (k.ratio);
        PitchShifter shifter;
        shifter.prepare (rate);
        const int length = (int) rate * 2;
        const auto out = shift (shifter, k.ratio, signals::sine (length, k.frequency, rate, 0.5));

        // Skip the first window while the line fills; then find the strongest frequency.
        const int skip = 2 * shifter.window;
        const double* x = out.data() + skip;
        const int n = length - skip;
        double bestHz = 0.0, best = 0.0;
        // The sweep takes in the 1000 Hz input as well as the target, so an unshifted output would
        // win at 1000 and fail.
        for (double hz = 300.0; hz <= 1200.0; hz += 1.0)
        {
            const double m = signals::goertzel (x, n, hz, rate);
            if (m > best)
            {
                best = m;
                bestHz = hz;
            }
        }
        EXPECT_NEAR (bestHz, k.expected, 3.0);
        EXPECT_GT (best, 10.0 * signals::goertzel (x, n, k.frequency, rate)); // the original pitch is gone
    }
}

TEST (PitchShifter, PhaseAdvancesByTheRatioAndStaysInItsWindow)
{
    PitchShifter shifter;
    shifter.prepare (44100.0);
    double l = 0.0, r = 0.0;
    shifter.process (0.5, l, r);
    // The step is (1 - ratio) / window, which is also why the phase stays at exactly 0 for ratio
    // 1.
    EXPECT_DOUBLE_EQ (shifter.phase, 0.5 / 2205.0);

    // The shifter is not reset between ratios, so each starts from the state the last one left.
    // Ratios above 1 push the phase down and -3 pushes it up, testing the wrap at both ends. NaN
    // comes last; a NaN phase would fail the range check, since comparisons with it are false.
    for (double ratio : { 4.0, -3.0, 1e9, std::nan ("") })
    {
        for (int n = 0; n < 5000; ++n)
        {
            double a = 0.25, b = -0.25;
            shifter.process (ratio, a, b);
            ASSERT_TRUE (shifter.phase >= 0.0 && shifter.phase < 1.0);
            ASSERT_TRUE (std::isfinite (a) && std::isfinite (b));
        }
    }

    shifter.reset();
    EXPECT_EQ (shifter.phase, 0.0);
    double a = 1.0, b = 1.0;
    shifter.process (1.0, a, b);
    // The 1.0 just written lies 1104.5 samples ahead of the tap, so anything but zero would be
    // left over from the 0.25 input above.
    EXPECT_EQ (a, 0.0); // the line was cleared: the delayed tap reads silence
}
} // namespace
