// TOSSEL EFX pad by pad against what each pad must do: an exact pass-through with all
// pads off, echoes at the note values of the tempo, a gate whose cycle follows the beat
// and whose closed half is silent, cookbook filter responses at the filter pad's ends,
// the space clearing itself after a second of silence, tempo limits, and recovery from
// damaged input without the host's flush-to-zero.

#include "support/Signals.h"
#include "units/TosselFxUnit.h"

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

// The pads' first values in the pad array: On, then X, then Y.
enum Pad
{
    filterPad = 0,
    echoPad = 3,
    gatePad = 6,
    wobblePad = 9,
    spacePad = 12,
    crushPad = 15,
    swirlPad = 18
};

// The host defaults (all pads off).
constexpr double defaultPads[TosselFxUnit::numPadValues] = {
    0, 0.5, 0.2, 0, 0.45, 0.35, 0, 0.3, 0.7, 0, 0.4, 0.5, 0, 0.5, 0.3, 0, 0.3, 0.5, 0, 0.3, 0.5,
};

// 48 kHz at this tempo is 2^-15 beats per sample: beat positions of any block are exact.
constexpr double exactRate = 48000.0;
constexpr double exactTempo = 87.890625;
constexpr int samplesPerExactBeat = 32768;

struct Pads
{
    double values[TosselFxUnit::numPadValues];

    Pads() { std::copy (std::begin (defaultPads), std::end (defaultPads), values); }

    Pads& on (int pad, double x, double y)
    {
        values[pad] = 1.0;
        values[pad + 1] = x;
        values[pad + 2] = y;
        return *this;
    }
};

// Prepared with the pads mapped at the tempo, then reset: glides settled, lines empty.
std::unique_ptr<TosselFxUnit> makeUnit (const Pads& pads, double bpm = 120.0, double sampleRate = exactRate)
{
    auto unit = std::make_unique<TosselFxUnit>();
    unit->prepare (sampleRate);
    std::copy (std::begin (pads.values), std::end (pads.values), unit->pads);
    unit->padsChanged = true;
    unit->bpm = bpm;
    unit->mapPads();
    unit->reset();
    return unit;
}

struct Block
{
    std::vector<double> left, right;
};

// Slices of `slice` samples, each with the beat of its first sample.
Block run (TosselFxUnit& unit, const std::vector<double>& inL, const std::vector<double>& inR, double bpm,
           double firstBeat = 0.0, int slice = 512)
{
    Block out { inL, inR };
    const double beatsPerSample = bpm / 60.0 / unit.sampleRate;
    for (int start = 0; start < (int) inL.size(); start += slice)
    {
        const int n = std::min (slice, (int) inL.size() - start);
        unit.process (out.left.data() + start, out.right.data() + start, n, firstBeat + start * beatsPerSample, bpm);
    }
    return out;
}

using signals::whisper;

std::vector<double> noise (int length, uint32_t seed, float amplitude = 0.5f)
{
    return signals::noiseInDoubles (length, seed, amplitude);
}

std::vector<double> impulse (int length)
{
    std::vector<double> x ((size_t) length, 0.0);
    x[0] = 1.0;
    return x;
}

int firstNonZeroAfter (const std::vector<double>& x, int from)
{
    for (int i = from; i < (int) x.size(); ++i)
        if (x[(size_t) i] != 0.0)
            return i;
    return -1;
}

double rms (const std::vector<double>& x, int from, int to)
{
    double sum = 0.0;
    for (int i = from; i < to; ++i)
        sum += x[(size_t) i] * x[(size_t) i];
    return std::sqrt (sum / (to - from));
}

