// LUMBREL against what a beat repeat must do: chance 0 leaves the input alone, a
// repeat replays the slice that ends on its beat (faded, quieter and pitched per
// pass), the beat grid follows the transport, Hold freezes, and no beat position,
// tempo, setting or input value can hang it or make it produce no number.

#include "units/LumbrelUnit.h"

#include "support/PerSampleRun.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace
{
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

constexpr double fs = 48000.0;
constexpr double tempo = 120.0;
constexpr int samplesPerBeat = 24000; // 60 / 120 x 48000
constexpr double fade = 64.0;

struct Settings
{
    double slice = 0.5, chance = 0.4, length = 1.0, decay = 0.85, pitch = 0.5, erase = 1.0, hold = 0.0, mix = 1.0;
};

// What the engine does with its rows: the fields, the tempo and the mix targets.
void apply (LumbrelUnit& unit, const Settings& s, double bpm = tempo)
{
    unit.slice = s.slice;
    unit.chance = s.chance;
    unit.length = s.length;
    unit.decay = s.decay;
    unit.pitch = s.pitch;
    unit.erase = s.erase;
    unit.hold = s.hold;
    unit.mix = s.mix;
    unit.bpm = bpm > 1.0 ? bpm : 120.0;
    unit.wetTarget = s.mix;
    unit.dryTarget = 1.0 - s.mix;
    if (! unit.mixReady)
    {
        unit.wet = unit.wetTarget;
        unit.dry = unit.dryTarget;
        unit.mixReady = true;
    }
}

LumbrelUnit preparedUnit (const Settings& s)
{
    LumbrelUnit unit;
    unit.prepare (fs);
    apply (unit, s);
    unit.reset();
    return unit;
}

std::vector<double> widened (const std::vector<float>& x) { return { x.begin(), x.end() }; }

// Runs the unit over the input in blocks of the given sizes (cycled), each with the
// beat of its first sample; `from` is the first sample's index in the session.
Stereo run (LumbrelUnit& unit, const std::vector<double>& inL, const std::vector<double>& inR, double firstBeat,
            const std::vector<int>& blocks = { 512 }, long from = 0)
{
    Stereo out { inL, inR };
    size_t next = 0;
    for (int start = 0; start < (int) inL.size();)
    {
        const int n = std::min (blocks[next++ % blocks.size()], (int) inL.size() - start);
        unit.process (out.left.data() + start, out.right.data() + start, n,
                      firstBeat + (double) (from + start) / samplesPerBeat, tempo);
        start += n;
    }
    return out;
}

// The repeat of the slice of `sliceLength` samples that ends at input sample `trigger`,
// `m` samples into the repeat, at rate 1 with the gain factor per pass.
double replayed (const std::vector<double>& in, int trigger, int sliceLength, int m, double decayFactor)
{
    const int pass = m / sliceLength, phase = m % sliceLength;
    const double env = std::min ({ phase / fade, (sliceLength - phase) / fade, 1.0 }) * std::pow (decayFactor, pass);
    return in[(size_t) (trigger + 1 - sliceLength + phase)] * env;
}

uint32_t minstd (uint32_t seed) { return (uint32_t) ((uint64_t) seed * 16807u % 2147483647u); }

//==============================================================================
struct SlicingCase
{
    std::vector<int> blocks;
    double bpm;
};

TEST (LumbrelUnit, ChanceZeroLeavesTheInputBitExact)
{
    const auto inL = widened (signals::noise (4 * 48000, 0.8f, 1));
    const auto inR = widened (signals::noise (4 * 48000, 0.8f, 2));
    const SlicingCase cases[] = { { { 512 }, 120.0 }, { { 1, 7, 1024 }, 173.0 }, { { 333 }, 1.01 }, { { 64 }, 999.0 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE ("bpm " + std::to_string (c.bpm));
        Settings s;
        s.chance = 0.0;
        s.slice = 1.0;
        s.length = 3.0;
        auto unit = preparedUnit (s);
        Stereo out { inL, inR };
        size_t next = 0;
        for (int start = 0; start < (int) inL.size();)
        {
            const int n = std::min (c.blocks[next++ % c.blocks.size()], (int) inL.size() - start);
            unit.process (out.left.data() + start, out.right.data() + start, n, start * c.bpm / 60.0 / fs, c.bpm);
            start += n;
        }
        EXPECT_TRUE (out.left == inL);
        EXPECT_TRUE (out.right == inR);
    }
}

// Chance 1 and one-beat repeats: every counted beat replays the quarter-beat slice that
// ends on it, four passes per beat, each 0.925 as loud as the one before. A first block
// that starts on a beat does not count it; a later block that starts on a beat counts
// it at its first sample.
TEST (LumbrelUnit, ChanceOneRepeatsOnEveryCountedBeat)
{
    struct Case
    {
        double firstBeat;
        std::vector<int> blocks;
    };
    const Case cases[] = {
        { 0.0, { 512 } }, { 4.0, { 24000 } }, { 4.0, { 1000 } }, { 0.0, { 1, 7, 333 } }, { -3.0, { 1024 } },
    };
    const int beats = 6;
    const auto in = widened (signals::noise (beats * samplesPerBeat, 0.8f, 3));
    const int sliceLength = samplesPerBeat / 4;
    const double decayFactor = 0.5 + 0.5 * 0.85;

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("first beat " + std::to_string (c.firstBeat) + ", first block " + std::to_string (c.blocks[0]));
        Settings s;
        s.chance = 1.0;
        s.length = 0.0; // one beat
        auto unit = preparedUnit (s);
        const Stereo out = run (unit, in, in, c.firstBeat, c.blocks);

        for (int t = 0; t < samplesPerBeat; ++t)
            ASSERT_EQ (out.left[(size_t) t], in[(size_t) t]) << "the first beat is not counted: sample " << t;
        for (int beat = 1; beat < beats; ++beat)
        {
            const int trigger = beat * samplesPerBeat;
            for (int m = 0; m < samplesPerBeat; ++m)
                ASSERT_NEAR (out.left[(size_t) (trigger + m)], replayed (in, trigger, sliceLength, m, decayFactor), 1e-12)
                    << "beat " << beat << ", sample " << m;
        }
    }
}

TEST (LumbrelUnit, FirstDrawFromTheResetSeedDecidesTheFirstBeat)
{
    const uint32_t firstSeed = minstd (1234);
    const double u = firstSeed / 2147483647.0; // about 0.00966: the default chance fires
    struct Case
    {
        double chance;
        bool repeats;
    };
    const Case cases[] = { { 0.4, true }, { u + 1e-9, true }, { u, false }, { u - 1e-9, false } };
    const auto in = widened (signals::noise (samplesPerBeat + 100, 0.5f, 4));
    for (const auto& c : cases)
    {
        SCOPED_TRACE ("chance " + std::to_string (c.chance));
        Settings s;
        s.chance = c.chance;
        auto unit = preparedUnit (s);
        run (unit, in, in, 0.0);
        EXPECT_EQ (unit.seed, firstSeed);
        EXPECT_EQ (unit.repeating, c.repeats);
    }
}

// A running four-beat repeat (from beat 1, so its beats end at 5) when the transport
// jumps at beat 2.5: the end moves with the jump, so the repeat keeps its remaining
// beats, and the next draw comes on the first beat at or after the moved end.
TEST (LumbrelUnit, TransportJumpMovesTheRepeatWithIt)
{
    struct Case
    {
        double jump;
        double endBeat;  // repeatEndBeat after the jump
        double nextDraw; // beat of the next draw
    };
    const Case cases[] = { { 8.0, 13.0, 13.0 }, { -2.0, 3.0, 3.0 }, { 0.5, 5.5, 6.0 }, { 0.01, 5.0, 5.0 } };
    const int beforeJump = 5 * samplesPerBeat / 2;
    const auto in = widened (signals::noise (beforeJump, 0.5f, 5));

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("jump " + std::to_string (c.jump));
        Settings s;
        s.chance = 1.0;
        s.length = 2.0; // four beats
        auto unit = preparedUnit (s);
        run (unit, in, in, 0.0, { 480 });
        ASSERT_TRUE (unit.repeating);
        ASSERT_EQ (unit.repeatEndBeat, 5.0);
        const uint32_t seedBefore = unit.seed;

        // One sample per call from the new position on, until the next draw.
        double drawBeat = nan;
        for (int t = 0; t < 12 * samplesPerBeat && std::isnan (drawBeat); ++t)
        {
            const double beat = 2.5 + c.jump + (double) t / samplesPerBeat;
            double l = 0.1, r = 0.1;
            unit.process (&l, &r, 1, beat, tempo);
            if (t == 0)
            {
                EXPECT_NEAR (unit.repeatEndBeat, c.endBeat, 1e-9);
            }
            if (unit.seed != seedBefore)
                drawBeat = beat;
        }
        EXPECT_NEAR (drawBeat, c.nextDraw, 1.5 / samplesPerBeat);
        EXPECT_TRUE (unit.repeating);
    }
}

