/*
 * Checks how a loop gets from its source audio to what the rack plays. The first tests call the
 * static functions directly, so resampling, stretching, gain and refusals are judged without a
 * processor. The later ones go through a processor, where a build runs on its own thread and its
 * result is installed by a posted message, so they must pump messages before a new loop can show.
 * The generation number moves when a build starts, the install count when a loop arrives.
 * LoopStretcher's counters are shared by the whole process.
 */
#include "ProcessorFixture.h"

#include "processor/LoopStretcher.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <limits>
#include <thread>

namespace
{
using LoopSrc = KolmRackProcessor::LoopSrc;
using Result = KolmRackProcessor::LoopBuildResult;

constexpr double deviceRate = 48000.0;

// Needs at least one channel, and all of them as long as the first: its length sizes the buffer
// and is the number of samples copied from each.
juce::AudioBuffer<float> bufferOf (const std::vector<std::vector<float>>& channels)
{
    juce::AudioBuffer<float> buffer ((int) channels.size(), (int) channels[0].size());
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        buffer.copyFrom (c, 0, channels[(size_t) c].data(), buffer.getNumSamples());
    return buffer;
}

// A bpm of 0 means the loop has no known tempo, for which loopTempoRatio gives 1.0 and nothing is
// stretched.
LoopSrc sourceOf (juce::AudioBuffer<float> audio, double rate, double bpm = 0.0)
{
    LoopSrc source;
    source.audio = std::move (audio);
    source.sampleRate = rate;
    source.bpm = bpm;
    return source;
}

// A drum-like loop: noise hits every quarter of a second, quieter on the right.
juce::AudioBuffer<float> drumLoop (int length, uint32_t seed = 1)
{
    auto left = signals::noise (length, 0.8f, seed);
    std::vector<float> right ((size_t) length);
    for (int i = 0; i < length; ++i)
    {
        // 12000 samples are a quarter of a second at 48 kHz. The decay constant of 600 samples
        // (12.5 ms) brings each hit down by a factor of e^-20 before the next one.
        const double envelope = std::exp (-(i % 12000) / 600.0);
        left[(size_t) i] *= (float) envelope;
        right[(size_t) i] = 0.5f * left[(size_t) i];
    }
    return bufferOf ({ left, right });
}

// Linux lists one directory entry per thread here, the calling thread included, so only
// differences between two counts tell anything.
int threadsOfThisProcess()
{
    int count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator ("/proc/self/task"))
        ++count;
    return count;
}

// A joined thread can stay listed for a moment after the join returns (the kernel
// clears its id before it takes the task away): the count as it settles, within 2 s.
int threadsOfThisProcessOnceSettledAt (int expected)
{
    int count = threadsOfThisProcess();
    for (int i = 0; i < 200 && count != expected; ++i)
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
        count = threadsOfThisProcess();
    }
    // On a timeout this is the last count seen, so the caller's comparison fails with the real
    // number.
    return count;
}

// The default rack, prepared but with no tempo and no loop yet.
std::unique_ptr<KolmRackProcessor> preparedProcessor()
{
    auto p = std::make_unique<KolmRackProcessor>();
    p->prepareToPlay (deviceRate, 512);
    return p;
}
} // namespace

