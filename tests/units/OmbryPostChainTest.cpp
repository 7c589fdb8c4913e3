// OMBRY's post chain on its own: the state-variable filter's resonance, the drive at
// zero, the delay's note values and tempo floor, its ping-pong repeats, the EQ's
// clamps and its stability at low sample rates.

#include "support/Signals.h"
#include "units/OmbryPostChain.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace
{
constexpr double fs = 48000.0;

struct Signal
{
    std::vector<float> l, r;
};

std::unique_ptr<OmbryPostChain> makeChain (const std::function<void (OmbryPostChain&)>& set, double rate = fs)
{
    auto chain = std::make_unique<OmbryPostChain>();
    chain->prepare (rate);
    set (*chain);
    chain->apply();
    return chain;
}

Signal run (OmbryPostChain& chain, Signal x, float bpm = 120.0f)
{
    for (int start = 0; start < (int) x.l.size(); start += 128)
        chain.process (x.l.data() + start, x.r.data() + start, std::min (128, (int) x.l.size() - start), bpm);
    return x;
}

Signal silence (int length) { return { std::vector<float> ((size_t) length, 0.0f), std::vector<float> ((size_t) length, 0.0f) }; }

Signal leftImpulse (int length)
{
    auto x = silence (length);
    x.l[0] = 1.0f;
    return x;
}

double sum (const std::vector<float>& x, int from, int to)
{
    double s = 0.0;
    for (int i = std::max (from, 0); i < std::min (to, (int) x.size()); ++i)
        s += x[(size_t) i];
    return s;
}

// The band output of a state-variable filter peaks at 1 / k at its cutoff, with
// k = 1 / (9.5 reso + 0.5): 2 (Q 0.5) at reso 0 and 0.1 (Q 10) at reso 1.
TEST (OmbryPostChain, ResonanceSpansQHalfToQTen)
{
    for (float reso : { 0.0f, 0.5f, 1.0f })
    {
        SCOPED_TRACE ("reso " + std::to_string (reso));
        auto chain = makeChain ([reso] (OmbryPostChain& c) {
            c.filterOn = true;
            c.filterMode = OmbryPostChain::bandPass;
            c.filterCutoff = 1000.0f;
            c.filterReso = reso;
        });
        const double k = 1.0 / (reso * 9.5 + 0.5);
        EXPECT_NEAR (chain->svf.k, k, 1.0e-6 * k);
        const auto in = signals::sine ((int) fs, 1000.0, fs, 0.04);
        const auto out = run (*chain, { in, in });
        const int half = (int) fs / 2;
        EXPECT_NEAR (signals::goertzel (out.l.data() + half, half, 1000.0, fs) / 0.04, 1.0 / k, 0.01 / k);
    }
}

TEST (OmbryPostChain, FilterModesPassTheirBand)
{
    struct Case
    {
        int mode;
        double passHz, stopHz;
    };
    for (const auto& c : { Case { OmbryPostChain::lowPass, 100.0, 12000.0 }, Case { OmbryPostChain::highPass, 12000.0, 100.0 } })
    {
        SCOPED_TRACE ("mode " + std::to_string (c.mode));
        auto chain = makeChain ([&c] (OmbryPostChain& p) {
            p.filterOn = true;
            p.filterMode = c.mode;
            p.filterCutoff = 1200.0f;
            p.filterReso = 0.2f;
        });
        auto level = [&chain] (double hz) {
            const auto in = signals::sine ((int) fs / 2, hz, fs, 0.5);
            const auto out = run (*chain, { in, in });
            return signals::goertzel (out.l.data() + (int) fs / 4, (int) fs / 4, hz, fs) / 0.5;
        };
        EXPECT_NEAR (level (c.passHz), 1.0, 0.05);
        EXPECT_LT (level (c.stopHz), 0.02);
    }
}

TEST (OmbryPostChain, DriveZeroLeavesTheSignalAsItIs)
{
    auto chain = makeChain ([] (OmbryPostChain& c) {
        c.driveOn = true;
        c.drive = 0.0f;
    });
    const Signal in { signals::noise (10000, 0.9f, 1), signals::noise (10000, 0.9f, 2) };
    const auto out = run (*chain, in);
    EXPECT_EQ (out.l, in.l);
    EXPECT_EQ (out.r, in.r);
}

// The first repeat of an impulse, a division of the beat after it (plus the sample the
// ring read lies behind): fs x 60 / bpm x beats, the tempo held in 40..300 BPM.
TEST (OmbryPostChain, TheDelayRepeatsOnTheNoteValue)
{
    struct Case
    {
        int division;
        float bpm;
        double beats, heldBpm;
    };
    const Case cases[] = {
        { 0, 120.0f, 0.25, 120.0 }, { 1, 120.0f, 1.0 / 3.0, 120.0 }, { 2, 120.0f, 0.5, 120.0 }, { 3, 120.0f, 0.75, 120.0 },
        { 4, 120.0f, 1.0, 120.0 },  { 5, 120.0f, 1.5, 120.0 },       { 6, 120.0f, 2.0, 120.0 },
        { 6, 40.0f, 2.0, 40.0 },    // 3 s, the longest
        { 6, 20.0f, 2.0, 40.0 },    // the tempo's floor
        { 4, 400.0f, 1.0, 300.0 },  // and its ceiling
        { 9, 120.0f, 2.0, 120.0 },  { -2, 120.0f, 0.25, 120.0 }, // divisions held in 0..6
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE ("division " + std::to_string (c.division) + " at " + std::to_string (c.bpm) + " BPM");
        auto chain = makeChain ([&c] (OmbryPostChain& p) {
            p.delayOn = true;
            p.delayDiv = c.division;
            p.delayFeedback = 0.0f;
            p.delayTone = 1.0e6f;
            p.delayMix = 1.0f;
        });
        run (*chain, silence ((int) (1.5 * fs)), c.bpm); // the delay time glides to its place
        const int expected = (int) std::lround (fs * 60.0 / c.heldBpm * c.beats) + 1;
        const auto out = run (*chain, leftImpulse (expected + 2000), c.bpm);
        int loudest = 1;
        for (int i = 1; i < (int) out.l.size(); ++i)
            if (std::abs (out.l[(size_t) i]) > std::abs (out.l[(size_t) loudest]))
                loudest = i;
        EXPECT_EQ (loudest, expected);
    }
}

// Feedback 0.95, tone wide open: each repeat crosses to the other side, 0.95 of the one before.
TEST (OmbryPostChain, RepeatsPingPongAndFallByTheFeedback)
{
    auto chain = makeChain ([] (OmbryPostChain& p) {
        p.delayOn = true;
        p.delayDiv = 2; // half a beat: 12000 samples at 120 BPM
        p.delayFeedback = 0.95f;
        p.delayTone = 1.0e6f;
        p.delayMix = 1.0f;
    });
    run (*chain, silence (4800)); // the mix glides in
    const int period = 12001;
    const auto out = run (*chain, leftImpulse (7 * period));
    for (int k = 1; k <= 6; ++k)
    {
        SCOPED_TRACE ("repeat " + std::to_string (k));
        const auto& lit = k % 2 == 1 ? out.l : out.r;
        const auto& dark = k % 2 == 1 ? out.r : out.l;
        EXPECT_NEAR (sum (lit, k * period - 2, k * period + 200), std::pow (0.95, k - 1), 1.0e-3);
        EXPECT_NEAR (sum (dark, k * period - 2, k * period + 200), 0.0, 1.0e-6);
    }
}

TEST (OmbryPostChain, EqSettingsAreHeldInTheirRanges)
{
    struct Case
    {
        const char* name;
        void (*beyond) (OmbryPostChain&);
        void (*edge) (OmbryPostChain&);
    };
    const Case cases[] = {
        { "low +20 dB", [] (OmbryPostChain& c) { c.eqLow = 20.0f; }, [] (OmbryPostChain& c) { c.eqLow = 12.0f; } },
        { "high -30 dB", [] (OmbryPostChain& c) { c.eqHigh = -30.0f; }, [] (OmbryPostChain& c) { c.eqHigh = -12.0f; } },
        { "mid +15 dB", [] (OmbryPostChain& c) { c.eqMidGain = 15.0f; }, [] (OmbryPostChain& c) { c.eqMidGain = 12.0f; } },
        { "mid at 100 Hz", [] (OmbryPostChain& c) { c.eqMidGain = 6.0f; c.eqMidFreq = 100.0f; },
          [] (OmbryPostChain& c) { c.eqMidGain = 6.0f; c.eqMidFreq = 200.0f; } },
        { "mid at 9 kHz", [] (OmbryPostChain& c) { c.eqMidGain = 6.0f; c.eqMidFreq = 9000.0f; },
          [] (OmbryPostChain& c) { c.eqMidGain = 6.0f; c.eqMidFreq = 5000.0f; } },
    };
    const Signal in { signals::noise (20000, 0.3f, 3), signals::noise (20000, 0.3f, 4) };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto withEq = [] (void (*set) (OmbryPostChain&)) {
            return [set] (OmbryPostChain& p) {
                p.eqOn = true;
                set (p);
            };
        };
        auto beyond = makeChain (withEq (c.beyond)), edge = makeChain (withEq (c.edge));
        EXPECT_EQ (run (*beyond, in).l, run (*edge, in).l);
    }
}

