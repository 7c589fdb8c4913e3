// HALVERN against what its strip must do, measured from the outside: the defaults are a
// clean delay of the reported latency, the medium at rest a pure whole-sample delay, the
// order and the mask decide which sections run, settings glide one step per call or
// snap, the squash follows its curve, the ceiling its bend, the gate holds the room
// open for its time, the throw repeats at its time within its limits and its feedback
// stays within its bound, the noise starts from its seed, and no setting or sample
// (however wrong) gets a number that is not one into the output.

#include "units/HalvernUnit.h"

#include "support/EngineRig.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace
{
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

using H = HalvernUnit;
using Order = std::array<int, H::numPositions>;

constexpr Order defaultOrder = { 1, 2, 3, 4, 5, 6 };
constexpr int allSectionsOff = 63;
constexpr int everythingOff = allSectionsOff | H::outputBit;

struct Message
{
    int index;
    double value;
};

struct Stereo
{
    std::vector<float> l, r;
};

// A prepared unit with the given settings landed (no glide left), mask and order.
std::unique_ptr<HalvernUnit> makeUnit (double fs, std::initializer_list<Message> messages = {}, int mask = 0,
                                       Order order = defaultOrder)
{
    auto unit = std::make_unique<HalvernUnit>();
    unit->prepare (fs);
    for (const auto& m : messages)
        unit->setParameter (m.index, m.value);
    unit->sectionBypassMask = mask;
    std::copy (order.begin(), order.end(), unit->sectionOrder);
    unit->reset();
    return unit;
}

Stereo run (HalvernUnit& unit, const std::vector<float>& inL, const std::vector<float>& inR, int block = 512)
{
    Stereo out { std::vector<float> (inL.size()), std::vector<float> (inR.size()) };
    for (int start = 0; start < (int) inL.size(); start += block)
    {
        const int n = std::min (block, (int) inL.size() - start);
        unit.process (inL.data() + start, inR.data() + start, out.l.data() + start, out.r.data() + start, n);
    }
    return out;
}

Stereo run (HalvernUnit& unit, const std::vector<float>& mono, int block = 512) { return run (unit, mono, mono, block); }

std::vector<float> impulseAt (int length, int at, float amplitude)
{
    std::vector<float> x ((size_t) length, 0.0f);
    x[(size_t) at] = amplitude;
    return x;
}

std::vector<float> constant (int length, float value) { return std::vector<float> ((size_t) length, value); }

// The medium's base tap as a whole number of samples, and the delay it makes (read after the write).
int baseTap (double fs) { return (int) std::floor (0.006 * fs + 0.5); }
int unitDelay (double fs) { return baseTap (fs) - 1; }

bool sameBits (const std::vector<float>& a, const std::vector<float>& b)
{
    return a.size() == b.size() && std::memcmp (a.data(), b.data(), a.size() * sizeof (float)) == 0;
}

int indexOfPeak (const std::vector<float>& x, int from, int to)
{
    int best = from;
    for (int i = from; i < to; ++i)
        if (std::abs (x[(size_t) i]) > std::abs (x[(size_t) best]))
            best = i;
    return best;
}

double rmsOf (const std::vector<float>& x, int from, int to) { return signals::rms (x.data() + from, to - from); }

//==============================================================================
// Where a sine of the given frequency stands at the first of `count` samples (radians).
double phaseOf (const std::vector<float>& x, int from, int count, double omega)
{
    double s = 0.0, c = 0.0;
    for (int n = 0; n < count; ++n)
    {
        s += x[(size_t) (from + n)] * std::sin (omega * n);
        c += x[(size_t) (from + n)] * std::cos (omega * n);
    }
    return std::atan2 (c, s);
}

// The phase the defaults' filters give a sine at omega (radians per sample): Grit's DC
// blocker (1 - z^-1) / (1 - 0.995 z^-1), then Filter's 20 Hz high-pass and 20 kHz
// low-pass, each the bilinear transform of a second-order section of damping 1.414.
double defaultFilterPhase (double omega, double fs)
{
    using C = std::complex<double>;
    const C zInv = std::polar (1.0, -omega);
    const C dcBlocker = (1.0 - zInv) / (1.0 - 0.995 * zInv);
    auto section = [omega, fs] (double cutoff, bool highPass) {
        const C s (0.0, std::tan (omega / 2.0) / std::tan (signals::pi * cutoff / fs));
        const C denominator = s * s + 1.414 * s + 1.0;
        return (highPass ? s * s : C (1.0)) / denominator;
    };
    return std::arg (dcBlocker * section (20.0, true) * section (20000.0, false));
}

// The latency the engine reports at every rate; at 48 kHz the defaults are a delay of
// exactly that latency (an impulse peaks there, a 1 kHz sine lags by it, less the small
// lead of the DC blocker and the filter section) and flat within 0.2 dB over the band.
TEST (HalvernUnit, DefaultsAreANearTransparentDelayOfTheReportedLatency)
{
    for (double fs : { 44100.0, 48000.0, 96000.0 })
    {
        EngineRig rig (fs);
        rig.setChain ({ RackEngine::halvernId });
        std::vector<float> l, r;
        rig.render (constant (64, 0.0f), constant (64, 0.0f), l, r);
        EXPECT_EQ (rig.engine->latencySamples, RackEngine::baseLatency + unitDelay (fs)) << "rate " << fs;
    }

    const double fs = 48000.0;
    const int latency = RackEngine::baseLatency + unitDelay (fs);
    {
        EngineRig rig (fs);
        rig.setChain ({ RackEngine::halvernId });
        const int length = (int) (0.5 * fs), at = (int) (0.2 * fs);
        std::vector<float> l, r;
        rig.render (impulseAt (length, at, 0.5f), impulseAt (length, at, 0.5f), l, r);
        EXPECT_EQ (indexOfPeak (l, 0, length), at + latency);
        EXPECT_EQ (indexOfPeak (r, 0, length), at + latency);
    }

    for (double frequency : { 200.0, 1000.0, 5000.0, 12000.0 })
    {
        SCOPED_TRACE ("sine " + std::to_string ((int) frequency));
        EngineRig rig (fs);
        rig.setChain ({ RackEngine::halvernId });
        const auto in = signals::sine ((int) fs, frequency, fs, 0.5);
        std::vector<float> l, r;
        rig.render (in, in, l, r);
        const int settled = (int) (0.5 * fs);
        const double gain = signals::goertzel (l.data() + settled, settled, frequency, fs) / 0.5;
        EXPECT_NEAR (signals::toDb (gain), 0.0, 0.2);

        if (frequency == 1000.0)
        {
            const double omega = 2.0 * signals::pi * frequency / fs;
            const int count = (int) (0.4 * fs); // whole periods
            const double lag = phaseOf (in, settled, count, omega) - phaseOf (l, settled, count, omega)
                               + defaultFilterPhase (omega, fs) - omega * latency;
            EXPECT_NEAR (std::remainder (lag, 2.0 * signals::pi) / omega, 0.0, 0.01) << "samples off the latency";
        }
    }
}

// The base tap is a whole number of samples at every rate, so the medium at rest (and
// the dry path, read through the same tap) delays an impulse without smearing it.
TEST (HalvernUnit, AtRestTheMediumIsAPureDelayOfAWholeBaseTap)
{
    for (double fs : { 44100.0, 48000.0, 88200.0, 96000.0 })
        for (double mix : { 1.0, 0.5, 0.0 })
        {
            SCOPED_TRACE ("rate " + std::to_string ((int) fs) + ", mix " + std::to_string (mix));
            auto unit = makeUnit (fs, { { H::mix, mix } }, allSectionsOff);
            EXPECT_EQ (unit->lookaheadSamples, (double) baseTap (fs));

            const int length = 4096, at = 2000;
            const auto out = run (*unit, impulseAt (length, at, 0.5f));
            const int expected = at + unitDelay (fs);
            for (int i = 0; i < length; ++i)
                ASSERT_NEAR (out.l[(size_t) i], i == expected ? 0.5 : 0.0, 1.0e-7) << "sample " << i;
        }
}

// Full rate (the control's 48 kHz) holds nothing at any sample rate: Grit alone is then
// just its DC blocker. A rate well below the sample rate holds samples.
TEST (HalvernUnit, FullRateHoldsNothingAtAnySampleRate)
{
    struct Case
    {
        double fs, rate;
        bool holds;
    };
    const Case cases[] = {
        { 44100.0, 48000.0, false }, { 48000.0, 48000.0, false }, { 96000.0, 48000.0, false },
        { 192000.0, 48000.0, false }, { 96000.0, 47100.0, false }, { 96000.0, 24000.0, true },
        { 48000.0, 32000.0, true },  { 44100.0, 43000.0, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE ("rate " + std::to_string ((int) c.rate) + " at " + std::to_string ((int) c.fs));
        auto unit = makeUnit (c.fs, { { H::rate, c.rate } }, 0, { 2, 0, 0, 0, 0, 0 });
        const int length = 8192;
        const auto in = signals::sine (length, 0.21 * c.fs, c.fs, 0.5);
        const auto out = run (*unit, in);

        // The input's DC blocker, y = x - x1 + 0.995 y1, then the medium's delay.
        double x1 = 0.0, y1 = 0.0, largest = 0.0;
        const int delay = unitDelay (c.fs);
        for (int i = 0; i + delay < length; ++i)
        {
            const double y = in[(size_t) i] - x1 + 0.995 * y1;
            x1 = in[(size_t) i];
            y1 = y;
            largest = std::max (largest, std::abs (out.l[(size_t) (i + delay)] - y));
        }
        if (c.holds)
            EXPECT_GT (largest, 0.1);
        else
            EXPECT_LT (largest, 1.0e-6);
    }
}

//==============================================================================
// Tone's low shelf at 90 Hz from the cookbook (slope 1), run in transposed direct form
// II `passes` times per sample on one pair of states, as a repeated code runs it: the
// level a DC input settles at.
double shelvedLevel (double level, double gainDb, int passes, double fs, int samples)
{
    const double a = std::pow (10.0, gainDb / 40.0), w = 2.0 * signals::pi * 90.0 / fs;
    const double c = std::cos (w), twoRootABeta = std::sqrt (2.0) * std::sqrt (a) * std::sin (w);
    const double a0 = (a + 1.0) + (a - 1.0) * c + twoRootABeta;
    const double b0 = a * ((a + 1.0) - (a - 1.0) * c + twoRootABeta) / a0;
    const double b1 = 2.0 * a * ((a - 1.0) - (a + 1.0) * c) / a0;
    const double b2 = a * ((a + 1.0) - (a - 1.0) * c - twoRootABeta) / a0;
    const double a1 = -2.0 * ((a - 1.0) + (a + 1.0) * c) / a0;
    const double a2 = ((a + 1.0) + (a - 1.0) * c - twoRootABeta) / a0;
    double z1 = 0.0, z2 = 0.0, y = level;
    for (int n = 0; n < samples; ++n)
    {
        double x = level;
        for (int p = 0; p < passes; ++p)
        {
            y = b0 * x + z1;
            z1 = b1 * x - a1 * y + z2;
            z2 = b2 * x - a2 * y;
            x = y;
        }
        y = x;
    }
    return y;
}

// Which sections run, read from a DC level through Tone's +6 dB low shelf (a code named
// twice runs twice on the same states) and the output's +3 dB.
TEST (HalvernUnit, OrderAndMaskDecideWhichSectionsRun)
{
    struct Case
    {
        const char* name;
        Order order;
        int mask;
        int tonePasses;
        bool outputGain;
    };
    const Case cases[] = {
        { "tone once", { 1, 0, 0, 0, 0, 0 }, 0, 1, true },
        { "a repeated code runs twice", { 1, 1, 0, 0, 0, 0 }, 0, 2, true },
        { "code 0 passes", { 0, 0, 0, 0, 0, 0 }, 0, 0, true },
        { "codes outside 1..6 run nothing", { 7, 1, -2, 1000, 0, 0 }, 0, 1, true },
        { "the tone bit switches both passes off", { 1, 1, 0, 0, 0, 0 }, H::bitOf (H::toneCode), 0, true },
        { "the whole strip, grit and filter off", defaultOrder, H::bitOf (H::gritCode) | H::bitOf (H::filterCode), 1, true },
        { "the output bit drops the output gain", defaultOrder, H::bitOf (H::gritCode) | H::bitOf (H::filterCode) | H::outputBit,
          1, false },
        { "everything off", defaultOrder, everythingOff, 0, false },
    };
    const double fs = 48000.0, level = 0.1;
    const int length = (int) (0.3 * fs);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto unit = makeUnit (fs, { { H::lowShelf, 6.0 }, { H::outGain, 3.0 } }, c.mask, c.order);
        const auto out = run (*unit, constant (length, (float) level));
        const double expected = shelvedLevel (level, 6.0, c.tonePasses, fs, length) * (c.outputGain ? signals::fromDb (3.0) : 1.0);
        EXPECT_NEAR (out.l.back(), expected, 1.0e-5);
        EXPECT_NEAR (out.r.back(), expected, 1.0e-5);
    }
    EXPECT_NEAR (shelvedLevel (level, 6.0, 1, fs, length), level * signals::fromDb (6.0), 1.0e-6); // the shelf's DC gain
}

// Continuous settings move by one step of 1 - exp(-128 / (0.03 fs)) toward their target
// per call, whatever the call's length (none included); the discrete ones snap at once;
// a reset lands every glide.
TEST (HalvernUnit, SettingsGlideOneStepPerCallAndTheDiscreteOnesSnap)
{
    const double fs = 48000.0;
    const double step = 1.0 - std::exp (-128.0 / (0.03 * fs));
    const std::vector<float> block (1024, 0.1f);
    std::vector<float> outL (1024), outR (1024);

    for (int index = 0; index < H::numParameters; ++index)
    {
        SCOPED_TRACE ("index " + std::to_string (index));
        auto unit = makeUnit (fs);
        const double from = H::defaults[index], to = from + 1.0;
        unit->setParameter (index, to);
        const bool snaps = index == H::character || index == H::bits || index == H::gate || index == H::medMode
                           || index == H::thMode;
        EXPECT_EQ (unit->current[index], snaps ? to : from);

        const int lengths[] = { 0, 1, 1024 };
        for (int call = 0; call < 3; ++call)
        {
            unit->process (block.data(), block.data(), outL.data(), outR.data(), lengths[call]);
            const double expected = snaps ? to : to - (to - from) * std::pow (1.0 - step, call + 1);
            EXPECT_NEAR (unit->current[index], expected, 1.0e-9 * (1.0 + std::abs (to)));
        }

        unit->reset();
        EXPECT_EQ (unit->current[index], to);
    }
}

// The squash's static curve: no reduction 3 dB below the threshold, a 6 dB soft knee
// around it, the ratio's slope above, and the automatic make-up gain.
TEST (HalvernUnit, SquashFollowsItsCurve)
{
    const double fs = 48000.0, threshold = -20.0, ratio = 4.0;
    const double slope = 1.0 - 1.0 / ratio;
    const double makeup = signals::fromDb (-threshold * slope * 0.3);
    for (double levelDb : { -40.0, -23.5, -20.0, -17.5, -10.0, -3.0 })
        for (bool on : { true, false })
        {
            SCOPED_TRACE ("level " + std::to_string (levelDb) + (on ? " dB" : " dB, switched off"));
            auto unit = makeUnit (fs,
                                  { { H::threshold, threshold }, { H::ratio, ratio }, { H::attack, 0.05 }, { H::release, 10.0 } },
                                  on ? 0 : H::bitOf (H::squashCode), { 4, 0, 0, 0, 0, 0 });
            const double level = signals::fromDb (levelDb);
            const auto out = run (*unit, constant ((int) (0.2 * fs), (float) level));

            const double over = levelDb - threshold;
            const double reduction = over > 3.0 ? over * slope : (over > -3.0 ? slope * (over + 3.0) * (over + 3.0) / 12.0 : 0.0);
            const double expected = on ? level * signals::fromDb (-reduction) * makeup : level;
            EXPECT_NEAR (out.l.back() / expected, 1.0, 1.0e-5);
        }
}

// The safety ceiling: untouched up to 0.8, then 0.8 + 0.2 tanh((|x| - 0.8) / 0.2); the
// input itself stops at +60 dBFS, and a sample that is no number arrives as silence.
TEST (HalvernUnit, TheCeilingBendsEverythingAboveFourFifths)
{
    const double fs = 48000.0;
    auto bend = [] (double x) {
        const double a = std::abs (x);
        return a <= 0.8 ? x : std::copysign (0.8 + 0.2 * std::tanh ((a - 0.8) / 0.2), x);
    };
    struct Case
    {
        float in;
        double outGainDb;
        double expected;
    };
    const Case cases[] = {
        { 0.5f, 0.0, 0.5 },           { 0.8f, 0.0, bend (0.8f) },   { 0.9f, 0.0, bend (0.9f) },
        { 1.0f, 0.0, 0.95231883 },    { -1.0f, 0.0, -0.95231883 },  { 2.0f, 0.0, bend (2.0f) },
        { 1.0e30f, 0.0, bend (1000.0) }, { (float) -inf, 0.0, bend (-1000.0) }, { (float) nan, 0.0, 0.0 },
        { 0.5f, 12.0, bend (0.5 * signals::fromDb (12.0)) },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE ("input " + std::to_string (c.in) + ", out gain " + std::to_string (c.outGainDb));
        auto unit = makeUnit (fs, { { H::outGain, c.outGainDb } }, allSectionsOff);
        const auto out = run (*unit, constant (1024, c.in));
        EXPECT_NEAR (out.l.back(), c.expected, 1.0e-6);
    }
}

//==============================================================================
// A gate holds the room open for its time after each detected hit, then shuts it within
// a few milliseconds; below 20 ms it is off and the room rings on.
TEST (HalvernUnit, TheGateHoldsTheRoomOpenForItsTime)
{
    const double fs = 48000.0;
    const int length = (int) (1.0 * fs), click = (int) (0.3 * fs);
    // A 10 ms burst: one hit (the detector stays quiet once it has passed).
    std::vector<float> in ((size_t) length, 0.0f);
    std::fill (in.begin() + click, in.begin() + click + (int) (0.01 * fs), 0.5f);

    auto render = [&] (double gateMs) {
        auto unit = makeUnit (fs, { { H::size, 100.0 }, { H::decay, 3.0 }, { H::damping, 0.0 }, { H::gate, gateMs } }, 0,
                              { 6, 0, 0, 0, 0, 0 });
        return run (*unit, in).l;
    };
    const auto ungated = render (0.0);
    EXPECT_TRUE (sameBits (render (19.9), ungated));

    auto ms = [&] (double t) { return click + unitDelay (fs) + (int) (t * 0.001 * fs); };
    for (double gateMs : { 100.0, 250.0 })
    {
        SCOPED_TRACE ("gate " + std::to_string ((int) gateMs) + " ms");
        const auto gated = render (gateMs);
        const double openGated = rmsOf (gated, ms (gateMs - 40.0), ms (gateMs - 5.0));
        const double openUngated = rmsOf (ungated, ms (gateMs - 40.0), ms (gateMs - 5.0));
        const double shutGated = rmsOf (gated, ms (gateMs + 40.0), ms (gateMs + 120.0));
        const double shutUngated = rmsOf (ungated, ms (gateMs + 40.0), ms (gateMs + 120.0));
        ASSERT_GT (openUngated, 1.0e-4);
        EXPECT_NEAR (signals::toDb (openGated / openUngated), 0.0, 0.5);
        EXPECT_LT (signals::toDb (shutGated / shutUngated), -30.0);
    }
}

//==============================================================================
// One impulse into a sending throw; the time of the first repeat after the dry impulse.
struct Echo
{
    int delay;       // samples after the dry impulse
    double height;
};

Echo firstEcho (double fs, std::initializer_list<Message> messages, double seconds)
{
    auto unit = makeUnit (fs, messages, allSectionsOff);
    for (const auto& m : { Message { H::thSend, 1.0 }, Message { H::thMode, HalvernThrow::digital },
                           Message { H::thFb, 0.0 }, Message { H::thLevel, 1.0 }, Message { H::thTone, 1.0 } })
        unit->setParameter (m.index, m.value);
    for (const auto& m : messages) // the case's own values win
        unit->setParameter (m.index, m.value);
    unit->reset();

    const int at = (int) (1.5 * fs), length = at + (int) (seconds * fs);
    const auto out = run (*unit, impulseAt (length, at, 0.5f)).l;
    const int dry = at + unitDelay (fs);
    EXPECT_NEAR (out[(size_t) dry], 0.5, 1.0e-6);
    const int peak = indexOfPeak (out, dry + 1, length);
    return { peak - dry, out[(size_t) peak] };
}

// The digital echo repeats exactly at the set time, its first sample through the
// throw's one-pole tone (12 kHz at tone 1).
TEST (HalvernUnit, TheDigitalEchoRepeatsAtItsTime)
{
    const double fs = 48000.0;
    const double toneGain = 1.0 - std::exp (-2.0 * signals::pi * 12000.0 / fs);
    for (double seconds : { 0.1, 0.25, 0.5, 1.0 })
    {
        SCOPED_TRACE ("time " + std::to_string (seconds));
        const Echo echo = firstEcho (fs, { { H::thTime, seconds } }, seconds + 0.1);
        EXPECT_EQ (echo.delay, (int) std::lround (seconds * fs));
        EXPECT_NEAR (echo.height, 0.5 * toneGain, 1.0e-4);
    }
}

// The throw's time stops at 2.15 s and at 8 samples, whatever it is sent; a time that
// is no number never arrives.
TEST (HalvernUnit, TheThrowTimeKeepsToItsLimits)
{
    const double fs = 48000.0;
    struct Case
    {
        double sent;
        int delay;
    };
    const Case cases[] = {
        { 2.5, (int) (2.15 * fs) }, { 1.0e300, (int) (2.15 * fs) }, { 0.0, 8 }, { -3.0, 8 }, { nan, (int) (0.25 * fs) },
        { inf, (int) (0.25 * fs) },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE ("time " + std::to_string (c.sent));
        EXPECT_EQ (firstEcho (fs, { { H::thTime, c.sent } }, 2.3).delay, c.delay);
    }
}

// Feedback beyond 0..0.93 acts as the nearest end; at 0.93 the repeats still die away.
TEST (HalvernUnit, FeedbackKeepsToItsLimits)
{
    const double fs = 48000.0;
    auto render = [fs] (double feedback) {
        auto unit = makeUnit (fs,
                              { { H::thSend, 1.0 }, { H::thMode, HalvernThrow::digital }, { H::thFb, feedback }, { H::thTime, 0.05 },
                                { H::thTone, 1.0 } },
                              allSectionsOff);
        return run (*unit, impulseAt ((int) (2.5 * fs), (int) (1.5 * fs), 0.5f)).l; // the time has landed by then
    };
    struct Case
    {
        double sent, actsAs;
    };
    for (const auto& c : { Case { 1.5, 0.93 }, Case { 1.0e9, 0.93 }, Case { -0.5, 0.0 }, Case { -1.0e9, 0.0 } })
    {
        SCOPED_TRACE ("feedback " + std::to_string (c.sent));
        EXPECT_TRUE (sameBits (render (c.sent), render (c.actsAs)));
    }

    // Successive repeats of the 0.93 loop, 50 ms apart: each lower than the one before.
    const auto out = render (0.93);
    const int first = (int) (1.5 * fs) + unitDelay (fs) + (int) (0.05 * fs);
    double previous = std::abs (out[(size_t) first]);
    for (int k = 1; k < 15; ++k)
    {
        const int centre = first + k * (int) (0.05 * fs);
        const double height = std::abs (out[(size_t) indexOfPeak (out, centre - 20, centre + 20)]);
        EXPECT_LT (height, previous) << "repeat " << k;
        EXPECT_GT (height, 0.5 * previous) << "repeat " << k;
        previous = height;
    }
}

//==============================================================================
// xorshift64* from the seed 0x9E3779B97F4A7C15: the unit's first draws, and the first
// grain of the Grain throw is placed by the first of them.
TEST (HalvernUnit, TheGeneratorStartsFromItsSeed)
{
    uint64_t state = 0x9E3779B97F4A7C15ull;
    auto draw = [&state] {
        state ^= state >> 12;
        state ^= state << 25;
        state ^= state >> 27;
        return (double) ((state * 0x2545F4914F6CDD1Dull) >> 11) / 9007199254740992.0;
    };
    const double first = draw();
    EXPECT_DOUBLE_EQ (first, 0.052790873358508184);

    {
        HalvernUnit unit;
        unit.prepare (48000.0); // prepare keeps the seed
        EXPECT_EQ (unit.rng.uniform(), first);
        EXPECT_EQ (unit.rng.uniform(), draw());
        EXPECT_EQ (unit.rng.uniform(), draw());
    }

    const double fs = 44100.0;
    auto unit = makeUnit (fs, { { H::thSend, 1.0 }, { H::thMode, HalvernThrow::grain } });
    const float one[1] = { 0.0f };
    float out[1];
    unit->process (one, one, out, out, 1);
    EXPECT_DOUBLE_EQ (unit->throwDelay.grainOffset, (first - 0.5) * 0.06 * fs);
    EXPECT_EQ (unit->throwDelay.grainHold, (int) std::floor (0.045 * fs + 0.5));
}

// Two fresh engines given the same messages render the same noise, bit for bit.
TEST (HalvernUnit, FreshEnginesAreBitIdentical)
{
    const double fs = 48000.0;
    const auto inL = signals::noise ((int) fs, 0.4f, 7), inR = signals::noise ((int) fs, 0.4f, 8);
    auto render = [&] {
        EngineRig rig (fs);
        rig.setChain ({ RackEngine::halvernId });
        for (const auto& m : { Message { H::medMode, HalvernMedium::vinyl }, Message { H::medAmount, 1.0 },
                               Message { H::medAge, 1.0 }, Message { H::medInst, 1.0 }, Message { H::thSend, 1.0 },
                               Message { H::thMode, HalvernThrow::grain }, Message { H::size, 60.0 } })
            rig.engine->handleUnitMessage (RackEngine::halvernId, m.index, m.value);
        std::vector<float> l, r;
        rig.render (inL, inR, l, r);
        return l;
    };
    EXPECT_TRUE (sameBits (render(), render()));
}

//==============================================================================
// Settings outside the table or the number line never arrive; a choice outside its table
// acts as its fallback (rounded bits as their nearest end), bit for bit.
TEST (HalvernUnit, ValuesOutsideTheirTablesActAsTheirNearestOrFallbackChoice)
{
    auto unit = makeUnit (48000.0);
    for (const Message m : { Message { H::drive, nan }, Message { H::outGain, inf }, Message { H::mix, -inf },
                             Message { -1, 5.0 }, Message { H::numParameters, 5.0 }, Message { -1000000, 5.0 } })
        unit->setParameter (m.index, m.value);
    for (int index = 0; index < H::numParameters; ++index)
        EXPECT_EQ (unit->target[index], H::defaults[index]) << "index " << index;

    struct Case
    {
        const char* name;
        int index;
        double sent, actsAs;
        std::vector<Message> context;
    };
    const Case cases[] = {
        { "character far above", H::character, 1.0e300, HalvernGrit::tape, { { H::drive, 70.0 } } },
        { "character far below", H::character, -1.0e300, HalvernGrit::tape, { { H::drive, 70.0 } } },
        { "character past clip", H::character, 4.0, HalvernGrit::tape, { { H::drive, 70.0 } } },
        { "character truncated", H::character, 3.9, HalvernGrit::clip, { { H::drive, 70.0 } } },
        { "bits far above", H::bits, 1.0e300, 24.0, {} },
        { "bits far below", H::bits, -1.0e300, 1.0, {} },
        { "medium far above", H::medMode, 1.0e12, HalvernMedium::stream, { { H::medAmount, 1.0 }, { H::medAge, 0.6 } } },
        { "medium below", H::medMode, -3.0, HalvernMedium::stream, { { H::medAmount, 1.0 }, { H::medAge, 0.6 } } },
        { "throw mode past grain", H::thMode, 9.0, HalvernThrow::grain, { { H::thSend, 1.0 }, { H::thTime, 0.01 } } },
        { "throw mode truncated", H::thMode, -0.5, HalvernThrow::tape, { { H::thSend, 1.0 }, { H::thTime, 0.01 } } },
        { "gate far above", H::gate, 1.0e300, 10000.0, { { H::size, 50.0 } } },
    };
    const double fs = 48000.0;
    const auto in = signals::noise ((int) (0.3 * fs), 0.3f, 3);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto render = [&] (double value) {
            auto u = makeUnit (fs);
            for (const auto& m : c.context)
                u->setParameter (m.index, m.value);
            u->setParameter (c.index, value);
            u->reset();
            return run (*u, in).l;
        };
        const auto odd = render (c.sent);
        EXPECT_TRUE (signals::allFinite (odd.data(), (int) odd.size()));
        EXPECT_TRUE (sameBits (odd, render (c.actsAs)));
    }
}

