// HARRICK against its signal path written out from the cookbook and its formulas: the
// formants placed by the position, the drive stage, the mix; the position kicked by
// hits and stepped through the bar by the patterns; and damage of every kind.

#include "units/HarrickUnit.h"

#include "support/Signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace
{
constexpr double pi = signals::pi;
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

struct Settings
{
    double x = 0.5, y = 0.5, throat = 0.5, resonance = 0.5, growl = 0.2, breath = 0.25, chatter = 1.0, speed = 0.5,
           mix = 1.0;
};

void apply (HarrickUnit& unit, const Settings& s, double bpm = 120.0)
{
    const double rows[HarrickUnit::numSettings] = { s.x, s.y, s.throat, s.resonance, s.growl, s.breath, s.chatter, s.speed, s.mix };
    unit.setParameters (rows, bpm);
}

HarrickUnit preparedUnit (double sampleRate, const Settings& s)
{
    HarrickUnit unit;
    unit.prepare (sampleRate);
    apply (unit, s);
    unit.reset();
    return unit;
}

struct Stereo
{
    std::vector<double> left, right;
};

Stereo run (HarrickUnit& unit, const std::vector<double>& inL, const std::vector<double>& inR, int block = 512,
            double bpm = 120.0)
{
    Stereo out { inL, inR };
    for (int start = 0; start < (int) inL.size(); start += block)
    {
        const int n = std::min (block, (int) inL.size() - start);
        unit.process (out.left.data() + start, out.right.data() + start, n, start * bpm / 60.0 / unit.sampleRate, bpm,
                      nullptr, 0);
    }
    return out;
}

std::vector<double> widened (const std::vector<float>& x) { return { x.begin(), x.end() }; }

// The audio-EQ cookbook in direct form I: shares no code with the unit.
struct Cookbook
{
    double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;

    enum Shape { lowPass, highPass, bandPass };

    Cookbook() = default;
    Cookbook (Shape shape, double f, double fs, double q)
    {
        const double w = 2.0 * pi * f / fs, c = std::cos (w), alpha = std::sin (w) / (2.0 * q), a0 = 1.0 + alpha;
        if (shape == lowPass)
            b0 = b2 = (1.0 - c) / 2.0 / a0, b1 = (1.0 - c) / a0;
        else if (shape == highPass)
            b0 = b2 = (1.0 + c) / 2.0 / a0, b1 = -(1.0 + c) / a0;
        else
            b0 = alpha / a0, b1 = 0.0, b2 = -alpha / a0;
        a1 = -2.0 * c / a0;
        a2 = (1.0 - alpha) / a0;
    }

    double operator() (double x)
    {
        const double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1, x1 = x, y2 = y1, y1 = y;
        return y;
    }

    double magnitudeAt (double f, double fs) const { return signals::biquadMagnitude (b0, b1, b2, a1, a2, f, fs); }
};

struct Formants
{
    double f[3], q[3];
};

// The formant map, from the position and the throat and resonance settings.
Formants formantsOf (double tongue, double jaw, double throat, double resonance)
{
    const double s = std::pow (2.0, throat - 0.5), open = 1.0 - jaw, q = resonance * resonance * 22.0 + 2.0;
    return { { (open * 560.0 + 270.0) * s,
               std::max (2300.0 - tongue * 1550.0 - open * 250.0 * (1.0 - tongue), open * 560.0 + 520.0) * s,
               (2900.0 - tongue * 500.0) * s },
             { q, 0.8 * q, 0.8 * q } };
}

// One channel of the unit with the position standing still.
struct ReferenceChannel
{
    Cookbook up[2], down[2], formant[3], air, body;
    double drive, growlGain, breathGain, wet, dry;

    ReferenceChannel (double fs, const Settings& s)
    {
        const double q3dB[2] = { std::pow (10.0, -3.0 / 20.0), std::pow (10.0, 3.0 / 20.0) };
        for (int k = 0; k < 2; ++k)
            up[k] = down[k] = Cookbook (Cookbook::lowPass, 0.45 * fs, 2.0 * fs, q3dB[k]);
        const Formants f = formantsOf (s.x, s.y, s.throat, s.resonance);
        for (int k = 0; k < 3; ++k)
            formant[k] = Cookbook (Cookbook::bandPass, std::min (f.f[k], 0.49 * fs), fs, f.q[k]);
        air = Cookbook (Cookbook::highPass, std::min (6000.0, 0.49 * fs), fs, std::pow (10.0, 1.0 / 20.0));
        body = Cookbook (Cookbook::lowPass, std::min (90.0, 0.49 * fs), fs, std::pow (10.0, 1.0 / 20.0));
        drive = 1.0 + 14.0 * s.growl;
        growlGain = 1.0 + 0.5 * s.growl;
        breathGain = 1.2 * s.breath;
        wet = s.mix;
        dry = 1.0 - s.mix;
    }

    double operator() (double v)
    {
        double c = 0.0;
        for (double in : { 2.0 * growlGain * v, 0.0 })
        {
            const double u = std::clamp (up[1](up[0](in)), -1.0, 1.0);
            c = down[1](down[0](std::tanh (drive * u) / std::tanh (drive)));
        }
        const double voice = 1.4 * formant[0](c) + 1.1 * formant[1](c) + 0.6 * formant[2](c);
        return (voice + breathGain * air (v) + 0.7 * body (v)) * wet + v * dry;
    }
};

uint32_t minstd (uint32_t seed) { return (uint32_t) ((uint64_t) seed * 16807u % 2147483647u); }

//==============================================================================
struct PathCase
{
    const char* name;
    double sampleRate;
    Settings settings;
    float amplitude;
};

TEST (HarrickUnit, MatchesItsSignalPathWrittenOut)
{
    const PathCase cases[] = {
        { "centre, growl 0: drive 1, full scale reaches the band-passes at 1", 48000.0,
          { 0.5, 0.5, 0.5, 0.5, 0.0, 0.25, 0.0, 0.5, 1.0 }, 1.0f },
        { "open front vowel, full growl and breath, mix 0.6", 44100.0, { 0.1, 0.9, 0.0, 1.0, 1.0, 1.0, 0.0, 0.5, 0.6 }, 0.5f },
        { "high throat at 96 kHz, no breath", 96000.0, { 0.8, 0.2, 1.0, 0.0, 0.2, 0.0, 0.0, 0.5, 1.0 }, 0.5f },
        { "8 kHz: the third formant and the air band held at 0.49 fs", 8000.0, { 0.0, 0.0, 1.0, 1.0, 0.5, 0.5, 0.0, 0.5, 1.0 },
          0.5f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto unit = preparedUnit (c.sampleRate, c.settings);
        const auto inL = widened (signals::noise ((int) (0.5 * c.sampleRate), c.amplitude, 1));
        const auto inR = widened (signals::noise ((int) (0.5 * c.sampleRate), c.amplitude, 2));
        const Stereo out = run (unit, inL, inR, 100);

        ReferenceChannel refL (c.sampleRate, c.settings), refR (c.sampleRate, c.settings);
        for (size_t i = 0; i < inL.size(); ++i)
        {
            ASSERT_NEAR (out.left[i], refL (inL[i]), 1e-9) << "sample " << i;
            ASSERT_NEAR (out.right[i], refR (inR[i]), 1e-9) << "sample " << i;
        }
    }
}

TEST (HarrickUnit, MixZeroIsTheInput)
{
    const auto inL = widened (signals::noise (48000, 0.9f, 3));
    const auto inR = widened (signals::noise (48000, 0.9f, 4));
    const Settings cases[] = {
        { 0.5, 0.5, 0.5, 0.5, 0.2, 0.25, 1.0, 0.5, 0.0 },
        { 1.0, 0.0, 1.0, 1.0, 1.0, 1.0, 4.0, 1.0, 0.0 },
        { 0.0, 1.0, 0.0, 0.0, 0.0, 0.0, 2.0, 0.0, 0.0 },
    };
    for (const auto& s : cases)
    {
        SCOPED_TRACE ("chatter " + std::to_string (s.chatter));
        auto unit = preparedUnit (48000.0, s);
        const Stereo out = run (unit, inL, inR);
        EXPECT_TRUE (out.left == inL);
        EXPECT_TRUE (out.right == inR);
    }

    // A change to mix 0 glides over about 20 ms, then the input is back bit for bit.
    Settings s;
    auto unit = preparedUnit (48000.0, s);
    s.mix = 0.0;
    apply (unit, s);
    const Stereo out = run (unit, inL, inR);
    EXPECT_NE (out.left[480], inL[480]);
    EXPECT_TRUE (std::equal (out.left.begin() + 24000, out.left.end(), inL.begin() + 24000));
}

// Worked by hand from the formant map: s = 2^(throat - 0.5), open = 1 - jaw.
TEST (HarrickUnit, FormantsFollowThePosition)
{
    struct Case
    {
        double x, y, throat, resonance;
        Formants expected;
    };
    const double r2 = std::sqrt (2.0);
    const Case cases[] = {
        { 0.5, 0.5, 0.5, 0.5, { { 550.0, 1462.5, 2650.0 }, { 7.5, 6.0, 6.0 } } },
        { 0.0, 0.0, 0.5, 0.0, { { 830.0, 2050.0, 2900.0 }, { 2.0, 1.6, 1.6 } } },
        { 1.0, 1.0, 0.5, 1.0, { { 270.0, 750.0, 2400.0 }, { 24.0, 19.2, 19.2 } } },
        { 1.0, 0.0, 0.5, 0.5, { { 830.0, 1080.0, 2400.0 }, { 7.5, 6.0, 6.0 } } }, // the second formant's floor
        { 0.5, 0.5, 1.0, 0.5, { { 550.0 * r2, 1462.5 * r2, 2650.0 * r2 }, { 7.5, 6.0, 6.0 } } },
        { 0.5, 0.5, 0.0, 0.5, { { 550.0 / r2, 1462.5 / r2, 2650.0 / r2 }, { 7.5, 6.0, 6.0 } } },
    };
    const double fs = 48000.0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE ("x " + std::to_string (c.x) + ", y " + std::to_string (c.y) + ", throat " + std::to_string (c.throat));
        Settings s { c.x, c.y, c.throat, c.resonance, 0.2, 0.25, 0.0, 0.5, 1.0 };
        auto unit = preparedUnit (fs, s);
        const double targets[] = { unit.f1Target, unit.f2Target, unit.f3Target, unit.q1Target, unit.q2Target, unit.q3Target };
        const double current[] = { unit.f1, unit.f2, unit.f3, unit.q1, unit.q2, unit.q3 };
        for (int k = 0; k < 3; ++k)
        {
            EXPECT_NEAR (targets[k], c.expected.f[k], 1e-9);
            EXPECT_NEAR (targets[3 + k], c.expected.q[k], 1e-12);
            EXPECT_EQ (current[k], targets[k]);
        }

        // Each band-pass peaks at 0 dB on its formant, with its half-power points
        // f0/Q apart (geometrically about f0, prewarped).
        const BiquadSection* sections[] = { &unit.formant1L, &unit.formant2R, &unit.formant3L };
        for (int k = 0; k < 3; ++k)
        {
            const auto& b = sections[k]->coeffs;
            const double f0 = c.expected.f[k], q = c.expected.q[k];
            EXPECT_NEAR (signals::biquadMagnitude (b.b0, b.b1, b.b2, b.a1, b.a2, f0, fs), 1.0, 1e-9);
            const double edge = f0 * (std::sqrt (1.0 + 1.0 / (4.0 * q * q)) + 1.0 / (2.0 * q));
            EXPECT_NEAR (signals::biquadMagnitude (b.b0, b.b1, b.b2, b.a1, b.a2, edge, fs), std::sqrt (0.5), 0.02);
        }
    }
}

// Hits: a kick in a random direction (the first draw from the reset seed), as far as
// 0.45 x strength, for hits of at least 0.35 and only in the HITS mode; the target is
// held inside the unit square.
TEST (HarrickUnit, HitsKickThePositionAboveTheThreshold)
{
    struct Case
    {
        double chatter, x, strength;
        bool kicks;
    };
    const Case cases[] = {
        { 1.0, 0.9, 0.2, false }, { 1.0, 0.9, 0.3499, false }, { 1.0, 0.9, 0.35, true }, { 1.0, 0.2, 0.6, true },
        { 1.0, 0.9, 1.0, true },  { 0.0, 0.2, 1.0, false },    { 2.0, 0.2, 1.0, false },
    };
    const double fs = 48000.0, speed = 0.5, tick = 16.0 / fs;
    const double decay = std::exp (-(speed * 10.0 + 2.0) * tick), follow = 1.0 - std::exp (-(speed * 26.0 + 4.0) * tick);
    const double angle = minstd (5) / 2147483647.0 * 6.28;

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("chatter " + std::to_string (c.chatter) + ", strength " + std::to_string (c.strength));
        Settings s;
        s.chatter = c.chatter;
        s.x = c.x;
        s.speed = speed;
        auto unit = preparedUnit (fs, s);
        const HitEvent hit { 0, 0, c.strength };
        double l = 0.0, r = 0.0;
        unit.process (&l, &r, 1, 0.0, 120.0, &hit, 1);

        if (! c.kicks)
        {
            EXPECT_EQ (unit.seed, 5u);
            EXPECT_EQ (unit.kickX, 0.0);
            if (c.chatter < 1.5)
            {
                EXPECT_EQ (unit.tongue, c.x);
            }
            continue;
        }
        const double kickX = std::cos (angle) * 0.45 * c.strength * decay;
        const double kickY = std::sin (angle) * 0.45 * c.strength * decay;
        EXPECT_NEAR (unit.kickX, kickX, 1e-12);
        EXPECT_NEAR (unit.kickY, kickY, 1e-12);
        EXPECT_NEAR (unit.tongue, c.x + (std::clamp (c.x + kickX, 0.0, 1.0) - c.x) * follow, 1e-12);
        EXPECT_NEAR (unit.jaw, 0.5 + (std::clamp (0.5 + kickY, 0.0, 1.0) - 0.5) * follow, 1e-12);

        // Back to STILL: the position jumps to X/Y and the kick is gone.
        s.chatter = 0.0;
        apply (unit, s);
        EXPECT_EQ (unit.tongue, c.x);
        EXPECT_EQ (unit.kickX, 0.0);
    }
}

