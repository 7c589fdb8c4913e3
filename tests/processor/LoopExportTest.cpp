#include "ProcessorFixture.h"

#include "support/Signals.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#if JUCE_INTEL
 #include <xmmintrin.h>
#endif

namespace
{
constexpr double deviceRate = 48000.0;
constexpr float wavTolerance = 2.0e-7f; // 24-bit rounding (half a step is 6e-8) and the float path
constexpr int ombryOnRow = HostParameterTable::onRowOfUnit[RackEngine::ombryId];

unsigned int floatingPointMode()
{
#if JUCE_INTEL
    return _mm_getcsr();
#else
    return 0;
#endif
}

// Hits with long tails on the left, noise on the right: one pass of e samples.
juce::AudioBuffer<float> exportLoop (int length)
{
    const auto noise = signals::noise (length, 0.3f, 5);
    juce::AudioBuffer<float> audio (2, length);
    for (int i = 0; i < length; ++i)
    {
        audio.setSample (0, i, (float) (0.9 * std::exp (-(i % 9000) / 2000.0) * std::sin (0.05 * i)));
        audio.setSample (1, i, noise[(size_t) i]);
    }
    return audio;
}

struct Wav
{
    int channels = 0, bits = 0;
    double rate = 0.0;
    juce::AudioBuffer<float> audio;
};

Wav readWav (const juce::MemoryBlock& bytes)
{
    Wav wav;
    juce::WavAudioFormat format;
    std::unique_ptr<juce::AudioFormatReader> reader (
        format.createReaderFor (new juce::MemoryInputStream (bytes, false), true));
    if (reader == nullptr)
        return wav;
    wav.channels = (int) reader->numChannels;
    wav.bits = (int) reader->bitsPerSample;
    wav.rate = reader->sampleRate;
    wav.audio.setSize (wav.channels, (int) reader->lengthInSamples);
    reader->read (&wav.audio, 0, (int) reader->lengthInSamples, 0, true, true);
    return wav;
}

void expectAudioNear (const juce::AudioBuffer<float>& file, const float* left, const float* right, float scale)
{
    for (int i = 0; i < file.getNumSamples(); ++i)
    {
        ASSERT_NEAR (file.getSample (0, i), left[i] * scale, wavTolerance) << i;
        ASSERT_NEAR (file.getSample (1, i), right[i] * scale, wavTolerance) << i;
    }
}
} // namespace

TEST (LoopExport, FileIsOneSteadyPassOfTheRackWithItsLatencyRemoved)
{
    // OMBRY rings and reverberates; bypassed it passes the input through, 128 samples
    // late and at the engine's trim of one half.
    struct Case
    {
        bool ombry, ombryBypassed;
        int latency;
        float passedGain; // 0: the chain does not pass the input through
    };
    const int ombryLatency = OmbryUnit::blockLength + RackEngine::baseLatency;
    for (const auto& c : { Case { false, false, RackEngine::baseLatency, 1.0f }, Case { true, true, ombryLatency, 0.5f },
                           Case { true, false, ombryLatency, 0.0f } })
    {
        SCOPED_TRACE (testing::Message() << "latency " << c.latency << (c.ombryBypassed ? ", bypassed" : ""));
        auto p = makeEmptyRack (deviceRate, 256);
        if (c.ombry)
        {
            setSlotUnit (*p, 0, RackEngine::ombryId);
            setHostRow (*p, ombryOnRow, 1.0f);
        }
        if (c.ombryBypassed)
            p->queueUnitMessages ({ { RackEngine::ombryId, OmbryIndex::bypass, 1.0 } });
        const int length = 48000;
        const auto audio = exportLoop (length);
        const auto loop = installLoop (*p, audio, deviceRate, 0.0);
        ASSERT_NE (loop, nullptr);

        const auto modeBefore = floatingPointMode();
        juce::MemoryBlock bytes;
        ASSERT_TRUE (p->renderLoopToWav (bytes));
        EXPECT_EQ (floatingPointMode(), modeBefore); // the caller's mode is back

        const auto wav = readWav (bytes);
        ASSERT_EQ (wav.channels, 2);
        EXPECT_EQ (wav.bits, 24);
        EXPECT_EQ (wav.rate, deviceRate);
        ASSERT_EQ (wav.audio.getNumSamples(), length);

        // The reference: the live rack playing the loop from its start. File sample k is
        // its output for loop sample k once a full pass has gone by.
        p->loopPlaying.store (1);
        const std::vector<float> silence ((size_t) (c.latency + 2 * length), 0.0f);
        const auto live = render (*p, silence, silence, 256);
        ASSERT_EQ (p->getEngine().latencySamples, c.latency);
        const size_t keep = (size_t) (c.latency + length);
        expectAudioNear (wav.audio, live.left.data() + keep, live.right.data() + keep, 1.0f);

        // A chain that passes the input through: the file is the loop at its playback gain.
        if (c.passedGain > 0.0f)
            expectAudioNear (wav.audio, loop->audio.getReadPointer (0), loop->audio.getReadPointer (1),
                             loop->gain * c.passedGain);
    }
}

