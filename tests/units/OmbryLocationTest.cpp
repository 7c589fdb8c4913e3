// OMBRY's location space on its own: the equal-power mix, the pre-delay, decay times
// from a Schroeder integral against the table, which spaces echo and which cloud,
// freeze, and a Deep Space that always dies away.

#include "support/Signals.h"
#include "units/OmbryLocation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace
{
constexpr double fs = 48000.0;
using Place = OmbryLocation::Place;

struct Signal
{
    std::vector<float> l, r;
};

// A prepared space with its mix already settled.
std::unique_ptr<OmbryLocation> makeSpace (int place, float size, float decay, float preDelayMs, float mix)
{
    auto space = std::make_unique<OmbryLocation>();
    space->prepare (fs);
    space->setLocation (place, size, decay, preDelayMs, mix);
    space->mix = space->mixTarget;
    return space;
}

Signal run (OmbryLocation& space, Signal x)
{
    for (int start = 0; start < (int) x.l.size(); start += 128)
        space.process (x.l.data() + start, x.r.data() + start, std::min (128, (int) x.l.size() - start));
    return x;
}

Signal impulse (int length)
{
    Signal x { std::vector<float> ((size_t) length, 0.0f), std::vector<float> ((size_t) length, 0.0f) };
    x.l[0] = x.r[0] = 1.0f;
    return x;
}

double energy (const Signal& x, double fromSeconds, double toSeconds)
{
    double e = 0.0;
    for (int i = (int) (fromSeconds * fs); i < std::min ((int) (toSeconds * fs), (int) x.l.size()); ++i)
        e += (double) x.l[(size_t) i] * x.l[(size_t) i] + (double) x.r[(size_t) i] * x.r[(size_t) i];
    return e;
}

double decibels (double energyRatio) { return 10.0 * std::log10 (energyRatio + 1.0e-300); }

// T30: the time the Schroeder backward integral takes from -5 to -35 dB, times two.
double rt60 (const Signal& x)
{
    const int n = (int) x.l.size();
    std::vector<double> remaining ((size_t) n + 1, 0.0);
    for (int i = n - 1; i >= 0; --i)
        remaining[(size_t) i] = remaining[(size_t) i + 1] + (double) x.l[(size_t) i] * x.l[(size_t) i]
                                + (double) x.r[(size_t) i] * x.r[(size_t) i];
    int from = -1, to = -1;
    for (int i = 0; i < n && to < 0; ++i)
    {
        const double db = decibels (remaining[(size_t) i] / remaining[0]);
        if (from < 0 && db <= -5.0)
            from = i;
        if (db <= -35.0)
            to = i;
    }
    return from < 0 || to < 0 ? -1.0 : 2.0 * (to - from) / fs;
}

// The space works on runs of samples internally; a run must sound exactly like the
// same samples one at a time, at any rate (the farthest taps and pre-delays included).
TEST (OmbryLocation, RunsSoundLikeSingleSamples)
{
    for (double rate : { 8000.0, 9093.0, 44100.0, 192000.0 })
        for (int place : { (int) Place::canyon, (int) Place::deepSpace })
        {
            SCOPED_TRACE ("rate " + std::to_string (rate) + ", place " + std::to_string (place));
            auto byRun = std::make_unique<OmbryLocation>(), bySample = std::make_unique<OmbryLocation>();
            for (auto* space : { byRun.get(), bySample.get() })
            {
                space->prepare (rate);
                space->setLocation (place, 1.0f, 0.8f, 250.0f, 0.7f);
            }
            Signal a { signals::noise ((int) rate, 0.5f, 7), signals::noise ((int) rate, 0.5f, 8) };
            Signal b = a;
            for (int start = 0; start < (int) a.l.size(); start += 128)
                byRun->process (a.l.data() + start, a.r.data() + start, std::min (128, (int) a.l.size() - start));
            for (size_t i = 0; i < b.l.size(); ++i)
                bySample->process (&b.l[i], &b.r[i], 1);
            EXPECT_EQ (a.l, b.l);
            EXPECT_EQ (a.r, b.r);
        }
}

TEST (OmbryLocation, MixZeroPassesTheInputAndTheWetJoinsByEqualPower)
{
    const Signal noise { signals::noise (20000, 0.5f, 1), signals::noise (20000, 0.5f, 2) };
    for (int place = 0; place < OmbryLocation::numPlaces; ++place)
    {
        SCOPED_TRACE ("place " + std::to_string (place));
        auto dry = makeSpace (place, 0.5f, 0.5f, 0.0f, 0.0f);
        const auto passed = run (*dry, noise);
        EXPECT_EQ (passed.l, noise.l);
        EXPECT_EQ (passed.r, noise.r);

        // Mix 1 is the wet signal alone (nothing at sample 0: the wet path is late);
        // mix 0.5 is sin (pi/4) of it plus cos (pi/4) of the input.
        auto wet = makeSpace (place, 0.5f, 0.5f, 0.0f, 1.0f);
        auto half = makeSpace (place, 0.5f, 0.5f, 0.0f, 0.5f);
        const auto in = impulse (30000);
        const auto w = run (*wet, in);
        const auto h = run (*half, in);
        EXPECT_LT (std::abs (w.l[0]), 1.0e-6);
        EXPECT_GT (energy (w, 0.0, 1.0), 0.01);
        const double c = std::cos (signals::pi / 4.0);
        for (size_t i = 0; i < in.l.size(); ++i)
            ASSERT_NEAR (h.l[i], c * in.l[i] + c * w.l[i], 1.0e-5) << "sample " << i;
    }
}

// Desert at size 0.5 has its first tap at 1.25 x 11 ms = 660 samples; the wet path
// reads the pre-delay one sample behind, so a pre-delay of 0 lands the tap at 661.
TEST (OmbryLocation, APreDelayOfZeroIsStillOneSampleLate)
{
    const int firstTap = (int) std::lround (1.25 * 11.0 * fs / 1000.0);
    for (float preDelayMs : { 0.0f, 10.0f, 250.0f })
    {
        SCOPED_TRACE ("pre-delay " + std::to_string (preDelayMs) + " ms");
        auto space = makeSpace (Place::desert, 0.5f, 0.5f, preDelayMs, 1.0f);
        const auto out = run (*space, impulse (20000));
        int first = -1;
        for (int i = 0; i < (int) out.l.size() && first < 0; ++i)
            if (std::abs (out.l[(size_t) i]) > 0.1f)
                first = i;
        EXPECT_EQ (first, 1 + (int) std::lround (preDelayMs * fs / 1000.0) + firstTap);
    }
}

TEST (OmbryLocation, DecayTimesFollowTheTable)
{
    struct Case
    {
        int place;
        float decay;
        double expectedSeconds, lengthSeconds;
    };
    const Case cases[] = {
        { Place::cropCircles, 0.0f, 0.3, 3.0 },
        { Place::deepSpace, 1.0f, 14.0, 45.0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE ("place " + std::to_string (c.place) + ", decay " + std::to_string (c.decay));
        auto space = makeSpace (c.place, 0.5f, c.decay, 0.0f, 1.0f);
        const double measured = rt60 (run (*space, impulse ((int) (c.lengthSeconds * fs))));
        EXPECT_NEAR (measured, c.expectedSeconds, 0.2 * c.expectedSeconds);
    }
}

TEST (OmbryLocation, OnlyCanyonEchoesAndOnlyDeepSpaceClouds)
{
    auto holdsSignal = [] (const ombry::Ring& ring) {
        return std::any_of (ring.data.begin(), ring.data.end(), [] (float v) { return v != 0.0f; });
    };
    const Signal noise { signals::noise ((int) fs / 2, 0.5f, 3), signals::noise ((int) fs / 2, 0.5f, 4) };
    for (int place = 0; place < OmbryLocation::numPlaces; ++place)
    {
        SCOPED_TRACE ("place " + std::to_string (place));
        auto space = makeSpace (place, 0.5f, 0.5f, 0.0f, 1.0f);
        run (*space, noise);
        EXPECT_EQ (holdsSignal (space->echoA) || holdsSignal (space->echoB), place == Place::canyon);
        EXPECT_EQ (holdsSignal (space->cloud), place == Place::deepSpace);
    }
}

TEST (OmbryLocation, FreezeHoldsTheTail)
{
    for (bool frozen : { false, true })
    {
        SCOPED_TRACE (frozen ? "frozen" : "free");
        auto space = makeSpace (Place::desert, 0.5f, 0.5f, 0.0f, 1.0f);
        run (*space, { signals::noise ((int) fs / 2, 0.5f, 5), signals::noise ((int) fs / 2, 0.5f, 6) });
        space->freezeTarget = frozen ? 1.0f : 0.0f;
        const auto tail = run (*space, impulse (3 * (int) fs)); // a click, then silence
        const double change = decibels (energy (tail, 2.5, 3.0) / energy (tail, 0.1, 0.6));
        if (frozen)
            EXPECT_GT (change, -6.0);
        else
            EXPECT_LT (change, -60.0); // RT60 0.36 s
    }
}

// The cloud feeds the network back into itself an octave up: at every size and the
// longest decay the space still dies away, and a frozen one holds without swelling.
TEST (OmbryLocation, DeepSpaceAlwaysDiesAway)
{
    for (float size : { 0.0f, 1.0f })
    {
        SCOPED_TRACE ("size " + std::to_string (size));
        auto space = makeSpace (Place::deepSpace, size, 1.0f, 0.0f, 1.0f);
        const auto out = run (*space, impulse (60 * (int) fs));
        EXPECT_LT (decibels (energy (out, 55.0, 60.0) / energy (out, 1.0, 6.0)), -60.0);

        auto frozen = makeSpace (Place::deepSpace, size, 1.0f, 0.0f, 1.0f);
        frozen->freezeTarget = 1.0f;
        const auto held = run (*frozen, impulse (20 * (int) fs));
        EXPECT_LT (decibels (energy (held, 15.0, 20.0) / energy (held, 1.0, 6.0)), 1.0);
        EXPECT_GT (decibels (energy (held, 15.0, 20.0) / energy (held, 1.0, 6.0)), -12.0);
    }
}
} // namespace
