// NETTICK: the static soft-knee curve, the attack and release time constants, ratio
// 1 and the blend against exact gains, the detector high-pass, and the meters.

#include "support/Signals.h"

#include "units/NettickUnit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace
{
constexpr double fs = 48000.0;

double logPosition (double value, double lo, double hi) { return std::log (value / lo) / std::log (hi / lo); }

// Physical settings, turned into the host rows 80..88.
struct Settings
{
    double thresholdDb = -18.0, ratio = 2.0, attackMs = 24.0, releaseMs = 130.0, kneeDb = 4.0;
    double makeupDb = 0.0, scHz = 80.0, blend = 1.0;
    bool scOn = true;
};

void apply (NettickUnit& unit, const Settings& s)
{
    unit.setParameters ((s.thresholdDb + 42.0) / 38.0, (s.ratio - 1.0) / 11.0, logPosition (s.attackMs, 1.0, 70.0),
                        logPosition (s.releaseMs, 20.0, 500.0), s.kneeDb / 18.0, (s.makeupDb + 6.0) / 16.0,
                        logPosition (s.scHz, 20.0, 275.0), s.blend, s.scOn ? 1.0 : 0.0);
}

void run (NettickUnit& unit, std::vector<double>& left, std::vector<double>& right)
{
    for (size_t i = 0; i < left.size(); ++i)
        unit.process (left[i], right[i]);
}

void runConstant (NettickUnit& unit, double left, double right, int samples)
{
    for (int i = 0; i < samples; ++i)
    {
        double l = left, r = right;
        unit.process (l, r);
    }
}

int samples (double seconds) { return (int) std::lround (seconds * fs); }

std::vector<double> toDouble (const std::vector<float>& x) { return std::vector<double> (x.begin(), x.end()); }

void clearMeters (NettickUnit& unit)
{
    unit.blockMaxGr = 0.0;
    unit.blockMaxLevel = -120.0;
}

// The detector reads peaks, so its level of a steady signal is only the signal's dBFS
// for DC; and only with the detector high-pass off, which would remove the DC. So the
// curve is measured at DC with the high-pass off. The other channel carries a quiet
// DC that must receive the same gain: the detector is stereo-linked.
TEST (NettickUnit, StaticCurveAtDcFollowsTheSoftKnee)
{
    struct Case
    {
        double thresholdDb, ratio, kneeDb, levelDb, reductionDb;
    };
    const Case cases[] = {
        { -18.0, 2.0, 4.0, -10.0, 4.0 },     // above the knee: 8 dB over, half of it removed
        { -18.0, 2.0, 4.0, -17.0, 0.5625 },  // inside the knee: (1 + 2)^2 x 0.5 / 8
        { -18.0, 2.0, 4.0, -18.0, 0.25 },    // at the threshold: 2^2 x 0.5 / 8
        { -18.0, 2.0, 4.0, -20.0, 0.0 },     // at the knee's lower edge
        { -18.0, 2.0, 4.0, -30.0, 0.0 },
        { -18.0, 4.0, 0.0, -10.0, 6.0 },     // hard knee: 8 x 3/4
        { -18.0, 4.0, 0.0, -18.5, 0.0 },
        { -30.0, 12.0, 18.0, -30.0, 2.0625 }, // 9^2 x (11/12) / 36
        { -4.0, 12.0, 0.0, 0.0, 44.0 / 12.0 }, // the top of the threshold range, full scale in
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("threshold " + std::to_string (c.thresholdDb) + ", ratio " + std::to_string (c.ratio) + ", knee "
                      + std::to_string (c.kneeDb) + ", level " + std::to_string (c.levelDb));
        NettickUnit unit;
        unit.prepare (fs);
        Settings s;
        s.thresholdDb = c.thresholdDb;
        s.ratio = c.ratio;
        s.kneeDb = c.kneeDb;
        s.scOn = false;
        apply (unit, s);

        // The loud channel alternates, so neither channel alone may drive the detector.
        const bool loudLeft = (&c - cases) % 2 == 0;
        const double loud = signals::fromDb (c.levelDb), quiet = -signals::fromDb (-60.0);
        const double inL = loudLeft ? loud : quiet, inR = loudLeft ? quiet : loud;
        runConstant (unit, inL, inR, samples (2.0));
        clearMeters (unit);

        double l = inL, r = inR;
        unit.process (l, r);
        const double expectedGain = signals::fromDb (-c.reductionDb);
        EXPECT_NEAR (l / inL, expectedGain, 1.0e-9);
        EXPECT_NEAR (r / inR, expectedGain, 1.0e-9);
        EXPECT_NEAR (unit.blockMaxGr, c.reductionDb, 1.0e-9);
        EXPECT_NEAR (unit.blockMaxLevel, c.levelDb, 1.0e-9);
    }
}

// A step into a steady reduction of R dB rises as R (1 - e^(-t / attack)) and falls
// back as R e^(-t / release), one-pole time constants. The poles are designed at the
// last glide step that moved, a hair (1e-6 in the logarithm) off the exact time.
TEST (NettickUnit, ReductionMovesWithTheAttackAndReleaseTimeConstants)
{
    struct Case
    {
        double attackMs, releaseMs;
    };
    const Case cases[] = { { 24.0, 130.0 }, { 1.0, 500.0 }, { 70.0, 20.0 } };
    const double dc = signals::fromDb (-10.0);
    constexpr double reduction = 4.0;

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("attack " + std::to_string (c.attackMs) + " ms, release " + std::to_string (c.releaseMs) + " ms");
        NettickUnit unit;
        unit.prepare (fs);
        Settings s;
        s.attackMs = c.attackMs;
        s.releaseMs = c.releaseMs;
        s.scOn = false;
        apply (unit, s);
        runConstant (unit, 0.0, 0.0, samples (1.0)); // every glide lands in silence
        ASSERT_EQ (unit.grState, 0.0);

        runConstant (unit, dc, dc, samples (c.attackMs / 1000.0));
        EXPECT_NEAR (unit.grState, reduction * (1.0 - std::exp (-1.0)), 1.0e-5);

        runConstant (unit, dc, dc, samples (3.0));
        runConstant (unit, 0.0, 0.0, samples (c.releaseMs / 1000.0));
        EXPECT_NEAR (unit.grState, reduction * std::exp (-1.0), 1.0e-5);
    }
}

