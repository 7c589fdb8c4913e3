/*
 * Drives a KolmRackProcessor block by block and checks the audio, meters, tempo and beat, capture
 * and scope that result. Most tests start from makeEmptyRack, where the sound passes unchanged but
 * for a fixed delay, so expectDelayed can compare the output of render with its input sample by
 * sample. Settings are written to the processor's public fields between blocks and their effect is
 * read after the next block. Meters are consumed by reading: takeMeters clears the fresh state, so
 * the order of renders and takes is part of what each meter test checks.
 */
#include "ProcessorFixture.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
constexpr double rate = 48000.0;
// The delay, 16 samples, that an empty rack puts between input and output.
constexpr int alignment = RackEngine::alignmentLength;
constexpr float passTolerance = 1.0e-6f; // the default gains are unity only to float precision

using Layout = juce::AudioProcessor::BusesLayout;

// Builds a layout with exactly one input bus and one output bus, for the tests that need something
// other than the default channels.
Layout layoutOf (juce::AudioChannelSet in, juce::AudioChannelSet out)
{
    Layout layout;
    layout.inputBuses.add (in);
    layout.outputBuses.add (out);
    return layout;
}

// Takes the pending meters and can also report whether a block had completed new ones since the
// last take. Since the take resets that state, calling this twice in a row gives fresh and then
// not fresh.
MeterSnapshot takeMeters (KolmRackProcessor& p, bool* freshOut = nullptr)
{
    MeterSnapshot snapshot;
    bool fresh = false;
    p.takeMeterSnapshot (snapshot, fresh);
    if (freshOut != nullptr)
        *freshOut = fresh;
    return snapshot;
}

// out[i] == in[i - delay] (zeros before), within the tolerance.
void expectDelayed (const std::vector<float>& out, const std::vector<float>& in, int delay, float tolerance, const char* what)
{
    // An ASSERT inside a helper leaves the helper, not the calling test. Here it keeps the loop
    // from indexing past the shorter vector.
    ASSERT_EQ (out.size(), in.size());
    for (size_t i = 0; i < out.size(); ++i)
    {
        // With a delay of 16, out[0] to out[15] must be 0 and out[16] must equal in[0]. The
        // comparison comes before the subtraction because an unsigned i - delay would wrap round
        // for the first samples.
        const float expected = i >= (size_t) delay ? in[i - (size_t) delay] : 0.0f;
        ASSERT_NEAR (out[i], expected, tolerance) << what << " at sample " << i;
    }
}

std::vector<float> silence (int n) { return std::vector<float> ((size_t) n, 0.0f); }
} // namespace

TEST (AudioBlock, EmptyRackPassesTheInputThroughTheAlignmentDelayAcrossChunks)
{
    // Host blocks of 200 and 1500 samples against a prepared maximum of 64 and of
    // 1500 (the engine slices the latter into 1024 + 476).
    struct Case
    {
        int prepared, hostBlock;
    };
    // A host block of 200 against a maximum of 64 is worked as 64 + 64 + 64 + 8. The last case is
    // the opposite one: blocks of 77 that stay below the maximum and do not line up with the
    // 16-sample delay.
    for (const auto& c : { Case { 64, 200 }, Case { 1500, 1500 }, Case { 512, 77 } })
    {
        SCOPED_TRACE (testing::Message() << "prepared " << c.prepared << ", host block " << c.hostBlock);
        auto p = makeEmptyRack (rate, c.prepared);
        // The channels get different noise, so a swap or a mix of left and right fails the
        // comparison as surely as a wrong delay.
        const auto inL = signals::noise (6000, 0.5f, 1);
        const auto inR = signals::noise (6000, 0.5f, 2);
        const auto out = render (*p, inL, inR, c.hostBlock);
        expectDelayed (out.left, inL, alignment, passTolerance, "left");
        expectDelayed (out.right, inR, alignment, passTolerance, "right");
    }
}