// Every setting at once far outside its range: the output stays finite and under the
// ceiling, and back at the defaults the unit sounds as it does fresh.
TEST (HalvernUnit, ExtremeSettingsStayFiniteAndTheUnitRecovers)
{
    const double fs = 48000.0;
    const auto in = signals::noise ((int) fs, 0.5f, 5);
    const auto longer = signals::noise ((int) (4.0 * fs), 0.5f, 6);
    auto fresh = makeUnit (fs);
    const auto reference = run (*fresh, longer).l;
    const int last = (int) (0.5 * fs), end = (int) longer.size();
    const double referenceRms = rmsOf (reference, end - last, end);

    for (double extreme : { 1.0e308, 1.0e300, -1.0e300, 1.0e6, -1.0e6 })
    {
        SCOPED_TRACE ("every setting at " + std::to_string (extreme));
        auto unit = makeUnit (fs);
        for (int index = 0; index < H::numParameters; ++index)
            unit->setParameter (index, extreme);
        unit->sectionOrder[1] = 6; // the room twice
        const auto wild = run (*unit, in, 333);
        ASSERT_TRUE (signals::allFinite (wild.l.data(), (int) wild.l.size()));
        ASSERT_TRUE (signals::allFinite (wild.r.data(), (int) wild.r.size()));
        EXPECT_LE (signals::peak (wild.l.data(), (int) wild.l.size()), 1.0);

        // From one end to the other while the glides are under way: no glide overflows.
        for (int index = 0; index < H::numParameters; ++index)
            unit->setParameter (index, -extreme);
        std::vector<float> outL (333), outR (333);
        for (int call = 0; call < 20; ++call)
        {
            unit->process (in.data(), in.data(), outL.data(), outR.data(), 333);
            ASSERT_TRUE (signals::allFinite (outL.data(), 333));
            for (int index = 0; index < H::numParameters; ++index)
                ASSERT_TRUE (std::isfinite (unit->current[index])) << "index " << index << ", call " << call;
        }

        for (int index = 0; index < H::numParameters; ++index)
            unit->setParameter (index, H::defaults[index]);
        unit->sectionOrder[1] = 2;
        unit->reset();
        const auto back = run (*unit, longer).l; // long enough for the wild echoes to ring out
        ASSERT_TRUE (signals::allFinite (back.data(), (int) back.size()));
        EXPECT_NEAR (signals::toDb (rmsOf (back, end - last, end) / referenceRms), 0.0, 1.0);
    }
}

