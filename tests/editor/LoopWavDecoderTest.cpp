/*
 * Builds WAV files from a Spec, encodes them as Base64 and checks what kolm::decodeLoopWav makes
 * of them. A table covers the files it accepts and those it refuses, comparing channels, frames,
 * rate and the last frame's samples. The other tests feed it text that holds no WAV, set the size
 * limit on either side of a message's length, and check that a refusal leaves the caller's buffer
 * and rate untouched.
 */
#include "WavBytes.h"
#include "editor/LoopWavDecoder.h"

#include <gtest/gtest.h>

namespace
{
using wavbytes::Spec;

// Interleaved samples, each telling its place: frame 9 of channel 1 is 0.09 + 0.1 = 0.19, so
// swapped channels or shifted frames show up. With four channels the peak is 0.49 + 0.3 = 0.79,
// below full scale.
std::vector<float> ramp (int frames, int channels)
{
    std::vector<float> samples;
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            samples.push_back (0.01f * (float) (i % 50) + 0.1f * (float) c);
    return samples;
}

struct DecodeCase
{
    const char* what;
    Spec spec;
    bool decodes;
    int channels; // expected, when it decodes
    int frames;
    int trailingBytes = 0; // bytes after the frames, fewer than a frame
};

TEST (LoopWavDecoder, ChannelsFramesAndLengthFollowTheFileWithinTheirBounds)
{
    auto spec = [] (int channels, uint32_t rate, int frames, int64_t declared = -1, int format = 1, int bits = 16)
    {
        Spec s;
        s.channels = channels;
        s.sampleRate = rate;
        s.format = format;
        s.bitsPerSample = bits;
        s.interleaved = ramp (frames, channels);
        s.declaredDataBytes = declared;
        return s;
    };
    Spec withList = spec (2, 44100, 64);
    withList.listChunk = true;

    // At a rate of 1 a frame lasts one second, so 600 frames are exactly ten minutes and 601 are
    // over, with little data. The partial-frame case holds three 4-byte frames and 3 stray bytes
    // under a header claiming 400.
    const DecodeCase cases[] = {
        { "one mono frame", spec (1, 44100, 1), true, 1, 1 },
        { "stereo", spec (2, 48000, 100), true, 2, 100 },
        { "four channels keep the first two", spec (4, 48000, 10), true, 2, 10 },
        { "32-bit float", spec (2, 44100, 20, -1, 3, 32), true, 2, 20 },
        { "a LIST chunk before the data", withList, true, 2, 64 },
        { "header claims more frames than are there", spec (2, 44100, 10, 4'000'000), true, 2, 10 },
        { "header claims the largest size", spec (1, 44100, 5, 0xffffffff), true, 1, 5 },
        { "a partial last frame is not a frame", spec (2, 44100, 3, 400), true, 2, 3, 3 },
        { "ten minutes exactly", spec (1, 1, 600), true, 1, 600 },
        { "over ten minutes", spec (1, 1, 601), false, 0, 0 },
        { "no frames", spec (2, 44100, 0), false, 0, 0 },
        { "no frame's bytes behind a header that claims some", spec (2, 44100, 0, 400), false, 0, 0 },
    };

    for (const auto& c : cases)
    {
        const auto bytes = wavbytes::make (c.spec) + std::string ((size_t) c.trailingBytes, '\x01');

        juce::AudioBuffer<float> audio;
        double rate = 0.0;
        ASSERT_EQ (kolm::decodeLoopWav (wavbytes::base64Of (bytes), audio, rate), c.decodes) << c.what;
        if (! c.decodes)
            continue;
        EXPECT_EQ (audio.getNumChannels(), c.channels) << c.what;
        EXPECT_EQ (audio.getNumSamples(), c.frames) << c.what;
        EXPECT_EQ (rate, (double) c.spec.sampleRate) << c.what;
        // The index steps by the file's channel count, not the decoded one: for four channels and
        // 10 frames, channel 1 is compared with sample 9 * 4 + 1 = 37. The tolerance leaves room
        // for 16-bit rounding, about 0.00003 a step.
        for (int ch = 0; ch < c.channels; ++ch)
            EXPECT_NEAR (audio.getSample (ch, c.frames - 1), c.spec.interleaved[(size_t) ((c.frames - 1) * c.spec.channels + ch)], 1.0e-4)
                << c.what;
    }
}

TEST (LoopWavDecoder, TextThatIsNoBase64WavFails)
{
    const char* texts[] = { "", "not base64 at all!", "aGVsbG8gd29ybGQ=", "UklGRg==" };
    for (const auto* text : texts)
    {
        juce::AudioBuffer<float> audio;
        double rate = 0.0;
        EXPECT_FALSE (kolm::decodeLoopWav (text, audio, rate)) << text;
    }
}

TEST (LoopWavDecoder, AMessageAboveTheCapIsRefusedUnread)
{
    Spec s;
    s.interleaved = ramp (100, 1);
    const auto text = wavbytes::base64Of (wavbytes::make (s));

    kolm::LoopWavLimits limits;
    juce::AudioBuffer<float> audio;
    double rate = 0.0;
    limits.maxBase64Bytes = (size_t) text.length();
    EXPECT_TRUE (kolm::decodeLoopWav (text, audio, rate, limits));
    // The limit is inclusive: a text of exactly that many bytes decodes, one byte less refuses the
    // same text.
    limits.maxBase64Bytes = (size_t) text.length() - 1;
    EXPECT_FALSE (kolm::decodeLoopWav (text, audio, rate, limits));
    EXPECT_EQ (kolm::LoopWavLimits().maxBase64Bytes, 256u * 1024u * 1024u);
}

TEST (LoopWavDecoder, ARefusedFileLeavesTheOutputsAsTheyWere)
{
    // An unusual shape, a marked last sample and a rate of its own, so that a resize, a clear or
    // an overwrite would each be noticed.
    juce::AudioBuffer<float> audio (2, 7);
    audio.clear();
    audio.setSample (1, 6, 0.5f);
    double rate = 22050.0;

    Spec tooLong;
    tooLong.sampleRate = 1;
    tooLong.interleaved = ramp (601, 1);
    EXPECT_FALSE (kolm::decodeLoopWav (wavbytes::base64Of (wavbytes::make (tooLong)), audio, rate));
    EXPECT_FALSE (kolm::decodeLoopWav ("%%%", audio, rate));
    EXPECT_EQ (audio.getNumChannels(), 2);
    EXPECT_EQ (audio.getNumSamples(), 7);
    EXPECT_EQ (audio.getSample (1, 6), 0.5f);
    EXPECT_EQ (rate, 22050.0);
}
} // namespace