TEST (AudioBlock, EachChunkOfALargeBlockCompletesItsOwnMeters)
{
    auto p = makeEmptyRack (rate, 64);
    // 192 quiet samples, then 8 loud ones: the last chunk of 8 alone reads 0.9.
    std::vector<float> inL (200, 0.1f);
    // 192 is three full chunks of 64, so the level changes exactly on a chunk boundary and no
    // chunk holds both levels.
    std::fill (inL.begin() + 192, inL.end(), 0.9f);
    render (*p, inL, silence (200), 200);

    bool fresh = false;
    const auto m = takeMeters (*p, &fresh);
    EXPECT_TRUE (fresh);
    // Over the whole block the RMS would be sqrt((192 * 0.01 + 8 * 0.81) / 200), about 0.205.
    // Reading 0.9 shows that the last chunk was measured alone and that the quieter chunks before
    // it did not pull the value down.
    EXPECT_NEAR (m.inRmsL, 0.9, 1e-6) << "one RMS over the whole block would read about 0.2";
    EXPECT_EQ (m.inRmsR, 0.0);
    EXPECT_NEAR (m.inPeak, 0.9, 1e-6);
    // The output lags 16 samples, so the loud samples have not come out yet.
    EXPECT_NEAR (m.outRmsL, 0.1, 1e-6);
    // The last chunk puts out input samples 176 to 183, all of them 0.1.
    EXPECT_NEAR (m.outPeak, 0.1, 1e-6);
    // The beat is that of the end of the block: 200 samples at 120 BPM are 200 * 2 / 48000, about
    // 0.0083 beats.
    EXPECT_NEAR (m.beatPosition, 200.0 * 2.0 / rate, 1e-12); // 120 BPM: two beats a second
}

// Merging keeps the largest RMS and peak, the newest beat and the earliest hits. The rack read
// after each block supplies the values from which the expected merge is worked out.
TEST (AudioBlock, MetersOfBlocksNotYetTakenAreMerged)
{
    // Two identical racks: one is read after every block, the other once at the end.
    constexpr int block = 4800, numBlocks = 50;
    auto stepwise = makeEmptyRack (rate, block);
    auto once = makeEmptyRack (rate, block);

    std::vector<MeterSnapshot> perBlock;
    // (k * 7) % 10 steps through 0, 7, 4, 1, 8, 5, 2, 9, 6, 3 and starts over, so burst levels
    // range from 0.2 to 0.74 and the loudest block is neither the first nor the last. A merge that
    // kept just the first or the newest block would fail.
    for (int k = 0; k < numBlocks; ++k)
    {
        // A decaying noise burst at the start of each block, of varying level.
        auto in = signals::noise (block, 0.2f + 0.06f * (float) ((k * 7) % 10), (uint32_t) (k + 11));
        // The time constant is 0.004 * 48000 = 192 samples, so a burst has died away long before
        // the next block and each block begins with a new attack.
        for (int i = 0; i < block; ++i)
            in[(size_t) i] *= (float) std::exp (-i / (0.004 * rate));
        render (*stepwise, in, in, block);
        render (*once, in, in, block);
        // Taking the meters here leaves this rack with nothing pending, so each snapshot covers a
        // single block.
        perBlock.push_back (takeMeters (*stepwise));
    }

    std::vector<MeterHit> allHits;
    // Starts from the first block and folds in the maxima below. Beat and hits are not folded into
    // this snapshot; they are compared with perBlock and allHits directly.
    MeterSnapshot expected = perBlock.front();
    for (const auto& m : perBlock)
    {
        allHits.insert (allHits.end(), m.hits, m.hits + m.hitCount);
        expected.inRmsL = std::max (expected.inRmsL, m.inRmsL);
        expected.outRmsL = std::max (expected.outRmsL, m.outRmsL);
        expected.inPeak = std::max (expected.inPeak, m.inPeak);
        expected.outPeak = std::max (expected.outPeak, m.outPeak);
    }
    // With fewer hits the list would never fill up and the test would say nothing about which hits
    // are dropped.
    ASSERT_GT (allHits.size(), (size_t) MeterSnapshot::maxHits) << "the bursts must give more hits than the meter holds";

    bool fresh = false;
    const auto merged = takeMeters (*once, &fresh);
    EXPECT_TRUE (fresh);
    // Exact equality is fair here: both racks did the same arithmetic on the same input, and a
    // maximum picks one of the values without rounding.
    EXPECT_EQ (merged.inRmsL, expected.inRmsL);
    EXPECT_EQ (merged.outRmsL, expected.outRmsL);
    EXPECT_EQ (merged.inPeak, expected.inPeak);
    EXPECT_EQ (merged.outPeak, expected.outPeak);
    EXPECT_EQ (merged.beatPosition, perBlock.back().beatPosition) << "the newest beat";
    // A full list keeps the hits it has and drops later ones, so the merged hits are the first
    // maxHits of allHits, in order.
    ASSERT_EQ (merged.hitCount, MeterSnapshot::maxHits);
    for (int h = 0; h < MeterSnapshot::maxHits; ++h)
    {
        ASSERT_EQ (merged.hits[h].type, allHits[(size_t) h].type) << h;
        ASSERT_EQ (merged.hits[h].beat, allHits[(size_t) h].beat) << h;
    }

    // Taken once: the next take is not fresh but still a copy of the same meters.
    const auto again = takeMeters (*once, &fresh);
    // A reader that ignores the fresh flag would therefore count the same hits twice.
    EXPECT_FALSE (fresh);
    EXPECT_EQ (again.inPeak, merged.inPeak);
    EXPECT_EQ (again.hitCount, merged.hitCount);
}

