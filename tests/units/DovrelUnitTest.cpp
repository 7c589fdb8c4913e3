// DOVREL on its own and behind the engine's hit routing: the ping send and its hold,
// the tempo echo and its limits, the static compressor curve and its time constants,
// the shadow's onset, the dry mix and determinism after reset.

#include "support/EngineRig.h"
#include "support/PerSampleRun.h"
#include "support/Signals.h"
#include "units/DovrelUnit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

namespace
{
constexpr double rate = 48000.0;

// Host rows of DOVREL's settings.
constexpr int depthRow = 35, pressureRow = 36, sonarRow = 37, currentRow = 38, hullRow = 39, mixRow = 40;
constexpr int kickRow = 64, snareRow = 65, hatsRow = 66;

struct Settings
{
    // The host defaults.
    double depth = 0.3, pressure = 0.4, sonar = 0.35, current = 0.3, hull = 0.25, mix = 1.0;
    double bpm = 120.0;
    double kick = 1.0, snare = 1.0, hats = 1.0;
};

void apply (DovrelUnit& unit, const Settings& s)
{
    unit.setParameters (s.depth, s.pressure, s.sonar, s.current, s.hull, s.mix, s.bpm, s.kick, s.snare, s.hats);
}

// A prepared unit at rest with the settings in place (so reset seeds the ping send).
std::unique_ptr<DovrelUnit> makeUnit (const Settings& s, double sampleRate = rate)
{
    auto unit = std::make_unique<DovrelUnit>();
    unit->prepare (sampleRate);
    apply (*unit, s);
    unit->reset();
    return unit;
}


std::vector<double> toDouble (const std::vector<float>& x) { return std::vector<double> (x.begin(), x.end()); }

// The textbook hard ratio above an 8 dB soft knee, whose quadratic meets it at both ends.
double expectedReductionDb (double levelDb, double thresholdDb, double ratio)
{
    const double over = levelDb - thresholdDb;
    const double slope = 1.0 - 1.0 / ratio;
    if (over >= 4.0)
        return slope * over;
    if (over <= -4.0)
        return 0.0;
    return slope * (over + 4.0) * (over + 4.0) / 16.0;
}

TEST (DovrelUnit, PingSendRisesOnAHitHoldsThenReturns)
{
    // Defaults: three equal ping levels give a send of 0.9 x Sonar between hits.
    {
        auto unit = makeUnit (Settings {});
        EXPECT_NEAR (unit->pingBase, 0.315, 1e-12);
        EXPECT_EQ (unit->pingTarget, unit->pingBase);
        EXPECT_EQ (unit->pingEnv, unit->pingBase);
    }

    Settings s;
    s.sonar = 1.0;
    s.kick = 1.0;
    s.snare = 0.0;
    s.hats = 0.0;
    auto unit = makeUnit (s);
    ASSERT_NEAR (unit->pingBase, 0.3, 1e-12);
    ASSERT_EQ (unit->pingEnv, unit->pingBase);

    // A kick, written as the engine writes it.
    const int hold = (int) (0.14 * rate);
    unit->pingTarget = 0.9 * unit->sonar * unit->kick;
    unit->pingHold = hold;

    // Rises towards 0.9 with a 3 ms time constant (0.003 x 48000 = 144 samples).
    double l = 0.0, r = 0.0;
    for (int n = 0; n < 144; ++n)
        unit->process (l, r);
    EXPECT_NEAR (unit->pingEnv, 0.9 - 0.6 * std::exp (-1.0), 1e-9);

    // Holds the raised target for 0.14 s in all, then falls back to the base.
    for (int n = 144; n < hold - 1; ++n)
        unit->process (l, r);
    EXPECT_EQ (unit->pingHold, 1);
    EXPECT_EQ (unit->pingTarget, 0.9);
    const double top = unit->pingEnv;
    EXPECT_NEAR (top, 0.9, 1e-9);

    unit->process (l, r);
    EXPECT_EQ (unit->pingHold, 0);
    EXPECT_EQ (unit->pingTarget, unit->pingBase);

    // ... with a 50 ms time constant (2400 samples), the first of them already taken.
    for (int n = 1; n < 2400; ++n)
        unit->process (l, r);
    EXPECT_NEAR (unit->pingEnv, 0.3 + (top - 0.3) * std::exp (-1.0), 1e-9);

    // A settings change while no hit holds moves the target at once.
    s.sonar = 0.5;
    apply (*unit, s);
    EXPECT_NEAR (unit->pingTarget, 0.15, 1e-12);
}

TEST (DovrelUnit, EngineRoutesDetectedHitsIntoThePingSend)
{
    struct Case
    {
        const char* name;
        double kick, snare, hats;
    };
    const Case cases[] = { { "equal levels", 0.6, 0.6, 0.6 }, { "kick and snare only", 1.0, 1.0, 0.0 } };
    for (const auto& k : cases)
    {
        SCOPED_TRACE (k.name);
        EngineRig rig (rate);
        rig.setChain ({ RackEngine::dovrelId });
        rig.param (sonarRow) = 1.0;
        rig.param (kickRow) = k.kick;
        rig.param (snareRow) = k.snare;
        rig.param (hatsRow) = k.hats;
        auto& dovrel = rig.engine->dovrel;

        // Silence, then a low thump (a 50 Hz burst, dying away), twice.
        std::vector<float> in ((size_t) rate, 0.0f);
        for (int start : { (int) (0.3 * rate), (int) (0.7 * rate) })
            for (int n = 0; n < (int) (0.1 * rate); ++n)
                in[(size_t) (start + n)] = (float) (0.9 * std::exp (-n / (0.03 * rate)) * std::sin (2.0 * signals::pi * 50.0 * n / rate));

        const bool levelsEqual = k.kick == k.snare && k.snare == k.hats;
        const double base = (k.kick + k.snare + k.hats) * 0.9 / 3.0;
        const double levels[3] = { k.kick, k.snare, k.hats };
        std::vector<float> out, unused;
        int hitsSeen = 0;
        for (int n = 0; n < (int) in.size(); ++n)
        {
            // One-sample slices, so the fields can be watched after every sample.
            rig.render ({ in[(size_t) n] }, { in[(size_t) n] }, out, unused, { 1 });
            const int hits = rig.engine->meter.hitCount;
            if (levelsEqual)
            {
                ASSERT_EQ (dovrel.pingHold, 0) << "sample " << n;
                ASSERT_NEAR (dovrel.pingTarget, base, 1e-12) << "sample " << n;
            }
            else if (hits > hitsSeen)
            {
                // Set before this sample, then counted down once by it.
                const int type = rig.engine->meter.hits[hits - 1].type;
                ASSERT_EQ (dovrel.pingTarget, 0.9 * levels[type]) << "sample " << n;
                ASSERT_EQ (dovrel.pingHold, (int) (0.14 * rate) - 1) << "sample " << n;
            }
            hitsSeen = hits;
        }
        EXPECT_GT (hitsSeen, 0) << "the thumps must be heard as hits";
        EXPECT_EQ (dovrel.pingHold, 0);
        EXPECT_NEAR (dovrel.pingTarget, base, 1e-12);
    }
}

// Index of the first sample where the echo of an impulse shows: the difference between
// Sonar 1 and Sonar 0, which changes nothing but the echo. Depth, Hull and Current at 0
// keep the tank and the wobble out of the wet path.
int firstEchoSample (double sampleRate, double bpm, int length, double forcedDelay = 0.0)
{
    Settings s;
    s.depth = s.hull = s.current = 0.0;
    s.bpm = bpm;
    Stereo out[2];
    for (int sonarOn = 0; sonarOn < 2; ++sonarOn)
    {
        s.sonar = sonarOn;
        auto unit = makeUnit (s, sampleRate);
        if (forcedDelay > 0.0)
            unit->pingDelay = forcedDelay;
        std::vector<double> in ((size_t) length, 0.0);
        in[0] = 0.5;
        out[sonarOn] = runPerSample (*unit, in, in);
    }
    for (int n = 0; n < length; ++n)
    {
        EXPECT_TRUE (std::isfinite (out[1].left[(size_t) n]));
        if (out[1].left[(size_t) n] != out[0].left[(size_t) n])
            return n;
    }
    return -1;
}

TEST (DovrelUnit, EchoFollowsThreeQuartersOfABeatUpToItsCap)
{
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double inf = std::numeric_limits<double>::infinity();
    struct Case
    {
        double sampleRate, bpm, seconds;
        int firstEcho; // the first sample the interpolated read reaches the impulse
    };
    const Case cases[] = {
        { 48000.0, 120.0, 0.375, 18000 },
        { 44100.0, 120.0, 0.375, 16537 }, // 16537.5 samples: half of it already shows at 16537
        { 48000.0, 24.0, 1.875, 90000 },
        { 48000.0, 23.0, 1.9, 91200 },    // below about 23.7 BPM the cap holds
        { 48000.0, 10.0, 1.9, 91200 },
        { 48000.0, nan, 1.9, 91200 },     // a NaN tempo counts as the slowest
        { 48000.0, -inf, 1.9, 91200 },
        { 48000.0, inf, 0.0, 1 },         // no time at all: the echo still reads a written sample
    };
    for (const auto& k : cases)
    {
        SCOPED_TRACE (testing::Message() << k.sampleRate << " Hz, " << k.bpm << " BPM");
        auto unit = makeUnit (Settings {}, k.sampleRate);
        Settings s;
        s.bpm = k.bpm;
        apply (*unit, s);
        EXPECT_NEAR (unit->pingDelay, k.seconds * k.sampleRate, 1e-6);
        EXPECT_GE ((double) unit->pingLine[0].buffer.size(), 2.0 * k.sampleRate + 4.0);
        EXPECT_EQ (firstEchoSample (k.sampleRate, k.bpm, k.firstEcho + 200), k.firstEcho);
    }

    // A delay beyond the ring is read at the ring's far end, never wrapped around it.
    const int ringEnd = 131071; // the 2 s line at 48 kHz holds 131072 samples
    EXPECT_EQ (firstEchoSample (rate, 120.0, ringEnd + 200, 1e12), ringEnd);
}

TEST (DovrelUnit, StaticCompressorCurveAtDc)
{
    struct Case
    {
        double pressure, threshold, ratio;
    };
    const Case curves[] = { { 0.0, -8.0, 2.0 }, { 0.4, -20.0, 6.0 }, { 1.0, -38.0, 12.0 } };
    for (const auto& curve : curves)
    {
        for (double overDb : { -12.0, -4.0, -2.0, 0.0, 3.0, 4.0, 10.0, 20.0 })
        {
            SCOPED_TRACE (testing::Message() << "pressure " << curve.pressure << ", " << overDb << " dB over");
            Settings s;
            s.pressure = curve.pressure;
            auto unit = makeUnit (s);
            EXPECT_DOUBLE_EQ (unit->threshold, curve.threshold);
            EXPECT_DOUBLE_EQ (unit->ratio, curve.ratio);

            const double levelDb = curve.threshold + overDb;
            const std::vector<double> dc ((size_t) rate, signals::fromDb (levelDb));
            const auto out = runPerSample (*unit, dc, dc);
            EXPECT_NEAR (unit->gainReduction, -expectedReductionDb (levelDb, curve.threshold, curve.ratio), 1e-5);
            EXPECT_TRUE (std::isfinite (out.left.back()) && std::isfinite (out.right.back()));
        }
    }
}

TEST (DovrelUnit, CompressorAttacksIn6MsAndReleasesIn160Ms)
{
    auto unit = makeUnit (Settings {});
    const double level = 0.5;

    // Stereo-linked: the louder channel drives the envelope.
    double l = 0.0, r = -level;
    unit->process (l, r);
    EXPECT_GT (unit->compEnv, 0.0);
    unit->reset();

    const int attack = (int) (0.006 * rate), release = (int) (0.16 * rate);
    for (int n = 0; n < attack; ++n)
    {
        l = level, r = 0.0;
        unit->process (l, r);
    }
    EXPECT_NEAR (unit->compEnv, level * (1.0 - std::exp (-1.0)), 1e-9);

    for (int n = attack; n < (int) rate; ++n)
    {
        l = level, r = 0.0;
        unit->process (l, r);
    }
    const double top = unit->compEnv;
    for (int n = 0; n < release; ++n)
    {
        l = r = 0.0;
        unit->process (l, r);
    }
    EXPECT_NEAR (unit->compEnv, top * std::exp (-1.0), 1e-9);
}

TEST (DovrelUnit, MixZeroPassesTheInputBitForBitWhileTheCompressorWorks)
{
    Settings s;
    s.mix = 0.0;
    auto unit = makeUnit (s);
    const auto inL = toDouble (signals::noise ((int) rate, 0.8f, 3));
    const auto inR = toDouble (signals::noise ((int) rate, 0.8f, 4));

    double deepest = 0.0;
    Stereo out { inL, inR };
    for (size_t i = 0; i < inL.size(); ++i)
    {
        unit->process (out.left[i], out.right[i]);
        deepest = std::min (deepest, unit->gainReduction);
    }
    EXPECT_EQ (std::memcmp (out.left.data(), inL.data(), inL.size() * sizeof (double)), 0);
    EXPECT_EQ (std::memcmp (out.right.data(), inR.data(), inR.size() * sizeof (double)), 0);
    EXPECT_LT (deepest, -6.0);
}

TEST (DovrelUnit, ShadowHalfAnOctaveDownAppearsOnlyPastDepth042)
{
    // A quiet 1 kHz tone below the knee (constant gain): whatever sounds at 707 Hz
    // can only come from the shadow. One second analysed holds whole cycles of both
    // frequencies, so neither leaks into the other's bin.
    const int settle = (int) (2.0 * rate), analysed = (int) rate;
    const auto tone = toDouble (signals::sine (settle + analysed, 1000.0, rate, 0.05));

    auto shadowShare = [&] (double depth) {
        Settings s;
        s.depth = depth;
        s.pressure = s.sonar = s.current = s.hull = 0.0;
        auto unit = makeUnit (s);
        const auto out = runPerSample (*unit, tone, tone);
        const double* x = out.left.data() + settle;
        return signals::goertzel (x, analysed, 707.0, rate) / signals::goertzel (x, analysed, 1000.0, rate);
    };

    EXPECT_LT (shadowShare (0.0), 1e-3);
    EXPECT_LT (shadowShare (0.41), 1e-3);
    EXPECT_GT (shadowShare (0.8), 0.3);
}

TEST (DovrelUnit, ResetRepeatsTheOutputExactly)
{
    const auto inL = toDouble (signals::noise ((int) (0.5 * rate), 0.5f, 5));
    const auto inR = toDouble (signals::noise ((int) (0.5 * rate), 0.5f, 6));
    Settings s;
    s.sonar = 1.0;
    s.kick = 1.0;
    s.snare = 0.2;
    auto unit = makeUnit (s);
    unit->pingTarget = 0.9;
    unit->pingHold = 100;
    const auto first = runPerSample (*unit, inL, inR);

    unit->reset();
    EXPECT_EQ (unit->pingHold, 0);
    EXPECT_EQ (unit->pingTarget, unit->pingBase);
    unit->pingTarget = 0.9;
    unit->pingHold = 100;
    const auto second = runPerSample (*unit, inL, inR);

    EXPECT_EQ (std::memcmp (first.left.data(), second.left.data(), inL.size() * sizeof (double)), 0);
    EXPECT_EQ (std::memcmp (first.right.data(), second.right.data(), inR.size() * sizeof (double)), 0);
}
} // namespace