TEST (LoopEngine, ResamplesToTheDeviceRateWithoutStretching)
{
    struct Case
    {
        double sourceRate;
        int length;
        long long expectedLength;
        bool copied;
    };
    // The lengths follow llrint, which rounds a half to the even number: 10001 samples at 96 kHz
    // become 5000.5 and so 5000. At 48001 Hz the result is 10000.79, rounded to 10001, the same
    // length as the source although it is resampled; only the copied flag asks for identical
    // samples.
    const Case cases[] = {
        { 44100.0, 10001, std::llrint (10001 * 48000.0 / 44100.0), false }, // 10886
        { 48000.5, 10001, 10001, true },                                     // under 1 Hz apart: a copy
        { 48001.0, 10001, std::llrint (10001 * 48000.0 / 48001.0), false },
        { 96000.0, 10001, std::llrint (10001 / 2.0), false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.sourceRate);
        const auto tone = signals::sine (c.length, 1000.0, c.sourceRate, 0.5);
        const auto source = sourceOf (bufferOf ({ tone }), c.sourceRate, 120.0); // mono
        const auto build = KolmRackProcessor::buildLoopPlay (source, deviceRate, 1.0);
        ASSERT_EQ (build.result, Result::installed);
        const auto& audio = build.play->audio;
        ASSERT_EQ (audio.getNumChannels(), 2);
        ASSERT_EQ (audio.getNumSamples(), c.expectedLength);
        EXPECT_EQ (build.play->ratio, 1.0);

        for (int i = 0; i < audio.getNumSamples(); ++i)
            ASSERT_EQ (audio.getSample (0, i), audio.getSample (1, i)); // mono feeds both
        // The copy must match bit for bit, which also shows that the playback gain is kept beside
        // the audio and not multiplied into it.
        if (c.copied)
        {
            for (int i = 0; i < c.length; ++i)
                ASSERT_EQ (audio.getSample (0, i), tone[(size_t) i]);
        }
        // The tone keeps its pitch at the new rate (the interpolator's speed is the right way up).
        EXPECT_NEAR (signals::goertzel (audio.getReadPointer (0, 200), audio.getNumSamples() - 400, 1000.0, deviceRate),
                     0.5, 0.01);
    }
}

TEST (LoopEngine, StretchesByTheTempoRatioKeepingTheChannelsApart)
{
    auto audio = drumLoop (96000);
    // With the right channel silent, whatever appears there after the stretch has leaked from the
    // left.
    audio.clear (1, 0, 96000); // only the left channel sounds
    const auto source = sourceOf (audio, deviceRate, 100.0);
    // The ratio is target over loop tempo, so above 1 the loop gets shorter: 96000 / 1.2 = 80000
    // samples.
    const double ratio = KolmRackProcessor::loopTempoRatio (100.0, 120.0);
    EXPECT_DOUBLE_EQ (ratio, 1.2);

    const auto build = KolmRackProcessor::buildLoopPlay (source, deviceRate, ratio);
    ASSERT_EQ (build.result, Result::installed);
    EXPECT_EQ (build.play->audio.getNumSamples(), 80000);
    EXPECT_DOUBLE_EQ (build.play->ratio, 1.2);
    EXPECT_GT (build.play->audio.getMagnitude (0, 0, 80000), 0.3f);
    EXPECT_LT (build.play->audio.getMagnitude (1, 0, 80000), 1.0e-3f);
}

TEST (LoopEngine, NormalisesThePeakToHalfScaleWithinSixDecibels)
{
    struct Case
    {
        float leftPeak, rightPeak, gain;
    };
    // The gain is 0.5 over the larger channel peak, held within 0.5 to 2. The third case takes the
    // right channel's 0.4 and gives 0.5 / 0.4 = 1.25; the last would need 5000 and stops at 2.
    for (const auto& c : { Case { 0.25f, 0.1f, 2.0f }, Case { 1.0f, 0.2f, 0.5f }, Case { 0.1f, 0.4f, 1.25f },
                           Case { 0.0001f, 0.0f, 2.0f } })
    {
        SCOPED_TRACE (c.leftPeak);
        juce::AudioBuffer<float> audio (2, 1000);
        audio.clear();
        // Negative on purpose: the peak has to be taken from magnitudes, or the left channel would
        // count as silent.
        audio.setSample (0, 300, -c.leftPeak);
        audio.setSample (1, 700, c.rightPeak);
        const auto build = KolmRackProcessor::buildLoopPlay (sourceOf (audio, deviceRate), deviceRate, 1.0);
        ASSERT_EQ (build.result, Result::installed);
        EXPECT_FLOAT_EQ (build.play->gain, c.gain);
    }

    juce::AudioBuffer<float> silence (2, 1000);
    silence.clear(); // marked clear: peak 0
    EXPECT_FLOAT_EQ (KolmRackProcessor::buildLoopPlay (sourceOf (silence, 44100.0), deviceRate, 1.0).play->gain, 2.0f);
}