TEST (AudioBlock, MonoInputFeedsBothRackChannelsAndBothCaptureChannels)
{
    // Built by hand instead of with makeEmptyRack, because the bus layout is set before
    // prepareToPlay.
    auto p = std::make_unique<KolmRackProcessor>();
    ASSERT_TRUE (p->setBusesLayout (layoutOf (juce::AudioChannelSet::mono(), juce::AudioChannelSet::stereo())));
    emptyChain (*p);
    p->prepareToPlay (rate, 512);
    // Started before the first block, so the recording begins at in[0].
    p->startCapture();

    // The host's second buffer channel is output only: whatever it holds is no input.
    const auto in = signals::noise (3000, 0.5f, 3);
    const auto out = render (*p, in, signals::noise (3000, 0.9f, 4), 512);
    expectDelayed (out.left, in, alignment, passTolerance, "left");
    expectDelayed (out.right, in, alignment, passTolerance, "right");

    // Ends the recording first: takeCapturedAudio gives nothing while a capture is running.
    p->capturing = 0;
    std::vector<float> left, right;
    double captureRate = 0.0;
    ASSERT_TRUE (p->takeCapturedAudio (left, right, captureRate));
    // No delay and no tolerance: the capture holds the input as the host delivered it, ahead of
    // the gains and the alignment delay. The mono input is written to both sides.
    EXPECT_EQ (left, in);
    EXPECT_EQ (right, in);
}

TEST (AudioBlock, MonoOutputGetsTheLeftRackOutput)
{
    auto p = std::make_unique<KolmRackProcessor>();
    ASSERT_TRUE (p->setBusesLayout (layoutOf (juce::AudioChannelSet::mono(), juce::AudioChannelSet::mono())));
    emptyChain (*p);
    p->prepareToPlay (rate, 256);
    const auto in = signals::noise (2000, 0.5f, 5);
    const auto out = render (*p, in, in, 256, 1);
    // Only the left result is compared, since a mono layout has no right output.
    expectDelayed (out.left, in, alignment, passTolerance, "mono");
}