// The patterns over two bars at a steady tempo whose beats per sample is 2^-15 (so
// every beat position is exact), from the start and from a pre-roll: the position of
// every control tick against the glide towards the step's point, worked out here.
TEST (HarrickUnit, PatternsStepThroughTheBar)
{
    struct Point
    {
        double x, y;
    };
    const std::vector<Point> patterns[] = {
        { { 0.78, 0.06 }, { 0.96, 0.95 } },                  // chatter 2: steps at beats 0 and 2
        { { 0.04, 0.95 }, { 0.24, 0.36 }, { 0.30, 0.06 } },  // chatter 3: 0, 4/3, 8/3
        { { 0.90, 0.66 }, { 0.50, 0.50 }, { 0.96, 0.95 } },  // chatter 4
    };
    const double fs = 48000.0, bpm = 87.890625, beatsPerSample = 1.0 / 32768.0;
    const double follow = 1.0 - std::exp (-(1.0 * 26.0 + 4.0) * 16.0 / fs);

    for (int chatter = 2; chatter <= 4; ++chatter)
        for (double firstBeat : { 0.0, -8.0, -5.5 })
        {
            SCOPED_TRACE ("chatter " + std::to_string (chatter) + " from beat " + std::to_string (firstBeat));
            Settings s;
            s.chatter = chatter;
            s.speed = 1.0;
            s.x = 0.3;
            s.y = 0.7;
            auto unit = preparedUnit (fs, s);
            apply (unit, s, bpm);
            const auto& points = patterns[chatter - 2];
            double tongue = s.x, jaw = s.y;
            int changes = 0;
            size_t lastStep = 99;
            for (int tick = 0; tick < 8 * 32768 / 16; ++tick)
            {
                const double beat = firstBeat + tick * 16 * beatsPerSample;
                double l[16] = {}, r[16] = {};
                unit.process (l, r, 16, beat, bpm, nullptr, 0);

                const double phase = std::fmod (std::fmod (beat, 4.0) + 4.0, 4.0) / 4.0;
                const size_t step = std::min ((size_t) (phase * (double) points.size()), points.size() - 1);
                changes += step != lastStep;
                lastStep = step;
                tongue += (points[step].x - tongue) * follow;
                jaw += (points[step].y - jaw) * follow;
                ASSERT_NEAR (unit.tongue, tongue, 1e-9) << "beat " << beat;
                ASSERT_NEAR (unit.jaw, jaw, 1e-9) << "beat " << beat;
            }
            EXPECT_EQ (changes, 2 * (int) points.size() + (firstBeat == -5.5 ? 1 : 0));
        }
}