TEST (TosselFxUnit, AllPadsOffPassesTheInputExactly)
{
    const auto inL = noise (48000, 1), inR = noise (48000, 2);
    Pads everywhere;
    for (int k = 0; k < TosselFxUnit::numPadValues; ++k)
        everywhere.values[k] = k % 3 == 0 ? 0.5 : 1.0; // On at 0.5 is still off
    const Pads cases[] = { Pads {}, everywhere };
    for (double fs : { 44100.0, 48000.0 })
    {
        for (const auto& pads : cases)
        {
            for (double bpm : { 120.0, 999.0 })
            {
                SCOPED_TRACE ("rate " + std::to_string (fs) + ", bpm " + std::to_string (bpm));
                auto unit = makeUnit (pads, bpm, fs);
                const auto out = run (*unit, inL, inR, bpm);
                EXPECT_EQ (std::memcmp (out.left.data(), inL.data(), inL.size() * sizeof (double)), 0);
                EXPECT_EQ (std::memcmp (out.right.data(), inR.data(), inR.size() * sizeof (double)), 0);
            }
        }
    }
}

// The echo of an impulse starts at its note value: X picks 1/2 .. 8 sixteenths, held at
// 3.9 s. Its first sample is the band-pass's b0 (the cookbook's constant-peak form at
// 1800 Hz, Q 0.45) times the send 0.72 Y + 0.18.
TEST (TosselFxUnit, EchoRepeatsAtItsNoteValueUpToItsCap)
{
    struct Case
    {
        double bpm, x, seconds;
    };
    const Case cases[] = {
        { 120.0, 1.0, 1.0 },     // 8 sixteenths at 120 BPM
        { 40.0, 1.0, 3.0 },
        { 30.0, 1.0, 3.9 },      // 4 s, held at 3.9 s
        { 120.0, 0.0, 0.0625 },  // half a sixteenth
        { 120.0, 0.5, 0.375 },   // X 0.5: index 4, three sixteenths
        { 999.0, 0.0, 0.5 * 0.25 * 60.0 / 999.0 },
    };
    for (double fs : { 44100.0, 48000.0 })
    {
        const double w = 2.0 * pi * 1800.0 / fs;
        const double alpha = std::sin (w) / 0.9;
        const double b0 = alpha / (1.0 + alpha);
        for (const auto& c : cases)
        {
            SCOPED_TRACE ("rate " + std::to_string (fs) + ", bpm " + std::to_string (c.bpm) + ", X " + std::to_string (c.x));
            const double y = 0.3;
            auto unit = makeUnit (Pads().on (echoPad, c.x, y), c.bpm, fs);
            const int expected = (int) std::round (c.seconds * fs);
            const auto out = run (*unit, impulse (expected + 64), impulse (expected + 64), c.bpm);
            const int first = firstNonZeroAfter (out.left, 1);
            EXPECT_NEAR (first, expected, 1);
            if (c.seconds * fs == std::floor (c.seconds * fs)) // a whole-sample delay: no interpolation
            {
                EXPECT_NEAR (out.left[(size_t) first], b0 * (0.72 * y + 0.18), 1e-12);
            }
        }
    }
}

// Switched off right after the impulse, the echo rings out just as it would have: the
// send falls, time and feedback stay.
TEST (TosselFxUnit, EchoSwitchedOffRingsOut)
{
    const Pads echo = Pads().on (echoPad, 0.45, 0.7);
    auto kept = makeUnit (echo);
    auto released = makeUnit (echo);
    const int length = 4 * 48000;
    std::vector<double> in = impulse (length), first (in.begin(), in.begin() + 1);
    std::vector<double> rest (in.begin() + 1, in.end());

    run (*kept, first, first, 120.0);
    run (*released, first, first, 120.0);
    released->pads[echoPad] = 0.0;
    released->mapPads();
    const auto a = run (*kept, rest, rest, 120.0, 0.0);
    const auto b = run (*released, rest, rest, 120.0, 0.0);
    EXPECT_EQ (std::memcmp (a.left.data(), b.left.data(), a.left.size() * sizeof (double)), 0);
    EXPECT_GT (rms (b.left, 0, (int) b.left.size()), 1e-4);
}

