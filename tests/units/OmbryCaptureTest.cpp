// OMBRY's pitch capture on decaying drum-like bursts, the abduct beam and thump
// against their formulas, and the circles gate's pattern, swing and depth.

#include "support/OmbryRun.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace
{
namespace I = OmbryIndex;

constexpr double fs = 48000.0;

// Decaying sine bursts (a tuned drum) every half second.
std::vector<float> bursts (double frequency, int count)
{
    const int spacing = (int) (0.5 * fs);
    std::vector<float> x ((size_t) (spacing * count + (int) fs / 2), 0.0f);
    for (int k = 0; k < count; ++k)
        for (int i = 0; i < spacing; ++i)
            x[(size_t) (k * spacing + i)] = (float) (0.6 * std::exp (-i / (0.1 * fs)) * std::sin (2.0 * signals::pi * frequency * i / fs));
    return x;
}

TEST (OmbryCapture, ThreeHitsTuneTheResonatorToTheirPitch)
{
    struct Case
    {
        double hitHz;
        float scanOffset, semitones;
        double expectedTune;
    };
    const Case cases[] = {
        { 110.0, 0.0f, 0.0f, 110.0 },  { 110.0, 1.0f, 0.0f, 165.0 }, { 110.0, 1.0f, 12.0f, 330.0 },
        { 110.0, 2.0f, 0.0f, 55.0 },   { 110.0, 0.0f, -12.0f, 55.0 }, { 110.0, -3.0f, 0.0f, 110.0 }, // negative: x 1
        { 300.0, 1.0f, 24.0f, 800.0 }, // 1800 Hz held at 800
        { 40.0, 2.0f, 0.0f, 30.0 },    // 20 Hz held at 30
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::to_string (c.hitHz) + " Hz, scan offset " + std::to_string (c.scanOffset) + ", semitones "
                      + std::to_string (c.semitones));
        auto unit = preparedOmbry (fs);
        unit->setParameter (I::scanOffset, c.scanOffset);
        unit->setParameter (I::semitones, c.semitones);
        unit->setParameter (I::captureArm, 1.0f);
        EXPECT_EQ (unit->params[I::captureArm], 0.0f); // a one-shot
        const auto in = bursts (c.hitHz, 3);
        runOmbry (*unit, in, in);
        EXPECT_EQ (unit->capture.state, OmbryCapture::finished);
        EXPECT_NEAR (unit->params[I::tune], c.expectedTune, 0.005 * c.expectedTune);
        EXPECT_EQ (unit->resonator.tune, unit->params[I::tune]);
    }
}

TEST (OmbryCapture, AutomaticCaptureKeepsFollowingTheDrum)
{
    auto unit = preparedOmbry (fs);
    unit->setParameter (I::autoCapture, 1.0f); // also arms
    EXPECT_EQ (unit->capture.state, OmbryCapture::armed);
    for (double hz : { 110.0, 220.0 })
    {
        const auto in = bursts (hz, 3);
        runOmbry (*unit, in, in);
        EXPECT_NEAR (unit->params[I::tune], hz, 0.005 * hz);
        EXPECT_EQ (unit->capture.state, OmbryCapture::armed);
    }
}

//==============================================================================
struct DropFixture
{
    std::unique_ptr<OmbryDrop> drop = std::make_unique<OmbryDrop>();

    DropFixture (float beamLength, float lift, bool dropOn)
    {
        drop->prepare (fs);
        drop->setSettings (beamLength, lift, 0.7f, dropOn);
    }

    std::vector<float> run (std::vector<float> x)
    {
        std::vector<float> r = x;
        drop->process (x.data(), r.data(), (int) x.size());
        return x;
    }
};