// The buffer has four channels while the rack is stereo. All of them are filled first, so a
// channel left untouched would still read 0.25.
TEST (AudioBlock, OutputChannelsBeyondTheSecondAreCleared)
{
    auto p = makeEmptyRack (rate, 256);
    juce::AudioBuffer<float> buffer (4, 256);
    for (int c = 0; c < 4; ++c)
        for (int i = 0; i < 256; ++i)
            buffer.setSample (c, i, 0.25f);
    runBlock (*p, buffer);
    for (int c = 2; c < 4; ++c)
        for (int i = 0; i < 256; ++i)
            ASSERT_EQ (buffer.getSample (c, i), 0.0f) << "channel " << c << " sample " << i;
    // Sample 255 is past the 16-sample delay, so it already carries the input. This shows that the
    // clearing stopped at the third channel.
    EXPECT_NEAR (buffer.getSample (0, 255), 0.25f, passTolerance);
}

TEST (AudioBlock, StandaloneInputUseAndChannelSwaps)
{
    // The values double as indices into the sources array below: 0 is inL, 1 is inR, 2 is silence.
    // The two orders have to stay the same.
    enum Source { left, right, none };
    struct Case
    {
        const char* name;
        juce::AudioProcessor::WrapperType type;
        int liveInput, swapInput, swapOutput;
        Source outL, outR;
    };
    constexpr auto standalone = juce::AudioProcessor::wrapperType_Standalone;
    constexpr auto plugin = juce::AudioProcessor::wrapperType_VST3;
    // With both swaps on, the input swap puts right on the left side and the output swap puts it
    // back, so the channels come out straight. The plug-in row sets liveInput to 0 and both swaps
    // to 1, and none of them has an effect.
    const Case cases[] = {
        { "standalone without live input", standalone, 0, 0, 0, none, none },
        { "standalone with live input", standalone, 1, 0, 0, left, right },
        { "input swap", standalone, 1, 1, 0, right, left },
        { "output swap", standalone, 1, 0, 1, right, left },
        { "both swaps", standalone, 1, 1, 1, left, right },
        { "a plug-in ignores the standalone settings", plugin, 0, 1, 1, left, right },
    };
    const auto inL = signals::noise (2000, 0.5f, 6);
    const auto inR = signals::noise (2000, 0.5f, 7);
    const auto zeros = silence (2000);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto p = makeEmptyRack (rate, 512, c.type);
        p->liveInput = c.liveInput;
        p->swapInput = c.swapInput;
        p->swapOutput = c.swapOutput;
        // Read after the rack is built and before any audio, so a change can come from the render
        // alone.
        const double activityBefore = p->lastInputActivity.load();
        const auto out = render (*p, inL, inR, 512);
        const std::vector<float>* sources[] = { &inL, &inR, &zeros };
        expectDelayed (out.left, *sources[c.outL], alignment, passTolerance, "left");
        expectDelayed (out.right, *sources[c.outR], alignment, passTolerance, "right");
        // With live input off, the incoming noise is not just muted: it does not count as input
        // activity either.
        if (c.outL == none)
        {
            EXPECT_EQ (p->lastInputActivity.load(), activityBefore);
        }
        else
        {
            EXPECT_GT (p->lastInputActivity.load(), activityBefore);
        }
    }
}

TEST (AudioBlock, SilentInputLeavesTheInputActivityAlone)
{
    auto p = makeEmptyRack (rate, 512);
    const double before = p->lastInputActivity.load();
    render (*p, silence (2048), silence (2048), 512);
    EXPECT_EQ (p->lastInputActivity.load(), before);
    std::vector<float> oneSample = silence (512);
    // One tiny sample on the right channel is enough: activity means a sample that is not zero,
    // with no level threshold, on either side. 1.0e-30 is still a normal float, so flushing
    // denormals does not turn it into zero.
    oneSample[300] = 1.0e-30f;
    render (*p, silence (512), oneSample, 512);
    EXPECT_GT (p->lastInputActivity.load(), before);
}

