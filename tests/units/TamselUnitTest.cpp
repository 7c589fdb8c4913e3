// TAMSEL: the centred crossover response, where the bands sit on their circles, how
// fast they turn, what "behind" does, the mix, and positions far from the origin.

#include "support/PerSampleRun.h"
#include "support/Signals.h"
#include "units/TamselUnit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <string>
#include <vector>

namespace
{
using signals::pi;
using Complex = std::complex<double>;

constexpr double crossoverQ = 1.0715193052376064; // 10^0.03
constexpr double distanceQ = 1.1220184543019633;  // 10^0.05

struct Settings
{
    double tilt = 0.45, sun = 0.4;
    int bodyRate = 1;
    double bodyWidth = 0.5;
    int crackRate = 2;
    double crackWidth = 0.65;
    int airRate = 3;
    double airWidth = 0.85;
    double mix = 1.0;
};

Settings centred (double sun = 0.4)
{
    Settings s;
    s.sun = sun;
    s.bodyWidth = s.crackWidth = s.airWidth = 0.0;
    return s;
}

// Only Body moves; Crack and Air stay centred.
Settings bodyOnly (double width, int rate = 3, double tilt = 0.45)
{
    Settings s = centred();
    s.bodyWidth = width;
    s.bodyRate = rate;
    s.tilt = tilt;
    return s;
}

TamselUnit makeUnit (double sampleRate, const Settings& s)
{
    TamselUnit unit;
    unit.prepare (sampleRate);
    unit.setParameters (s.tilt, s.sun, s.bodyRate, s.bodyWidth, s.crackRate, s.crackWidth, s.airRate, s.airWidth, s.mix);
    return unit;
}

// Runs the unit the way the engine does: sample n at beat firstBeat + n x beatsPerSample.
Stereo run (TamselUnit& unit, const std::vector<float>& inL, const std::vector<float>& inR, double firstBeat,
            double beatsPerSample)
{
    Stereo out;
    for (size_t n = 0; n < inL.size(); ++n)
    {
        double l = inL[n], r = inR[n];
        unit.process (l, r, firstBeat + (double) n * beatsPerSample);
        out.left.push_back (l);
        out.right.push_back (r);
    }
    return out;
}

// Textbook RBJ low-pass / high-pass response at frequency f.
Complex rbjResponse (bool lowPass, double f0, double q, double f, double fs)
{
    const double w0 = 2.0 * pi * f0 / fs;
    const double c = std::cos (w0), alpha = std::sin (w0) / (2.0 * q);
    const double edge = lowPass ? (1.0 - c) / 2.0 : (1.0 + c) / 2.0;
    const Complex z1 = std::polar (1.0, -2.0 * pi * f / fs);
    const Complex num = edge + (lowPass ? 2.0 : -2.0) * edge * z1 + edge * z1 * z1;
    const Complex den = (1.0 + alpha) - 2.0 * c * z1 + (1.0 - alpha) * z1 * z1;
    return num / den;
}

double rmsOf (const std::vector<double>& x, size_t from)
{
    double sum = 0.0;
    for (size_t n = from; n < x.size(); ++n)
        sum += x[n] * x[n];
    return std::sqrt (sum / (double) (x.size() - from));
}

std::vector<double> tail (const std::vector<double>& x, size_t from) { return { x.begin() + (long) from, x.end() }; }

// With every radius 0 nothing pans, so each channel is the core plus the three bands
// (each through its open distance filter), times 1.25.
TEST (TamselUnit, CentredBandsSumToTheCrossoverResponse)
{
    struct Case
    {
        double sampleRate, sun;
    };
    for (const Case c : { Case { 48000.0, 0.0 }, Case { 48000.0, 1.0 }, Case { 22050.0, 0.4 } })
    {
        const double fs = c.sampleRate;
        const double sunHz = 60.0 + 190.0 * c.sun;
        const double openHz = std::min (18300.0, 0.49 * fs);
        for (double f : { 40.0, 100.0, 250.0, 700.0, 2000.0, 4000.0, 9000.0 })
        {
            SCOPED_TRACE ("fs " + std::to_string (fs) + ", sun " + std::to_string (c.sun) + ", " + std::to_string (f) + " Hz");
            const auto lp = [&] (double f0, double q) { return rbjResponse (true, f0, q, f, fs); };
            const auto hp = [&] (double f0, double q) { return rbjResponse (false, f0, q, f, fs); };
            const Complex d = lp (openHz, distanceQ);
            const Complex expected = 1.25
                                     * (lp (sunHz, crossoverQ) + hp (sunHz, crossoverQ) * lp (1000.0, crossoverQ) * d
                                        + hp (1000.0, crossoverQ) * lp (5000.0, crossoverQ) * d + hp (5000.0, crossoverQ) * d);

            TamselUnit unit = makeUnit (fs, centred (c.sun));
            const int settle = (int) fs / 2, measured = (int) fs; // a whole number of cycles
            const auto in = signals::sine (settle + measured, f, fs);
            const Stereo out = run (unit, in, in, 0.0, 120.0 / 60.0 / fs);
            const auto l = tail (out.left, (size_t) settle), r = tail (out.right, (size_t) settle);
            EXPECT_NEAR (signals::toDb (signals::goertzel (l.data(), measured, f, fs)), signals::toDb (std::abs (expected)), 0.02);
            EXPECT_NEAR (signals::toDb (signals::goertzel (r.data(), measured, f, fs)), signals::toDb (std::abs (expected)), 0.02);
        }
    }
}

// Radius 0 stays in the centre at every angle, so the channels never leak into each
// other (exactly for left into right; up to cos(pi/2) rounding the other way).
TEST (TamselUnit, ZeroRadiusKeepsTheChannelsApart)
{
    const double fs = 44100.0;
    const auto noise = signals::noise ((int) fs, 0.5f, 7);
    const std::vector<float> silence (noise.size(), 0.0f);
    Settings s = centred();
    s.tilt = 1.0;
    s.bodyRate = 4;

    TamselUnit unit = makeUnit (fs, s);
    const Stereo leftIn = run (unit, noise, silence, 0.3, 120.0 / 60.0 / fs);
    for (double y : leftIn.right)
        ASSERT_EQ (y, 0.0);

    unit = makeUnit (fs, s);
    const Stereo rightIn = run (unit, silence, noise, 0.3, 120.0 / 60.0 / fs);
    EXPECT_GT (rmsOf (rightIn.right, 0), 0.1);
    for (double y : rightIn.left)
        ASSERT_LT (std::abs (y), 1e-12);
}

// At beat 0 Body is at the right-most point of its circle: pan = radius. Fed from the
// left only, its share of the right channel against what it leaves in the left follows
// the sine/cosine pan law with the 0.29 dip, whatever the band filters do.
TEST (TamselUnit, BodyStartsAtTheRightOfItsCircle)
{
    const double fs = 48000.0;
    const auto noise = signals::noise (4096, 0.5f, 3);
    const std::vector<float> silence (noise.size(), 0.0f);

    TamselUnit still = makeUnit (fs, bodyOnly (0.0));
    const Stereo centredOut = run (still, noise, silence, 0.0, 0.0);

    for (double width : { 0.25, 0.5, 1.0 })
    {
        SCOPED_TRACE ("radius " + std::to_string (width));
        TamselUnit unit = makeUnit (fs, bodyOnly (width));
        const Stereo out = run (unit, noise, silence, 0.0, 0.0); // held at beat 0

        const double a = width * pi / 2.0, g = 1.0 - 0.29 * width;
        const double expectedRatio = std::sin (a) * g / (1.0 - std::cos (a) * g);

        // Least-squares ratio of the right channel to what Body took out of the left,
        // once the 32-sample glide has landed.
        double cross = 0.0, energy = 0.0;
        for (size_t n = 32; n < noise.size(); ++n)
        {
            const double takenFromLeft = centredOut.left[n] - out.left[n];
            cross += out.right[n] * takenFromLeft;
            energy += takenFromLeft * takenFromLeft;
        }
        EXPECT_NEAR (cross / energy, expectedRatio, 1e-9 * expectedRatio);
    }
}

// The turn length in seconds: beats per turn x 60 / tempo. Rate choices outside 0..4
// take the nearest end.
TEST (TamselUnit, RateSetsTheTurnLength)
{
    const double fs = 48000.0, bpm = 120.0;
    struct Case
    {
        int rate;
        double secondsPerTurn;
    };
    for (const Case c : { Case { 0, 4.0 }, Case { 1, 2.0 }, Case { 2, 1.0 }, Case { 3, 0.5 }, Case { 4, 0.25 },
                          Case { -1, 4.0 }, Case { 9, 0.25 } })
    {
        SCOPED_TRACE ("rate " + std::to_string (c.rate));
        TamselUnit unit = makeUnit (fs, bodyOnly (1.0, c.rate, 0.0));
        const int length = (int) (4.5 * fs);
        std::vector<double> panAfter (length);
        for (int n = 0; n < length; ++n)
        {
            double l = 0.0, r = 0.0;
            unit.process (l, r, n * bpm / 60.0 / fs);
            panAfter[(size_t) n] = unit.pan[0];
        }

        // Each glide lands, 32 samples after its control sample k, on cos of the angle at k.
        for (int k = 0; k + 31 < length; k += 32 * 37)
            ASSERT_NEAR (panAfter[(size_t) k + 31], std::cos (2.0 * pi * (k / fs) / c.secondsPerTurn), 1e-9) << "k " << k;

        // One turn later the band is back where it was.
        const int turn = (int) (c.secondsPerTurn * fs);
        for (int n = 31; n + turn < length; n += 32 * 41)
            ASSERT_NEAR (panAfter[(size_t) (n + turn)], panAfter[(size_t) n], 1e-9) << "n " << n;
    }
}

// Behind the listener (sin(angle) < 0) a band drops in level and darkens by the Tilt;
// with Tilt 0, and anywhere in front, the Tilt changes nothing.
TEST (TamselUnit, TiltOnlyMattersBehindTheListener)
{
    const double fs = 48000.0;
    const size_t settle = (size_t) fs / 2;
    const auto silenceOf = [] (const std::vector<float>& x) { return std::vector<float> (x.size(), 0.0f); };
    auto render = [&] (const std::vector<float>& inL, double tilt, double beat) {
        TamselUnit unit = makeUnit (fs, bodyOnly (1.0, 3, tilt));
        return run (unit, inL, silenceOf (inL), beat, 0.0);
    };

    // Rate "1/4": beat 0.25 is the front (angle pi/2), 0.75 the back (3 pi/2).
    const auto noise = signals::noise (8192, 0.5f, 9);
    const auto front = render (noise, 0.0, 0.25).left, back = render (noise, 0.0, 0.75).left;
    const auto frontTilted = render (noise, 1.0, 0.25).left;
    for (size_t n = 0; n < noise.size(); ++n)
    {
        ASSERT_NEAR (front[n], back[n], 1e-12);
        ASSERT_EQ (front[n], frontTilted[n]);
    }

    // At 7 pi / 4 (beat 0.875) Body is behind and to the right. Fed from the left only,
    // the right channel holds Body alone, so against Tilt 0 it changes by the behind
    // gain times the distance low-pass over the open one: the band filters cancel out.
    const double behindPerTilt = std::sin (pi / 4.0);
    for (double tilt : { 0.5, 1.0 })
    {
        const double behind = behindPerTilt * tilt;
        const double open = 1.0 - 0.92 * behind;
        const double cutoff = open * open * open * 18000.0 + 300.0;
        for (double f : { 200.0, 700.0, 1500.0 })
        {
            SCOPED_TRACE ("tilt " + std::to_string (tilt) + ", " + std::to_string (f) + " Hz");
            const auto in = signals::sine ((int) settle + (int) fs, f, fs);
            const auto plain = tail (render (in, 0.0, 0.875).right, settle);
            const auto tilted = tail (render (in, tilt, 0.875).right, settle);
            const double expected = (1.0 - 0.45 * behind) * std::abs (rbjResponse (true, cutoff, distanceQ, f, fs))
                                    / std::abs (rbjResponse (true, 18300.0, distanceQ, f, fs));
            const double measured = signals::goertzel (tilted.data(), (int) fs, f, fs)
                                    / signals::goertzel (plain.data(), (int) fs, f, fs);
            EXPECT_NEAR (signals::toDb (measured), signals::toDb (expected), 0.01);
        }
    }
}

TEST (TamselUnit, MixBlendsWetAndDry)
{
    const double fs = 44100.0;
    const auto inL = signals::noise (3000, 0.5f, 11), inR = signals::noise (3000, 0.5f, 12);
    const double bps = 130.0 / 60.0 / fs;
    Settings s; // host defaults: every band moving

    s.mix = 0.0;
    TamselUnit dryUnit = makeUnit (fs, s);
    const Stereo dry = run (dryUnit, inL, inR, 1.7, bps);
    for (size_t n = 0; n < inL.size(); ++n)
    {
        ASSERT_EQ (dry.left[n], (double) inL[n]);
        ASSERT_EQ (dry.right[n], (double) inR[n]);
    }

    s.mix = 1.0;
    TamselUnit wetUnit = makeUnit (fs, s);
    const Stereo wet = run (wetUnit, inL, inR, 1.7, bps);
    s.mix = 0.5;
    TamselUnit halfUnit = makeUnit (fs, s);
    const Stereo half = run (halfUnit, inL, inR, 1.7, bps);
    for (size_t n = 0; n < inL.size(); ++n)
    {
        ASSERT_NEAR (half.left[n], 0.5 * (wet.left[n] + inL[n]), 1e-12);
        ASSERT_NEAR (half.right[n], 0.5 * (wet.right[n] + inR[n]), 1e-12);
    }
}

// Positions far from the origin, negative, or not numbers at all: the angle stays
// defined, the bands stay on their circles and the output stays finite.
TEST (TamselUnit, BeatPositionsFarFromTheOriginStayDefined)
{
    const double fs = 48000.0, width = 0.8;
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    struct Case
    {
        double beat, expectedBodyPan; // rate "1/4": one turn per beat
    };
    for (const Case c : { Case { 1e300, width }, Case { -1e300, width }, Case { 1.7e308, width }, Case { -1.7e308, width },
                          Case { -7.25, 0.0 }, Case { 1e15 + 0.5, -width }, Case { nan, width }, Case { inf, width },
                          Case { -inf, width } })
    {
        SCOPED_TRACE ("beat " + std::to_string (c.beat));
        TamselUnit unit = makeUnit (fs, bodyOnly (width, 3, 1.0));
        const auto noise = signals::noise (512, 0.5f, 5);

        // Start on the circle at beat 0 (pan = radius), then jump to the position.
        const std::vector<float> first (noise.begin(), noise.begin() + 64), rest (noise.begin() + 64, noise.end());
        run (unit, first, first, 0.0, 0.0);
        const Stereo out = run (unit, rest, rest, c.beat, 0.0);

        for (size_t n = 0; n < out.left.size(); ++n)
            ASSERT_TRUE (std::isfinite (out.left[n]) && std::isfinite (out.right[n])) << "sample " << n;
        EXPECT_NEAR (unit.pan[0], c.expectedBodyPan, 1e-9);
        for (double g : unit.gain)
            EXPECT_TRUE (std::isfinite (g));
    }
}
} // namespace
