// RAVELO against what its parts must do, each checked against something the test
// computes itself: the rate constants from their formulas, the band levels from the
// Blackman window's spectrum of a bin-centred sine, the pitch path from a cookbook
// low-pass run in the test, the generator's first draws from their known values,
// the echo loop's peak from its filter's response.

#include "units/RaveloUnit.h"

#include "support/Signals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace
{
using namespace ravelo;

constexpr double pi = signals::pi;
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();
// The common tempo of these tests: a beat lasts 0.5 s, so 24000 samples at 48 kHz are exactly one
// beat, which keeps the start offsets below easy to check.
constexpr double tempo = 120.0;

struct Stereo
{
    std::vector<double> left, right;
};

// The right channel takes the next seed, so the two sides differ and a swapped or shared channel
// shows up. Seeds two apart share no channel; seeds one apart do (the right of 23 is drawn with
// the left seed of 24).
Stereo noiseOf (int length, double amplitude, uint32_t seed)
{
    const auto l = signals::noise (length, (float) amplitude, seed);
    const auto r = signals::noise (length, (float) amplitude, seed + 1);
    return { { l.begin(), l.end() }, { r.begin(), r.end() } };
}

Stereo silenceOf (int length) { return { std::vector<double> ((size_t) length), std::vector<double> ((size_t) length) }; }

// A unit prepared at the rate, with some settings as the engine stores them.
std::unique_ptr<RaveloUnit> preparedUnit (double sampleRate, std::initializer_list<std::pair<int, double>> settings = {})
{
    // The settings go in before prepare, and the first process call then lands the glided values
    // on their targets. A test that wants to see a glide must therefore write to values after a
    // first run.
    auto unit = std::make_unique<RaveloUnit>();
    for (const auto& [index, value] : settings)
        unit->values[index] = value;
    unit->prepare (sampleRate);
    return unit;
}

// Runs the unit over the signal in slices, as the engine does, the beat following the
// sample count from `start` on; gives the output.
Stereo run (RaveloUnit& unit, const Stereo& in, int slice = 512, long start = 0, double bpm = tempo)
{
    // process works in place, so it gets a copy and the caller keeps the input to compare against.
    Stereo out = in;
    const int length = (int) in.left.size();
    for (int i = 0; i < length; i += slice)
    {
        const int n = std::min (slice, length - i);
        // The beat belongs to the slice's first sample. A second run passes the samples already
        // played as start so the transport goes on: 24000 at 120 bpm and 48 kHz continues at beat
        // 1.0.
        const double beat = (double) (start + i) * bpm / 60.0 / unit.sampleRate;
        unit.process (out.left.data() + i, out.right.data() + i, n, beat, bpm);
    }
    return out;
}

// Covers from up to but not including to; an empty range divides by 1 and gives 0 instead of a
// NaN.
double rmsOf (const std::vector<double>& x, int from, int to)
{
    double sum = 0.0;
    for (int i = from; i < to; ++i)
        sum += x[(size_t) i] * x[(size_t) i];
    return std::sqrt (sum / std::max (to - from, 1));
}

// Gives 1 for n up to 1. The ring for 2 s at 48 kHz needs 8 + 96000 = 96008 samples and gets
// 131072.
int smallestPowerOfTwoAtLeast (int n)
{
    int p = 1;
    while (p < n)
        p *= 2;
    return p;
}

// ---- rate constants ------------------------------------------------------------------

TEST (RaveloUnit, RateConstantsFollowTheirFormulas)
{
    const double bandEdges[3][2] = { { 35, 160 }, { 180, 2500 }, { 5000, 15000 } };
    for (double rate : { 44100.0, 48000.0, 22050.0, 32000.0, 96000.0, 192000.0, 1000.0, 0.0, nan })
    {
        SCOPED_TRACE ("rate " + std::to_string (rate));
        const auto unit = preparedUnit (rate);
        // The comparison is strict and false for NaN, so 1000, 0 and NaN take the fallback of
        // 44100 while 22050 is kept.
        const double fs = rate > 1000.0 ? rate : 44100.0;
        EXPECT_EQ (unit->sampleRate, fs);
        // Sixty analysis updates a second, halves rounded away from zero: 22050 / 60 = 367.5 gives
        // 368.
        EXPECT_EQ (unit->hop, std::max (1L, std::lround (fs / 60.0)));
        EXPECT_EQ (unit->chain.grainWindow, std::min ((int) std::floor (0.05 * fs), 16384));
        // A power-of-two length lets the ring wrap by masking with length - 1. Two seconds and 8
        // spare samples leave room for the longest echo, which the tempo test finds held at 1.9 s.
        EXPECT_EQ (unit->chain.echoMask + 1, smallestPowerOfTwoAtLeast (8 + (int) (2.0 * fs)));
        EXPECT_EQ ((int) unit->chain.pitchBuffers[0].size(), 32768);
        // A one-pole glide moves by this share of the remaining distance per sample, so e^-1 of it
        // is left after the named time. At 48 kHz, 20 ms are 960 samples and the share is about
        // 0.00104.
        EXPECT_DOUBLE_EQ (unit->glide20, 1.0 - std::exp (-1.0 / (0.02 * fs)));
        EXPECT_DOUBLE_EQ (unit->glide30, 1.0 - std::exp (-1.0 / (0.03 * fs)));
        EXPECT_DOUBLE_EQ (unit->glide50, 1.0 - std::exp (-1.0 / (0.05 * fs)));
        for (int b = 0; b < 3; ++b)
        {
            const double width = fs / 1024.0;
            int low = (int) std::floor (bandEdges[b][0] / width);
            // Bin 0, the constant part, stays out of the bands: at 44.1 kHz a bin is 43.07 Hz
            // wide, 35 Hz falls into bin 0 and the low band starts at 1.
            low = low < 2 ? 1 : std::min (low, 511);
            // Bin 511 is the last one used: at 22050 Hz the 15 kHz edge would be bin 697. The
            // outer max keeps at least one bin in a band, without which its mean would have
            // nothing to divide by.
            const int high = std::max (std::min ((int) std::ceil (bandEdges[b][1] / width), 511), low);
            EXPECT_EQ (unit->bands.bandLow[b], low) << "band " << b;
            EXPECT_EQ (unit->bands.bandHigh[b], high) << "band " << b;
        }
    }

    // The figures a musician's 44.1 and 48 kHz sessions get.
    struct Known
    {
        double rate;
        int hop, grainWindow, echoRing, bins[3][2];
    };
    // Written out as numbers instead of computed, so a formula mistaken alike in the test and the
    // unit still fails. At 44.1 kHz bin 4 counts in both the low and the mid band, because edges
    // round outwards.
    const Known known[] = { { 44100.0, 735, 2205, 131072, { { 1, 4 }, { 4, 59 }, { 116, 349 } } },
                            { 48000.0, 800, 2400, 131072, { { 1, 4 }, { 3, 54 }, { 106, 320 } } } };
    for (const auto& k : known)
    {
        const auto unit = preparedUnit (k.rate);
        EXPECT_EQ (unit->hop, k.hop);
        EXPECT_EQ (unit->chain.grainWindow, k.grainWindow);
        EXPECT_EQ (unit->chain.echoMask + 1, k.echoRing);
        for (int b = 0; b < 3; ++b)
        {
            EXPECT_EQ (unit->bands.bandLow[b], k.bins[b][0]);
            EXPECT_EQ (unit->bands.bandHigh[b], k.bins[b][1]);
        }
    }
}

// ---- pass-through cases --------------------------------------------------------------

TEST (RaveloUnit, UnpreparedOrEmptyCallsLeaveTheBufferUntouched)
{
    const auto in = noiseOf (256, 0.5, 3);
    RaveloUnit unit;
    unit.reset(); // does nothing before prepare
    auto out = in;
    unit.process (out.left.data(), out.right.data(), 256, 0.0, tempo);
    EXPECT_EQ (out.left, in.left);
    EXPECT_EQ (out.right, in.right);

    unit.prepare (48000.0);
    // A count of 0 on a prepared unit must be as harmless as a call before prepare; the buffer
    // still holds the untouched input from above.
    unit.process (out.left.data(), out.right.data(), 0, 0.0, tempo);
    EXPECT_EQ (out.left, in.left);
}

TEST (RaveloUnit, BypassIsTheInputFromTheFirstSample)
{
    for (double mix : { 0.0, 0.4, 1.0 })
    {
        SCOPED_TRACE ("mix " + std::to_string (mix));
        // The loop variable hides the setting of the same name, hence Setting::mix. Drive and echo
        // are turned up so that a bypass which still ran part of the chain would show in the exact
        // comparison.
        auto unit = preparedUnit (48000.0, { { bypass, 1.0 }, { Setting::mix, mix }, { drv, 1.0 }, { echo, 0.8 } });
        const auto in = noiseOf (20000, 0.7, 5);
        const auto out = run (*unit, in, 300);
        EXPECT_EQ (out.left, in.left);
        EXPECT_EQ (out.right, in.right);
    }
}

TEST (RaveloUnit, KillLeavesOnlyTheDryPart)
{
    const double fs = 48000.0;
    // The dry share follows a constant-power law, cos (mix x pi / 2), or 0.707 at mix 0.5. The
    // kill must leave it there and not raise the dry signal to fill the gap.
    const double dryGain = std::cos (0.5 * pi / 2.0);

    // From a reset the first update lands the wet gain on 0 at once.
    auto killed = preparedUnit (fs, { { killPad, 1.0 }, { Setting::mix, 0.5 } });
    const auto in = noiseOf (9600, 0.5, 7);
    const auto out = run (*killed, in);
    for (size_t i = 0; i < in.left.size(); ++i)
    {
        ASSERT_NEAR (out.left[i], in.left[i] * dryGain, 1e-15) << i;
        ASSERT_NEAR (out.right[i], in.right[i] * dryGain, 1e-15) << i;
    }

    // Switched on while playing, the wet part glides out over some 20 ms time constants.
    auto unit = preparedUnit (fs, { { Setting::mix, 0.5 } });
    const auto first = noiseOf (24000, 0.5, 9);
    const auto before = run (*unit, first);
    // The output is the dry share plus the wet part, so subtracting the known dry share leaves the
    // wet part alone to be measured.
    std::vector<double> wetBefore (before.left.size());
    for (size_t i = 0; i < wetBefore.size(); ++i)
        wetBefore[i] = before.left[i] - first.left[i] * dryGain;
    unit->values[killPad] = 1.0;
    const auto second = noiseOf (24000, 0.5, 11);
    const auto after = run (*unit, second, 512, 24000);
    std::vector<double> wetAfter (after.left.size());
    for (size_t i = 0; i < wetAfter.size(); ++i)
        wetAfter[i] = after.left[i] - second.left[i] * dryGain;

    // The reference is the second half of the first run, well after the wet path's delay of about
    // 1200 samples has filled.
    const double wetLevel = rmsOf (wetBefore, 12000, 24000);
    // 480 samples are 10 ms, half a time constant: the wet gain has only fallen to about 0.61 by
    // then, whereas an instant cut would leave nothing.
    EXPECT_GT (rmsOf (wetAfter, 0, 480), 0.3 * wetLevel) << "the kill glides, it does not click";
    // Sample 14400 is 0.3 s or 15 time constants after the switch, where e^-15 is about 3e-7, far
    // below the limit.
    EXPECT_LT (rmsOf (wetAfter, 14400, 24000), 1e-3 * wetLevel);
}

// ---- tempo and the random generator --------------------------------------------------

TEST (RaveloUnit, EchoTimeFollowsTheTempoAndOutOfRangeTemposRunAt120)
{
    struct Case
    {
        double bpm;
        int time;
        double seconds;
    };
    // The time choices 0 to 3 are a quarter, a half, one and two beats. Tempos of 1 and 2000 are
    // already out of range, 1.5 and 1999 still in. Two beats at 30 bpm would be 4 s and are held
    // at 1.9 s.
    const Case cases[] = {
        { 0.0, 1, 0.25 },    { 1.0, 1, 0.25 },  { 2000.0, 1, 0.25 }, { nan, 1, 0.25 },           { -90.0, 1, 0.25 },
        { inf, 1, 0.25 },    { 1e12, 1, 0.25 }, { 30.0, 3, 1.9 },    { 1.5, 0, 1.9 },            { 90.0, 2, 60.0 / 90.0 },
        { 1999.0, 0, 60.0 / 1999.0 * 0.25 },    { 160.0, 3, 0.75 },  { 120.0, 0, 0.125 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE ("bpm " + std::to_string (c.bpm) + " time " + std::to_string (c.time));
        auto unit = preparedUnit (48000.0, { { Setting::time, (double) c.time } });
        double l = 0.1, r = 0.1;
        // One sample is enough: the first update after prepare sets the targets and lands the
        // current values on them.
        unit->process (&l, &r, 1, 0.0, c.bpm);
        EXPECT_DOUBLE_EQ (unit->targets[echoTime], c.seconds);
        EXPECT_DOUBLE_EQ (unit->currents[echoTime], c.seconds) << "the first update lands on the target";
        EXPECT_TRUE (std::isfinite (l) && std::isfinite (r));
    }

    // A beat position that is no number runs as beat 0: a synced triangle LFO starts at 0.
    for (double beat : { nan, inf, -inf })
    {
        auto unit = preparedUnit (48000.0, { { shape, (double) triangle } });
        double l = 0.0, r = 0.0;
        unit->process (&l, &r, 1, beat, tempo);
        EXPECT_NEAR (unit->modulation.sources[lfoSource], 0.0, 1e-8);
    }
}

TEST (RaveloUnit, FirstDrawsComeFromSeed44)
{
    // Mulberry32's first four draws from seed 44.
    const double draws[] = { 0.836180, 0.159715, 0.083130, 0.800960 };
    // A draw adds the constant to the seed modulo 2^32, so the seed after the call also counts the
    // draws: a fifth one, or a missing one, would change it.
    const uint32_t seedAfterFour = 44u + 4u * 0x6D2B79F5u;

    auto unit = preparedUnit (48000.0);
    double l = 0.0, r = 0.0;
    unit->process (&l, &r, 1, 0.0, tempo);
    // Draws lie in 0 to 1 and are stretched to -1 to 1: 0.836180 becomes 0.672360. The doubling
    // also doubles the rounding of the six-digit figures, hence 2e-6.
    for (int t = 0; t < 4; ++t)
        EXPECT_NEAR (unit->modulation.chaosRandom[t], 2.0 * draws[t] - 1.0, 2e-6) << t;
    EXPECT_EQ (unit->modulation.seed, seedAfterFour);
    for (double d : unit->modulation.destinations)
        EXPECT_EQ (d, 0.0) << "with no chaos the draws move nothing";

    // A reset restarts the generator; sample and hold takes the first draw, chaos the next four.
    unit->values[shape] = sampleAndHold;
    // Without the reset the generator would go on with its fifth draw, since the call above used
    // four.
    unit->reset();
    unit->process (&l, &r, 1, 0.0, tempo);
    // The hold keeps the draw as it is, in 0 to 1, and takes it before chaos does, so chaos starts
    // at the second draw.
    EXPECT_NEAR (unit->modulation.sampleHoldValue, draws[0], 1e-6);
    EXPECT_NEAR (unit->modulation.chaosRandom[0], 2.0 * draws[1] - 1.0, 2e-6);
}

// ---- the matrix and the constructed sound --------------------------------------------

TEST (RaveloUnit, MatrixRoutesOnlySwitchesAtOneByTheirAmount)
{
    // A synced square LFO is 1 at beat 0; routed onto the cutoff: d0 = 1.5 amount (a - 0.5) 2.
    struct Case
    {
        double routeSwitch, routeAmount, depth, expected;
    };
    // An amount of 0.5 is neutral and lower ones invert. For amount 0.75 at depth 1/3: 1.5 x 1/3 x
    // 0.25 x 2 = 0.25. A switch of 2 counts as off, as only exactly 1 connects a route.
    const Case cases[] = {
        { 1, 1.0, 2.0 / 3.0, 1.0 },  { 1, 0.75, 1.0 / 3.0, 0.25 }, { 1, 0.5, 1.0, 0.0 },
        { 2, 1.0, 1.0, 0.0 },        { 0, 1.0, 1.0, 0.0 },         { 1, 0.0, 0.5, -0.75 },
        { 1, 0.0, 1.0, -1.0 }, // held at -1
    };
    // The matrix is stored by source, four destinations to a row; the switches and the amounts
    // share this offset from their own first index.
    const int lfoToCutoff = 4 * lfoSource + toCutoff;
    for (const auto& c : cases)
    {
        SCOPED_TRACE ("switch " + std::to_string (c.routeSwitch) + " amount " + std::to_string (c.routeAmount));
        // Clearing firstRoute leaves the route under test as the only one. The settings are
        // applied in list order, so should both entries name the same slot, the later one holds.
        auto unit = preparedUnit (48000.0, { { shape, (double) square },
                                             { firstRoute, 0.0 },
                                             { firstRoute + lfoToCutoff, c.routeSwitch },
                                             { firstAmount + lfoToCutoff, c.routeAmount },
                                             { amount, c.depth } });
        double l = 0.0, r = 0.0;
        unit->process (&l, &r, 1, 0.0, tempo);
        EXPECT_NEAR (unit->modulation.destinations[toCutoff], c.expected, 1e-12);
        const double base = 150.0 * std::pow (120.0, unit->values[cut]);
        // A full swing of 1 moves the cutoff 4.5 octaves. From the constructed 7974 Hz, -1 gives
        // about 352 Hz and 0.25 about 17.4 kHz, while 1 would go past 180 kHz and is held at 19
        // kHz.
        EXPECT_NEAR (unit->targets[cutoff], std::clamp (base * std::pow (2.0, 4.5 * c.expected), 60.0, 19000.0), 1e-6);
    }
}

TEST (RaveloUnit, ConstructedSoundSettlesOnItsCutoffAndQ)
{
    const double fs = 48000.0;
    auto unit = preparedUnit (fs);
    // A tenth of a second of silence. The equality checks below then show both that no modulation
    // moves the target and that the glided cutoff sits exactly on it.
    run (*unit, silenceOf (4800));

    const double cutoffHz = 150.0 * std::pow (120.0, 0.829936015221756);
    EXPECT_NEAR (cutoffHz, 7974.0, 1.0);
    EXPECT_DOUBLE_EQ (unit->targets[cutoff], cutoffHz);
    EXPECT_DOUBLE_EQ (unit->currents[cutoff], cutoffHz);

    // A cookbook low-pass peaks at Q where it is cut off: Q = 10^(qDb / 20).
    const double res = 0.169430748745799;
    // Resonance acts by its square: 0.169 gives about 1.10 dB and a Q near 1.135, while a full 1.0
    // would give 14.7 dB and a Q near 5.4.
    const double q = std::pow (10.0, (res * res * 14.0 + 0.7) / 20.0);
    const auto& c = unit->chain.mainFilter;
    EXPECT_NEAR (signals::biquadMagnitude (c.b0, c.b1, c.b2, c.a1, c.a2, cutoffHz, fs), q, 1e-9);
    EXPECT_NEAR (signals::biquadMagnitude (c.b0, c.b1, c.b2, c.a1, c.a2, 0.0, fs), 1.0, 1e-12);
}

// ---- the chain -------------------------------------------------------------------------

TEST (RaveloUnit, PitchPathAtRatioOneIsAPlainDelay)
{
    // No routes, no drive, no echo: the wet signal is the low-passed input read
    // grainWindow / 2 + 2 samples back.
    for (double fs : { 44100.0, 48000.0 })
    {
        SCOPED_TRACE ("rate " + std::to_string (fs));
        auto unit = preparedUnit (fs, { { firstRoute, 0.0 }, { drv, 0.0 }, { echo, 0.0 } });
        const auto in = noiseOf (6000, 0.5, 13);
        const auto out = run (*unit, in, 256);
        // A phase still at 0 shows that the grain reader never moved, which is what makes the path
        // a fixed delay and the comparison below valid.
        EXPECT_EQ (unit->chain.grainPhase, 0.0);

        // The cookbook low-pass at the constructed cutoff and Q, run here in direct form I.
        const double f0 = 150.0 * std::pow (120.0, unit->values[cut]);
        // Inside its own initialiser the bare name already means the new local variable, so the
        // setting needs its scope.
        const double res = unit->values[Setting::res];
        const double q = std::pow (10.0, (res * res * 14.0 + 0.7) / 20.0);
        const double w0 = 2.0 * pi * f0 / fs, alpha = std::sin (w0) / (2.0 * q), a0 = 1.0 + alpha;
        const double b0 = (1.0 - std::cos (w0)) / 2.0 / a0, b1 = (1.0 - std::cos (w0)) / a0, b2 = b0;
        const double a1 = -2.0 * std::cos (w0) / a0, a2 = (1.0 - alpha) / a0;
        std::vector<double> y (in.left.size());
        double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
        for (size_t i = 0; i < y.size(); ++i)
        {
            const double v = b0 * in.left[i] + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
            // The older values must be shifted first: taking x1 before x2 has copied it would lose
            // a sample of history, and likewise for y.
            x2 = x1, x1 = in.left[i], y2 = y1, y1 = v;
            y[i] = (float) v; // the pitch path's history is kept in float
        }

        const double delay = std::floor (0.05 * fs) / 2.0 + 2.0; // 1104.5 at 44.1 kHz, 1202 at 48 kHz
        const int whole = (int) std::floor (delay);
        const double fraction = delay - whole;
        double worst = 0.0;
        // Starts one past the whole delay because the interpolation reads y at i - whole - 1,
        // which must not be negative.
        for (int i = whole + 1; i < (int) y.size(); ++i)
        {
            // Linear interpolation between two neighbours: at 44.1 kHz the fraction is 0.5 and
            // gives their average, at 48 kHz it is 0. The constructed mix is fully wet, yet cos
            // (pi / 2) in doubles is about 6e-17, so that trace of dry is counted too.
            const double expected = y[(size_t) (i - whole)] * (1.0 - fraction) + y[(size_t) (i - whole - 1)] * fraction
                                    + in.left[(size_t) i] * std::cos (pi / 2.0);
            worst = std::max (worst, std::abs (out.left[(size_t) i] - expected));
        }
        EXPECT_LT (worst, 1e-9);
        for (int i = 0; i < whole; ++i)
            ASSERT_NEAR (out.left[(size_t) i], in.left[(size_t) i] * std::cos (pi / 2.0), 1e-15) << "before the delay: " << i;
    }
}

TEST (RaveloUnit, FreezeKeepsTheEchoCirculatingAndTakesNothingNew)
{
    const double fs = 48000.0;

    // Frozen from a reset: feedback 0.97 and no send at once, so loud input never reaches the ring.
    auto frozen = preparedUnit (fs, { { freezePad, 1.0 }, { echo, 0.6 } });
    // A full second of loud noise, checked for exact zeros in the ring afterwards: a send that
    // only glided down to 0 would already have left something there.
    run (*frozen, noiseOf (48000, 0.9, 15));
    EXPECT_EQ (frozen->targets[feedback], 0.97);
    EXPECT_EQ (frozen->currents[echoIn], 0.0);
    for (const auto& ring : frozen->chain.echoRings)
        for (float v : ring)
            ASSERT_EQ (v, 0.0f);

    // Filled, then frozen: once the send has glided out, the ring holds what it had.
    auto unit = preparedUnit (fs, { { echo, 0.6 } });
    // The burst lasts 0.3 s and is padded with silence to one second, so its echoes are
    // circulating when the freeze comes.
    auto burst = noiseOf (14400, 0.8, 17);
    burst.left.resize (48000, 0.0);
    burst.right.resize (48000, 0.0);
    run (*unit, burst);
    unit->values[freezePad] = 1.0;
    run (*unit, silenceOf (3 * 48000), 512, 48000);

    auto ringEnergy = [] (const RaveloUnit& u) {
        double e = 0.0;
        for (const auto& ring : u.chain.echoRings)
            for (float v : ring)
                e += (double) v * v;
        return e;
    };
    const double held = ringEnergy (*unit);
    // An almost empty ring would let the comparisons below pass without proving anything.
    ASSERT_GT (held, 1.0);

    // The copy is taken after the freeze has settled, so both units start from the same rings,
    // filters and glides. Only their input then differs, and rings equal to the last bit mean that
    // none of it got in.
    RaveloUnit twin = *unit;
    run (*unit, noiseOf (48000, 0.9, 19), 512, 4 * 48000);
    run (twin, silenceOf (48000), 512, 4 * 48000);
    EXPECT_EQ (unit->chain.echoRings[0], twin.chain.echoRings[0]) << "new input reached the frozen echo";
    EXPECT_EQ (unit->chain.echoRings[1], twin.chain.echoRings[1]);
    EXPECT_GT (ringEnergy (*unit), 0.5 * held) << "the frozen echo faded";
}

TEST (RaveloUnit, EchoLoopAtMaximumFeedbackStaysBounded)
{
    const double fs = 48000.0;
    for (bool freeze : { false, true })
    {
        SCOPED_TRACE (freeze ? "frozen" : "feedback 0.95");
        // Time 0 is a quarter beat, 0.125 s at this tempo, so the signal passes the loop eight
        // times a second and even a small excess of gain would build up within the ten seconds.
        auto unit = preparedUnit (fs, { { echo, 1.0 }, { res, 1.0 }, { drv, 1.0 }, { trim, 1.0 }, { gain, 1.0 },
                                        { Setting::time, 0.0 }, { throwPad, 1.0 }, { hitPad, 1.0 },
                                        { freezePad, freeze ? 1.0 : 0.0 } });
        auto in = noiseOf (2 * 48000, 1.0, 21);
        in.left.resize (10 * 48000, 0.0);
        in.right.resize (10 * 48000, 0.0);

        // In slices, checking the loop's hold once the feedback has glided in.
        Stereo out = in;
        double worstLoopPeak = 0.0, worstRing = 0.0;
        for (int i = 0; i < (int) in.left.size(); i += 512)
        {
            const int n = std::min (512, (int) in.left.size() - i);
            unit->process (out.left.data() + i, out.right.data() + i, n, i * tempo / 60.0 / fs, tempo);
            // The first half second is left out of the loop checks, since the feedback is still
            // gliding towards its target there.
            if (i < fs / 2)
                continue;
            const auto& c = unit->chain.echoFilter;
            double filterPeak = 0.0;
            // A resonant filter can lift some tones above 1, so the feedback alone does not bound
            // the loop. The sweep in 2 % steps finds the highest gain: at feedback 0.95 it may
            // reach only about 1.037, frozen at 0.97 only about 1.015.
            for (double f = 100.0; f < 20000.0; f *= 1.02)
                filterPeak = std::max (filterPeak, signals::biquadMagnitude (c.b0, c.b1, c.b2, c.a1, c.a2, f, fs));
            worstLoopPeak = std::max (worstLoopPeak, filterPeak * unit->currents[feedback]);
            // Looks at the n samples just written, going back from the write position. The mask
            // also wraps negative indices: with the write at 0, -1 becomes the ring's last sample.
            for (const auto& ring : unit->chain.echoRings)
                for (int k = 0; k < n; ++k)
                    worstRing = std::max (worstRing, (double) std::abs (ring[(size_t) ((unit->chain.echoWrite - 1 - k) & unit->chain.echoMask)]));
        }
        EXPECT_NEAR (unit->currents[feedback], freeze ? 0.97 : 0.95, 1e-9);
        EXPECT_LT (worstLoopPeak, 0.9851);
        EXPECT_LE (worstRing, 0.8);

        double peak = 0.0;
        for (size_t i = 0; i < out.left.size(); ++i)
        {
            ASSERT_TRUE (std::isfinite (out.left[i]) && std::isfinite (out.right[i])) << i;
            peak = std::max ({ peak, std::abs (out.left[i]), std::abs (out.right[i]) });
        }
        EXPECT_LT (peak, 32.0);
        // Unfrozen, even the loop's most lasting tone loses 1.5 % a pass: 48 passes of a
        // quarter beat leave at most 0.985^48 = 0.48 of it.
        if (! freeze)
        {
            EXPECT_LT (rmsOf (out.left, 9 * 48000, 10 * 48000), 0.55 * rmsOf (out.left, 3 * 48000, 4 * 48000))
                << "at 0.95 the echo dies away";
        }
    }
}

// ---- the band followers --------------------------------------------------------------

TEST (RaveloUnit, BandFollowersReadTheSpectrumOfAKnownSine)
{
    // A sine centred on bin k of the 1024-point Blackman-windowed FFT has magnitudes
    // A / 2 x 1024 x {0.04, 0.25, 0.42, 0.25, 0.04} on bins k-2..k+2 and none elsewhere.
    const double windowBins[5] = { 0.04, 0.25, 0.42, 0.25, 0.04 };
    const double amplitude = 0.5;
    const int sineBins[3] = { 2, 20, 200 }; // inside the low, mid and high band at both rates
    for (double fs : { 44100.0, 48000.0 })
    {
        for (int band = 0; band < 3; ++band)
        {
            SCOPED_TRACE ("rate " + std::to_string (fs) + " band " + std::to_string (band));
            auto unit = preparedUnit (fs);
            const int k = sineBins[band];
            // Two FFT lengths of sine, so the last 1024 samples hold nothing else and no onset
            // spreads energy into other bins.
            Stereo sine = silenceOf (2048);
            for (int i = 0; i < 2048; ++i)
                sine.left[(size_t) i] = sine.right[(size_t) i] = amplitude * std::sin (2.0 * pi * k * i / 1024.0 + 0.3);
            run (*unit, sine);

            // The updates during the run have already moved the followers, and they fall only
            // slowly. From 0 a single update takes a higher level at once, so the result is that
            // of the full window alone.
            std::fill (std::begin (unit->bands.followers), std::end (unit->bands.followers), 0.0);
            const double dt = unit->hop / fs;
            unit->analyzeBands (dt);
            for (int b = 0; b < 3; ++b)
            {
                const int low = unit->bands.bandLow[b], high = unit->bands.bandHigh[b];
                // A band counts just the part of the peak inside its bins. For the low band at
                // 44.1 kHz, bins 1 to 4, the sine on bin 2 loses its share on bin 0: 0.96 is left,
                // and the mean is 0.25 x 0.96 / 4 = 0.06.
                double covered = 0.0;
                for (int offset = -2; offset <= 2; ++offset)
                    if (k + offset >= low && k + offset <= high)
                        covered += windowBins[offset + 2];
                const double mean = amplitude / 2.0 * covered / (high - low + 1);
                // Maps -72 dB to 0 and -20 dB to 1; the 1e-9 keeps the logarithm finite for
                // silence. A mean of 0.06 is -24.4 dB and gives a level of about 0.915.
                const double level = std::clamp ((20.0 * std::log10 (mean + 1e-9) + 72.0) / 52.0, 0.0, 1.0);
                EXPECT_NEAR (unit->bands.followers[b], level, 1e-6) << "follower " << b;
                if (b == band)
                {
                    EXPECT_GT (level, 0.2);
                }
            }

            // Silence after it: the follower falls by exp (-9 dt) per update.
            run (*unit, silenceOf (1024));
            // Read only now, because the updates inside the silent run have lowered the follower
            // too. One more update of 1/60 s should multiply it by e^-0.15, about 0.861.
            const double before = unit->bands.followers[band];
            unit->analyzeBands (dt);
            EXPECT_NEAR (unit->bands.followers[band], before * std::exp (-9.0 * dt), 1e-12);
        }
    }
}

// ---- mends and guards ----------------------------------------------------------------

TEST (RaveloUnit, ControlTickWrapsWithinSixteen)
{
    // The filters are redesigned every 16th sample; the count that says when wraps, so
    // no run is long enough to overflow it.
    auto unit = preparedUnit (48000.0);
    // The five lengths add up to 1553, one more than a multiple of 16, so each round starts one
    // step later in the redesign cycle and the 40 rounds visit all 16 positions.
    const int slices[] = { 1, 7, 512, 1000, 33 };
    long total = 0;
    for (int s = 0; s < 200; ++s)
    {
        const int n = slices[s % 5];
        auto block = noiseOf (n, 0.3, (uint32_t) s);
        unit->process (block.left.data(), block.right.data(), n, total * tempo / 60.0 / 48000.0, tempo);
        total += n;
        ASSERT_GE (unit->tick, 0);
        ASSERT_LT (unit->tick, 16);
        ASSERT_EQ (unit->tick, (int) (total % 16)) << "the first sample after a reset designs the filters";
    }
}

TEST (RaveloUnit, TakesAnyInputAndComesBackToSilence)
{
    const double fs = 48000.0;
    auto unit = preparedUnit (fs, { { res, 0.8 }, { drv, 0.6 } });
    // One unit goes through the whole list without a reset, so it must recover from one bad value
    // before it meets the next.
    for (double bad : { nan, inf, -inf, 1e30, -1e300 })
    {
        SCOPED_TRACE ("input " + std::to_string (bad));
        auto in = noiseOf (4800, 0.5, 23);
        for (int i = 1000; i < 1100; ++i)
            in.left[(size_t) i] = bad;
        in.right[2000] = bad;
        const auto out = run (*unit, in);
        for (size_t i = 0; i < out.left.size(); ++i)
        {
            ASSERT_TRUE (std::isfinite (out.left[i]) && std::isfinite (out.right[i])) << i;
            // The bound scales with inputLimit because 1e30 and -1e300 are finite: being finite
            // alone would not show that they were held.
            ASSERT_LT (std::max (std::abs (out.left[i]), std::abs (out.right[i])), 32.0 * RaveloUnit::inputLimit) << i;
        }
        const auto tail = run (*unit, silenceOf (2 * 48000));
        EXPECT_LT (std::max (std::abs (tail.left.back()), std::abs (tail.right.back())), 1e-6) << "-120 dBFS";
        const auto next = run (*unit, noiseOf (4800, 0.5, 24));
        EXPECT_GT (rmsOf (next.left, 0, 4800), 0.01) << "and plays on";
    }
}

TEST (RaveloUnit, StateThatTurnsNonFiniteStartsAfresh)
{
    auto unit = preparedUnit (48000.0);
    run (*unit, noiseOf (4800, 0.5, 25));
    // Bad input is covered by the test before, so the NaN is put straight into the filter's
    // memory, where a recursive filter would otherwise feed it back for good.
    unit->chain.mainState[0].y1 = nan;
    auto block = noiseOf (512, 0.5, 27);
    unit->process (block.left.data(), block.right.data(), 512, 1.0, tempo);
    for (size_t i = 0; i < block.left.size(); ++i)
        ASSERT_TRUE (std::isfinite (block.left[i]) && std::isfinite (block.right[i])) << i;
    EXPECT_TRUE (unit->firstUpdate) << "the unit reset itself";

    const auto next = run (*unit, noiseOf (4800, 0.5, 29));
    EXPECT_GT (rmsOf (next.left, 0, 4800), 0.01) << "and plays on";
}

TEST (RaveloUnit, DecayedStatesRestAtZeroWithoutFlushToZero)
{
    // The test runs without flush-to-zero: every recursive state must come to rest at
    // exactly 0 rather than wander through the denormal range.
    auto unit = preparedUnit (48000.0, { { echo, 0.2 }, { Setting::time, 0.0 }, { res, 1.0 } });
    // Half a second of noise fills the loop; a quarter-beat echo then makes 96 passes in the 12 s
    // of silence, long enough for the states to decay.
    run (*unit, noiseOf (24000, 0.8, 31));
    unit->values[killPad] = 1.0; // the wet gain glides toward 0
    run (*unit, silenceOf (12 * 48000), 512, 24000);

    auto expectNormal = [] (double v, const char* what) {
        EXPECT_NE (std::fpclassify (v), FP_SUBNORMAL) << what;
    };
    for (int ch = 0; ch < 2; ++ch)
    {
        // The echo rings below need only be free of denormals, but the filter memories must be
        // exactly 0.
        for (const auto* s : { &unit->chain.mainState[ch], &unit->chain.echoState[ch] })
        {
            EXPECT_EQ (s->y1, 0.0);
            EXPECT_EQ (s->y2, 0.0);
        }
        for (float v : unit->chain.echoRings[ch])
            ASSERT_NE (std::fpclassify (v), FP_SUBNORMAL);
    }
    for (int b = 0; b < 3; ++b)
    {
        // Decay alone would not get there: falling by e^-9 a second for 12 s still leaves about
        // 1e-47 of the level, an ordinary double. An exact 0 means that small values are cut off.
        EXPECT_EQ (unit->bands.followers[b], 0.0);
        EXPECT_EQ (unit->modulation.smoothed[b], 0.0);
    }
    for (int g = 0; g < numGlided; ++g)
        expectNormal (unit->currents[g], "a glided value");
    // Likewise, 12 s are some 600 time constants of 20 ms, and e^-600 is still about 1e-261, so
    // the glide has to snap to its target.
    EXPECT_EQ (unit->currents[outGain], 0.0) << "the kill's glide landed on 0";
}
} // namespace
