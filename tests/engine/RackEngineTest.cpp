// The rack engine's block path: chain building, latency, the dry, bypass and
// alignment delays, gains and mix, the meters and the hit hand-off, tempo handling
// and the lifecycle records.

#include "support/AllocationCounter.h"
#include "support/EngineRig.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace
{
using namespace HostParameterTable;
using Id = RackEngine::UnitId;

constexpr double fs = 48000.0;
// The whole rack's latency with nothing in the chain. Look-aheads add on top of it, and FOSKER in
// the chain leaves it at 16 because its own 16-sample dry delay takes the place of the engine's
// alignment delay.
constexpr int baseLatency = 16;
constexpr int ombryLatency = 128;
constexpr int vardleTrail = 255; // VARDLE's read head plays the input of 255 samples earlier
constexpr int ombryBypassIndex = 10; // OMBRY's message that passes the block through
constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();
constexpr double infinity = std::numeric_limits<double>::infinity();

// At 48 kHz this tempo makes the beats per sample a power of two, so every slicing
// sees exactly the same beat positions.
constexpr double exactTempo = 87.890625;

// Both channels must end up the same length, since size() looks at l alone. Some tests build r
// empty and copy l into it once all bursts are added.
struct Stereo
{
    std::vector<float> l, r;
    int size() const { return (int) l.size(); }
};

// The two channels get different noise, so a swap or a mix-up of left and right shows in the
// comparisons. Equal arguments must give equal samples: some tests call this anew for each rig and
// compare the outputs exactly.
Stereo noiseInput (int length, float amplitude = 0.3f)
{
    return { signals::noise (length, amplitude, 0x1234567u), signals::noise (length, amplitude, 0x7654321u) };
}

// The rig is not reset here, so a second render on it carries on with whatever the engine's rings,
// meters and parameters hold. The slice list may add up to less than the input, as { 1024, 100, 7
// } does for 5000 samples; the output still has to cover every input position, because the tests
// index it by input sample.
Stereo render (EngineRig& rig, const Stereo& in, const std::vector<int>& slices = { RackEngine::maxBlockSize })
{
    Stereo out;
    rig.render (in.l, in.r, out.l, out.r, slices);
    return out;
}

// Compares lengths and float values. One NaN on either side makes the result false, so two outputs
// that are broken in the same way do not pass as equal.
bool bitEqual (const Stereo& x, const Stereo& y) { return x.l == y.l && x.r == y.r; }

// Processes nothing: only parameters, chain and latency are updated.
int latencyAfterEmptyCall (RackEngine& engine)
{
    // One element gives process a valid pointer for all four channels; the sample count of 0 keeps
    // it from being touched.
    float dummy[1] = {};
    engine.process (dummy, dummy, dummy, dummy, 0, 0.0, 120.0);
    return engine.latencySamples;
}

// A tone burst that starts abruptly at `start` and runs to the end of x: 40 Hz fires
// the kick band, 1 kHz the snare band, 12 kHz the hat band, each at a level that stays
// below the firing floor in the neighbouring bands.
void addBurst (std::vector<float>& x, int start, double frequency, double amplitude, double decaySeconds = 1.0)
{
    // Adds to what x already holds, so bursts can overlap each other or lie on noise. A start at
    // or past the end adds nothing.
    for (int i = start; i < (int) x.size(); ++i)
    {
        // Time counts from the burst's own start, so the sine begins at phase zero: the sample at
        // `start` itself gets 0 and the first sound comes one sample later.
        const double t = (i - start) / fs;
        x[(size_t) i] += (float) (amplitude * std::exp (-t / decaySeconds) * std::sin (2.0 * signals::pi * frequency * t));
    }
}

constexpr double kickHz = 40.0, snareHz = 1000.0, hatHz = 12000.0;
constexpr double burstLevel = 0.03;
constexpr double hatBurstLevel = 0.05; // the hat band passes 12 kHz at about two thirds

// One slice whose kick, snare and hat fire in that order at distinct samples.
Stereo threeHitSlice()
{
    Stereo in { std::vector<float> (RackEngine::maxBlockSize, 0.0f), {} };
    // With the default decay of one second the envelope has only fallen to about 0.98 after 1024
    // samples. The kick tone is thus still sounding under the snare and hat bursts, and all three
    // overlap at the end of the slice.
    addBurst (in.l, 0, kickHz, burstLevel);
    addBurst (in.l, 300, snareHz, burstLevel);
    addBurst (in.l, 600, hatHz, hatBurstLevel);
    // Copied only after the last burst, so that both channels are the same and their mid equals
    // either one.
    in.r = in.l;
    return in;
}

// Inverts beat = sample * beatsPerSample, so it holds only for a render that began at beat 0. At
// 120 BPM and 48 kHz a beat is 24000 samples, and beat 0.0125 gives sample 300; lround takes up
// the rounding of the division.
int sampleOfMeterHit (const RackEngine& engine, int hit, double beatsPerSample)
{
    return (int) std::lround (engine.meter.hits[hit].beat / beatsPerSample);
}

void setDovrelPingLevels (EngineRig& rig, double kick, double snare, double hats)
{
    rig.param (37) = 1.0; // dovrelSonar
    rig.param (dovrelKick) = kick;
    rig.param (dovrelKick + 1) = snare;
    rig.param (dovrelKick + 2) = hats;
    // Rows are plain array entries: process hands them to the units only when the engine is dirty
    // or the tempo has changed.
    rig.engine->dirty = true;
}
} // namespace