// Hold: the slice that ends on the block's first sample plays at once and for longer
// than any repeat length, no beat draws meanwhile; switched off, the input is back at
// the next block, without a fade.
TEST (LumbrelUnit, HoldFreezesUntilSwitchedOff)
{
    const int held = 10 * samplesPerBeat; // beyond the longest repeat of 8 beats
    const int start = 48000, end = start + held;
    const auto in = widened (signals::noise (end + samplesPerBeat, 0.5f, 6));
    Settings s;
    s.chance = 0.0;
    auto unit = preparedUnit (s);

    Stereo out { in, in };
    auto process = [&] (int from, int to) {
        for (int t = from; t < to; t += 500)
        {
            const int n = std::min (500, to - t);
            unit.process (out.left.data() + t, out.right.data() + t, n, (double) t / samplesPerBeat, tempo);
        }
    };
    process (0, start);
    s.hold = 1.0;
    apply (unit, s);
    const uint32_t seedWhileHeld = unit.seed;
    process (start, end);
    EXPECT_EQ (unit.seed, seedWhileHeld);

    const int sliceLength = samplesPerBeat / 4;
    for (int m = 0; m < held; ++m)
        ASSERT_NEAR (out.left[(size_t) (start + m)], replayed (in, start, sliceLength, m, 0.925), 1e-12) << "sample " << m;

    s.hold = 0.0;
    apply (unit, s);
    process (end, end + samplesPerBeat);
    for (int t = end; t < end + samplesPerBeat; ++t)
        ASSERT_EQ (out.left[(size_t) t], in[(size_t) t]) << "sample " << t;
    EXPECT_NE (unit.seed, seedWhileHeld); // beats draw again
}