// DC through the gate gives its gain. X picks a cycle of 1, 1/2, 1/4 or 1/8 beat; the
// gain repeats with that cycle, is open in the first half and down by the depth
// (0.6 Y + 0.4) in the second: silent at Y 1.
TEST (TosselFxUnit, GateCyclesWithTheBeatAndClosesByItsDepth)
{
    struct Case
    {
        double x, y;
        int cycle;         // samples
        double closedLevel; // gain in the second half
    };
    const Case cases[] = {
        { 0.0, 1.0, samplesPerExactBeat, 0.0 },
        { 0.3, 1.0, samplesPerExactBeat / 2, 0.0 },
        { 0.6, 0.5, samplesPerExactBeat / 4, 0.3 },
        { 1.0, 0.0, samplesPerExactBeat / 8, 0.6 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE ("X " + std::to_string (c.x) + ", Y " + std::to_string (c.y));
        auto unit = makeUnit (Pads().on (gatePad, c.x, c.y), exactTempo);
        const std::vector<double> dc ((size_t) (2 * samplesPerExactBeat), 1.0);
        const auto gain = run (*unit, dc, dc, exactTempo, 0.0, 333);

        for (int i = 0; i + c.cycle < (int) gain.left.size(); ++i)
            ASSERT_EQ (gain.left[(size_t) i], gain.left[(size_t) (i + c.cycle)]) << "sample " << i;

        const int half = c.cycle / 2;
        for (int start = 0; start < (int) gain.left.size(); start += c.cycle)
        {
            // Band-limited edges: leave out the first and last 2 % of each half.
            const int margin = half / 50;
            auto level = [&] (int from) { return rms (gain.left, from + margin, from + half - margin); };
            EXPECT_NEAR (level (start), 1.0, 2e-3);
            EXPECT_NEAR (level (start + half), c.closedLevel, 2e-3);
        }
        if (c.closedLevel == 0.0)
        {
            // Edges included, the closed half stays below -34 dB (the edge itself is most of it).
            EXPECT_LT (rms (gain.left, half, c.cycle), 0.02);
        }
    }
}

// Negative beats (a host's pre-roll) wrap into the cycle like positive ones; a beat that
// is no number leaves the gate open.
TEST (TosselFxUnit, GateWrapsNegativeBeatsAndRestsOpenWithoutABeat)
{
    const Pads gate = Pads().on (gatePad, 0.0, 1.0);
    const auto in = noise (3 * samplesPerExactBeat, 3);
    for (double start : { -2.0, -1.0, -7.0 })
    {
        SCOPED_TRACE (start);
        auto fromZero = makeUnit (gate, exactTempo);
        auto fromNegative = makeUnit (gate, exactTempo);
        const auto a = run (*fromZero, in, in, exactTempo, 0.0, 500);
        const auto b = run (*fromNegative, in, in, exactTempo, start, 500);
        EXPECT_EQ (std::memcmp (a.left.data(), b.left.data(), a.left.size() * sizeof (double)), 0);
    }

    for (double beat : { nan, inf, -inf })
    {
        SCOPED_TRACE (beat);
        auto unit = makeUnit (gate, exactTempo);
        Block out { in, in };
        for (int start = 0; start < (int) in.size(); start += 512)
            unit->process (out.left.data() + start, out.right.data() + start, std::min (512, (int) in.size() - start), beat, exactTempo);
        for (size_t i = 0; i < in.size(); ++i)
            ASSERT_NEAR (out.left[i], in[i], 1e-12) << "sample " << i;
    }
}

// The cookbook low- and high-pass (Q in decibels), as the filter pad's two stages.
double cookbookMagnitude (bool highPass, double cutoff, double qDb, double f, double fs)
{
    const double w0 = 2.0 * pi * cutoff / fs;
    const double alpha = std::sin (w0) / (2.0 * std::pow (10.0, qDb / 20.0));
    const double c = std::cos (w0), a0 = 1.0 + alpha;
    const double b0 = (highPass ? (1.0 + c) : (1.0 - c)) / 2.0 / a0;
    const double b1 = (highPass ? -(1.0 + c) : (1.0 - c)) / a0;
    return signals::biquadMagnitude (b0, b1, b0, -2.0 * c / a0, (1.0 - alpha) / a0, f, fs);
}

double responseAt (const std::vector<double>& h, double f, double fs)
{
    double re = 0.0, im = 0.0;
    for (size_t n = 0; n < h.size(); ++n)
    {
        re += h[n] * std::cos (2.0 * pi * f * (double) n / fs);
        im -= h[n] * std::sin (2.0 * pi * f * (double) n / fs);
    }
    return std::hypot (re, im);
}

// Left of the dead zone a low-pass closes to 160 Hz at X 0, right of it a high-pass
// opens to 7000 Hz at X 1; inside 0.47..0.53 both stay open (20 kHz and 20 Hz). Y sets
// the resonance, 0.7 + 13 Y^2 dB. (At 0.47 and 0.53 themselves, X - 0.5 rounds just
// outside the zone: each cutoff is open, but Y's resonance already applies.)
TEST (TosselFxUnit, FilterPadSweepsFromItsEndsAroundADeadZone)
{
    const double fs = 48000.0;
    struct Case
    {
        double x, y;
        double lowCutoff, lowQ, highCutoff, highQ;
    };
    const Case cases[] = {
        { 0.0, 0.0, 160.0, 0.7, 20.0, 0.7 },
        { 0.0, 1.0, 160.0, 13.7, 20.0, 0.7 },
        { 1.0, 0.0, 20000.0, 0.7, 7000.0, 0.7 },
        { 1.0, 0.5, 20000.0, 0.7, 7000.0, 3.95 },
        { 0.475, 1.0, 20000.0, 0.7, 20.0, 0.7 },
        { 0.5, 1.0, 20000.0, 0.7, 20.0, 0.7 },
        { 0.525, 1.0, 20000.0, 0.7, 20.0, 0.7 },
        { 0.235, 0.0, 160.0 * std::pow (125.0, std::pow (0.5, 1.1)), 0.7, 20.0, 0.7 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE ("X " + std::to_string (c.x) + ", Y " + std::to_string (c.y));
        auto unit = makeUnit (Pads().on (filterPad, c.x, c.y), 120.0, fs);
        const auto out = run (*unit, impulse (65536), impulse (65536), 120.0);
        for (double f : { 20.0, 160.0, 1000.0, 7000.0, 15000.0 })
        {
            const double expected = cookbookMagnitude (true, c.highCutoff, c.highQ, f, fs)
                                    * cookbookMagnitude (false, c.lowCutoff, c.lowQ, f, fs);
            EXPECT_NEAR (responseAt (out.left, f, fs) / expected, 1.0, 1e-6) << f << " Hz";
        }
    }
}

// The mapping and the process both take a tempo outside 20..999 BPM (or no number) as
// 120: the echo at X 0 is half a sixteenth of the tempo used.
TEST (TosselFxUnit, TemposOutsideTheirRangeCountAs120)
{
    struct Case
    {
        double bpm, seconds;
    };
    const Case cases[] = {
        { 1000.0, 0.0625 }, { nan, 0.0625 }, { inf, 0.0625 }, { 19.9, 0.0625 }, { -120.0, 0.0625 }, { 0.0, 0.0625 },
        { 20.0, 0.375 },    { 999.0, 7.5 / 999.0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.bpm);
        auto unit = makeUnit (Pads().on (echoPad, 0.0, 0.3), 60.0); // mapped at 60 BPM first
        double l = 0.0, r = 0.0;
        unit->process (&l, &r, 1, 0.0, c.bpm); // a new tempo maps the pads again
        unit->reset();
        const int expected = (int) std::round (c.seconds * 48000.0);
        const auto out = run (*unit, impulse (expected + 64), impulse (expected + 64), c.bpm);
        EXPECT_NEAR (firstNonZeroAfter (out.left, 1), expected, 1);

        // The mapping alone, with the tempo written as a field.
        auto mapped = makeUnit (Pads().on (echoPad, 0.0, 0.3), c.bpm);
        EXPECT_NEAR (mapped->echoTime.value * 48000.0, c.seconds * 48000.0, 1e-6);
    }
}

// Switched off, the space's tail rings out; once its output has stayed below 1e-9 for
// more than a second (trunc (fs) samples) with the mix at exactly 0, it is cleared and idle.
TEST (TosselFxUnit, SpaceClearsOneSecondAfterFallingSilent)
{
    for (double fs : { 44100.0, 48000.0 })
    {
        SCOPED_TRACE (fs);
        auto unit = makeUnit (Pads().on (spacePad, 0.5, 1.0), 120.0, fs);
        ASSERT_TRUE (unit->spaceIdle);
        run (*unit, noise ((int) (0.3 * fs), 4), noise ((int) (0.3 * fs), 5), 120.0);
        ASSERT_FALSE (unit->spaceIdle);

        unit->pads[spacePad] = 0.0;
        unit->mapPads();
        long lastAudible = -1, idleAt = -1;
        for (long n = 0; n < (long) (30 * fs) && idleAt < 0; ++n)
        {
            double l = 0.0, r = 0.0;
            unit->process (&l, &r, 1, 0.0, 120.0);
            // With no input and no echo, the output is 0.85 x the space.
            if (unit->spaceMix.value != 0.0 || std::abs (l) + std::abs (r) >= 0.85e-9)
                lastAudible = n;
            if (unit->spaceIdle)
                idleAt = n;
        }
        ASSERT_GT (lastAudible, (long) (0.5 * fs)) << "the tail rang out";
        EXPECT_NEAR ((double) idleAt, (double) (lastAudible + (long) fs + 1), 1.0);
        for (double v : unit->space.lines)
            ASSERT_EQ (v, 0.0);
    }
}

// The space's gain makes its impulse responses, n = trunc (2.8 x 2.2 fs) samples of
// each channel, carry 2.8 / fs x 55.125^2 per channel on average.
TEST (TosselFxUnit, SpaceImpulseEnergyMeetsItsNormalisation)
{
    for (double fs : { 44100.0, 48000.0, 96000.0 })
    {
        SCOPED_TRACE (fs);
        auto unit = makeUnit (Pads {}, 120.0, fs);
        const int length = (int) (fs * 2.8 * 2.2);
        double energy = 0.0;
        for (int ch = 0; ch < 2; ++ch)
        {
            unit->space.reset();
            for (int n = 0; n < length; ++n)
            {
                const double in = n == 0 ? 1.0 : 0.0;
                double l, r;
                unit->space.process (ch == 0 ? in : 0.0, ch == 1 ? in : 0.0, l, r);
                const double out = (ch == 0 ? l : r) * unit->spaceGain;
                energy += out * out;
                ASSERT_EQ (ch == 0 ? r : l, 0.0) << "the channels never mix";
            }
        }
        EXPECT_NEAR (0.5 * energy / (2.8 / fs * 55.125 * 55.125), 1.0, 1e-12);
    }
}

// The shared gate table is the square's Fourier series, sampled at 4096 points.
TEST (TosselFxUnit, GateTableIsTheSharedBandLimitedSquare)
{
    TosselFxUnit a, b;
    a.prepare (44100.0);
    b.prepare (96000.0);
    ASSERT_EQ (a.gateTable, b.gateTable);
    ASSERT_EQ (a.gateTable, TosselFxUnit::sharedGateTable());

    for (int i : { 0, 1, 7, 300, 1024, 2047, 2048, 2049, 3072, 4095 })
    {
        double sum = 0.0;
        for (int k = 1; k <= 2047; k += 2)
            sum += 4.0 / (pi * k) * std::sin (2.0 * pi * k * i / 4096.0);
        EXPECT_NEAR (a.gateTable[i], sum, 1e-6) << "entry " << i;
    }
}

// A damaged call (NaN, infinity, a 1e30 burst) with every pad on clears the signal state
// at its end: finite output from the next call on and, once the older tails have died
// away, the same (to -120 dB) as a unit that got silence instead.
TEST (TosselFxUnit, DamagedInputLeavesNoTrace)
{
    Pads all;
    for (int pad = 0; pad < TosselFxUnit::numPadValues; pad += 3)
        all.values[pad] = 1.0;
    for (double bad : { nan, inf, -inf, 1e30 })
    {
        SCOPED_TRACE (bad);
        auto damaged = makeUnit (all);
        auto clean = makeUnit (all);
        const auto before = noise (48000, 6);
        run (*damaged, before, before, 120.0);
        run (*clean, before, before, 120.0);

        std::vector<double> burst (512, 0.0), silence (512, 0.0);
        for (int i = 100; i < 140; ++i)
            burst[(size_t) i] = i % 2 ? bad : -bad;
        run (*damaged, burst, burst, 120.0, 2.0);
        run (*clean, silence, silence, 120.0, 2.0);

        const auto after = noise (12 * 48000, 7);
        const double afterBeat = 2.0 + 512.0 * 120.0 / 60.0 / 48000.0;
        const auto a = run (*damaged, after, after, 120.0, afterBeat);
        const auto b = run (*clean, after, after, 120.0, afterBeat);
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

// Without flush-to-zero (these tests run without it), every tail ends in exact zeros:
// no state holds a subnormal number at any time while it decays. With the filter and
// wobble pads off, a whisper reaches the lines behind them.
TEST (TosselFxUnit, SilenceAfterSoundLeavesNoSubnormalState)
{
    Pads all;
    for (int pad = 0; pad < TosselFxUnit::numPadValues; pad += 3)
        all.values[pad] = 1.0;
    Pads lines = all;
    lines.values[filterPad] = 0.0;
    lines.values[wobblePad] = 0.0;

    for (const auto& pads : { all, lines })
    {
        SCOPED_TRACE (pads.values[filterPad] > 0.5 ? "every pad" : "filter and wobble off");
        auto unit = makeUnit (pads);
        run (*unit, noise (24000, 8), noise (24000, 9), 120.0);
        run (*unit, whisper (24000, 10), whisper (24000, 11), 120.0);

        int found = 0;
        auto check = [&found] (double v) { found += subnormal (v) ? 1 : 0; };
        auto scan = [&] {
            for (const auto* filter : { &unit->highPass, &unit->lowPass, &unit->wobbleFilter, &unit->echoFilter, &unit->spaceFilter })
                for (int ch = 0; ch < 2; ++ch)
                    for (double v : { filter->x1[ch], filter->x2[ch], filter->y1[ch], filter->y2[ch] })
                        check (v);
            for (const auto* line : { &unit->swirlL, &unit->swirlR, &unit->echoL, &unit->echoR })
                for (double v : line->data)
                    check (v);
            for (double v : unit->space.lines)
                check (v);
        };

        // Checked every half second while the tails decay (the slowest, the space's,
        // passes 1e-30 after about 28 s).
        const std::vector<double> silence (24000, 0.0);
        Block last;
        for (int half = 0; half < 2 * 40; ++half)
        {
            last = run (*unit, silence, silence, 120.0);
            scan();
        }
        EXPECT_EQ (found, 0);
        for (double v : last.left)
            ASSERT_EQ (v, 0.0) << "silence in gives silence out once the tails are gone";
    }
}
} // namespace