TEST (RackEngine, FreshEngineHasTheBaseLatencyAndIsDirtyAndRefreshLatencyNeedsNoProcessing)
{
    auto engine = std::make_unique<RackEngine>();
    // Checked before prepare, so these three values come from construction alone.
    EXPECT_EQ (engine->latencySamples, baseLatency);
    EXPECT_TRUE (engine->dirty);
    EXPECT_EQ (engine->sampleRate, 44100.0);

    engine->prepare (fs);
    // A slot row holds the unit's id plus one, and 0 stands for an empty slot. Only the first two
    // slots are overwritten; slots 3 and 4 keep factory units that add no latency, so the sum is
    // 16 + 128 + 287 + 255 = 686.
    engine->engineParams[firstSlot] = Id::ombryId + 1.0;
    engine->halvern.lookaheadSamples = 288.0;
    engine->engineParams[firstSlot + 1] = Id::halvernId + 1.0;
    engine->refreshLatency();
    // Slot 5 still holds the factory rack's VARDLE.
    EXPECT_EQ (engine->latencySamples, baseLatency + ombryLatency + 287 + vardleTrail);
    // No sample was counted, so the new latency came from refreshLatency and not from a pass
    // through process.
    EXPECT_EQ (engine->meterSampleCount, 0);
}

TEST (RackEngine, PrepareLoadsTheTableDefaultsAtAnyRate)
{
    for (double rate : { 44100.0, 48000.0, 96000.0 })
    {
        SCOPED_TRACE (testing::Message() << rate << " Hz");
        auto engine = std::make_unique<RackEngine>();
        // Junk in every row, together with the cleared dirty flag below, makes sure the values
        // found afterwards were written by prepare and not left from construction.
        for (auto& v : engine->engineParams)
            v = 7.5;
        engine->dirty = false;
        engine->prepare (rate);

        EXPECT_EQ (engine->sampleRate, rate);
        EXPECT_TRUE (engine->dirty);
        EXPECT_DOUBLE_EQ (engine->engineParams[rackIn], 0.68);
        EXPECT_DOUBLE_EQ (engine->engineParams[rackOut], 0.74);
        EXPECT_EQ (engine->engineParams[rackMix], 1.0);
        // The factory rack is the units with ids 0 to 4 in slots 1 to 5, stored as 1.0 to 5.0, and
        // the remaining slots empty.
        for (int k = 0; k < numSlots; ++k)
            EXPECT_EQ (engine->engineParams[firstSlot + k], k < 5 ? k + 1.0 : 0.0) << "slot " << k + 1;
        // Compares with the table itself, which would also pass if a table entry changed; the
        // literal values above pin the gains, the mix and the slots.
        for (int row = 0; row < numRows; ++row)
            EXPECT_EQ (engine->engineParams[row], defaultValue (row)) << parameterId (row);
    }
}

TEST (RackEngine, PrepareAndResetLeaveAFreshMeterAndResetKeepsTheSettings)
{
    auto expectFreshMeter = [] (const RackEngine& e) {
        const MeterSnapshot& m = e.meter;
        // The one level here that rests at -120 and not at zero, hence kept out of the loop below.
        EXPECT_EQ (m.nettickLevel, -120.0);
        for (double v : { m.inRmsL, m.inRmsR, m.outRmsL, m.outRmsR, m.inPeak, m.outPeak, m.gainReduction,
                          m.nettickGainReduction, m.spaceLevel, m.beatPosition })
            EXPECT_EQ (v, 0.0);
        for (int u = 0; u < numUnits; ++u)
        {
            EXPECT_EQ (m.unitPeak[u], 0.0);
            EXPECT_EQ (m.echoLevels[u], 0.0);
            EXPECT_EQ (m.driveLevels[u], 0.0);
        }
        EXPECT_FALSE (m.outClip);
        EXPECT_EQ (m.hitCount, 0);
        EXPECT_EQ (e.meterSampleCount, 0);
    };

    EngineRig rig (fs);
    expectFreshMeter (*rig.engine);

    // Fill every meter, move the latency and the stored order, then reset.
    // OMBRY's own output is soft-clipped and halved: the dry half of the mix clips.
    rig.setChain ({ Id::ombryId });
    rig.param (rackMix) = 0.5;
    // Puts a 5 into the third entry of HALVERN's order, which the array after the reset expects to
    // find as { 1, 2, 5, 4, 5, 6 }. The order may hold the same entry twice.
    rig.engine->handleUnitMessage (Id::halvernId, 1012, 5.0);
    Stereo in = threeHitSlice();
    // At the default input gain of 1, half of 4.0 passes the dry path as 2.0 and leaves 144
    // samples later at sample 154, still within this 1024-sample slice, so outClip is set.
    in.l[10] = in.r[10] = 4.0f;
    render (rig, in);
    // These three must hold first: a reset of meters that never moved would prove nothing.
    ASSERT_GT (rig.engine->meter.hitCount, 0);
    ASSERT_TRUE (rig.engine->meter.outClip);
    ASSERT_EQ (rig.engine->latencySamples, baseLatency + ombryLatency);

    double paramsBefore[numRows];
    std::copy (std::begin (rig.engine->engineParams), std::end (rig.engine->engineParams), paramsBefore);
    rig.engine->reset();

    expectFreshMeter (*rig.engine);
    EXPECT_EQ (rig.engine->latencySamples, baseLatency + ombryLatency);
    EXPECT_TRUE (std::equal (std::begin (paramsBefore), std::end (paramsBefore), std::begin (rig.engine->engineParams)));
    const int32_t order[] = { 1, 2, 5, 4, 5, 6 };
    EXPECT_TRUE (std::equal (std::begin (order), std::end (order), std::begin (rig.engine->halvernOrder)));

    // After a reset the rings are clear: silence in gives silence out.
    Stereo silence { std::vector<float> (2048, 0.0f), std::vector<float> (2048, 0.0f) };
    // The 2048 samples of silence are far longer than the latency of 144, so anything left in a
    // delay ring would come out within them.
    const auto out = render (rig, silence);
    EXPECT_EQ (signals::peak (out.l.data(), out.size()), 0.0);
    EXPECT_EQ (signals::peak (out.r.data(), out.size()), 0.0);
}