// Pitch 1 speeds every pass up by 200 cents until the rate reaches 4; pitch 0 slows
// it down until 0.2. The rate of pass k is read while the pass plays.
TEST (LumbrelUnit, PitchChangesTheRatePerPassUpToItsLimit)
{
    struct Case
    {
        double pitch;
        double cents; // per pass
        double limit;
    };
    const Case cases[] = { { 1.0, 200.0, 4.0 }, { 0.0, -200.0, 0.2 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE ("pitch " + std::to_string (c.pitch));
        Settings s;
        s.chance = 0.0;
        s.slice = 0.0; // 1/16 beat
        s.pitch = c.pitch;
        auto unit = preparedUnit (s);
        const auto fill = widened (signals::noise (4800, 0.5f, 7));
        run (unit, fill, fill, 0.0);
        s.hold = 1.0;
        apply (unit, s);

        std::vector<double> rates;
        for (int t = 0; rates.size() < 18 && t < 20 * samplesPerBeat; ++t)
        {
            double l = 0.0, r = 0.0;
            unit.process (&l, &r, 1, 0.2 + (double) t / samplesPerBeat, tempo);
            if (rates.empty() || unit.rate != rates.back())
                rates.push_back (unit.rate);
            if (rates.size() > 1 && rates.back() == c.limit)
                break;
        }
        // 2^(12/6) = 4 is reached on pass 12; 2^(-14/6) is below 0.2, held there from pass 14.
        for (size_t k = 0; k < rates.size(); ++k)
        {
            const double expected = std::pow (2.0, k * c.cents / 1200.0);
            EXPECT_NEAR (rates[k], c.pitch > 0.5 ? std::min (expected, c.limit) : std::max (expected, c.limit), 1e-9)
                << "pass " << k;
        }
        EXPECT_EQ (rates.back(), c.limit);
    }
}

// What the rate means: pass 2 at pitch 1 plays a 1 kHz sine 400 cents higher.
TEST (LumbrelUnit, AFasterPassPlaysHigher)
{
    Settings s;
    s.chance = 0.0;
    s.slice = 0.6; // half a beat, 12000 samples
    s.pitch = 1.0;
    auto unit = preparedUnit (s);
    const auto sine = widened (signals::sine (samplesPerBeat, 1000.0, fs, 0.5));
    run (unit, sine, sine, 0.0);
    s.hold = 1.0;
    apply (unit, s);

    const double rate2 = std::pow (2.0, 400.0 / 1200.0);
    const int pass0 = 12000, pass1 = (int) std::ceil (12000 / std::pow (2.0, 200.0 / 1200.0));
    const int from = pass0 + pass1 + 200, length = 4000; // inside pass 2, clear of its fades
    std::vector<double> silence ((size_t) (from + length), 0.0);
    const Stereo out = run (unit, silence, silence, 0.0, { 500 }, samplesPerBeat);
    ASSERT_NEAR (unit.rate, rate2, 1e-12);
    const double at = signals::goertzel (out.left.data() + from, length, 1000.0 * rate2, fs);
    const double atInput = signals::goertzel (out.left.data() + from, length, 1000.0, fs);
    EXPECT_NEAR (at, 0.5 * std::pow (0.925, 2), 0.02);
    EXPECT_LT (atInput, 0.1 * at);
}

//==============================================================================
// No beat position or tempo can keep the walker from finishing a block: where the
// beats cannot be counted the audio passes; otherwise they are counted as usual.
TEST (LumbrelUnit, BeatWalkerAlwaysFinishesTheBlock)
{
    struct Case
    {
        const char* name;
        double beat, bpm;
        bool countsBeats;
    };
    const double farBeat = 1099511627776.0; // 2^40
    const Case cases[] = {
        { "beat NaN", nan, 120.0, false },
        { "beat +inf", inf, 120.0, false },
        { "beat -inf", -inf, 120.0, false },
        { "beat 1e300", 1e300, 120.0, false },
        { "beat -1e300", -1e300, 120.0, false },
        { "beat beyond 2^40", 2.0 * farBeat, 120.0, false },
        { "tempo +inf", 0.99, inf, false },
        { "tempo 1e12", 0.99, 1e12, false },
        { "tempo of 1.01 beats per sample", 0.99, 1.01 * 60.0 * fs, false },
        { "tempo of half a beat per sample", 0.99, 30.0 * fs, true },
        { "tempo NaN keeps 120", 0.99, nan, true },
        { "tempo -inf keeps 120", 0.99, -inf, true },
        { "tempo 0 keeps 120", 0.99, 0.0, true },
        { "beat just inside 2^40", farBeat - 0.01, 120.0, true },
        { "beat just inside -2^40", 0.99 - farBeat, 120.0, true },
    };
    const auto in = widened (signals::noise (4096, 0.5f, 8));
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Settings s;
        s.chance = 1.0;
        s.length = 0.0;
        auto unit = preparedUnit (s);
        const uint32_t seed = unit.seed;
        Stereo out { in, in };
        for (int block = 0; block < 4; ++block)
            unit.process (out.left.data() + 1024 * block, out.right.data() + 1024 * block, 1024,
                          c.beat + block * 1024.0 / samplesPerBeat, c.bpm);
        for (double v : out.left)
            ASSERT_TRUE (std::isfinite (v));
        if (c.countsBeats)
            EXPECT_NE (unit.seed, seed);
        else
        {
            EXPECT_EQ (unit.seed, seed);
            EXPECT_TRUE (out.left == in);
        }
    }

    // A stopped transport (the same position every block) and positions that jump
    // about at random.
    auto unit = preparedUnit (Settings {});
    uint32_t state = 99;
    for (int block = 0; block < 2000; ++block)
    {
        double l[64] = {}, r[64] = {};
        state = minstd (state);
        const double beat = block < 1000 ? 3.0 : (state / 2147483647.0 - 0.5) * 1e6;
        unit.process (l, r, 64, beat, tempo);
        ASSERT_TRUE (std::isfinite (l[63]));
    }
}