// Any beat finds its place in the bar: negative ones wrap up into it, and one that is
// no number counts as the bar's start. The first tick moves X/Y towards that step.
TEST (HarrickUnit, AnyBeatFindsItsPlaceInTheBar)
{
    struct Case
    {
        double beat;
        double pointX; // of chatter 2's steps: 0.78 for beats 0..2, 0.96 for 2..4
    };
    const Case cases[] = {
        { 0.5, 0.78 },   { 2.5, 0.96 },  { -1.0, 0.96 }, { -3.0, 0.78 }, { -4.0, 0.78 }, { -1e-300, 0.96 },
        { 1e300, 0.78 }, { nan, 0.78 },  { inf, 0.78 },  { -inf, 0.78 }, { -6.5, 0.78 }, { -2.0, 0.96 },
    };
    const double follow = 1.0 - std::exp (-(0.5 * 26.0 + 4.0) * 16.0 / 48000.0);
    for (const auto& c : cases)
    {
        SCOPED_TRACE ("beat " + std::to_string (c.beat));
        Settings s;
        s.chatter = 2.0;
        auto unit = preparedUnit (48000.0, s);
        double l = 0.0, r = 0.0;
        unit.process (&l, &r, 1, c.beat, 120.0, nullptr, 0);
        EXPECT_NEAR (unit.tongue, 0.5 + (c.pointX - 0.5) * follow, 1e-12);
    }
}