// Ratio 1 and blend 0 give a gain of exactly 1, so the signal passes bit for bit
// (once the settings have glided there), while the meters keep reading.
TEST (NettickUnit, UnityCasesPassTheSignalExactlyWhileTheMetersRead)
{
    struct Case
    {
        const char* name;
        double ratio, blend, makeupDb;
        bool reduces;
    };
    const Case cases[] = {
        { "ratio 1", 1.0, 1.0, 0.0, false },
        { "blend 0, heavy reduction, make-up +10 dB", 12.0, 0.0, 10.0, true },
    };

    for (const auto& c : cases)
        for (double amplitude : { 0.5, 0.05 })
        {
            SCOPED_TRACE (std::string (c.name) + ", amplitude " + std::to_string (amplitude));
            NettickUnit unit;
            unit.prepare (fs);
            Settings s;
            s.thresholdDb = -42.0;
            s.ratio = c.ratio;
            s.blend = c.blend;
            s.makeupDb = c.makeupDb;
            apply (unit, s);

            // The settings land in silence, then the detector high-pass settles on the tone
            // (a whole number of cycles, so the second pass continues the first).
            runConstant (unit, 0.0, 0.0, samples (1.0));
            const auto sine = toDouble (signals::sine (samples (1.0), 1000.0, fs, amplitude));
            auto left = sine, right = sine;
            run (unit, left, right);
            EXPECT_TRUE (left == sine);
            clearMeters (unit);
            left = right = sine;
            run (unit, left, right);

            EXPECT_TRUE (left == sine);
            EXPECT_TRUE (right == sine);
            // The 80 Hz detector high-pass leaves 1 kHz at its amplitude, but shifts its
            // phase: the samples (48 a cycle) may miss the crest by up to 0.02 dB.
            EXPECT_NEAR (unit.blockMaxLevel, signals::toDb (amplitude), 0.03);
            if (c.reduces)
                EXPECT_GT (unit.blockMaxGr, 3.0);
            else
                EXPECT_EQ (unit.blockMaxGr, 0.0);
        }
}