// Samples that are no number, infinite or absurdly loud, and a state that has turned
// into no number: the output stays finite, and the unit is soon back to its clean sound.
TEST (HalvernUnit, BadSamplesAndABadStateLeaveNoTrace)
{
    const double fs = 48000.0;
    const std::initializer_list<Message> busy = { { H::drive, 30.0 }, { H::size, 40.0 }, { H::thSend, 1.0 },
                                                  { H::medMode, HalvernMedium::cassette }, { H::medAmount, 1.0 } };
    const auto clean = signals::noise ((int) (3.0 * fs), 0.3f, 9);
    auto damaged = clean;
    for (int i = 0; i < 2400; ++i)
        damaged[(size_t) (4800 + i)] = 1.0e30f;
    damaged[9000] = (float) nan;
    damaged[9001] = (float) inf;
    damaged[9002] = (float) -inf;

    auto reference = makeUnit (fs, busy);
    const auto expected = run (*reference, clean).l;
    auto unit = makeUnit (fs, busy);
    const auto got = run (*unit, damaged).l;
    ASSERT_TRUE (signals::allFinite (got.data(), (int) got.size()));
    EXPECT_LE (signals::peak (got.data(), (int) got.size()), 1.0);
    const int last = (int) (0.5 * fs);
    EXPECT_NEAR (signals::toDb (rmsOf (got, (int) got.size() - last, (int) got.size())
                                / rmsOf (expected, (int) expected.size() - last, (int) expected.size())),
                 0.0, 1.0);

    // A state poisoned between calls is cleared at the start of the next one.
    unit->filter.lowPassL.ic1 = nan;
    unit->room.combsR[3].store = inf;
    unit->throwDelay.toneL = nan;
    const auto after = run (*unit, clean).l;
    ASSERT_TRUE (signals::allFinite (after.data(), (int) after.size()));
    EXPECT_GT (rmsOf (after, (int) after.size() - last, (int) after.size()), 0.01);
}