TEST (RackEngine, EmptyChainIsTheInputDelayedBy16SamplesTimesTheGains)
{
    struct Case
    {
        const char* name;
        double rackInValue, rackOutValue, mix;
        double relativeTolerance;
    };
    // Mix is free to vary because an empty chain makes dry and wet the same signal. The first case
    // allows no relative error: 0.68 / 0.68 and 0.74 / 0.74 are exactly 1, so the samples have to
    // pass unchanged.
    const Case cases[] = {
        { "engine defaults", 0.68, 0.74, 1.0, 0.0 },
        // The processor hands host floats: 0.68f / 0.68 squared is 1.0000000468.
        { "host floats", (double) 0.68f, (double) 0.74f, 1.0, 1.0e-6 },
        { "other gains, any mix", 1.0, 0.37, 0.25, 1.0e-6 },
    };
    const auto in = noiseInput (5000);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EngineRig rig (fs);
        rig.setChain ({});
        rig.param (rackIn) = c.rackInValue;
        rig.param (rackOut) = c.rackOutValue;
        rig.param (rackMix) = c.mix;
        const auto out = render (rig, in, { 1024, 100, 7 });
        ASSERT_EQ (rig.engine->latencySamples, baseLatency);

        // Each gain control follows a square law and is unity at its default. The last case gives
        // (1 / 0.68)^2 * (0.37 / 0.74)^2, about 2.163 * 0.25 = 0.541.
        const double gain = std::pow (c.rackInValue / 0.68, 2.0) * std::pow (c.rackOutValue / 0.74, 2.0);
        for (int i = 0; i < in.size(); ++i)
        {
            const double xL = i < baseLatency ? 0.0 : in.l[(size_t) (i - baseLatency)] * gain;
            const double xR = i < baseLatency ? 0.0 : in.r[(size_t) (i - baseLatency)] * gain;
            // The absolute part matters only near zero. Floats around 0.3 lie about 3e-8 apart, so
            // 1e-9 on its own already demands the exact sample there.
            ASSERT_NEAR (out.l[(size_t) i], xL, c.relativeTolerance * std::abs (xL) + 1.0e-9) << "sample " << i;
            ASSERT_NEAR (out.r[(size_t) i], xR, c.relativeTolerance * std::abs (xR) + 1.0e-9) << "sample " << i;
        }
    }
}

TEST (RackEngine, LatencySumsTheLookAheadsOfTheChainAndStopsAt8191)
{
    struct Case
    {
        double halvernLookahead;
        int skerrinLookahead;
        std::vector<int> chain;
        int expected;
    };
    // A look-ahead of n samples adds round(n) - 1, never less than 0: 288 adds 287, 1.5 rounds to
    // 2 and adds 1, and 0.4 adds nothing. The cap applies to the sum: 16 + 8099 + 128 = 8243
    // becomes 8191, while 16 + 6999 + 128 = 7143 stays. The second case has the units of the first
    // in another order and must reach the same 1486.
    const Case cases[] = {
        { 288.0, 1056, { Id::halvernId, Id::skerrinId, Id::ombryId }, 16 + 287 + 1055 + 128 },
        { 288.0, 1056, { Id::ombryId, Id::skerrinId, Id::braskenId, Id::halvernId }, 1486 },
        { 288.0, 1056, { Id::skerrinId }, 16 + 1055 },
        { 288.0, 1056, { Id::braskenId, Id::dovrelId, Id::foskerId }, 16 }, // not in the chain: no latency
        { 0.0, 0, { Id::halvernId, Id::skerrinId }, 16 },                   // no negative contribution
        { -50.0, -50, { Id::halvernId, Id::skerrinId }, 16 },
        { 0.4, 0, { Id::halvernId }, 16 },  // rounds to 0
        { 1.5, 1, { Id::halvernId, Id::skerrinId }, 17 },
        { 2.49, 2, { Id::halvernId, Id::skerrinId }, 18 },
        { 0.0, 0, { Id::ombryId, Id::ombryId }, 16 + 128 }, // counted once
        { 8000.0, 8000, { Id::halvernId, Id::skerrinId }, 8191 },
        { 8100.0, 0, { Id::halvernId, Id::ombryId }, 8191 },
        { 7000.0, 0, { Id::halvernId, Id::ombryId }, 16 + 6999 + 128 },
        { 0.0, 0, { Id::vardleId }, 16 + vardleTrail },
        { 288.0, 0, { Id::braskenId, Id::vardleId, Id::halvernId, Id::foskerId }, 16 + 255 + 287 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "HALVERN " << c.halvernLookahead << ", SKERRIN " << c.skerrinLookahead
                                         << ", chain of " << c.chain.size());
        EngineRig rig (fs);
        // Empties the slots first, or factory units such as VARDLE with its 255 samples would stay
        // behind the ones written below.
        rig.setChain ({});
        for (size_t k = 0; k < c.chain.size(); ++k)
            rig.param (firstSlot + (int) k) = c.chain[k] + 1.0;
        rig.engine->halvern.lookaheadSamples = c.halvernLookahead;
        rig.engine->skerrin.lookaheadSamples = c.skerrinLookahead;

        rig.engine->refreshLatency();
        EXPECT_EQ (rig.engine->latencySamples, c.expected);
        // Wipes the result of refreshLatency, so the second check passes only if process works out
        // the same figure by itself.
        rig.engine->latencySamples = 0;
        EXPECT_EQ (latencyAfterEmptyCall (*rig.engine), c.expected);
    }
}

TEST (RackEngine, DryAndWetStayInTimeAtTheReportedLatency)
{
    // OMBRY bypassed answers 128 samples late at the engine's trim of one half: dry
    // and wet must both arrive at 144.
    for (double mix : { 0.0, 0.3, 1.0 })
    {
        SCOPED_TRACE (testing::Message() << "mix " << mix);
        EngineRig rig (fs);
        rig.setChain ({ Id::ombryId });
        // Bypassed, OMBRY turns into a plain delay with a known gain, which makes the wet path
        // predictable sample by sample.
        rig.engine->handleUnitMessage (Id::ombryId, ombryBypassIndex, 1.0);
        rig.param (rackMix) = mix;
        const auto in = noiseInput (3000);
        const auto out = render (rig, in, { 256, 33 });
        const int latency = rig.engine->latencySamples;
        ASSERT_EQ (latency, baseLatency + ombryLatency);
        for (int i = 0; i < in.size(); ++i)
        {
            // Dry brings (1 - mix) and wet brings mix * 0.5, together 1 - 0.5 * mix: 0.85 at mix
            // 0.3. The sum fits one single input sample only if both paths arrive at the same
            // time; with either of them off by a sample, noise would not match.
            const float expected = i < latency ? 0.0f : in.l[(size_t) (i - latency)] * (float) (1.0 - 0.5 * mix);
            ASSERT_NEAR (out.l[(size_t) i], expected, 1.0e-6f) << "sample " << i;
        }
    }
}