TEST (OmbryDrop, WhileTheTransportPlaysTheBeamEndsOnABarLine)
{
    const double bar = 4.0 * fs * 60.0 / 120.0;
    struct Case
    {
        double position, expectedLength; // in bars
    };
    for (const auto& c : { Case { 0.95, 1.05 }, Case { 0.5, 0.5 }, Case { 0.0, 1.0 }, Case { 3.25, 0.75 }, Case { 2.89, 0.11 }, Case { 2.91, 1.09 } })
    {
        SCOPED_TRACE ("position " + std::to_string (c.position) + " bars");
        DropFixture f (1.0f, 12.0f, true);
        f.drop->trigger ({ true, 120.0f, c.position * bar }, 90.0f);
        EXPECT_NEAR (f.drop->length, c.expectedLength * bar, 1.0e-6 * bar);
    }

    // Stopped: the beam is its length in beats at the tempo given, held in 40..300 BPM.
    struct Stopped
    {
        float beamLength, bpm;
        double expectedBeats, expectedBpm;
    };
    for (const auto& c : { Stopped { 0.0f, 120.0f, 1.0, 120.0 }, Stopped { 3.0f, 120.0f, 8.0, 120.0 },
                           Stopped { 2.7f, 20.0f, 4.0, 40.0 }, Stopped { 1.0f, 900.0f, 2.0, 300.0 } })
    {
        DropFixture f (c.beamLength, 12.0f, true);
        f.drop->trigger ({ false, 120.0f, 0.0 }, c.bpm);
        EXPECT_NEAR (f.drop->length, c.expectedBeats * fs * 60.0 / c.expectedBpm, 1.0e-6 * f.drop->length);
    }
}

// With lift 0 the read point steps back two samples for each one written: the
// history plays backwards at normal speed until the cap (the beam length, at most
// what was heard), then forward. The live signal fades by 1 - 0.85 d while the
// reversed one rises by (0.6 d + 0.4) d^2, d the beam's progress.
TEST (OmbryDrop, LiftZeroPlaysTheHistoryBackwardsAtNormalSpeed)
{
    DropFixture f (0.0f, 0.0f, false); // one beat: 24000 samples at 120 BPM
    const int heard = (int) fs;
    std::vector<float> ramp ((size_t) heard);
    for (int i = 0; i < heard; ++i)
        ramp[(size_t) i] = (float) (i + 1) * 1.0e-5f;
    f.run (ramp);
    f.drop->trigger ({ false, 120.0f, 0.0 }, 120.0f);
    const double length = f.drop->length;
    ASSERT_EQ (f.drop->maxDelay, length);

    const auto out = f.run (std::vector<float> ((size_t) length, 0.0f));
    for (int n = 0; n < (int) length; ++n)
    {
        const double d = n / length;
        const double delay = std::min (2.0 * (n + 1), length);
        const long index = heard + n - (long) delay; // in the history written so far
        const double heardThere = index >= 0 && index < heard ? ramp[(size_t) index] : 0.0;
        ASSERT_NEAR (out[(size_t) n], (0.6 * d + 0.4) * d * d * heardThere, 1.0e-6) << "sample " << n;
    }
}

TEST (OmbryDrop, RightAfterPrepareTheBeamReadsOnlyWhatWasHeard)
{
    DropFixture f (3.0f, 12.0f, true);
    f.run (std::vector<float> (100, 0.5f));
    f.drop->trigger ({ false, 120.0f, 0.0 }, 120.0f);
    EXPECT_EQ (f.drop->maxDelay, 100.0);
}

// After the beam: 0.3 s of a 48 Hz sine falling at 14 per second with a 96-sample click,
// times the thump level; with the drop off, one sample of thump state and nothing added.
TEST (OmbryDrop, TheThumpFollowsTheBeamOnlyWhenTheDropIsOn)
{
    for (bool dropOn : { true, false })
    {
        SCOPED_TRACE (dropOn ? "drop on" : "drop off");
        DropFixture f (0.0f, 12.0f, dropOn);
        f.drop->trigger ({ false, 120.0f, 0.0 }, 120.0f);
        const int beam = (int) f.drop->length;
        const auto out = f.run (std::vector<float> ((size_t) beam + (int) fs, 0.0f));
        const int thumpLength = (int) (0.3 * fs);
        for (int k = 0; k < thumpLength + 10; ++k)
        {
            const double t = k / fs;
            const double click = k < 96 ? (1.0 - k / 96.0) * 0.6 : 0.0;
            const double v = k < thumpLength && dropOn ? (std::exp (-14.0 * t) * std::sin (301.5929 * t) * 1.6 + click) * 0.7 : 0.0;
            ASSERT_NEAR (out[(size_t) (beam + k)], v, 1.0e-5) << "thump sample " << k;
        }
        EXPECT_EQ (f.drop->state, OmbryDrop::idle);
    }
}