// The loop is stopped by the change from host stopped to host playing, not by the playing state
// itself. That lets the page start its loop again while the host runs.
TEST (AudioBlock, HostStartStopsThePagesLoop)
{
    auto p = makeEmptyRack (rate, 256);
    FakePlayHead head;
    p->setPlayHead (&head);
    struct Step
    {
        bool hasPosition, playing;
        int setLoopPlaying; // -1: leave it
        int expectLoopPlaying, expectHostPlaying;
    };
    // The steps run in order on one processor, and each relies on the state left by the one
    // before. In the fourth, hostPlaying stays 1 although the head says not playing, because
    // without a position the flag is not looked at. In the fifth, the host stops and the loop is
    // left alone, which arms the last step.
    const Step steps[] = {
        { true, false, 1, 1, 0 },   // stopped host: the loop plays on
        { true, true, -1, 0, 1 },   // the host starts
        { true, true, 1, 1, 1 },    // started again by the page while the host plays: only a start stops it
        { false, false, -1, 1, 1 }, // no position: the transport keeps its state
        { true, false, -1, 1, 0 },
        { true, true, -1, 0, 1 },   // a new start
    };
    for (const auto& s : steps)
    {
        head.hasPosition = s.hasPosition;
        head.playing = s.playing;
        if (s.setLoopPlaying >= 0)
            p->loopPlaying = s.setLoopPlaying;
        render (*p, silence (256), silence (256), 256);
        ASSERT_EQ (p->loopPlaying.load(), s.expectLoopPlaying) << "step " << (&s - steps);
        ASSERT_EQ (p->hostPlaying.load(), s.expectHostPlaying) << "step " << (&s - steps);
    }
    // The play head is declared after the processor and so destroyed before it; the processor must
    // not keep a pointer to it.
    p->setPlayHead (nullptr);
}