// Settings as a host could damage them: every field at the same bad value, as the
// engine writes it (mix targets and the first wet/dry jump included).
TEST (LumbrelUnit, DamagedSettingsStayInRange)
{
    const auto in = widened (signals::noise (2 * 48000, 0.5f, 9));
    for (double bad : { -1.0, 2.0, 1e9, -1e9, nan, inf, -inf })
    {
        SCOPED_TRACE ("every setting " + std::to_string (bad));
        LumbrelUnit unit;
        unit.prepare (fs);
        apply (unit, { bad, bad, bad, bad, bad, bad, bad, bad }, bad);
        const Stereo out = run (unit, in, in, 0.0);
        for (size_t i = 0; i < in.size(); ++i)
            ASSERT_LE (std::abs (out.left[i]), 3.0 * 0.5) << "sample " << i;
        EXPECT_GE (unit.sliceLength, 64.0);
        EXPECT_TRUE (unit.rate >= 0.2 && unit.rate <= 4.0);
    }
}

// NaN, infinities and a 1e30 burst in the input: the output stays finite, and once
// the longest slice and repeat are over it is what it would have been had the burst
// been silence.
TEST (LumbrelUnit, NonFiniteAndHugeInputIsForgottenWithinTheTail)
{
    Settings s;
    s.slice = 1.0;
    s.length = 3.0; // eight beats
    s.chance = 0.7;
    auto unit = preparedUnit (s);
    auto twin = preparedUnit (s);

    auto in = widened (signals::noise (12 * samplesPerBeat, 0.5f, 10));
    auto clean = in;
    const int burst = samplesPerBeat - 600; // inside the slice that beat 1 repeats
    const double bad[] = { nan, inf, -inf, 1e30, -1e30 };
    for (int i = 0; i < 500; ++i)
    {
        in[(size_t) (burst + i)] = bad[i % 5];
        clean[(size_t) (burst + i)] = 0.0;
    }
    const Stereo out = run (unit, in, in, 0.0);
    const Stereo reference = run (twin, clean, clean, 0.0);
    for (double v : out.left)
        ASSERT_TRUE (std::isfinite (v));
    const int tail = burst + 500 + 9 * samplesPerBeat + samplesPerBeat / 2; // a slice of 1 beat, a repeat of 8
    for (size_t i = (size_t) tail; i < in.size(); ++i)
        ASSERT_EQ (out.left[i], reference.left[i]) << "sample " << i;
}