TEST (OmbryDrop, SwitchingTheDropOffMidThumpStillEndsIt)
{
    DropFixture f (0.0f, 12.0f, true);
    f.drop->trigger ({ false, 120.0f, 0.0 }, 120.0f);
    f.run (std::vector<float> ((size_t) f.drop->length + 1000, 0.0f));
    ASSERT_EQ (f.drop->state, OmbryDrop::thump);
    f.drop->setSettings (0.0f, 12.0f, 0.7f, false);
    const auto out = f.run (std::vector<float> ((size_t) (0.3 * fs), 0.0f));
    EXPECT_EQ (f.drop->state, OmbryDrop::idle);
    EXPECT_TRUE (std::all_of (out.begin(), out.end(), [] (float v) { return v == 0.0f; }));

    f.drop->trigger ({ false, 120.0f, 0.0 }, 120.0f); // and the next abduct starts
    EXPECT_EQ (f.drop->state, OmbryDrop::beam);
}

// Through the unit: the beam starts with the next block and its thump falls on the
// bar line (at 120 BPM a bar is 96000 samples), one block late at the output.
TEST (OmbryDrop, TheUnitsAbductEndsOnTheNextBarLine)
{
    auto unit = preparedOmbry (fs);
    unit->transportPlaying = true;
    unit->transportBpm = 120.0;
    const std::vector<float> silence (86000, 0.0f); // 0.9 bar less a little, mid-block
    runOmbry (*unit, silence, silence, { 1000 });
    unit->setParameter (I::abduct, 1.0f);
    const auto out = runOmbry (*unit, std::vector<float> (20000, 0.0f), std::vector<float> (20000, 0.0f), { 1000 });
    int first = -1;
    for (int i = 0; i < (int) out.left.size() && first < 0; ++i)
        if (out.left[(size_t) i] != 0.0)
            first = 86000 + i;
    EXPECT_EQ (first, 96000 + OmbryUnit::blockLength);
}

TEST (OmbryDrop, ATriggerDuringABeamIsIgnored)
{
    auto unit = preparedOmbry (fs);
    unit->setParameter (I::abduct, 1.0f);
    EXPECT_EQ (unit->params[I::abduct], 0.0f); // a one-shot
    ASSERT_EQ (unit->abduct.state, OmbryDrop::beam);
    const auto in = signals::noise (5000, 0.3f, 1);
    runOmbry (*unit, in, in);
    const double position = unit->abduct.position;
    unit->setParameter (I::abduct, 1.0f);
    EXPECT_EQ (unit->abduct.position, position);
}

//==============================================================================
// The gate on a constant signal, transport playing at 120 BPM (6000 samples a sixteenth).
std::vector<float> gateOf (float swing, float depth, int sixteenths)
{
    OmbrySequencer circles;
    circles.prepare (fs);
    circles.setSettings (true, swing, depth);
    const int length = sixteenths * 6000;
    std::vector<float> l ((size_t) length, 1.0f), r ((size_t) length, 1.0f);
    for (int start = 0; start < length; start += 128)
        circles.process (l.data() + start, r.data() + start, std::min (128, length - start), { true, 120.0f, (double) start },
                         90.0f);
    return l;
}

TEST (OmbrySequencer, DepthOneSilencesEveryFourthSixteenth)
{
    const auto gate = gateOf (0.0f, 1.0f, 16);
    const int settle = 2500; // thirteen time constants of the 4 ms glide
    for (int step = 0; step < 16; ++step)
    {
        const float expected = step % 4 == 3 ? 0.0f : 1.0f;
        for (int i = step * 6000 + settle; i < (step + 1) * 6000; i += 250)
            ASSERT_NEAR (gate[(size_t) i], expected, 1.0e-4) << "step " << step << " sample " << i;
    }

    const auto half = gateOf (0.0f, 0.5f, 4);
    EXPECT_NEAR (half[3 * 6000 + 3000], 0.5f, 1.0e-4);
}

// Swing 1 starts the odd sixteenths a third late: the shut fourth step begins 2000
// samples after its place and still ends on time.
TEST (OmbrySequencer, SwingDelaysTheOddSixteenths)
{
    const auto gate = gateOf (1.0f, 1.0f, 5);
    EXPECT_NEAR (gate[19990], 1.0f, 1.0e-4);
    EXPECT_NEAR (gate[22500], 0.0f, 1.0e-4);
    EXPECT_NEAR (gate[23990], 0.0f, 1.0e-4);
    EXPECT_NEAR (gate[26500], 1.0f, 1.0e-4);
}
} // namespace