// The tempo comes from the first source that has one: the page's override, the host, the loop, and
// then 120. The host's position counts only while the host plays and no override is set.
TEST (AudioBlock, TempoAndBeatPosition)
{
    constexpr int block = 480;
    struct Case
    {
        const char* name;
        bool withHead, playing;
        juce::Optional<double> hostBpm, ppq;
        double tempoOverride, loopBpm;
        double expectedBpm, expectedStart;
    };
    // An empty Optional stands for a host that does not report the value, which differs from
    // reporting 0.0. For tempoOverride and loopBpm, 0.0 means not set.
    const juce::Optional<double> none;
    const Case cases[] = {
        { "nothing sets a tempo", false, false, none, none, 0.0, 0.0, 120.0, 0.0 },
        { "host tempo 0 and nothing else", true, false, 0.0, none, 0.0, 0.0, 120.0, 0.0 },
        { "host tempo, host stopped", true, false, 90.0, 8.0, 0.0, 0.0, 90.0, 0.0 },
        { "host playing: its position", true, true, 90.0, 8.0, 0.0, 0.0, 90.0, 8.0 },
        { "host playing without a position", true, true, 90.0, none, 0.0, 0.0, 90.0, 0.0 },
        { "the host's tempo before the loop's", true, false, 90.0, none, 0.0, 100.0, 90.0, 0.0 },
        { "the loop's tempo when the host has none", true, false, 0.0, none, 0.0, 100.0, 100.0, 0.0 },
        { "the page's tempo wins and drops the position", true, true, 90.0, 8.0, 140.0, 100.0, 140.0, 0.0 },
        // The engine's own limits hold here too, so the beat matches the units' tempo.
        { "an infinite host tempo counts as 120", true, true, HUGE_VAL, 8.0, 0.0, 0.0, 120.0, 8.0 },
        { "a host tempo above 999 plays at 999", true, true, 5000.0, 8.0, 0.0, 0.0, 999.0, 8.0 },
        { "a host tempo below 1 plays at 1", true, false, 0.5, none, 0.0, 0.0, 1.0, 0.0 },
        { "a page tempo above 999 plays at 999", true, false, 90.0, none, 5000.0, 0.0, 999.0, 0.0 },
        { "a host position that is no number is no position", true, true, 90.0, std::nan (""), 0.0, 0.0, 90.0, 0.0 },
        // A loop tempo outside 20..999 means no tempo.
        { "a loop tempo below 20 is no tempo", true, false, 0.0, none, 0.0, 10.0, 120.0, 0.0 },
        { "a loop tempo above 999 is no tempo", true, false, 0.0, none, 0.0, 1500.0, 120.0, 0.0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A new rack for each case, so the beat starts at 0 unless the host supplies a position.
        auto p = makeEmptyRack (rate, 512);
        FakePlayHead head;
        head.playing = c.playing;
        head.bpm = c.hostBpm;
        head.ppq = c.ppq;
        if (c.withHead)
            p->setPlayHead (&head);
        p->tempoOverride = c.tempoOverride;
        p->loopBpm = c.loopBpm;
        render (*p, silence (block), silence (block), block);
        EXPECT_EQ (p->getEngine().lastBpm, c.expectedBpm);
        // The meter shows the beat at the end of the block. For 90 BPM from beat 8, 480 samples
        // add 480 * 90 / 60 / 48000 = 0.015, giving 8.015.
        EXPECT_NEAR (takeMeters (*p).beatPosition, c.expectedStart + block * c.expectedBpm / 60.0 / rate, 1e-12);
        if (c.hostBpm.hasValue())
        {
            // hostBpm keeps the tempo as the host reported it: 5000 stays 5000 here although the
            // engine plays at 999.
            EXPECT_EQ (p->hostBpm.load(), *c.hostBpm);
        }
        p->setPlayHead (nullptr);
    }
}

TEST (AudioBlock, BeatContinuesFromBlockToBlock)
{
    constexpr int block = 480;
    auto p = makeEmptyRack (rate, 512);
    // 480 * 2 / 48000 = 0.02 beats a block.
    const double beatsPerBlock120 = block * 2.0 / rate;

    render (*p, silence (block), silence (block), block);
    render (*p, silence (block), silence (block), block);
    // Two blocks without a host position add up to 0.04, so the processor counts on by itself.
    EXPECT_NEAR (takeMeters (*p).beatPosition, 2.0 * beatsPerBlock120, 1e-12);

    FakePlayHead head;
    head.playing = true;
    head.bpm = 120.0;
    head.ppq = 8.0;
    p->setPlayHead (&head);
    render (*p, silence (block), silence (block), block);
    // The host's position replaces the count of 0.04 instead of adding to it: 8 + 0.02 = 8.02.
    EXPECT_NEAR (takeMeters (*p).beatPosition, 8.0 + beatsPerBlock120, 1e-12);

    // The page fixes the tempo: the host's jump to beat 20 is ignored and the beat
    // goes on from where the last block ended.
    head.ppq = 20.0;
    p->tempoOverride = 150.0;
    render (*p, silence (block), silence (block), block);
    // At 150 BPM a block is 480 * 2.5 / 48000 = 0.025 beats, so the count goes from 8.02 to 8.045.
    // Following the host would give 20.025.
    EXPECT_NEAR (takeMeters (*p).beatPosition, 8.0 + beatsPerBlock120 + block * 150.0 / 60.0 / rate, 1e-12);
    EXPECT_EQ (p->getEngine().lastBpm, 150.0);
    p->setPlayHead (nullptr);
}

TEST (AudioBlock, CaptureRecordsTheHostInputWhileRunning)
{
    auto p = makeEmptyRack (rate, 512);
    std::vector<float> left, right;
    double captureRate = 0.0;
    EXPECT_FALSE (p->takeCapturedAudio (left, right, captureRate)) << "nothing captured yet";

    // Noise from before the start and after the stop differs from the captured noise, so one stray
    // sample at either end makes the comparisons below fail.
    render (*p, signals::noise (700, 0.5f, 8), signals::noise (700, 0.5f, 9), 512); // before the start
    const auto inL = signals::noise (1500, 0.5f, 10);
    const auto inR = signals::noise (1500, 0.5f, 11);
    p->startCapture();
    render (*p, inL, inR, 512);
    EXPECT_FALSE (p->takeCapturedAudio (left, right, captureRate)) << "still capturing";
    // A refused take leaves the caller's vectors as they were.
    EXPECT_TRUE (left.empty());

    p->capturing = 0;
    render (*p, signals::noise (512, 0.5f, 12), signals::noise (512, 0.5f, 13), 512); // after the stop
    ASSERT_TRUE (p->takeCapturedAudio (left, right, captureRate));
    EXPECT_EQ (left, inL);
    EXPECT_EQ (right, inR);
    EXPECT_EQ (captureRate, rate);
}

TEST (AudioBlock, CaptureStopsItselfWhenSixtySecondsAreFull)
{
    constexpr double lowRate = 16000.0; // a short minute to fill
    constexpr int block = 4096;
    auto p = makeEmptyRack (lowRate, block);
    p->startCapture();
    // The capacity follows from the prepared rate: 16000 * 60 = 960000 samples per channel, so it
    // is read after the rack has been prepared.
    const size_t capacity = p->getCaptureCapacity();
    ASSERT_EQ (capacity, (size_t) (lowRate * 60));

    // A value worked out from position and channel, so the recording can be checked without
    // keeping a minute of input. The pattern repeats every 1000 samples, and as 4096 is not a
    // multiple of 1000, a lost or doubled block still shows.
    auto sampleAt = [] (size_t i, int channel) { return (float) ((i * 7 + (size_t) channel * 3) % 1000) * 0.001f - 0.5f; };
    juce::AudioBuffer<float> buffer (2, block);
    size_t fed = 0;
    // 234 blocks make 958464 samples, so block 235 fills the last 1536 places and the rest of it
    // is dropped. The loop then feeds one whole block more, which must change nothing.
    while (fed < capacity + block)
    {
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < block; ++i)
                buffer.setSample (c, i, sampleAt (fed + (size_t) i, c));
        // The block is processed in place and the buffer then holds output, which is why it is
        // filled again on each pass.
        runBlock (*p, buffer);
        fed += block;
        if (fed < capacity)
        {
            ASSERT_EQ (p->capturing.load(), 1) << "stopped early at " << fed;
        }
    }
    EXPECT_EQ (p->capturing.load(), 0);
    // The write position rests at the capacity; it does not wrap round and overwrite the
    // beginning.
    EXPECT_EQ (p->captureWritePos.load(), capacity);

    std::vector<float> left, right;
    double captureRate = 0.0;
    ASSERT_TRUE (p->takeCapturedAudio (left, right, captureRate));
    ASSERT_EQ (left.size(), capacity);
    ASSERT_EQ (right.size(), capacity);
    for (size_t i = 0; i < capacity; ++i)
    {
        ASSERT_EQ (left[i], sampleAt (i, 0)) << i;
        ASSERT_EQ (right[i], sampleAt (i, 1)) << i;
    }
    EXPECT_EQ (captureRate, lowRate);
}