TEST (RackEngine, AnImpulseThroughVardleAtHalfMixGivesOnePeakAtTheReportedLatency)
{
    for (const auto& chain : { std::vector<int> { Id::vardleId }, std::vector<int> { Id::braskenId, Id::vardleId, Id::foskerId } })
    {
        SCOPED_TRACE (testing::Message() << "chain of " << chain.size());
        EngineRig rig (fs);
        rig.setChain ({});
        for (size_t k = 0; k < chain.size(); ++k)
            rig.param (firstSlot + (int) k) = chain[k] + 1.0;
        // Half dry and half wet makes both paths audible, so a dry path that did not wait for
        // VARDLE's 255 samples would show as a peak of its own.
        rig.param (rackMix) = 0.5;
        rig.param (29) = 0.5; // braskenHammer: no transient push, so BRASKEN stays near-linear
        rig.param (33) = 0.0; // braskenMix: dry
        rig.param (99) = 0.0; // foskerBlend: its dry, delayed 16 samples

        const int at = 100;
        Stereo in { std::vector<float> (9600, 0.0f), {} };
        in.l[(size_t) at] = 0.5f;
        in.r = in.l;
        const auto out = render (rig, in);
        const int latency = rig.engine->latencySamples;
        // The second chain has the same latency as the first: BRASKEN adds none, and FOSKER's 16
        // samples replace the base 16 instead of adding to them.
        EXPECT_EQ (latency, baseLatency + vardleTrail);

        int peakAt = 0;
        for (int i = 0; i < out.size(); ++i)
            if (std::abs (out.l[(size_t) i]) > std::abs (out.l[(size_t) peakAt]))
                peakAt = i;
        EXPECT_NEAR (peakAt, at + latency, 1);
        const float peak = std::abs (out.l[(size_t) peakAt]);
        float largestElsewhere = 0.0f;
        // The 8 samples on either side are left out because the units may smear the impulse a
        // little. Anything further away has to stay below a tenth of the peak.
        for (int i = 0; i < out.size(); ++i)
            if (std::abs (i - peakAt) > 8)
                largestElsewhere = std::max (largestElsewhere, std::abs (out.l[(size_t) i]));
        EXPECT_LT (largestElsewhere, 0.1f * peak) << "a second peak";
    }
}

TEST (RackEngine, AUnitIsInTheChainOnlyWhenItsOnRowIsAboveOneHalf)
{
    struct Case
    {
        double onValue;
        bool inChain;
    };
    // The bound is strict, so exactly 0.5 is off. NaN is off as well, since any comparison with it
    // is false.
    for (const auto& c : { Case { 0.5, false }, Case { 0.5000001, true }, Case { 1.0, true }, Case { 0.0, false },
                           Case { -1.0, false }, Case { notANumber, false } })
    {
        EngineRig rig (fs);
        rig.setChain ({ Id::ombryId });
        rig.param (onRowOfUnit[Id::ombryId]) = c.onValue;
        // The latency tells membership without any audio: 144 with OMBRY in the chain, 16 without
        // it.
        EXPECT_EQ (latencyAfterEmptyCall (*rig.engine), c.inChain ? baseLatency + ombryLatency : baseLatency)
            << "On row " << c.onValue;
    }
}

TEST (RackEngine, ADuplicatedSlotRunsItsUnitOnceAtTheFirstSlot)
{
    const auto in = noiseInput (8192, 0.6f);
    // A new rig for each chain, so no unit state or noise position carries over from one output to
    // the next.
    auto outputOf = [&] (std::initializer_list<int> chain) {
        EngineRig rig (fs);
        rig.setChain (chain);
        return render (rig, in);
    };
    const auto once = outputOf ({ Id::braskenId, Id::tamselId });
    EXPECT_TRUE (bitEqual (outputOf ({ Id::braskenId, Id::tamselId, Id::braskenId }), once));
    // The order matters for these two units, so running at the later slot would show.
    EXPECT_FALSE (bitEqual (outputOf ({ Id::tamselId, Id::braskenId }), once));
}

TEST (RackEngine, FoskerInTheChainTurnsTheAlignmentDelayOff)
{
    // FOSKER with blend 0 is its own 16-sample dry delay; the engine must not add 16 more.
    EngineRig rig (fs);
    rig.setChain ({ Id::foskerId });
    rig.param (99) = 0.0; // foskerBlend
    // The new blend has to reach FOSKER before the reset does. The other way round, the reset
    // would settle the smoothing on the old blend and the first samples would still glide.
    rig.engine->applyParameters (rig.bpm);
    rig.engine->reset(); // lands FOSKER's smoothing on the new blend

    std::vector<float> impulse (256, 0.0f);
    impulse[0] = 0.5f;
    Stereo in { impulse, impulse };
    const auto out = render (rig, in);
    EXPECT_EQ (rig.engine->latencySamples, baseLatency);
    // Exact equality, with no tolerance: the impulse must appear at sample 16 unscaled. A second
    // alignment delay would move it to sample 32.
    for (int i = 0; i < in.size(); ++i)
        ASSERT_EQ (out.l[(size_t) i], i == baseLatency ? 0.5f : 0.0f) << "sample " << i;
}