TEST (HarrickUnit, HighFormantsAtLowRatesAreHeldAt049Fs)
{
    const double fs = 8000.0;
    Settings s { 0.0, 0.0, 1.0, 1.0, 1.0, 1.0, 0.0, 1.0, 1.0 };
    auto unit = preparedUnit (fs, s);
    ASSERT_GT (unit.f3, 0.49 * fs); // 2900 x sqrt 2
    const Cookbook expected (Cookbook::bandPass, 0.49 * fs, fs, 24.0 * 0.8);
    const auto& b = unit.formant3L.coeffs;
    EXPECT_NEAR (b.b0, expected.b0, 1e-15);
    EXPECT_NEAR (b.a1, expected.a1, 1e-15);
    EXPECT_NEAR (b.a2, expected.a2, 1e-15);

    const auto in = widened (signals::noise (4 * 8000, 1.0f, 5));
    const Stereo out = run (unit, in, in);
    for (double v : out.left)
        ASSERT_TRUE (std::isfinite (v) && std::abs (v) < 16.0);
}

//==============================================================================
// Settings, tempo and hits as damaged as they can come: held in range, no number as
// the default, and the output finite and bounded.
TEST (HarrickUnit, DamagedSettingsAndHitsStayInRange)
{
    const auto in = widened (signals::noise (48000, 0.5f, 6));
    HitEvent hits[maxHitEventsPerCall];
    for (int k = 0; k < maxHitEventsPerCall; ++k)
    {
        const double strengths[] = { nan, inf, -inf, 1e9, -1.0, 1.0 };
        const int indices[] = { -1000000, 0, 5, 1 << 30, 200, 511 };
        hits[k] = { indices[k % 6], k % 3, strengths[(k / 6) % 6] };
    }
    for (double bad : { -1.0, 2.0, 1e9, -1e9, nan, inf, -inf })
    {
        SCOPED_TRACE ("every setting " + std::to_string (bad));
        HarrickUnit unit;
        unit.prepare (48000.0);
        apply (unit, { bad, bad, bad, bad, bad, bad, bad, bad, bad }, bad);
        for (double v : { unit.x, unit.y, unit.throat, unit.resonance, unit.growl, unit.breath, unit.speed, unit.mix })
            EXPECT_TRUE (v >= 0.0 && v <= 1.0);
        EXPECT_TRUE (unit.chatter >= 0.0 && unit.chatter <= 4.0);
        EXPECT_TRUE (unit.bpm > 1.0 && std::isfinite (unit.bpm));

        Stereo out { in, in };
        for (int start = 0; start < (int) in.size(); start += 512)
        {
            const int n = std::min (512, (int) in.size() - start);
            const bool damagedHits = (start / 512) % 2 == 0;
            unit.process (out.left.data() + start, out.right.data() + start, n, bad, bad, damagedHits ? hits : nullptr,
                          damagedHits ? 1000 : 5);
        }
        for (double v : out.left)
            ASSERT_TRUE (std::isfinite (v) && std::abs (v) < 16.0);
        EXPECT_TRUE (std::abs (unit.kickX) <= 0.45 && std::abs (unit.kickY) <= 0.45);
    }
}