TEST (LoopExport, PageBypassGivesTheDryLoop)
{
    auto p = std::make_unique<KolmRackProcessor>(); // the default rack
    p->prepareToPlay (deviceRate, 512);
    const auto loop = installLoop (*p, exportLoop (24000), deviceRate, 0.0);
    ASSERT_NE (loop, nullptr);
    p->pageBypass.store (1);
    juce::MemoryBlock bytes;
    ASSERT_TRUE (p->renderLoopToWav (bytes));
    const auto wav = readWav (bytes);
    ASSERT_EQ (wav.audio.getNumSamples(), 24000);
    expectAudioNear (wav.audio, loop->audio.getReadPointer (0), loop->audio.getReadPointer (1), loop->gain);
}

TEST (LoopExport, ThePrivateRackTakesHostValuesAndStoredUnitMessagesButNoAbduct)
{
    KolmRackProcessor p;
    setHostValue (p, "rackOut", 0.3f);
    p.queueUnitMessages ({ { RackEngine::halvernId, 1010, 4.0 }, { RackEngine::ombryId, 19, 1.0 },
                           { RackEngine::ombryId, 1000, 1.0 } });
    p.pageBypass.store (1);

    auto rack = std::make_unique<RackEngine>();
    rack->prepare (deviceRate);
    EXPECT_EQ (p.loadRackInto (*rack), 2); // the abduct trigger is a one-shot, never stored
    EXPECT_EQ (rack->halvernOrder[0], 4);
    EXPECT_TRUE (rack->ombryPendingPlaying);
    EXPECT_DOUBLE_EQ (rack->engineParams[HostParameterTable::rackOut],
                      quantiseParameter (HostParameterTable::rackOut, 0.3f));
    EXPECT_EQ (rack->engineParams[HostParameterTable::rackMix], 0.0);
}

TEST (LoopExport, RefusesWithoutAUsableLoopAndLeavesTheOutputAlone)
{
    const juce::MemoryBlock untouched ("abc", 3);
    juce::MemoryBlock out (untouched);

    KolmRackProcessor noLoop;
    noLoop.prepareToPlay (deviceRate, 512);
    EXPECT_FALSE (noLoop.renderLoopToWav (out));
    EXPECT_EQ (out, untouched);

    KolmRackProcessor tiny;
    tiny.prepareToPlay (deviceRate, 512);
    ASSERT_NE (installLoop (tiny, exportLoop (63), deviceRate, 0.0), nullptr);
    EXPECT_FALSE (tiny.renderLoopToWav (out));
    EXPECT_EQ (out, untouched);
    ASSERT_NE (installLoop (tiny, exportLoop (64), deviceRate, 0.0), nullptr);
    EXPECT_TRUE (tiny.renderLoopToWav (out));
    EXPECT_EQ (readWav (out).audio.getNumSamples(), 64);

    out = untouched;
    KolmRackProcessor unprepared; // no device rate yet: a loop was installed, the rate is then taken away
    ASSERT_NE (installLoop (unprepared, exportLoop (4800), deviceRate, 0.0), nullptr);
    unprepared.prepareToPlay (0.0, 512);
    EXPECT_FALSE (unprepared.renderLoopToWav (out));
    EXPECT_EQ (out, untouched);
}

TEST (LoopExport, ALoopTempoOutside20To999IsNoTempo)
{
    // DOVREL's echo sits three quarters of a beat late: the tempo is heard in the file.
    auto exportAt = [] (double loopBpm) {
        auto p = makeEmptyRack (deviceRate, 512);
        setSlotUnit (*p, 0, RackEngine::dovrelId);
        installLoop (*p, exportLoop (48000), deviceRate, loopBpm);
        juce::MemoryBlock wav;
        EXPECT_TRUE (p->renderLoopToWav (wav));
        return wav;
    };
    const auto noTempo = exportAt (0.0);
    EXPECT_EQ (exportAt (10.0), noTempo);
    EXPECT_EQ (exportAt (1500.0), noTempo);
    EXPECT_NE (exportAt (100.0), noTempo);
}

TEST (LoopExport, FileNames)
{
    struct Case
    {
        const char* loopName;
        const char* fileName;
    };
    const Case cases[] = {
        { "Groove 92.wav", "Groove 92 - Kolm Rack.wav" },
        { "", "Loop - Kolm Rack.wav" },
        { "take.1", "take - Kolm Rack.wav" },
        { "beat.final", "beat.final - Kolm Rack.wav" },
        { ".wav", ".wav - Kolm Rack.wav" },
        { "break", "break - Kolm Rack.wav" },
        { "Why? Not: now.aiff", "Why Not now - Kolm Rack.wav" },
    };
    KolmRackProcessor p;
    EXPECT_EQ (p.loopExportFileName(), "Loop - Kolm Rack.wav"); // no loop at all
    for (const auto& c : cases)
    {
        p.setLoopSource (exportLoop (100), deviceRate, c.loopName, 0.0);
        EXPECT_EQ (p.loopExportFileName(), juce::String (c.fileName)) << c.loopName;
    }
    pumpMessagesFor (50.0);
}