TEST (RackEngine, HostBypassIsTheRawInputDelayedByTheLatencyBitForBit)
{
    struct Case
    {
        const char* name;
        std::vector<int> chain;
        double halvernLookahead;
        int skerrinLookahead;
        int expectedLatency;
    };
    // The capped case asks for 16 + 7999 + 7999 = 16014 samples and gets 8191. The input is 12000
    // samples long, so 3809 samples of real signal still come out after the longest delay and are
    // compared.
    const Case cases[] = {
        { "units with latency", { Id::braskenId, Id::ombryId, Id::halvernId }, 288.0, 0, 16 + 128 + 287 },
        { "latency at the cap", { Id::halvernId, Id::skerrinId }, 8000.0, 8000, 8191 },
    };
    const auto in = noiseInput (12000, 0.9f);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EngineRig rig (fs);
        rig.setChain ({});
        for (size_t k = 0; k < c.chain.size(); ++k)
            rig.param (firstSlot + (int) k) = c.chain[k] + 1.0;
        rig.engine->halvern.lookaheadSamples = c.halvernLookahead;
        rig.engine->skerrin.lookaheadSamples = c.skerrinLookahead;
        rig.param (rackIn) = 1.0; // the gains must not apply
        rig.param (rackOut) = 0.2;
        rig.param (rackMix) = 0.5;
        rig.engine->hostBypass = true;

        const auto out = render (rig, in, { 1024, 333 });
        const int latency = rig.engine->latencySamples;
        ASSERT_EQ (latency, c.expectedLatency);
        for (int i = 0; i < in.size(); ++i)
        {
            // Compared exactly because the bypass path is a pure delay: any gain or mix applied on
            // the way would change the bits.
            ASSERT_EQ (out.l[(size_t) i], i < latency ? 0.0f : in.l[(size_t) (i - latency)]) << "sample " << i;
            ASSERT_EQ (out.r[(size_t) i], i < latency ? 0.0f : in.r[(size_t) (i - latency)]) << "sample " << i;
        }
        // The units and the meters still run.
        EXPECT_GT (rig.engine->meter.unitPeak[c.chain[0]], 0.0);
        EXPECT_GT (rig.engine->meter.inPeak, 0.9);
    }
}

TEST (RackEngine, ZeroMixOutputsTheDryPathWhileTheUnitsStillRunAndMeter)
{
    std::vector<float> impulse (512, 0.0f);
    impulse[0] = 0.25f;
    const Stereo in { impulse, impulse };

    for (double mix : { 0.0, -0.5 }) // clamped to 0..1
    {
        SCOPED_TRACE (testing::Message() << "mix " << mix);
        EngineRig rig (fs);
        rig.setChain ({ Id::ombryId });
        rig.engine->handleUnitMessage (Id::ombryId, ombryBypassIndex, 1.0);
        // The square law turns a factor of sqrt(2) on the control into a gain of 2.
        rig.param (rackIn) = 0.68 * std::sqrt (2.0); // twice the level into the chain
        rig.param (rackMix) = mix;
        const auto out = render (rig, in);

        const int latency = baseLatency + ombryLatency;
        // The impulse of 0.25 becomes 0.5 after the input gain and leaves through the dry path at
        // sample 144. An unclamped mix of -0.5 would give 0.5 * (1 + 0.25) = 0.625 instead.
        for (int i = 0; i < in.size(); ++i)
            ASSERT_NEAR (out.l[(size_t) i], i == latency ? 0.5f : 0.0f, 1.0e-7f) << "sample " << i;
        // OMBRY's peak is taken after the engine's trim of one half.
        EXPECT_NEAR (rig.engine->meter.unitPeak[Id::ombryId], 0.25, 1.0e-12);
        EXPECT_EQ (rig.engine->meter.unitPeak[Id::braskenId], 0.0);
    }

    // Above 1 the mix is clamped to fully wet.
    auto wetOutput = [&] (double mix) {
        // No setChain here: the factory rack stays loaded, so the comparison covers real
        // processing and not only a delay.
        EngineRig rig (fs);
        rig.param (rackMix) = mix;
        return render (rig, noiseInput (4096));
    };
    EXPECT_TRUE (bitEqual (wetOutput (1.7), wetOutput (1.0)));
}

TEST (RackEngine, InPlaceProcessingEqualsOutOfPlace)
{
    const auto in = noiseInput (6000, 0.5f);
    EngineRig separate (fs, exactTempo);
    const auto expected = render (separate, in, { 512 });

    // Set up like the first rig, with the same factory chain, tempo and slice length, so the
    // shared buffer is the only difference.
    EngineRig inPlace (fs, exactTempo);
    Stereo buffer = in;
    for (int start = 0; start < buffer.size(); start += 512)
    {
        // 6000 is no multiple of 512: eleven full slices leave a last one of 368 samples.
        const int n = std::min (512, buffer.size() - start);
        float* l = buffer.l.data() + start;
        float* r = buffer.r.data() + start;
        // Input and output pointers are the same. The engine must have taken what it needs from a
        // sample before it writes there, and the dry signal cannot be fetched from the input
        // buffer afterwards.
        inPlace.engine->process (l, r, l, r, n, inPlace.beatAt (start), inPlace.bpm);
    }
    EXPECT_TRUE (bitEqual (buffer, expected));
}

TEST (RackEngine, SlicingAndRepetitionDoNotChangeTheOutput)
{
    // Hits, DOVREL pings, the rings and the alignment all cross slice boundaries here.
    Stereo in = noiseInput (20000, 0.1f);
    for (int start : { 1000, 9000, 15000 })
        addBurst (in.l, start, kickHz, 0.6, 0.03);
    in.r = in.l;

    auto outputOf = [&] (const std::vector<int>& slices) {
        // Any other tempo could round the beat differently depending on where a slice starts, and
        // units that follow the beat would then differ in their last bits.
        EngineRig rig (fs, exactTempo);
        rig.setChain ({ Id::braskenId, Id::dovrelId, Id::tamselId, Id::quiskId, Id::vardleId, Id::selwickId,
                        Id::nettickId, Id::ombryId });
        return render (rig, in, slices);
    };
    const auto whole = outputOf ({ 1024 });
    // Finite and audible output is required first, since two silent renders would also compare
    // equal.
    ASSERT_TRUE (signals::allFinite (whole.l.data(), whole.size()));
    EXPECT_GT (signals::rms (whole.l.data(), whole.size()), 1.0e-3);
    // The same slicing again on a new engine: a difference here would point to uninitialised or
    // shared state and not to the slicing.
    EXPECT_TRUE (bitEqual (outputOf ({ 1024 }), whole));
    // The list has a slice of a single sample, one of the full block size and odd lengths in
    // between, so boundaries fall at ever new places relative to the bursts.
    EXPECT_TRUE (bitEqual (outputOf ({ 1, 13, 500, 1024, 77 }), whole));
}