// Make-up applies to the compressed share only; the blend mixes in the dry signal.
TEST (NettickUnit, BlendMixesTheMadeUpShareWithTheDrySignal)
{
    struct Case
    {
        double blend, makeupDb;
    };
    const Case cases[] = { { 1.0, 10.0 }, { 1.0, -6.0 }, { 0.5, 10.0 }, { 0.25, -6.0 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("blend " + std::to_string (c.blend) + ", make-up " + std::to_string (c.makeupDb) + " dB");
        NettickUnit unit;
        unit.prepare (fs);
        Settings s;
        s.ratio = 1.0; // no reduction, so only make-up and blend shape the gain
        s.blend = c.blend;
        s.makeupDb = c.makeupDb;
        apply (unit, s);
        runConstant (unit, 0.0, 0.0, samples (1.0)); // the settings land before the signal starts

        double l = 0.3, r = -0.2;
        unit.process (l, r);
        // The make-up gain is designed at the last glide step that moved, within 1e-6 dB
        // of its target.
        const double expected = c.blend * signals::fromDb (c.makeupDb) + (1.0 - c.blend);
        EXPECT_NEAR (l / 0.3, expected, 1.0e-6);
        EXPECT_NEAR (r / -0.2, expected, 1.0e-6);
    }
}

// The detector's high-pass is a 12 dB/octave Butterworth: a 30 Hz tone reads about
// 17 dB lower than a 1 kHz tone of the same amplitude; without it both read the same.
TEST (NettickUnit, DetectorHighPassReadsLowTonesLower)
{
    // |H| of a second-order Butterworth high-pass at f for the corner fc.
    auto butterworth = [] (double f, double fc) {
        const double r = (f / fc) * (f / fc);
        return r / std::sqrt (1.0 + r * r);
    };
    struct Case
    {
        bool scOn;
        double scHz, toneHz;
    };
    const Case cases[] = {
        { true, 80.0, 30.0 },   { true, 80.0, 1000.0 }, { true, 275.0, 100.0 },
        { false, 80.0, 30.0 },  { false, 275.0, 100.0 },
    };
    constexpr double amplitude = 0.5;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::string (c.scOn ? "on at " : "off at ") + std::to_string (c.scHz) + " Hz, tone "
                      + std::to_string (c.toneHz) + " Hz");
        NettickUnit unit;
        unit.prepare (fs);
        Settings s;
        s.scOn = c.scOn;
        s.scHz = c.scHz;
        s.ratio = 1.0;
        apply (unit, s);

        const auto sine = toDouble (signals::sine (samples (1.0), c.toneHz, fs, amplitude));
        auto left = sine, right = sine;
        run (unit, left, right);
        clearMeters (unit);
        left = right = sine;
        run (unit, left, right);

        const double expected = amplitude * (c.scOn ? butterworth (c.toneHz, c.scHz) : 1.0);
        EXPECT_NEAR (unit.blockMaxLevel, signals::toDb (expected), 0.05);
    }
}

// Switching the detector high-pass off crossfades the detector with a 20 ms time
// constant instead of jumping.
TEST (NettickUnit, DetectorHighPassSwitchCrossfades)
{
    NettickUnit unit;
    unit.prepare (fs);
    apply (unit, Settings());
    runConstant (unit, 0.1, 0.1, 32 * 100); // whole glide steps: the next sample steps

    Settings off;
    off.scOn = false;
    apply (unit, off);
    runConstant (unit, 0.1, 0.1, samples (0.02));
    EXPECT_NEAR (unit.currentScOn, std::exp (-1.0), 1.0e-9);
}

TEST (NettickUnit, ResetReportsTheMeterFloor)
{
    NettickUnit unit;
    unit.prepare (fs);
    EXPECT_EQ (unit.blockMaxLevel, -120.0);

    Settings s;
    s.thresholdDb = -42.0;
    apply (unit, s);
    auto left = toDouble (signals::noise (samples (0.5), 0.9f, 3)), right = left;
    run (unit, left, right);
    ASSERT_GT (unit.blockMaxGr, 0.0);
    ASSERT_GT (unit.blockMaxLevel, -10.0);

    unit.reset();
    EXPECT_EQ (unit.blockMaxGr, 0.0);
    EXPECT_EQ (unit.blockMaxLevel, -120.0);
    EXPECT_EQ (unit.grState, 0.0);

    // Silence reads below the floor, so the floor stays; the reduction starts from 0.
    runConstant (unit, 0.0, 0.0, 100);
    EXPECT_EQ (unit.blockMaxLevel, -120.0);
    double l = 0.25, r = 0.25;
    unit.process (l, r);
    EXPECT_NEAR (unit.blockMaxLevel, signals::toDb (0.25), 1.0); // the high-pass state starts from 0
    EXPECT_LT (unit.blockMaxGr, 0.1);
}
} // namespace