// Without flush-to-zero nothing recursive turns subnormal: a held repeat halving per
// pass ends at a gain of exactly 0, and a mix glide lands on its target.
TEST (LumbrelUnit, NoSubnormalGains)
{
    Settings s;
    s.chance = 0.0;
    s.slice = 0.0;
    s.decay = 0.0; // half as loud each pass
    auto unit = preparedUnit (s);
    s.hold = 1.0;
    apply (unit, s);
    const std::vector<double> quiet ((size_t) (5 * 48000), 0.25);
    Stereo out { quiet, quiet };
    for (int t = 0; t < (int) quiet.size(); t += 512)
    {
        unit.process (out.left.data() + t, out.right.data() + t, std::min (512, (int) quiet.size() - t),
                      (double) t / samplesPerBeat, tempo);
        for (double v : { unit.gain, unit.wet, unit.dry })
            ASSERT_NE (std::fpclassify (v), FP_SUBNORMAL) << "sample " << t;
        if (t >= 2 * 48000 && s.mix > 0.0)
        {
            s.mix = 0.0;
            apply (unit, s);
        }
    }
    EXPECT_EQ (unit.gain, 0.0);
    EXPECT_EQ (unit.wet, 0.0);
    EXPECT_EQ (unit.dry, 1.0);
}
} // namespace