// With settings that stand still the output does not depend on the slicing, bit for bit,
// with every section, the room, the throw and a moving medium at work.
TEST (HalvernUnit, StillSettingsGiveTheSameOutputForEverySlicing)
{
    const double fs = 44100.0;
    const std::initializer_list<Message> busy = {
        { H::lowShelf, 4.0 }, { H::drive, 40.0 }, { H::character, HalvernGrit::tube }, { H::bits, 12.0 }, { H::rate, 30000.0 },
        { H::resonance, 40.0 }, { H::threshold, -18.0 }, { H::ratio, 4.0 }, { H::transient, 50.0 }, { H::size, 60.0 },
        { H::gate, 90.0 }, { H::preDelay, 12.0 }, { H::sub, 50.0 }, { H::medMode, HalvernMedium::cassette },
        { H::medAmount, 1.0 }, { H::medAge, 0.8 }, { H::medInst, 1.0 }, { H::thSend, 1.0 }, { H::thMode, HalvernThrow::bbd },
        { H::thFb, 0.7 }, { H::mix, 0.7 },
    };
    const auto inL = signals::noise ((int) fs, 0.5f, 21), inR = signals::noise ((int) fs, 0.5f, 22);
    auto reference = makeUnit (fs, busy);
    reference->process (inL.data(), inR.data(), nullptr, nullptr, 0); // settles the mix ramp
    const auto expected = run (*reference, inL, inR, 1024);
    for (int block : { 1, 7, 333 })
    {
        SCOPED_TRACE ("block " + std::to_string (block));
        auto unit = makeUnit (fs, busy);
        unit->process (inL.data(), inR.data(), nullptr, nullptr, 0);
        const auto got = run (*unit, inL, inR, block);
        EXPECT_TRUE (sameBits (got.l, expected.l));
        EXPECT_TRUE (sameBits (got.r, expected.r));
    }
}