TEST (RackEngine, OutClipIsSetOnlyAboveOne)
{
    struct Case
    {
        float left, right;
        bool clips;
    };
    // The nearest float above 1, so the limit is tested on both sides with no gap between them.
    const float justAbove = std::nextafter (1.0f, 2.0f); // 1.0000001
    for (const auto& c : { Case { 1.0f, 0.0f, false }, Case { 0.0f, -1.0f, false }, Case { 0.7f, 0.2f, false },
                           Case { justAbove, 0.0f, true }, Case { 0.0f, -justAbove, true } })
    {
        SCOPED_TRACE (testing::Message() << "left " << c.left << ", right " << c.right);
        EngineRig rig (fs);
        rig.setChain ({});
        Stereo in { std::vector<float> (64, 0.0f), std::vector<float> (64, 0.0f) };
        // Sample 3 comes out at 3 + 16 = 19, within the 64 samples rendered, so the output meters
        // see it.
        in.l[3] = c.left;
        in.r[3] = c.right;
        render (rig, in);
        EXPECT_EQ (rig.engine->meter.outClip, c.clips);
        EXPECT_EQ (rig.engine->meter.outPeak, std::max (std::abs (c.left), std::abs (c.right)));
        EXPECT_EQ (rig.engine->meterSampleCount, 64);
    }
}

TEST (RackEngine, HitsComeFromTheGainedMidSignalAtTheBeatOfTheirSample)
{
    // Left carries a kick, right a hat; with an input gain of 2 the mid is their sum.
    Stereo in { std::vector<float> (8000, 0.0f), std::vector<float> (8000, 0.0f) };
    addBurst (in.l, 700, kickHz, burstLevel, 0.03);
    addBurst (in.r, 2500, hatHz, hatBurstLevel, 0.015);

    // A second detector, fed directly, supplies the expected hits. The test thus fixes what the
    // engine feeds its detector and how it stamps the hits, without fixing the detector's own
    // thresholds.
    DrumHitDetector reference;
    reference.prepare (fs);
    DrumHitDetector::HitStrengths strengths;
    std::vector<MeterHit> expected;
    for (int i = 0; i < in.size(); ++i)
    {
        // The mid is half of left plus right, and the input gain of 2 cancels that half, which
        // leaves the plain sum.
        const int mask = reference.detect ((double) in.l[(size_t) i] + (double) in.r[(size_t) i], strengths);
        const double s[3] = { strengths.kick, strengths.snare, strengths.hat };
        // The mask's bits 0, 1 and 2 stand for kick, snare and hat in the order of the meter's hit
        // types. The expected beat uses the input index i as it is, with no latency added.
        for (int type = 0; type < 3; ++type)
            if ((mask & (1 << type)) != 0)
                expected.push_back ({ type, (float) s[type], i * (exactTempo / 60.0 / fs) });
    }
    ASSERT_EQ (expected.size(), 2u);

    EngineRig rig (fs, exactTempo);
    rig.param (rackIn) = 0.68 * std::sqrt (2.0);
    render (rig, in, { 1024, 500 });
    ASSERT_EQ (rig.engine->meter.hitCount, 2);
    for (int h = 0; h < 2; ++h)
    {
        EXPECT_EQ (rig.engine->meter.hits[h].type, expected[(size_t) h].type);
        // The strength gets a wider tolerance than the beat because the engine's gain is computed
        // from sqrt(2) and comes only very close to 2.
        EXPECT_NEAR (rig.engine->meter.hits[h].strength, expected[(size_t) h].strength, 1.0e-6);
        EXPECT_NEAR (rig.engine->meter.hits[h].beat, expected[(size_t) h].beat, 1.0e-12);
    }
}

TEST (RackEngine, HitsReachDovrelUpToTheHitListCapacityAndTheMeterRegardless)
{
    struct Case
    {
        int capacity;
        bool equalLevels;
        int lastPingType; // -1: no ping
    };
    // DOVREL gets at most `capacity` hits of the slice, taken in time order, so the last ping is
    // the last hit that still fitted: type 1 for a capacity of 2. Zero or less passes none, and a
    // capacity far above the number of hits changes nothing.
    const Case cases[] = {
        { 64, false, 2 }, { 3, false, 2 }, { 2, false, 1 }, { 1, false, 0 }, { 0, false, -1 },
        { -4, false, -1 }, { 1000, false, 2 },
        { 64, true, -1 }, // three equal ping levels: hits change nothing
    };
    // Three different levels, so that the ping target alone tells which hit caused the last ping.
    const double levels[3] = { 0.2, 0.5, 0.9 };
    const Stereo in = threeHitSlice();
    const double beatsPerSample = 120.0 / 60.0 / fs;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "capacity " << c.capacity << (c.equalLevels ? ", equal levels" : ""));
        EngineRig rig (fs);
        rig.setChain ({ Id::dovrelId });
        if (c.equalLevels)
            setDovrelPingLevels (rig, 0.5, 0.5, 0.5);
        else
            setDovrelPingLevels (rig, levels[0], levels[1], levels[2]);
        // The capacity limits only what the units receive; the meter must list all three hits in
        // every case.
        rig.engine->hitListCapacity = c.capacity;
        render (rig, in);

        const RackEngine& e = *rig.engine;
        ASSERT_EQ (e.meter.hitCount, 3);
        for (int h = 0; h < 3; ++h)
            ASSERT_EQ (e.meter.hits[h].type, h);
        ASSERT_LT (sampleOfMeterHit (e, 0, beatsPerSample), sampleOfMeterHit (e, 1, beatsPerSample));
        ASSERT_LT (sampleOfMeterHit (e, 1, beatsPerSample), sampleOfMeterHit (e, 2, beatsPerSample));

        if (c.lastPingType < 0)
        {
            EXPECT_EQ (e.dovrel.pingHold, 0);
            continue;
        }
        // The type also serves as the index into the meter's list, which holds because the loop
        // above has checked that hit h is of type h.
        const int hitSample = sampleOfMeterHit (e, c.lastPingType, beatsPerSample);
        const int pingHold = (int) (0.14 * fs);
        // The hold starts at 6720 samples and loses one for each sample from the hit to the end of
        // the slice, the hit's own included. A last hit at sample 610 would leave 6720 - 414 =
        // 6306. An earlier or later ping would give another count.
        EXPECT_EQ (e.dovrel.pingHold, pingHold - (in.size() - hitSample));
        // The possible targets are 0.18, 0.45 and 0.81 for kick, snare and hat.
        EXPECT_DOUBLE_EQ (e.dovrel.pingTarget, 0.9 * 1.0 * levels[c.lastPingType]);
    }
}