// The 6 kHz shelf and the mid peak stay below 0.45 of the rate: at low rates the EQ
// stays stable and the shelf still lifts the top of the band.
TEST (OmbryPostChain, TheEqStaysStableAtLowSampleRates)
{
    for (double rate : { 8000.0, 11025.0, 16000.0, 22050.0 })
    {
        SCOPED_TRACE ("rate " + std::to_string (rate));
        auto chain = makeChain ([] (OmbryPostChain& p) {
            p.eqOn = true;
            p.eqLow = -12.0f;
            p.eqMidGain = 12.0f;
            p.eqMidFreq = 5000.0f;
            p.eqHigh = 12.0f;
        }, rate);
        const Signal in { signals::noise ((int) (2 * rate), 0.3f, 5), signals::noise ((int) (2 * rate), 0.3f, 6) };
        const auto out = run (*chain, in);
        ASSERT_TRUE (signals::allFinite (out.l.data(), (int) out.l.size()));
        EXPECT_LT (signals::peak (out.l.data(), (int) out.l.size()), 8.0);

        auto shelfOnly = makeChain ([] (OmbryPostChain& p) {
            p.eqOn = true;
            p.eqHigh = 12.0f;
        }, rate);
        const auto tone = signals::sine ((int) rate, 0.49 * rate, rate, 0.1);
        const auto lifted = run (*shelfOnly, { tone, tone });
        const int half = (int) rate / 2;
        const double gainDb = signals::toDb (signals::goertzel (lifted.l.data() + half, half, 0.49 * rate, rate) / 0.1);
        EXPECT_GT (gainDb, 8.0);
        EXPECT_LT (gainDb, 12.5);
    }
}
} // namespace