TEST (AudioBlock, ScopeHoldsTheLastOutputSamplesOldestFirst)
{
    auto p = std::make_unique<KolmRackProcessor>();
    // Vectors of the wrong length go in on purpose: readScope sets the size itself and replaces
    // old contents. Before any audio it gives silence of the full length.
    std::vector<float> left { 1.0f }, right;
    p->readScope (left, right);
    EXPECT_EQ (left, silence (KolmRackProcessor::scopeReadLength));
    EXPECT_EQ (right, silence (KolmRackProcessor::scopeReadLength));

    emptyChain (*p);
    p->prepareToPlay (rate, 700);
    // 9000 samples: the ring of 8192 has wrapped.
    const auto out = render (*p, signals::noise (9000, 0.5f, 14), signals::noise (9000, 0.5f, 15), 700);
    p->readScope (left, right);
    const auto tail = out.left.end() - KolmRackProcessor::scopeReadLength;
    // Compared with the rendered output, not the input, and without tolerance: the scope holds
    // copies of the samples that left the processor.
    EXPECT_EQ (left, std::vector<float> (tail, out.left.end()));
    EXPECT_EQ (right, std::vector<float> (out.right.end() - KolmRackProcessor::scopeReadLength, out.right.end()));
}

TEST (AudioBlock, HostBypassGivesTheRawInputDelayedByTheLatency)
{
    auto p = std::make_unique<KolmRackProcessor>();
    setSlotUnit (*p, 5, RackEngine::ombryId); // the factory rack and OMBRY: 16 + VARDLE's 255 + 128 samples
    // Gain settings that bypassed audio must not pick up; the comparison with zero tolerance below
    // would show them.
    setHostRow (*p, HostParameterTable::rackIn, 1.0f);
    setHostRow (*p, HostParameterTable::rackOut, 0.2f);
    // Set before prepareToPlay, so the very first block is already bypassed.
    p->getBypassParameter()->setValueNotifyingHost (1.0f);
    p->prepareToPlay (rate, 512);
    const int latency = p->getLatencySamples();
    // 16 + 255 + 128 = 399 samples. The units' delays add up, and bypass does not shorten the sum,
    // so the host's delay compensation stays right.
    EXPECT_EQ (latency, alignment + VardleUnit::trailSamples + OmbryUnit::blockLength) << "reported by prepare, before any block";

    const auto inL = signals::noise (4000, 0.9f, 16);
    const auto inR = signals::noise (4000, 0.9f, 17);
    // Host blocks of 1000 exceed the prepared 512, so the bypass delay also has to carry over from
    // chunk to chunk.
    const auto out = render (*p, inL, inR, 1000);
    EXPECT_EQ (p->getEngine().latencySamples, latency);
    expectDelayed (out.left, inL, latency, 0.0f, "left");
    expectDelayed (out.right, inR, latency, 0.0f, "right");
}