TEST (LoopEngine, ALoopHoldingSamplesThatAreNoNumbersPlaysOnlyNumbers)
{
    auto audio = drumLoop (24000);
    audio.setSample (0, 5000, std::numeric_limits<float>::quiet_NaN());
    audio.setSample (1, 9000, std::numeric_limits<float>::infinity());
    audio.setSample (0, 12000, 1.0e30f);
    // The device rate takes the copying path, 44100 Hz the interpolating one, where a single NaN
    // could spread into its neighbours.
    for (const double rate : { deviceRate, 44100.0 })
    {
        SCOPED_TRACE (rate);
        const auto build = KolmRackProcessor::buildLoopPlay (sourceOf (audio, rate), deviceRate, 1.0);
        ASSERT_EQ (build.result, Result::installed);
        for (int c = 0; c < 2; ++c)
            EXPECT_TRUE (signals::allFinite (build.play->audio.getReadPointer (c), build.play->audio.getNumSamples()));
        // A NaN gain fails this too, since any comparison with NaN is false.
        EXPECT_GT (build.play->gain, 0.0f);
    }
}

// A ratio other than 1 needs a loop tempo from 20 to 999 BPM, both ends included, and a finite
// target above zero. Tempos closer than about 0.05 BPM count as equal: 120.049 against 120 gives
// 1, 120.051 gives the true quotient.
TEST (LoopEngine, TempoRatioRules)
{
    struct Case
    {
        double loop, target, ratio;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const Case cases[] = {
        { 100.0, 120.0, 1.2 },      { 120.0, 120.049, 1.0 }, { 120.0, 120.051, 120.051 / 120.0 },
        { 0.0, 120.0, 1.0 },        { -90.0, 120.0, 1.0 },   { 120.0, 0.0, 1.0 },
        { 19.9, 120.0, 1.0 },       { 20.0, 40.0, 2.0 },     { 999.0, 499.5, 0.5 },
        { 1000.0, 120.0, 1.0 },     { 120.0, nan, 1.0 },     { 120.0, inf, 1.0 },
        { nan, 120.0, 1.0 },
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ (KolmRackProcessor::loopTempoRatio (c.loop, c.target), c.ratio) << c.loop << " -> " << c.target;
}

TEST (LoopEngine, RefusesBuildsTooShortToStretchOrTooLongToHold)
{
    const auto shortLoop = sourceOf (drumLoop (4800), deviceRate, 100.0); // 0.1 s
    // The length limit belongs to the stretcher: the same 0.1 s loop is refused at ratio 1.2, with
    // no play object, and accepted at 1.0, where no stretching is needed.
    EXPECT_EQ (KolmRackProcessor::buildLoopPlay (shortLoop, deviceRate, 1.2).result, Result::tooShort);
    EXPECT_EQ (KolmRackProcessor::buildLoopPlay (shortLoop, deviceRate, 1.2).play, nullptr);
    EXPECT_EQ (KolmRackProcessor::buildLoopPlay (shortLoop, deviceRate, 1.0).result, Result::installed);

    // Over ten minutes at the device rate, refused before anything is sized.
    const auto second = sourceOf (drumLoop (48000), deviceRate, 100.0);
    EXPECT_EQ (KolmRackProcessor::checkLoopBuildSize (second, deviceRate, 1.0e-5), Result::tooLong);
    // One second at a ratio of 1/601 would last 601 s, just over the limit of 600; at 1/599 it
    // lasts 599 s and passes. Only the size check is called, so that long stretch is never run.
    EXPECT_EQ (KolmRackProcessor::checkLoopBuildSize (second, deviceRate, 1.0 / 601.0), Result::tooLong);
    EXPECT_EQ (KolmRackProcessor::checkLoopBuildSize (second, deviceRate, 1.0 / 599.0), Result::installed);
    EXPECT_EQ (KolmRackProcessor::buildLoopPlay (second, deviceRate, 1.0e-9).result, Result::tooLong);
    // Here the resampling alone is too much: 48000 * 48000 / 1e-300 exceeds the range of a double
    // and becomes infinite, so it has to be refused before it is turned into a sample count.
    EXPECT_EQ (KolmRackProcessor::buildLoopPlay (sourceOf (drumLoop (48000), 1.0e-300), deviceRate, 1.0).result,
               Result::tooLong);
}

TEST (LoopEngine, FollowsTheTempoOnlyOnceThereIsOne)
{
    auto p = preparedProcessor();
    const auto first = installLoop (*p, drumLoop (96000), deviceRate, 100.0);
    ASSERT_NE (first, nullptr);
    EXPECT_EQ (first->ratio, 1.0); // no tempo from the page or the host
    EXPECT_EQ (first->audio.getNumSamples(), 96000);
    // 0 records that the loop was built without a tempo.
    EXPECT_EQ (p->getLoopBuiltBpm(), 0.0);

    const int generation = p->getLoopGeneration();
    p->followLoopTempo();
    EXPECT_EQ (p->getLoopGeneration(), generation);

    p->hostBpm.store (120.0);
    p->followLoopTempo();
    // The generation moves as soon as the build starts; the loop itself is replaced only once
    // messages are pumped.
    EXPECT_EQ (p->getLoopGeneration(), generation + 1);
    ASSERT_TRUE (pumpMessagesUntil ([&] { return p->getInstalledLoop() != first; }));
    EXPECT_DOUBLE_EQ (p->getInstalledLoop()->ratio, 1.2);
    EXPECT_EQ (p->getInstalledLoop()->audio.getNumSamples(), 80000);
    EXPECT_EQ (p->getLoopBuiltBpm(), 120.0);
    EXPECT_EQ (p->getLoopBuiltSampleRate(), deviceRate);

    // Moves under 0.05 BPM are not worth a build; the page's tempo wins over the host's.
    p->hostBpm.store (120.04);
    p->followLoopTempo();
    EXPECT_EQ (p->getLoopGeneration(), generation + 1);
    p->tempoOverride.store (150.0);
    p->followLoopTempo();
    EXPECT_EQ (p->getLoopGeneration(), generation + 2);
    ASSERT_TRUE (pumpMessagesUntil ([&] { return p->getInstalledLoop()->ratio == 1.5; }));
    EXPECT_EQ (p->getLastLoopBuildResult(), Result::installed);
    EXPECT_EQ (p->getLoopBuildFailures(), 0);
}

TEST (LoopEngine, OnlyTheNewestOfTwoQuickLoopsIsInstalled)
{
    auto p = preparedProcessor();
    // At 120 BPM the first loop needs a stretch from 100, while the second has no tempo and is
    // merely copied, so the newer build can finish first.
    p->tempoOverride.store (120.0);
    p->setLoopSource (drumLoop (96000, 7), deviceRate, "First", 100.0); // a stretch: still running
    p->setLoopSource (drumLoop (24000, 8), deviceRate, "Second", 0.0);
    ASSERT_TRUE (pumpMessagesUntil ([&] { return p->getLoopInstallCount() > 0; }));
    // Gives a late result of the first loop time to arrive; without this wait the count of one
    // would prove little.
    pumpMessagesFor (300.0);
    EXPECT_EQ (p->getLoopInstallCount(), 1);
    // 24000 identifies the second loop; the first would have come out at 80000.
    EXPECT_EQ (p->getInstalledLoop()->audio.getNumSamples(), 24000);
}

TEST (LoopEngine, RefusedBuildsKeepThePreviousLoopAndSaySo)
{
    auto p = preparedProcessor();
    p->tempoOverride.store (999.0);
    // Loop and target tempo are equal, so this one installs unstretched and serves as the loop to
    // be kept.
    const auto good = installLoop (*p, drumLoop (96000), deviceRate, 999.0);
    ASSERT_NE (good, nullptr);
    const int generation = p->getLoopGeneration();

    // A tempo near zero plays at the rack's slowest, 1 BPM: stretched a thousandfold,
    // the loop would outgrow the longest a build may hold.
    p->tempoOverride.store (0.001);
    p->followLoopTempo();
    // The size check comes before the build: 2 s slowed down 999 times would last 1998 s, far over
    // ten minutes, so the generation stays and only the failure count rises.
    EXPECT_EQ (p->getLoopGeneration(), generation); // no build started
    EXPECT_EQ (p->getLastLoopBuildResult(), Result::tooLong);
    EXPECT_EQ (p->getLoopBuildFailures(), 1);
    p->followLoopTempo(); // the same tempo is not retried on every editor tick
    EXPECT_EQ (p->getLoopBuildFailures(), 1);

    // Too short for the stretcher: not installed as silence.
    p->tempoOverride.store (120.0);
    p->setLoopSource (drumLoop (4800), deviceRate, "Blip", 100.0);
    pumpMessagesFor (200.0);
    EXPECT_EQ (p->getLastLoopBuildResult(), Result::tooShort);
    EXPECT_EQ (p->getLoopBuildFailures(), 2);
    // The same pointer as before: neither refusal replaced the installed loop.
    EXPECT_EQ (p->getInstalledLoop(), good);

    // A loop tempo outside 20..999 BPM counts as none: played as it is.
    const auto unstretched = installLoop (*p, drumLoop (48000), deviceRate, 5.0);
    EXPECT_NE (unstretched, good);
    EXPECT_EQ (unstretched->ratio, 1.0);
    EXPECT_EQ (unstretched->audio.getNumSamples(), 48000);
    EXPECT_EQ (p->getLastLoopBuildResult(), Result::installed);
}

TEST (LoopEngine, AMonoLoopPlaysOnBothChannelsOfTheRack)
{
    auto p = makeEmptyRack (deviceRate, 512);
    // At 96 samples a cycle, 6000 samples hold 62.5 cycles. The wave is half a cycle out at the
    // seam, so a pass of the wrong length would show up below.
    const auto tone = signals::sine (6000, 500.0, deviceRate, 0.25);
    const auto loop = installLoop (*p, bufferOf ({ tone }), deviceRate, 0.0);
    ASSERT_NE (loop, nullptr);
    EXPECT_FLOAT_EQ (loop->gain, 2.0f);

    p->loopPlaying.store (1);
    const int length = 20000;
    const std::vector<float> silence ((size_t) length, 0.0f);
    const auto out = render (*p, silence, silence, 512);
    const int latency = p->getEngine().latencySamples;
    ASSERT_EQ (latency, RackEngine::baseLatency);
    // Output sample i carries loop sample i - latency, wrapped at the loop's 6000 samples and
    // doubled by the gain of 0.5 / 0.25.
    for (int i = latency; i < length; ++i)
    {
        const float expected = tone[(size_t) ((i - latency) % 6000)] * 2.0f;
        ASSERT_NEAR (out.left[(size_t) i], expected, 1.0e-6f) << i;
        ASSERT_EQ (out.right[(size_t) i], out.left[(size_t) i]) << i;
    }
}

TEST (LoopEngine, DestroyingTheProcessorStopsItsBuildAndLeavesNoThread)
{
    // Taken before any processor of this test exists, as the base for the later counts.
    const int threadsBefore = threadsOfThisProcess();

    // During a long stretch: the build gives up and the thread is joined.
    auto p = preparedProcessor();
    p->tempoOverride.store (125.0);
    p->setLoopSource (drumLoop ((int) (20 * deviceRate)), deviceRate, "Long", 100.0);
    // Waits up to 10 s for the stretch to begin; destroying the processor earlier would not
    // exercise giving up midway.
    for (int i = 0; i < 2000 && LoopStretcher::runningStretches() == 0; ++i)
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    ASSERT_EQ (LoopStretcher::runningStretches(), 1);
    EXPECT_EQ (threadsOfThisProcess(), threadsBefore + 1);
    p.reset();
    // Read without polling: the destructor has to join the build thread, so no stretch may be
    // running once reset returns.
    EXPECT_EQ (LoopStretcher::runningStretches(), 0);
    EXPECT_EQ (threadsOfThisProcessOnceSettledAt (threadsBefore), threadsBefore);

    // A build that finished and posted its result: the result finds nobody and is dropped.
    p = preparedProcessor();
    p->setLoopSource (drumLoop (4800), deviceRate, "Short", 0.0);
    // A plain sleep, not a message pump, so that the posted result is still in the queue when the
    // processor goes.
    std::this_thread::sleep_for (std::chrono::milliseconds (100));
    p.reset();
    EXPECT_EQ (threadsOfThisProcessOnceSettledAt (threadsBefore), threadsBefore);
    pumpMessagesFor (100.0); // the posted installation runs against a gone processor
}

TEST (LoopEngine, AStreamOfTempoChangesRunsOneStretchAtATimeAndEndsOnTheNewest)
{
    auto p = preparedProcessor();
    const auto first = installLoop (*p, drumLoop (96000), deviceRate, 100.0);
    ASSERT_NE (first, nullptr);
    // The highest count is kept for the whole process, so stretches from earlier tests must not be
    // carried over.
    LoopStretcher::resetMostConcurrentStretches();

    // A host tempo ramp, followed at the editor's pace but with no time for a build to end.
    const int steps = 40;
    // Each step moves the tempo by 1 BPM, from 101 to 140, well past the 0.05 BPM threshold, so
    // each of the 40 starts a new generation on top of the first install.
    for (int k = 1; k <= steps; ++k)
    {
        p->hostBpm.store (100.0 + k);
        p->followLoopTempo();
        pumpMessagesFor (2.0);
    }
    EXPECT_EQ (p->getLoopGeneration(), 1 + steps);
    // The ramp ends at 140 BPM, so the ratio is 140 / 100 = 1.4 and the length 96000 / 1.4 =
    // 68571.
    ASSERT_TRUE (pumpMessagesUntil ([&] { return p->getInstalledLoop()->ratio == 1.4; }));
    EXPECT_EQ (p->getInstalledLoop()->audio.getNumSamples(), std::llrint (96000 / 1.4));
    EXPECT_EQ (LoopStretcher::mostConcurrentStretches(), 1);
}

TEST (LoopEngine, TheAudioThreadNeverDropsTheLastReferenceOfAReplacedLoop)
{
    auto p = makeEmptyRack (deviceRate, 512);
    p->loopPlaying.store (1);
    juce::AudioBuffer<float> block (2, 512);
    block.clear();

    // A block in flight holds the loop (as processBlock's own reference does) while
    // the message thread installs a new one.
    auto inFlight = installLoop (*p, drumLoop (24000, 1), deviceRate, 0.0);
    // A weak pointer tells when the loop is freed without keeping it alive itself.
    const std::weak_ptr<const KolmRackProcessor::LoopPlay> replaced = inFlight;
    installLoop (*p, drumLoop (24000, 2), deviceRate, 0.0);
    inFlight.reset(); // the block ends
    EXPECT_FALSE (replaced.expired()) << "the block's release would have freed it on the audio thread";
    // Once no block holds it, the loop must go while messages are pumped, here within 2 s.
    ASSERT_TRUE (pumpMessagesUntil ([&] { return replaced.expired(); }, 2000.0));

    // The same with real blocks running on another thread while loops are replaced:
    // every replaced loop ends up freed, by the message thread.
    std::atomic<bool> running { true };
    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (2, 512);
        while (running.load())
        {
            buffer.clear();
            runBlock (*p, buffer);
        }
    });
    // Weak again: strong references kept here would hold the replaced loops alive and the wait
    // below could not succeed.
    std::vector<std::weak_ptr<const KolmRackProcessor::LoopPlay>> installed;
    for (uint32_t seed = 3; seed < 13; ++seed)
        installed.push_back (installLoop (*p, drumLoop (12000, seed), deviceRate, 0.0));
    running.store (false);
    // Joined before the next assertion, because a failed ASSERT returns from the test and
    // destroying a thread that is still joinable ends the process.
    audio.join();
    ASSERT_TRUE (pumpMessagesUntil ([&]
    {
        // Stops one short of the end: the newest loop is still installed and must stay alive, as
        // the last check confirms.
        for (size_t k = 0; k + 1 < installed.size(); ++k)
            if (! installed[k].expired())
                return false;
        return true;
    }, 2000.0));
    EXPECT_FALSE (installed.back().expired());
}