TEST (RackEngine, MeterKeepsTheFirst64HitsAcrossSlicesWhileEveryHitStillReachesTheUnits)
{
    constexpr int numKicks = 70;
    // 9600 samples, against a hold of 6720: DOVREL is back at rest for 2880 samples before the
    // next kick, and a slice of 1024 samples can never hold two kicks.
    constexpr int kickSpacing = (int) (0.2 * fs); // beyond DOVREL's 140 ms ping hold
    Stereo in { std::vector<float> ((size_t) (numKicks * kickSpacing), 0.0f), {} };
    for (int k = 0; k < numKicks; ++k)
        addBurst (in.l, k * kickSpacing, kickHz, burstLevel, 0.03);
    in.r = in.l;

    EngineRig rig (fs);
    rig.setChain ({ Id::dovrelId });
    setDovrelPingLevels (rig, 0.2, 0.5, 0.9);

    // A ping shows as DOVREL's hold rising again within a slice.
    int pings = 0;
    std::vector<float> outL (RackEngine::maxBlockSize), outR (RackEngine::maxBlockSize);
    for (int start = 0; start < in.size(); start += RackEngine::maxBlockSize)
    {
        const int n = std::min ((int) RackEngine::maxBlockSize, in.size() - start);
        const int holdBefore = rig.engine->dovrel.pingHold;
        rig.engine->process (in.l.data() + start, in.r.data() + start, outL.data(), outR.data(), n, rig.beatAt (start), rig.bpm);
        // Without a ping the hold can only run down, to holdBefore - n or to 0. Anything higher
        // means it was started again: from 0, a ping at sample 100 of a full slice leaves 6720 -
        // 924 = 5796.
        if (rig.engine->dovrel.pingHold > std::max (0, holdBefore - n))
            ++pings;
    }

    // All 70 kicks must ping although the meter's list is full after 64, so a full meter must not
    // stop the hand-off to the units.
    EXPECT_EQ (pings, numKicks);
    const MeterSnapshot& m = rig.engine->meter;
    ASSERT_EQ (m.hitCount, MeterSnapshot::maxHits);
    // At 120 BPM this is 0.4 beats, so hit h has to lie between 0.4 * h and 0.4 * (h + 1).
    const double beatsPerKick = kickSpacing * (rig.bpm / 60.0 / fs);
    for (int h = 0; h < m.hitCount; ++h)
    {
        EXPECT_EQ (m.hits[h].type, 0);
        // Hit h belongs to kick h: the meter kept the first 64 in order.
        EXPECT_GE (m.hits[h].beat, h * beatsPerKick) << "hit " << h;
        EXPECT_LT (m.hits[h].beat, (h + 1) * beatsPerKick) << "hit " << h;
    }
}

TEST (RackEngine, ATempoChangeAloneRunsApplyParametersOnce)
{
    EngineRig rig (fs);
    RackEngine& e = *rig.engine;
    std::vector<float> in (64, 0.0f), out (64);
    auto slice = [&] (double bpm) { e.process (in.data(), in.data(), out.data(), out.data(), 64, 0.0, bpm); };
    const int vardleMassRow = 59; // a row applyParameters copies straight into a field

    // The first slice uses up the dirty flag that prepare leaves set; only then can a later change
    // of the field be put down to the tempo.
    slice (120.0);
    EXPECT_FALSE (e.dirty);
    e.engineParams[vardleMassRow] = 0.123; // written without marking the array dirty
    slice (120.0);
    // The field still has the default, which shows that the row written above was not read on a
    // slice with the same tempo.
    EXPECT_EQ (e.vardle.mass, defaultValue (vardleMassRow));

    slice (130.0);
    EXPECT_EQ (e.vardle.mass, 0.123);
    EXPECT_EQ (e.lastBpm, 130.0);
    EXPECT_FALSE (e.dirty);

    // Written after the change to 130 was handled, so two more slices at 130 must leave the field
    // at 0.123.
    e.engineParams[vardleMassRow] = 0.456;
    slice (130.0);
    slice (130.0);
    EXPECT_EQ (e.vardle.mass, 0.123);

    // A tempo that is no number counts as 120: a change from 130, then none.
    slice (notANumber);
    EXPECT_EQ (e.vardle.mass, 0.456);
    // This value must never arrive. NaN differs from everything, itself included, so comparing the
    // raw tempo would count each such slice as a change; it has to be replaced by 120 before the
    // comparison.
    e.engineParams[vardleMassRow] = 0.789;
    slice (notANumber);
    slice (120.0);
    EXPECT_EQ (e.vardle.mass, 0.456);
}