// NaN, infinities and a 1e30 burst in the input: the output stays finite, and within a
// second (the low band's ring-down from 1e30) it is what it would have been had the
// burst been silence.
TEST (HarrickUnit, NonFiniteAndHugeInputIsForgottenWithinTheTail)
{
    Settings s;
    s.resonance = 1.0;
    s.chatter = 3.0;
    auto unit = preparedUnit (48000.0, s);
    auto twin = preparedUnit (48000.0, s);

    auto in = widened (signals::noise (3 * 48000, 0.5f, 7));
    auto clean = in;
    const double bad[] = { nan, inf, -inf, 1e30, -1e30 };
    for (int i = 0; i < 500; ++i)
    {
        in[(size_t) (10000 + i)] = bad[i % 5];
        clean[(size_t) (10000 + i)] = 0.0;
    }
    const Stereo out = run (unit, in, in);
    const Stereo reference = run (twin, clean, clean);
    for (double v : out.left)
        ASSERT_TRUE (std::isfinite (v));
    for (size_t i = 10500 + 48000; i < in.size(); ++i)
        ASSERT_NEAR (out.left[i], reference.left[i], 1e-9) << "sample " << i;
}

// Without flush-to-zero no filter state, kick or glide turns subnormal while a
// sound dies away, and silence ends in exact zeros.
TEST (HarrickUnit, NoSubnormalStates)
{
    Settings s;
    s.resonance = 1.0;
    s.x = 0.0;
    s.y = 0.0;
    s.breath = 0.0;
    s.speed = 1.0; // the position glides to 0 fast enough to reach the subnormal range in time
    s.mix = 0.0;
    auto unit = preparedUnit (48000.0, s);
    s.mix = 1.0;
    apply (unit, s); // the wet gain glides up from 0, the dry gain down to 0
    const HitEvent hit { 0, 0, 1.0 };

    std::vector<double> l (512), r (512);
    for (int block = 0; block < 94 * 30; ++block) // 30 s
    {
        const auto noise = signals::noise (512, 0.5f, (uint32_t) block + 1);
        for (int i = 0; i < 512; ++i)
            l[(size_t) i] = r[(size_t) i] = block < 30 ? noise[(size_t) i] : 0.0;
        unit.process (l.data(), r.data(), 512, block * 512 / 24000.0, 120.0, &hit, block == 3 ? 1 : 0);

        for (const auto* section : { &unit.formant1L, &unit.formant1R, &unit.formant2L, &unit.formant2R, &unit.formant3L,
                                     &unit.formant3R, &unit.airL, &unit.airR, &unit.bodyL, &unit.bodyR, &unit.upL[0],
                                     &unit.upL[1], &unit.upR[0], &unit.upR[1], &unit.downL[0], &unit.downL[1],
                                     &unit.downR[0], &unit.downR[1] })
        {
            ASSERT_NE (std::fpclassify (section->z1), FP_SUBNORMAL) << "block " << block;
            ASSERT_NE (std::fpclassify (section->z2), FP_SUBNORMAL) << "block " << block;
        }
        for (double v : { unit.kickX, unit.kickY, unit.tongue, unit.jaw, unit.dry, unit.wet, unit.breathGain })
            ASSERT_NE (std::fpclassify (v), FP_SUBNORMAL) << "block " << block;
    }
    EXPECT_EQ (unit.kickX, 0.0);
    EXPECT_EQ (unit.dry, 0.0);
    for (double v : l)
        ASSERT_EQ (v, 0.0);
}
} // namespace
