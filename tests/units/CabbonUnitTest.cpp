// CABBON against its table and its corners: weights from the ball's position in closed
// form, kicks from the seeded draws, walls and bumpers that keep the ball on the table,
// the comb's delay range, the crusher's hold and steps, the tank's normalised energy,
// an exact dry path, and recovery from damaged input without the host's flush-to-zero.

#include "support/EngineRig.h"
#include "support/Signals.h"
#include "units/CabbonUnit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace
{
constexpr double pi = 3.14159265358979323846;
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

struct Settings
{
    // The host defaults.
    double x = 0.5, y = 0.5, flip = 0.5, tilt = 0.5, drag = 0.35, bounce = 0.6, kicks = 0.0, size = 0.5, mix = 1.0;
};

void apply (CabbonUnit& unit, const Settings& s)
{
    const double rows[CabbonUnit::numSettings] = { s.x, s.y, s.flip, s.tilt, s.drag, s.bounce, s.kicks, s.size, s.mix };
    unit.setParameters (rows);
}

// Prepared, with the settings applied the way the engine's first slice applies them.
std::unique_ptr<CabbonUnit> makeUnit (const Settings& s, double sampleRate = 48000.0)
{
    auto unit = std::make_unique<CabbonUnit>();
    unit->prepare (sampleRate);
    apply (*unit, s);
    return unit;
}

struct Block
{
    std::vector<double> left, right;
};

Block run (CabbonUnit& unit, const std::vector<double>& inL, const std::vector<double>& inR, int sliceLength = 512)
{
    Block out { inL, inR };
    for (int start = 0; start < (int) inL.size(); start += sliceLength)
    {
        const int n = std::min (sliceLength, (int) inL.size() - start);
        unit.process (out.left.data() + start, out.right.data() + start, n, nullptr, 0);
    }
    return out;
}

using signals::whisper;

std::vector<double> noise (int length, uint32_t seed, float amplitude = 0.5f)
{
    return signals::noiseInDoubles (length, seed, amplitude);
}

// The corner weights of a ball at (bx, by), written out from their definition.
struct Weights
{
    double filter, crush, comb, tank;
};

Weights closedForm (double bx, double by)
{
    const double a = (1 - bx) * by, b = bx * by, c = (1 - bx) * (1 - by), d = bx * (1 - by);
    double h = std::sqrt (a * a + b * b + c * c + d * d);
    if (h <= 0.0)
        h = 1.0;
    auto w = [h] (double corner) { return std::sqrt (std::max (corner, 0.0)) / std::sqrt (h) * 0.9; };
    return { w (a), w (b), w (c), w (d) };
}

void expectWeights (const CabbonUnit& unit, const Weights& expected, double tolerance = 1e-12)
{
    EXPECT_NEAR (unit.filterWeightTarget, expected.filter, tolerance);
    EXPECT_NEAR (unit.crushWeightTarget, expected.crush, tolerance);
    EXPECT_NEAR (unit.combWeightTarget, expected.comb, tolerance);
    EXPECT_NEAR (unit.tankWeightTarget, expected.tank, tolerance);
    EXPECT_NEAR (unit.filterWeight, expected.filter, tolerance);
    EXPECT_NEAR (unit.crushWeight, expected.crush, tolerance);
    EXPECT_NEAR (unit.combWeight, expected.comb, tolerance);
    EXPECT_NEAR (unit.tankWeight, expected.tank, tolerance);
}

// One hit in a call of one sample, after a first sample that used up the physics tick,
// so the velocity read afterwards is the kick alone.
void kickOnce (CabbonUnit& unit, int type, double strength)
{
    double l = 0.0, r = 0.0;
    unit.process (&l, &r, 1, nullptr, 0);
    const HitEvent hit { 0, type, strength };
    unit.process (&l, &r, 1, &hit, 1);
}

TEST (CabbonUnit, CornerWeightsFollowFromWhereXYPutTheBall)
{
    // The worked values: every corner 0.25 at the centre, h = 0.5, 0.9 x 0.5 / sqrt (0.5).
    {
        auto unit = makeUnit (Settings {});
        expectWeights (*unit, { 0.6364, 0.6364, 0.6364, 0.6364 }, 5e-5);
        Settings corner;
        corner.x = 0.0;
        corner.y = 1.0;
        apply (*unit, corner);
        EXPECT_EQ (unit->filterWeightTarget, 0.9);
        EXPECT_EQ (unit->crushWeightTarget + unit->combWeightTarget + unit->tankWeightTarget, 0.0);
    }

    const double points[][2] = { { 0.5, 0.5 }, { 0.0, 1.0 }, { 1.0, 1.0 }, { 0.0, 0.0 }, { 1.0, 0.0 }, { 0.2, 0.7 }, { 0.93, 0.35 } };
    for (const auto& p : points)
    {
        SCOPED_TRACE ("x " + std::to_string (p[0]) + ", y " + std::to_string (p[1]));
        Settings s;
        s.x = p[0];
        s.y = p[1];
        auto unit = makeUnit (s);
        EXPECT_EQ (unit->ballX, p[0]);
        EXPECT_EQ (unit->ballY, p[1]);
        expectWeights (*unit, closedForm (p[0], p[1]));
    }
}

// Nothing but a hit sets a ball at rest moving: neither tilt, nor drag, nor time.
TEST (CabbonUnit, WithoutHitsTheBallStaysWhereXYPutIt)
{
    for (double tilt : { 0.0, 0.5, 1.0 })
    {
        for (double drag : { 0.0, 1.0 })
        {
            SCOPED_TRACE ("tilt " + std::to_string (tilt) + ", drag " + std::to_string (drag));
            Settings s;
            s.x = 0.3;
            s.y = 0.8;
            s.tilt = tilt;
            s.drag = drag;
            auto unit = makeUnit (s);
            run (*unit, noise (96000, 1), noise (96000, 2));
            EXPECT_EQ (unit->ballX, 0.3);
            EXPECT_EQ (unit->ballY, 0.8);
            EXPECT_EQ (unit->velX, 0.0);
            EXPECT_EQ (unit->velY, 0.0);
            expectWeights (*unit, closedForm (0.3, 0.8));
        }
    }
}

TEST (CabbonUnit, KickedByChoosesWhichHitsMoveTheBall)
{
    const char* const typeNames[] = { "kick", "snare", "hat" };
    for (int choice = 0; choice < 4; ++choice)
    {
        for (int type = 0; type < 3; ++type)
        {
            SCOPED_TRACE ("choice " + std::to_string (choice) + ", " + typeNames[type]);
            Settings s;
            s.kicks = choice;
            auto unit = makeUnit (s);
            kickOnce (*unit, type, 1.0);
            const bool expected = choice == 0 || choice == type + 1;
            EXPECT_EQ (unit->velX != 0.0 || unit->velY != 0.0, expected);
        }
    }
}

// After reset the MINSTD state is 7: the first draw is 7 x 16807 / (2^31 - 1).
TEST (CabbonUnit, AKickFollowsTheFirstDrawAfterReset)
{
    const double u = 7.0 * 16807.0 / 2147483647.0;
    const double angle = 2.0 * pi * u;
    struct Case
    {
        int type;
        double strength, flip;
        double f;       // strength x flip x the type's factor
        double lift;    // extra upward velocity
    };
    const Case cases[] = {
        { 0, 1.0, 1.0, 2.2, 0.66 }, // the worked case: 2.2 in a random direction plus 0.66 up
        { 1, 1.0, 1.0, 2.2, 0.0 },
        { 2, 1.0, 1.0, 0.9, 0.0 },
        { 0, 0.6, 0.5, 0.66, 0.198 },
        { 2, 0.15, 0.25, 0.03375, 0.0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE ("type " + std::to_string (c.type) + ", strength " + std::to_string (c.strength));
        Settings s;
        s.flip = c.flip;
        auto unit = makeUnit (s);
        kickOnce (*unit, c.type, c.strength);
        EXPECT_NEAR (unit->velX, std::cos (angle) * c.f, 1e-12);
        EXPECT_NEAR (unit->velY, std::sin (angle) * c.f + c.lift, 1e-12);

        unit->reset(); // the draws start over
        kickOnce (*unit, c.type, c.strength);
        EXPECT_NEAR (unit->velX, std::cos (angle) * c.f, 1e-12);
    }
}

// A ball driven into a wall comes back at its speed (after one tick of friction) times
// 0.5 + 0.7 x Bounce, from the wall's edge r = 16 Size + 12 pixels in.
TEST (CabbonUnit, WallsReturnTheBallByTheBounceFactor)
{
    const double fs = 48000.0;
    const double dt = 16.0 / fs;
    struct Wall
    {
        const char* name;
        double x, y, vx, vy; // start just inside the edge, moving out
    };
    for (double bounce : { 0.0, 0.5, 1.0 })
    {
        for (double size : { 0.0, 1.0 })
        {
            const double r = size * 16.0 + 12.0;
            const double rx = r / 920.0, ry = r / 412.0;
            const Wall walls[] = {
                { "left", rx + 1e-4, 0.5, -3.0, 0.0 },
                { "right", 1.0 - rx - 1e-4, 0.5, 3.0, 0.0 },
                { "bottom", 0.1, ry + 1e-4, 0.0, -3.0 },
                { "top", 0.1, 1.0 - ry - 1e-4, 0.0, 3.0 },
            };
            for (const auto& wall : walls)
            {
                SCOPED_TRACE (std::string (wall.name) + ", bounce " + std::to_string (bounce) + ", size " + std::to_string (size));
                Settings s;
                s.bounce = bounce;
                s.size = size;
                s.drag = 0.35;
                auto unit = makeUnit (s);
                unit->ballX = wall.x;
                unit->ballY = wall.y;
                unit->velX = wall.vx;
                unit->velY = wall.vy;
                unit->physicsTick();

                const double g = std::exp (-(0.35 * 7.0 + 0.3) * dt);
                const double e = 0.5 + 0.7 * bounce;
                EXPECT_NEAR (unit->velX, -wall.vx * g * e, 1e-12);
                EXPECT_NEAR (unit->velY, -wall.vy * g * e, 1e-12);
                EXPECT_GE (unit->ballX, rx);
                EXPECT_LE (unit->ballX, 1.0 - rx);
                EXPECT_GE (unit->ballY, ry);
                EXPECT_LE (unit->ballY, 1.0 - ry);
            }
        }
    }
}

// Hard, frequent kicks on a tilted, bouncy table: the ball never leaves it.
TEST (CabbonUnit, KickedHardTheBallStaysOnTheTable)
{
    for (double size : { 0.0, 1.0 })
    {
        SCOPED_TRACE ("size " + std::to_string (size));
        Settings s;
        s.flip = 1.0;
        s.bounce = 1.0;
        s.drag = 0.0;
        s.tilt = 0.9;
        s.size = size;
        auto unit = makeUnit (s);
        const double r = size * 16.0 + 12.0;
        double l[16] = {}, rr[16] = {};
        for (int tick = 0; tick < 60000; ++tick)
        {
            const HitEvent hit { 0, tick % 3, 1.0 };
            unit->process (l, rr, 16, &hit, tick % 7 == 0 ? 1 : 0);
            ASSERT_GE (unit->ballX, r / 920.0 - 1e-12);
            ASSERT_LE (unit->ballX, 1.0 - r / 920.0 + 1e-12);
            ASSERT_GE (unit->ballY, r / 412.0 - 1e-12);
            ASSERT_LE (unit->ballY, 1.0 - r / 412.0 + 1e-12);
            ASSERT_LE (std::abs (unit->velX), 60.0);
            ASSERT_LE (std::abs (unit->velY), 60.0);
        }
    }
}

// Ball at (0, 0): only the comb sounds, 0.9 x 0.7 x (echo + input). The delay is
// (2.5 ms + 1.8 ms x sin (LFO)) x fs, never below 128 samples; each pass keeps 0.7.
TEST (CabbonUnit, CombDelayStaysBetween128SamplesAndItsLfoPeak)
{
    for (double fs : { 44100.0, 48000.0 })
    {
        Settings s;
        s.x = 0.0;
        s.y = 0.0;
        struct Case
        {
            double lfoPhase;
            double delay; // samples
        };
        const Case cases[] = {
            { 0.0, 128.0 },                 // 2.5 ms is under 128 samples at both rates
            { 1.5 * pi, 128.0 },            // the trough, 0.7 ms, held at 128
            { 0.5 * pi, 0.0043 * fs },      // the peak: 189.6 samples at 44.1 kHz
        };
        for (const auto& c : cases)
        {
            SCOPED_TRACE ("rate " + std::to_string (fs) + ", LFO phase " + std::to_string (c.lfoPhase));
            auto unit = makeUnit (s, fs);
            unit->lfoPhase = c.lfoPhase;
            unit->lfo.restart();
            std::vector<double> impulse (600, 0.0);
            impulse[0] = 1.0;
            const auto out = run (*unit, impulse, impulse);

            const double level = 0.9 * 0.7;
            EXPECT_NEAR (out.left[0], level, 1e-12);
            const int first = (int) std::floor (c.delay);
            for (int i = 1; i < first; ++i)
                ASSERT_EQ (out.left[(size_t) i], 0.0) << "sample " << i;
            // Linear interpolation shares the echo between the two samples around the delay.
            EXPECT_NEAR (out.left[(size_t) first] + out.left[(size_t) first + 1], level, 1e-4);
            if (c.delay == 128.0)
            {
                EXPECT_NEAR (out.left[256], level * 0.7, 1e-6); // the second pass
            }
        }
    }
}

// Ball at (1, 1): only the crusher sounds, 0.9 x the held value, refreshed every sixth
// sample from the input rounded to steps of 1/32, at any rate.
TEST (CabbonUnit, CrusherHoldsSixSamplesInStepsOfAThirtySecond)
{
    for (double fs : { 44100.0, 48000.0 })
    {
        SCOPED_TRACE (fs);
        Settings s;
        s.x = 1.0;
        s.y = 1.0;
        auto unit = makeUnit (s, fs);
        std::vector<double> ramp (300);
        for (size_t i = 0; i < ramp.size(); ++i)
            ramp[i] = -0.93 + 0.00617 * (double) i;
        const auto out = run (*unit, ramp, ramp, 37);

        double held = 0.0;
        for (size_t i = 0; i < ramp.size(); ++i)
        {
            if (i % 6 == 5)
                held = std::floor (ramp[i] * 32.0 + 0.5) / 32.0;
            ASSERT_NEAR (out.left[i], 0.9 * held, 1e-15) << "sample " << i;
        }
    }
}

TEST (CabbonUnit, MixZeroPassesTheInputExactly)
{
    const auto inL = noise (48000, 3), inR = noise (48000, 4);
    Settings s;
    s.mix = 0.0;
    s.flip = 1.0;
    auto unit = makeUnit (s);
    Block out { inL, inR };
    const HitEvent hits[] = { { 10, 0, 1.0 }, { 200, 1, 0.8 }, { 300, 2, 0.5 } };
    for (int start = 0; start < 48000; start += 480)
        unit->process (out.left.data() + start, out.right.data() + start, 480, hits, 3);
    EXPECT_EQ (std::memcmp (out.left.data(), inL.data(), inL.size() * sizeof (double)), 0);
    EXPECT_EQ (std::memcmp (out.right.data(), inR.data(), inR.size() * sizeof (double)), 0);
    EXPECT_NE (unit->ballX, 0.5) << "the ball moved all the while";

    // From full wet, the dry path lands exactly on the input once the 20 ms glide settles.
    auto wetUnit = makeUnit (Settings {});
    run (*wetUnit, inL, inR);
    apply (*wetUnit, s);
    run (*wetUnit, inL, inR);
    const auto settled = run (*wetUnit, inL, inR);
    EXPECT_EQ (std::memcmp (settled.left.data(), inL.data(), inL.size() * sizeof (double)), 0);
}

// The tank's gain makes 1.6 s of its response to (1, 1) carry N x (44100 / fs x 0.00125)^2
// per channel.
TEST (CabbonUnit, TankImpulseEnergyMeetsItsNormalisation)
{
    for (double fs : { 44100.0, 48000.0, 96000.0 })
    {
        SCOPED_TRACE (fs);
        auto tank = std::make_unique<CabbonTank>();
        tank->prepare (fs);
        const int length = (int) (1.6 * fs);
        double energy = 0.0;
        int firstSound = -1;
        for (int n = 0; n < length; ++n)
        {
            double l, r;
            tank->process (n == 0 ? 1.0 : 0.0, n == 0 ? 1.0 : 0.0, l, r);
            energy += l * l + r * r;
            if (firstSound < 0 && l != 0.0)
                firstSound = n;
        }
        const double level = 44100.0 / fs * 0.00125;
        // To float precision: the output delay line holds floats.
        EXPECT_NEAR (0.5 * energy / (length * level * level), 1.0, 1e-7);
        // Nothing leaves before the 18 ms output delay plus the shortest comb and the allpasses.
        EXPECT_GE (firstSound, (int) (0.018 * fs) + (int) (fs / 44100.0 * 1116));
    }
}

// The cells run one, two or four lanes per instruction, whichever the processor has:
// every width gives the same samples.
TEST (CabbonUnit, TankGivesTheSameSamplesAtEveryLaneWidth)
{
    const auto inL = noise (20000, 13), inR = noise (20000, 14);
    auto render = [&] (int lanes, int& widest) {
        auto tank = std::make_unique<CabbonTank>();
        tank->prepare (48000.0);
        widest = tank->cellsL.lanesPerStep;
        tank->cellsL.lanesPerStep = tank->cellsR.lanesPerStep = std::min (lanes, widest);
        Block out { std::vector<double> (inL.size()), std::vector<double> (inR.size()) };
        for (int start = 0; start < (int) inL.size(); start += 700)
        {
            const int n = std::min (700, (int) inL.size() - start);
            tank->process (inL.data() + start, inR.data() + start, out.left.data() + start, out.right.data() + start, n);
        }
        return out;
    };
    int widest = 1;
    const auto reference = render (1, widest);
    for (int lanes = 2; lanes <= widest; lanes *= 2)
    {
        SCOPED_TRACE (lanes);
        int unused;
        const auto out = render (lanes, unused);
        EXPECT_EQ (std::memcmp (out.left.data(), reference.left.data(), inL.size() * sizeof (double)), 0);
        EXPECT_EQ (std::memcmp (out.right.data(), reference.right.data(), inR.size() * sizeof (double)), 0);
    }
}

TEST (CabbonUnit, SettingsAreHeldToTheirRanges)
{
    for (double v : { -1.0, 2.0, 1e9, -1e9, nan, inf })
    {
        SCOPED_TRACE (v);
        auto unit = makeUnit (Settings {});
        const double rows[CabbonUnit::numSettings] = { v, v, v, v, v, v, v, v, v };
        unit->setParameters (rows);
        for (double setting : { unit->x, unit->y, unit->flip, unit->tilt, unit->drag, unit->bounce, unit->size, unit->mix })
        {
            EXPECT_GE (setting, 0.0);
            EXPECT_LE (setting, 1.0);
        }
        EXPECT_TRUE (unit->kicks == 0.0 || unit->kicks == 1.0 || unit->kicks == 2.0 || unit->kicks == 3.0);

        Block out { noise (4800, 5), noise (4800, 6) };
        const HitEvent hit { 0, 0, 1.0 };
        unit->process (out.left.data(), out.right.data(), 4800, &hit, 1);
        for (size_t i = 0; i < out.left.size(); ++i)
            ASSERT_TRUE (std::isfinite (out.left[i]) && std::isfinite (out.right[i]));
    }
}

// A damaged call (NaN, infinity, a 1e30 burst) clears the signal state at its end: the
// output is finite from the next call on and, once the older tail has died away, the
// same (to -120 dB) as that of a unit that got silence instead of the damage.
TEST (CabbonUnit, DamagedInputLeavesNoTrace)
{
    const double fs = 48000.0;
    for (double bad : { nan, inf, -inf, 1e30 })
    {
        SCOPED_TRACE (bad);
        auto damaged = makeUnit (Settings {}, fs);
        auto clean = makeUnit (Settings {}, fs);
        const auto before = noise (48000, 7), after = noise (4 * 48000, 8);
        run (*damaged, before, before);
        run (*clean, before, before);

        std::vector<double> burst (512, 0.0), silence (512, 0.0);
        for (int i = 200; i < 260; ++i)
            burst[(size_t) i] = i % 2 ? bad : -bad;
        run (*damaged, burst, burst);
        run (*clean, silence, silence);

        const auto a = run (*damaged, after, after);
        const auto b = run (*clean, after, after);
        double lateDifference = 0.0;
        for (size_t i = 0; i < after.size(); ++i)
        {
            ASSERT_TRUE (std::isfinite (a.left[i]) && std::isfinite (a.right[i])) << "sample " << i;
            if (i >= after.size() - 24000)
                lateDifference = std::max ({ lateDifference, std::abs (a.left[i] - b.left[i]), std::abs (a.right[i] - b.right[i]) });
        }
        EXPECT_LT (lateDifference, 1e-6);
    }
}

bool subnormal (double v) { return std::fpclassify (v) == FP_SUBNORMAL; }
bool subnormal (float v) { return std::fpclassify (v) == FP_SUBNORMAL; }

// Without flush-to-zero (these tests run without it), a decaying tail ends in exact
// zeros: no state holds a subnormal number at any time while it decays.
TEST (CabbonUnit, SilenceAfterSoundLeavesNoSubnormalState)
{
    ASSERT_FALSE (subnormal (1e-300)) << "the check itself";
    ASSERT_TRUE (subnormal (1e-310));
    ASSERT_TRUE (subnormal (1e-40f));

    auto unit = makeUnit (Settings {});
    run (*unit, noise (24000, 9), noise (24000, 10));
    run (*unit, whisper (24000, 11), whisper (24000, 12));
    int found = 0;
    auto check = [&found] (auto v) { found += subnormal (v) ? 1 : 0; };
    auto scan = [&] {
        for (const auto* section : { &unit->lowpass1L, &unit->lowpass1R, &unit->lowpass2L, &unit->lowpass2R, &unit->highpassL, &unit->highpassR })
        {
            check (section->z1);
            check (section->z2);
        }
        for (const auto* ring : { &unit->combL, &unit->combR, &unit->tank.outRingL, &unit->tank.outRingR })
            for (float v : ring->buffer)
                check (v);
        for (const auto* cells : { &unit->tank.cellsL, &unit->tank.cellsR })
        {
            for (float v : cells->rings)
                check (v);
            for (const auto& state : cells->combState)
                for (double v : state)
                    check (v);
        }
        check (unit->tank.inputL);
        check (unit->tank.inputR);
    };

    // Checked every quarter of a second while the tail decays.
    const std::vector<double> silence (12000, 0.0);
    Block last;
    for (int quarter = 0; quarter < 4 * 20; ++quarter)
    {
        last = run (*unit, silence, silence);
        scan();
    }
    EXPECT_EQ (found, 0);

    for (size_t i = 0; i < last.left.size(); ++i)
        ASSERT_EQ (last.left[i], 0.0) << "silence in gives silence out once the tail is gone";
}

// Through the engine: the drum hits the detector finds on the input kick the ball.
TEST (CabbonUnit, TheEnginesHitsKickTheBall)
{
    EngineRig rig (48000.0);
    rig.setChain ({ RackEngine::cabbonId });
    std::vector<float> in (48000, 0.0f);
    for (int beat = 0; beat < 4; ++beat)
        for (int i = 0; i < 4000; ++i)
            in[(size_t) (beat * 12000 + i)] = (float) (0.9 * std::sin (2.0 * pi * 60.0 * i / 48000.0) * std::exp (-i / 2000.0));
    std::vector<float> outL, outR;
    rig.render (in, in, outL, outR);
    EXPECT_TRUE (rig.engine->cabbon.ballX != 0.5 || rig.engine->cabbon.ballY != 0.5);
}
} // namespace