TEST (RackEngine, UnitsReceiveAFiniteTempoWithin1To999AndAFiniteBeat)
{
    struct TempoCase
    {
        double given, handed;
    };
    // Finite values are clamped to the nearest limit, but infinities are not: they fall back to
    // 120 just as NaN does, so +infinity does not become 999.
    const TempoCase tempos[] = {
        { 140.0, 140.0 }, { notANumber, 120.0 }, { infinity, 120.0 }, { -infinity, 120.0 },
        { 0.0, 1.0 },     { -50.0, 1.0 },        { 0.5, 1.0 },        { 1.0, 1.0 },
        { 999.0, 999.0 }, { 1000.0, 999.0 },     { 1.0e9, 999.0 },
    };
    EngineRig rig (fs);
    rig.setChain ({ Id::zephrinId, Id::ombryId });
    std::vector<float> in (32, 0.0f), out (32);
    for (const auto& t : tempos)
    {
        rig.engine->process (in.data(), in.data(), out.data(), out.data(), 32, 2.0, t.given);
        // ZEPHRIN then holds what it is handed to its own 20..400.
        EXPECT_EQ (rig.engine->zephrin.bpm, std::clamp (t.handed, 20.0, 400.0)) << "tempo " << t.given;
        // OMBRY keeps the tempo as it was handed over, so this check sees the 1 and the 999 that
        // ZEPHRIN's narrower range turns into 20 and 400.
        EXPECT_EQ (rig.engine->ombry.transportBpm, t.handed) << "tempo " << t.given;
        // Beats become samples at the tempo handed over, not the one given: beat 2 at 120 BPM is
        // one second, or 48000 samples.
        EXPECT_DOUBLE_EQ (rig.engine->ombry.transportPosition, 2.0 * 60.0 / t.handed * fs) << "tempo " << t.given;
    }

    for (double beat : { notANumber, infinity, -infinity })
    {
        rig.engine->process (in.data(), in.data(), out.data(), out.data(), 32, beat, 120.0);
        // A beat that is not finite counts as 0. Passed on as it is, it would make the position
        // NaN or infinite.
        EXPECT_EQ (rig.engine->ombry.transportPosition, 0.0) << "beat " << beat;
    }
}

TEST (RackEngine, ProcessAllocatesNothing)
{
    EngineRig rig (fs);
    rig.setChain ({});
    // Puts every unit into the chain at once, so an allocation in any one of them is counted.
    for (int id = 0; id < numUnits; ++id)
        rig.param (firstSlot + id) = id + 1.0;
    rig.engine->handleUnitMessage (Id::ombryId, 1000, 2.0);

    const Stereo in = threeHitSlice();
    std::vector<float> outL (in.l.size()), outR (in.r.size());
    rig.engine->process (in.l.data(), in.r.data(), outL.data(), outR.data(), in.size(), 0.0, 120.0); // warm up

    // Created only after the rig, the buffers and the first pass, whose allocations are allowed.
    // Nothing in the loop below may allocate for the test's own purposes, or it would be counted
    // too.
    AllocationCounter counter;
    for (int pass = 0; pass < 4; ++pass)
    {
        rig.engine->hostBypass = pass == 2;
        // The dirty flag and a tempo that differs in each pass make process take the parameter
        // path as well, which a plain audio pass would skip. Pass 2 also covers the bypass.
        rig.engine->dirty = true;
        rig.engine->process (in.l.data(), in.r.data(), outL.data(), outR.data(), in.size(), pass * 8.0, 100.0 + pass);
        // A call with no samples updates parameters and chain, and from pass 1 on its return to
        // 100 BPM is itself a tempo change.
        rig.engine->process (in.l.data(), in.r.data(), outL.data(), outR.data(), 0, 0.0, 100.0);
    }
    EXPECT_EQ (counter.count(), 0u);
}

// With nobody reading the meters, the rack sounds the same: the detector rests only
// while no unit in the chain follows the hits, and the meters stand still.
TEST (RackEngine, WithoutMeterReadersTheRackSoundsTheSameAndTheMetersStandStill)
{
    struct Case
    {
        const char* name;
        std::vector<int> chain;
        bool hostBypass;
        bool followsHits;
    };
    // Each chain either has a unit that follows the hits or has none. HARRICK stands in the second
    // slot, so the engine has to look through the whole chain and not just at its start.
    const std::vector<Case> cases {
        { "empty", {}, false, false },
        { "SELWICK", { Id::selwickId }, false, false },
        { "bypassed by the host", { Id::selwickId }, true, false },
        { "DOVREL", { Id::dovrelId }, false, true },
        { "HARRICK after SELWICK", { Id::selwickId, Id::harrickId }, false, true },
        { "CABBON", { Id::cabbonId }, false, true },
    };
    auto in = noiseInput (6000, 0.02f);
    for (const int at : { 500, 2100, 3700, 5300 })
    {
        addBurst (in.l, at, kickHz, 0.6, 0.05);
        addBurst (in.r, at, kickHz, 0.6, 0.05);
    }
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EngineRig watched (fs), unwatched (fs);
        // The only setting in which the two rigs differ.
        unwatched.engine->metersWanted = false;
        for (auto* rig : { &watched, &unwatched })
        {
            rig->setChain ({});
            int slot = 0;
            for (const int id : c.chain)
                rig->param (HostParameterTable::firstSlot + slot++) = id + 1.0;
            rig->engine->hostBypass = c.hostBypass;
        }
        const auto heard = render (watched, in, { 300, 512, 77 });
        const auto unheard = render (unwatched, in, { 300, 512, 77 });
        EXPECT_TRUE (bitEqual (heard, unheard));
        // The watched rig must have found hits and level; otherwise the zeros expected of the
        // other rig would say nothing.
        EXPECT_GT (watched.engine->meter.hitCount, 0);
        EXPECT_GT (watched.engine->meter.inPeak, 0.5);
        // With a unit that follows hits, the detector has to run and the hit list fills as usual
        // even though nobody reads it. Without one, no hit may be found at all. The levels and the
        // sample count stay at zero in both cases.
        EXPECT_EQ (unwatched.engine->meter.hitCount, c.followsHits ? watched.engine->meter.hitCount : 0);
        EXPECT_EQ (unwatched.engine->meter.outPeak, 0.0);
        EXPECT_EQ (unwatched.engine->meterSampleCount, 0);
    }
}