// Inside a host, the meters and the scope are worked out only while an editor watches
// them; the rack sounds the same either way.
TEST (AudioBlock, InAHostTheMetersRunOnlyWhileAnEditorWatches)
{
    auto hosted = makeEmptyRack (rate, 512, juce::AudioProcessor::wrapperType_VST3);
    auto direct = makeEmptyRack (rate, 512);
    const auto inL = signals::noise (4096, 0.5f, 3);
    const auto inR = signals::noise (4096, 0.5f, 4);
    const auto quiet = silence (KolmRackProcessor::scopeReadLength);
    std::vector<float> left, right;

    // Both racks get the same audio throughout, which keeps their inner states equal and makes an
    // exact comparison possible.
    EXPECT_EQ (render (*hosted, inL, inR, 512).left, render (*direct, inL, inR, 512).left);
    bool fresh = true;
    takeMeters (*hosted, &fresh);
    EXPECT_FALSE (fresh);
    hosted->readScope (left, right);
    EXPECT_EQ (left, quiet);

    hosted->watchMeters (true);
    // The direct rack is rendered along again so that the two stay in step.
    EXPECT_EQ (render (*hosted, inL, inR, 512).left, render (*direct, inL, inR, 512).left);
    const auto watched = takeMeters (*hosted, &fresh);
    EXPECT_TRUE (fresh);
    EXPECT_GT (watched.inPeak, 0.4);
    hosted->readScope (left, right);
    EXPECT_NE (left, quiet);

    hosted->watchMeters (false);
    render (*hosted, inL, inR, 512);
    takeMeters (*hosted, &fresh);
    // The take above used up the fresh state, so a fresh result here could only come from metering
    // the block after the editor stopped watching.
    EXPECT_FALSE (fresh);
}