// Without flush-to-zero nothing recursive turns subnormal once a loud passage has
// stopped: the filters, envelopes, gains, the room's combs and the throw's loop.
TEST (HalvernUnit, NoSubnormalStatesInSilence)
{
    const double fs = 48000.0;
    auto unit = makeUnit (fs, { { H::lowShelf, 6.0 }, { H::drive, 50.0 }, { H::threshold, -30.0 }, { H::ratio, 8.0 },
                                { H::release, 10.0 }, { H::transient, 80.0 }, { H::size, 80.0 }, { H::decay, 0.3 },
                                { H::gate, 60.0 }, { H::sub, 100.0 }, { H::thSend, 1.0 }, { H::thMode, HalvernThrow::digital },
                                { H::thTime, 0.0 }, { H::thFb, 0.93 }, { H::medMode, HalvernMedium::vinyl },
                                { H::medAmount, 1.0 } });
    run (*unit, signals::noise ((int) (0.5 * fs), 0.9f, 4));
    unit->setParameter (H::thSend, 0.0);

    auto subnormal = [] (double v) { return std::fpclassify (v) == FP_SUBNORMAL; };
    const std::vector<float> silence (4800, 0.0f);
    for (int block = 0; block < 200; ++block) // 20 s
    {
        run (*unit, silence);
        for (double v : { unit->squash.grDb, unit->hit.fast.value, unit->hit.slow.value, unit->room.gateEnv,
                          unit->subEnv, unit->subAmp, unit->throwDelay.send, unit->throwDelay.toneL,
                          unit->throwDelay.feedbackL, unit->filter.lowPassL.ic1, unit->filter.highPassL.ic1,
                          unit->grit.lastOutL, unit->medium.crackle, unit->tone.bands[0].z1[0] })
            ASSERT_FALSE (subnormal (v)) << "block " << block;
        for (const auto& comb : unit->room.combsL)
        {
            ASSERT_FALSE (subnormal (comb.store)) << "block " << block;
            ASSERT_TRUE (std::none_of (comb.ring.data.begin(), comb.ring.data.end(), subnormal)) << "block " << block;
        }
        ASSERT_TRUE (std::none_of (unit->throwDelay.left.data.begin(), unit->throwDelay.left.data.end(), subnormal))
            << "block " << block;
    }
}
} // namespace
