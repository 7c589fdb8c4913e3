// BRASKEN on its own: the envelopes and filters it designs, the drive and makeup laws,
// the curves, the transient shaping, the Quench tilt, the mix and the aliasing that
// the oversampling keeps away.

#include "support/PerSampleRun.h"
#include "support/Signals.h"
#include "units/BraskenUnit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <vector>

namespace
{
constexpr double pi = signals::pi;
constexpr double rate = 48000.0;

struct Settings
{
    double heat = 0.45, hammer = 0.65, temper = 0.5, quench = 0.5; // the host defaults
    int alloy = 0;
    double mix = 1.0;
};

// A unit at rest with a neutral shape (Hammer and Temper at the middle, so that the
// transient shaping multiplies by exactly 1) and a flat Quench.
Settings neutral (double heat, int alloy)
{
    Settings s;
    s.heat = heat;
    s.hammer = 0.5;
    s.temper = 0.5;
    s.quench = 0.5;
    s.alloy = alloy;
    return s;
}

BraskenUnit makeUnit (const Settings& s, double sampleRate = rate)
{
    BraskenUnit unit;
    unit.prepare (sampleRate);
    unit.setParameters (s.heat, s.hammer, s.temper, s.quench, s.alloy, s.mix);
    return unit;
}


Stereo runPerSample (BraskenUnit& unit, const std::vector<double>& mono) { return runPerSample (unit, mono, mono); }

std::vector<double> toDouble (const std::vector<float>& x) { return { x.begin(), x.end() }; }

std::vector<double> sine (int length, double frequency, double amplitude)
{
    std::vector<double> out ((size_t) length);
    for (int i = 0; i < length; ++i)
        out[(size_t) i] = amplitude * std::sin (2.0 * pi * frequency * i / rate);
    return out;
}

// Silence, then a constant level from sample `onset` on.
std::vector<double> step (int length, int onset, double level)
{
    std::vector<double> out ((size_t) length, 0.0);
    for (int i = onset; i < length; ++i)
        out[(size_t) i] = level;
    return out;
}

// The amplitude of a frequency over the second half of a signal. Whole seconds at
// whole hertz keep every frequency on a bin, so nothing leaks from the fundamental.
double amplitudeOf (const std::vector<double>& x, double frequency)
{
    const int half = (int) x.size() / 2;
    return signals::goertzel (x.data() + half, half, frequency, rate);
}

void expectRelative (double actual, double expected, double tolerance)
{
    EXPECT_NEAR (actual, expected, std::abs (expected) * tolerance);
}

// The curves as the unit's documentation gives them, for y in -1..1.
double ironCurve (double y) { return std::tanh (2.6 * y) / std::tanh (2.6); }
double copperCurve (double y) { return y >= 0 ? std::tanh (2.0 * y) / std::tanh (2.0) : 0.82 * std::tanh (3.6 * y) / std::tanh (3.6); }
double steelCurve (double y)
{
    const double z = 1.8 * y;
    return z < -0.7 ? -1.0 : std::min (z, 0.7) / 0.7;
}
double bronzeCurve (double y) { return 0.9 * std::sin (1.6 * pi * y) + 0.1 * y; }

// Slope at 0 of the curves that are smooth there.
double smallSignalSlope (int alloy)
{
    switch (alloy)
    {
        case BraskenUnit::Iron: return 2.6 / std::tanh (2.6);
        case BraskenUnit::Steel: return 1.8 / 0.7;
        default: return 0.9 * 1.6 * pi + 0.1;
    }
}

// A low-pass stage at 0.45 fs, designed at 4 fs with the given Q.
BiquadCoeffs expectedOversamplingStage (double sampleRate, double q)
{
    const double w = 2.0 * pi * 0.45 * sampleRate / (4.0 * sampleRate);
    const double alpha = std::sin (w) / (2.0 * q);
    const double a0 = 1.0 + alpha;
    BiquadCoeffs c;
    c.b0 = (1.0 - std::cos (w)) / 2.0 / a0;
    c.b1 = (1.0 - std::cos (w)) / a0;
    c.b2 = c.b0;
    c.a1 = -2.0 * std::cos (w) / a0;
    c.a2 = (1.0 - alpha) / a0;
    return c;
}

std::complex<double> response (const BiquadCoeffs& c, double omega)
{
    const std::complex<double> z1 = std::polar (1.0, -omega), z2 = z1 * z1;
    return (c.b0 + c.b1 * z1 + c.b2 * z2) / (1.0 + c.a1 * z1 + c.a2 * z2);
}

// The linear response of the whole oversampled path for a curve of slope `slope` at
// frequency f: zero-stuffing by 4 with gain 4, the two up stages, the slope, the two
// down stages and keeping every fourth sub-sample (the last of each group). Sub-sample
// frequencies (w - 2 pi m) / 4, m = 0..3, all land on w after the decimation.
double oversampledPathGain (const BraskenUnit& unit, double slope, double f)
{
    const double omega = 2.0 * pi * f / rate;
    std::complex<double> sum = 0.0;
    for (int m = 0; m < 4; ++m)
    {
        const double sub = (omega - 2.0 * pi * m) / 4.0;
        std::complex<double> g = slope;
        for (int s = 0; s < 2; ++s)
            g *= response (unit.upStage[0][s].coeffs, sub) * response (unit.downStage[0][s].coeffs, sub);
        sum += g * std::polar (1.0, 3.0 * sub);
    }
    return std::abs (sum);
}

TEST (BraskenUnit, PrepareDesignsTheEnvelopesForTheRate)
{
    for (double fs : { 44100.0, 48000.0, 96000.0 })
    {
        BraskenUnit unit;
        unit.prepare (fs);
        EXPECT_EQ (unit.sampleRate, fs);
        EXPECT_NEAR (unit.fastAttack, std::exp (-1.0 / (0.0004 * fs)), 1e-15);
        EXPECT_NEAR (unit.fastRelease, std::exp (-1.0 / (0.025 * fs)), 1e-15);
        EXPECT_NEAR (unit.slowAttack, std::exp (-1.0 / (0.012 * fs)), 1e-15);
        EXPECT_NEAR (unit.slowRelease, std::exp (-1.0 / (0.14 * fs)), 1e-15);
    }
    BraskenUnit unit;
    unit.prepare (48000.0);
    EXPECT_NEAR (unit.fastAttack, 0.949250, 1e-6); // a 0.4 ms pole at 48 kHz
}

TEST (BraskenUnit, OversamplingStagesAreTwoLowPassCascadesAtTheOversampledRate)
{
    for (double fs : { 44100.0, 48000.0 })
    {
        BraskenUnit unit;
        unit.prepare (fs);
        const BiquadCoeffs first = expectedOversamplingStage (fs, 0.70795);
        const BiquadCoeffs second = expectedOversamplingStage (fs, 1.41254);
        for (int ch = 0; ch < 2; ++ch)
            for (const auto* cascade : { unit.upStage[ch], unit.downStage[ch] })
                for (int s = 0; s < 2; ++s)
                {
                    const BiquadCoeffs& want = s == 0 ? first : second;
                    const BiquadCoeffs& got = cascade[s].coeffs;
                    EXPECT_NEAR (got.b0, want.b0, 1e-5);
                    EXPECT_NEAR (got.b1, want.b1, 1e-5);
                    EXPECT_NEAR (got.b2, want.b2, 1e-5);
                    EXPECT_NEAR (got.a1, want.a1, 1e-5);
                    EXPECT_NEAR (got.a2, want.a2, 1e-5);
                    EXPECT_EQ (cascade[s].z1, 0.0);
                    EXPECT_EQ (cascade[s].z2, 0.0);
                }
        // The shelves wait for the first settings.
        for (const auto& shelf : { unit.lowShelf[0], unit.lowShelf[1], unit.highShelf[0], unit.highShelf[1] })
        {
            EXPECT_EQ (shelf.coeffs.b0, 1.0);
            EXPECT_EQ (shelf.coeffs.b1, 0.0);
            EXPECT_EQ (shelf.coeffs.a1, 0.0);
        }
    }
}

TEST (BraskenUnit, DriveAndMakeupAtHeatZero)
{
    const BraskenUnit unit = makeUnit (neutral (0.0, BraskenUnit::Iron));
    EXPECT_NEAR (unit.drive, 0.501187, 1e-6);   // -6 dB
    EXPECT_NEAR (unit.makeup, 0.639551, 1e-6);  // +1 dB x 0.57
    EXPECT_EQ (unit.hammerAmount, 0.0);
    EXPECT_EQ (unit.temperAmount, 0.0);

    const BraskenUnit hot = makeUnit (neutral (1.0, BraskenUnit::Iron));
    EXPECT_NEAR (hot.drive, 10.0, 1e-9); // +20 dB
}

TEST (BraskenUnit, DriveAndMakeupAtTheHostDefaults)
{
    const BraskenUnit unit = makeUnit (Settings {});
    EXPECT_NEAR (unit.drive, 1.927525, 1e-6);  // +5.7 dB
    EXPECT_NEAR (unit.makeup, 0.258432, 1e-6); // -2.87 dB x 0.57 / 1.585
    EXPECT_NEAR (unit.hammerAmount, 0.3, 1e-12);
    EXPECT_EQ (unit.temperAmount, 0.0);
    EXPECT_EQ (unit.mix, 1.0);
    EXPECT_EQ (unit.alloy, BraskenUnit::Iron);
}

TEST (BraskenUnit, AlloyTrimsLowerTheMakeup)
{
    auto makeupOf = [] (int alloy) {
        Settings s;
        s.alloy = alloy;
        return makeUnit (s).makeup;
    };
    EXPECT_EQ (makeupOf (BraskenUnit::Copper), makeupOf (BraskenUnit::Iron));
    EXPECT_NEAR (makeupOf (BraskenUnit::Steel), 0.205280, 1e-6);  // 2 dB below Iron
    EXPECT_NEAR (makeupOf (BraskenUnit::Bronze), 0.167821, 1e-6); // 3.75 dB below Iron
}

TEST (BraskenUnit, OutOfRangeAlloysAreClamped)
{
    const auto inL = toDouble (signals::noise (12000, 0.6f, 7));
    const auto inR = toDouble (signals::noise (12000, 0.6f, 8));
    auto outputOf = [&] (int alloy, int32_t* stored) {
        Settings s;
        s.heat = 0.8;
        s.alloy = alloy;
        BraskenUnit unit = makeUnit (s);
        *stored = unit.alloy;
        return runPerSample (unit, inL, inR);
    };

    int32_t stored = -99;
    const Stereo bronze = outputOf (BraskenUnit::Bronze, &stored);
    const Stereo seven = outputOf (7, &stored);
    EXPECT_EQ (stored, BraskenUnit::Bronze);
    EXPECT_EQ (seven.left, bronze.left);
    EXPECT_EQ (seven.right, bronze.right);

    const Stereo iron = outputOf (BraskenUnit::Iron, &stored);
    const Stereo minusOne = outputOf (-1, &stored);
    EXPECT_EQ (stored, BraskenUnit::Iron);
    EXPECT_EQ (minusOne.left, iron.left);
    EXPECT_EQ (minusOne.right, iron.right);

    EXPECT_NE (iron.left, bronze.left); // the alloys do differ
}

TEST (BraskenUnit, CurvesFollowTheirFormulas)
{
    for (int i = -200; i <= 200; ++i)
    {
        const double y = i / 200.0;
        EXPECT_NEAR (BraskenUnit::shapeByAlloy (BraskenUnit::Iron, y), ironCurve (y), 1e-14) << y;
        EXPECT_NEAR (BraskenUnit::shapeByAlloy (BraskenUnit::Copper, y), copperCurve (y), 1e-14) << y;
        EXPECT_NEAR (BraskenUnit::shapeByAlloy (BraskenUnit::Steel, y), steelCurve (y), 1e-14) << y;
        EXPECT_NEAR (BraskenUnit::shapeByAlloy (BraskenUnit::Bronze, y), bronzeCurve (y), 1e-14) << y;
    }
    for (int alloy = BraskenUnit::Iron; alloy <= BraskenUnit::Bronze; ++alloy)
        EXPECT_EQ (BraskenUnit::shapeByAlloy (alloy, 0.0), 0.0);

    // Iron and Copper's positive half reach exactly full scale at the clamp.
    EXPECT_NEAR (BraskenUnit::shapeByAlloy (BraskenUnit::Iron, 1.0), 1.0, 1e-15);
    EXPECT_NEAR (BraskenUnit::shapeByAlloy (BraskenUnit::Iron, -1.0), -1.0, 1e-15);
    EXPECT_NEAR (BraskenUnit::shapeByAlloy (BraskenUnit::Copper, 1.0), 1.0, 1e-15);
    // Copper is asymmetric: its negative half is harder and lower.
    EXPECT_NEAR (BraskenUnit::shapeByAlloy (BraskenUnit::Copper, -1.0), -0.82, 1e-15);
    EXPECT_NE (BraskenUnit::shapeByAlloy (BraskenUnit::Copper, -0.2), -BraskenUnit::shapeByAlloy (BraskenUnit::Copper, 0.2));
    // Steel: full scale gives exactly +-1, and so does anything past 0.7 / 1.8.
    EXPECT_EQ (BraskenUnit::shapeByAlloy (BraskenUnit::Steel, 1.0), 1.0);
    EXPECT_EQ (BraskenUnit::shapeByAlloy (BraskenUnit::Steel, -1.0), -1.0);
    EXPECT_EQ (BraskenUnit::shapeByAlloy (BraskenUnit::Steel, 0.5), 1.0);
    EXPECT_EQ (BraskenUnit::shapeByAlloy (BraskenUnit::Steel, -0.5), -1.0);
    // Bronze folds back: past its crest a larger input gives a smaller output.
    EXPECT_GT (BraskenUnit::shapeByAlloy (BraskenUnit::Bronze, 0.3), BraskenUnit::shapeByAlloy (BraskenUnit::Bronze, 0.6));
    EXPECT_LT (BraskenUnit::shapeByAlloy (BraskenUnit::Bronze, 1.0), 0.0);
}

TEST (BraskenUnit, SilenceGivesExactSilence)
{
    Settings s;
    s.heat = 1.0;
    s.quench = 0.0;
    for (int alloy = BraskenUnit::Iron; alloy <= BraskenUnit::Bronze; ++alloy)
    {
        s.alloy = alloy;
        BraskenUnit unit = makeUnit (s);
        const Stereo out = runPerSample (unit, std::vector<double> (4800, 0.0));
        for (size_t i = 0; i < out.left.size(); ++i)
        {
            ASSERT_EQ (out.left[i], 0.0);
            ASSERT_EQ (out.right[i], 0.0);
        }
    }
}

TEST (BraskenUnit, MixZeroReturnsTheDryInputBitForBit)
{
    const auto inL = toDouble (signals::noise (24000, 0.9f, 3));
    const auto inR = toDouble (signals::noise (24000, 0.9f, 4));
    Settings s;
    s.heat = 1.0;
    s.hammer = 1.0;
    s.quench = 0.0;
    s.alloy = BraskenUnit::Bronze;
    s.mix = 0.0;
    BraskenUnit unit = makeUnit (s);
    const Stereo out = runPerSample (unit, inL, inR);
    EXPECT_EQ (std::memcmp (out.left.data(), inL.data(), inL.size() * sizeof (double)), 0);
    EXPECT_EQ (std::memcmp (out.right.data(), inR.data(), inR.size() * sizeof (double)), 0);
}

TEST (BraskenUnit, MixBlendsDryAndWet)
{
    const auto inL = toDouble (signals::noise (9600, 0.7f, 5));
    const auto inR = toDouble (signals::noise (9600, 0.7f, 6));
    Settings s;
    BraskenUnit wetUnit = makeUnit (s);
    const Stereo wet = runPerSample (wetUnit, inL, inR);
    s.mix = 0.25;
    BraskenUnit mixedUnit = makeUnit (s);
    const Stereo mixed = runPerSample (mixedUnit, inL, inR);
    for (size_t i = 0; i < inL.size(); ++i)
    {
        ASSERT_NEAR (mixed.left[i], 0.75 * inL[i] + 0.25 * wet.left[i], 1e-15);
        ASSERT_NEAR (mixed.right[i], 0.75 * inR[i] + 0.25 * wet.right[i], 1e-15);
    }
}

// A quiet sine sees only the slope of the curve at 0, so the unit is then a linear
// filter: drive x slope x makeup x the response of the oversampled path.
TEST (BraskenUnit, QuietSignalsSeeTheOversampledPathAndTheCurveSlope)
{
    const double amplitude = 1e-4;
    for (int alloy : { BraskenUnit::Iron, BraskenUnit::Steel, BraskenUnit::Bronze })
        for (double f : { 100.0, 1000.0, 9000.0, 16000.0, 21000.0 })
        {
            SCOPED_TRACE ("alloy " + std::to_string (alloy) + ", " + std::to_string (f) + " Hz");
            BraskenUnit unit = makeUnit (neutral (0.0, alloy));
            const Stereo out = runPerSample (unit, sine ((int) rate * 2, f, amplitude));
            const double expected = amplitude * unit.drive * unit.makeup * oversampledPathGain (unit, smallSignalSlope (alloy), f);
            expectRelative (amplitudeOf (out.left, f), expected, 1e-4);
            expectRelative (amplitudeOf (out.right, f), expected, 1e-4);
        }

    // The path has unity gain at the bottom, lifts the top octave (the Q 1.41 stages,
    // about +4 dB at 15 kHz through both cascades) and falls away past 0.45 fs.
    BraskenUnit unit = makeUnit (neutral (0.0, BraskenUnit::Iron));
    EXPECT_NEAR (oversampledPathGain (unit, 1.0, 100.0), 1.0, 1e-3);
    EXPECT_NEAR (signals::toDb (oversampledPathGain (unit, 1.0, 15000.0)), 4.0, 0.5);
    EXPECT_LT (oversampledPathGain (unit, 1.0, 23900.0), 0.6);
}

TEST (BraskenUnit, QuenchTiltsLowsAgainstHighs)
{
    auto levelAt = [] (double quench, double f) {
        Settings s = neutral (0.0, BraskenUnit::Iron);
        s.quench = quench;
        BraskenUnit unit = makeUnit (s);
        return amplitudeOf (runPerSample (unit, sine ((int) rate * 2, f, 1e-4)).left, f);
    };
    auto shelvesAt = [] (double lowDb, double highDb, double f) {
        BiquadCoeffs low, high;
        designLowShelf (low, rate, 220.0, lowDb);
        designHighShelf (high, rate, 3200.0, highDb);
        return signals::biquadMagnitude (low.b0, low.b1, low.b2, low.a1, low.a2, f, rate)
               * signals::biquadMagnitude (high.b0, high.b1, high.b2, high.a1, high.a2, f, rate);
    };

    for (double f : { 40.0, 1000.0, 12000.0 })
    {
        SCOPED_TRACE (std::to_string (f) + " Hz");
        const double flat = levelAt (0.5, f);
        expectRelative (levelAt (0.0, f) / flat, shelvesAt (6.0, -6.0, f), 1e-4);
        expectRelative (levelAt (1.0, f) / flat, shelvesAt (-6.0, 6.0, f), 1e-4);
        expectRelative (levelAt (0.25, f) / flat, shelvesAt (3.0, -3.0, f), 1e-4);
    }
    // Quench 0 warms: lows up and highs down by close to 6 dB each.
    EXPECT_GT (signals::toDb (levelAt (0.0, 40.0) / levelAt (0.5, 40.0)), 5.0);
    EXPECT_LT (signals::toDb (levelAt (0.0, 12000.0) / levelAt (0.5, 12000.0)), -5.0);
}

TEST (BraskenUnit, QuenchChangesKeepTheFilterStates)
{
    Settings s = neutral (0.5, BraskenUnit::Iron);
    s.quench = 0.2; // a flat Quench would leave the shelf states at exactly 0
    BraskenUnit unit = makeUnit (s);
    runPerSample (unit, sine (4800, 300.0, 0.5));
    const double z1 = unit.lowShelf[0].z1, z2 = unit.highShelf[1].z2, up = unit.upStage[0][1].z1;
    ASSERT_NE (z1, 0.0);
    unit.setParameters (s.heat, s.hammer, s.temper, 0.9, s.alloy, s.mix);
    EXPECT_EQ (unit.lowShelf[0].z1, z1);
    EXPECT_EQ (unit.highShelf[1].z2, z2);
    EXPECT_EQ (unit.upStage[0][1].z1, up);
}

// A held level: the envelopes meet, the transient is 0 and only Temper shapes the drive.
// The zero-stuffed level is not quite constant inside the oversampled path (what the
// up stages leave of its images at the unit rate rides on it), hence the tolerance.
TEST (BraskenUnit, HeldLevelsFollowTheCurveOfTheTemperedDrive)
{
    const int length = (int) rate * 2;
    for (int alloy = BraskenUnit::Iron; alloy <= BraskenUnit::Bronze; ++alloy)
        for (double temper : { 0.0, 0.5, 1.0 })
            for (double level : { 0.3, -0.3 })
            {
                SCOPED_TRACE ("alloy " + std::to_string (alloy) + ", temper " + std::to_string (temper) + ", level "
                              + std::to_string (level));
                Settings s = neutral (0.3, alloy);
                s.hammer = 0.9; // no effect without a transient
                s.temper = temper;
                BraskenUnit unit = makeUnit (s);
                const Stereo out = runPerSample (unit, step (length, 0, level));
                const double shape = (2.0 * temper - 1.0) * 0.9 + 1.0;
                const double y = std::clamp (shape * level * unit.drive, -1.0, 1.0);
                const double curves[] = { ironCurve (y), copperCurve (y), steelCurve (y), bronzeCurve (y) };
                expectRelative (out.left.back(), unit.makeup * curves[alloy], 5e-3);
                EXPECT_EQ (out.right.back(), out.left.back());
            }
}

TEST (BraskenUnit, TemperIsIdleWhileTheSlowEnvelopeStaysAtTheThreshold)
{
    // A sine of peak 0.0019 keeps the slow envelope at or below 0.002.
    const auto quiet = sine ((int) rate, 500.0, 0.0019);
    auto scaledOutput = [] (const std::vector<double>& in, double temper, double* slowEnvPeak) {
        Settings s = neutral (0.6, BraskenUnit::Iron);
        s.temper = temper;
        BraskenUnit unit = makeUnit (s);
        std::vector<double> out = in;
        *slowEnvPeak = 0.0;
        for (auto& x : out)
        {
            double r = x;
            unit.process (x, r);
            *slowEnvPeak = std::max (*slowEnvPeak, unit.slowEnv);
            x /= unit.makeup; // Temper moves the makeup too; compare before it
        }
        return out;
    };

    double peakLow = 0.0, peakHigh = 0.0;
    const auto low = scaledOutput (quiet, 0.0, &peakLow);
    const auto high = scaledOutput (quiet, 1.0, &peakHigh);
    EXPECT_LE (peakLow, 0.002);
    for (size_t i = 0; i < low.size(); ++i)
        ASSERT_NEAR (low[i], high[i], 1e-15);

    // Above the threshold Temper reshapes the sound.
    const auto loud = sine ((int) rate, 500.0, 0.05);
    const auto loudLow = scaledOutput (loud, 0.0, &peakLow);
    const auto loudHigh = scaledOutput (loud, 1.0, &peakHigh);
    EXPECT_GT (peakLow, 0.002);
    EXPECT_GT (amplitudeOf (loudHigh, 500.0), 5.0 * amplitudeOf (loudLow, 500.0));
}

TEST (BraskenUnit, HammerShapesAttacksAndLeavesHeldSoundAlone)
{
    const int length = (int) rate;
    const int onset = 4800;
    const int justAfter = onset + (int) (0.002 * rate); // 2 ms into the attack
    auto scaledOutput = [&] (double hammer) {
        Settings s = neutral (0.0, BraskenUnit::Iron);
        s.hammer = hammer;
        BraskenUnit unit = makeUnit (s);
        Stereo out = runPerSample (unit, step (length, onset, 0.05));
        for (auto& x : out.left)
            x /= unit.makeup; // Hammer moves the makeup too; compare before it
        return out.left;
    };

    const auto plain = scaledOutput (0.5);
    const auto hard = scaledOutput (1.0);
    const auto soft = scaledOutput (0.0);
    EXPECT_GT (hard[justAfter], 2.5 * plain[justAfter]);
    EXPECT_LT (soft[justAfter], 0.1 * plain[justAfter]);
    EXPECT_NEAR (hard.back(), plain.back(), 1e-12);
    EXPECT_NEAR (soft.back(), plain.back(), 1e-12);
}

TEST (BraskenUnit, DetectionIsStereoLinked)
{
    // A burst on the left alone shapes the right channel too.
    const int length = 9600;
    const auto left = step (length, 2400, 0.5);
    const auto right = step (length, 0, 0.05);
    Settings s = neutral (0.0, BraskenUnit::Iron);
    s.hammer = 1.0;
    BraskenUnit linked = makeUnit (s);
    const Stereo both = runPerSample (linked, left, right);
    BraskenUnit alone = makeUnit (s);
    const Stereo rightOnly = runPerSample (alone, right, right);
    const int justAfter = 2400 + 96;
    EXPECT_GT (both.right[justAfter], 2.0 * rightOnly.right[justAfter]);
}

TEST (BraskenUnit, ResetClearsEnvelopesAndFilters)
{
    BraskenUnit unit = makeUnit (Settings {});
    const auto in = toDouble (signals::noise (4800, 0.5f, 9));
    const Stereo first = runPerSample (unit, in);
    unit.reset();
    EXPECT_EQ (unit.fastEnv, 0.0);
    EXPECT_EQ (unit.slowEnv, 0.0);
    const Stereo second = runPerSample (unit, in);
    EXPECT_EQ (first.left, second.left);
    EXPECT_EQ (first.right, second.right);
}

// Aliasing: a high sine driven hard. A plain per-sample application of the same curve
// folds its odd harmonics straight back into the band; the oversampled path keeps most
// of them out. Both are measured against their own fundamental, at the frequencies
// where harmonics 3, 5, 7, 9 and 11 land after folding (none of them on a harmonic).
TEST (BraskenUnit, OversamplingKeepsAliasesFarBelowAPlainCurve)
{
    auto aliasesOf = [] (const std::vector<double>& y, double f, double* thirdDb) {
        const double fundamental = amplitudeOf (y, f);
        double energy = 0.0;
        for (int harmonic = 3; harmonic <= 11; harmonic += 2)
        {
            const double a = amplitudeOf (y, std::abs (std::remainder (harmonic * f, rate))) / fundamental;
            if (harmonic == 3)
                *thirdDb = signals::toDb (a);
            energy += a * a;
        }
        return 10.0 * std::log10 (energy);
    };

    for (int alloy : { BraskenUnit::Iron, BraskenUnit::Steel })
        for (double f : { 11000.0, 13000.0 })
        {
            SCOPED_TRACE ("alloy " + std::to_string (alloy) + ", " + std::to_string (f) + " Hz");
            const auto in = sine ((int) rate * 2, f, 0.3);
            BraskenUnit unit = makeUnit (neutral (0.9, alloy));
            const Stereo oversampled = runPerSample (unit, in);
            std::vector<double> plain (in.size());
            for (size_t i = 0; i < in.size(); ++i)
            {
                const double y = std::clamp (in[i] * unit.drive, -1.0, 1.0);
                plain[i] = alloy == BraskenUnit::Iron ? ironCurve (y) : steelCurve (y);
            }

            double plainThird = 0.0, oversampledThird = 0.0;
            const double plainDb = aliasesOf (plain, f, &plainThird);
            const double oversampledDb = aliasesOf (oversampled.left, f, &oversampledThird);
            EXPECT_GT (plainDb, -12.0); // the plain curve aliases loudly
            EXPECT_LT (oversampledDb, plainDb - 10.0) << "plain " << plainDb << " dB, oversampled " << oversampledDb << " dB";
            EXPECT_LT (oversampledThird, plainThird - 12.0) << "plain " << plainThird << " dB, oversampled " << oversampledThird << " dB";
        }
}
} // namespace
