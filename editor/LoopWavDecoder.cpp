#include "LoopWavDecoder.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <limits>
#include <new>

namespace kolm
{
namespace
{
// A memory stream that remembers where its reader last moved to.
class SeekRecordingStream : public juce::MemoryInputStream
{
public:
    using juce::MemoryInputStream::MemoryInputStream;

    bool setPosition (juce::int64 position) override
    {
        lastSeek = position;
        return juce::MemoryInputStream::setPosition (position);
    }

    juce::int64 lastSeek = -1;
};

// How many whole frames the file's bytes hold after the start of its sample data. The
// reader moves to that start to read frame 0, so the stream sees it exactly as the
// reader does.
juce::int64 framesPresent (juce::AudioFormatReader& reader, SeekRecordingStream& stream)
{
    const auto bytesPerFrame = (juce::int64) reader.numChannels * reader.bitsPerSample / 8;
    if (bytesPerFrame <= 0)
        return 0;

    juce::AudioBuffer<float> firstFrame (1, 1);
    stream.lastSeek = -1;
    reader.read (&firstFrame, 0, 1, 0, true, false);
    const auto dataStart = stream.lastSeek;
    const auto totalBytes = (juce::int64) stream.getDataSize();
    if (dataStart < 0 || dataStart >= totalBytes)
        return 0;
    return (totalBytes - dataStart) / bytesPerFrame;
}

bool decodeWithin (const juce::String& base64, juce::AudioBuffer<float>& audio, double& sampleRate,
                   const LoopWavLimits& limits)
{
    const size_t textBytes = base64.getNumBytesAsUTF8();
    if (textBytes > limits.maxBase64Bytes)
        return false;

    juce::MemoryOutputStream bytes;
    bytes.preallocate (textBytes / 4 * 3 + 3);
    if (! juce::Base64::convertFromBase64 (bytes, base64))
        return false;

    auto* stream = new SeekRecordingStream (bytes.getData(), bytes.getDataSize(), false);
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (stream, true));
    // Only the WAV reader itself: a WAV that wraps compressed audio has no frame count
    // that its bytes could confirm.
    if (reader == nullptr || reader->getFormatName() != wav.getFormatName() || reader->lengthInSamples <= 0)
        return false;

    const double rate = reader->sampleRate;
    const auto frames = juce::jmin (reader->lengthInSamples, framesPresent (*reader, *stream));
    if (frames <= 0 || ! (rate > 0.0) || (double) frames > limits.maxSeconds * rate
        || frames > (juce::int64) std::numeric_limits<int>::max())
        return false;

    const int channels = juce::jmin ((int) reader->numChannels, limits.maxChannels);
    juce::AudioBuffer<float> decoded (channels, (int) frames);
    if (! reader->read (&decoded, 0, (int) frames, 0, true, channels > 1))
        return false;

    audio = std::move (decoded);
    sampleRate = rate;
    return true;
}
} // namespace

bool decodeLoopWav (const juce::String& base64, juce::AudioBuffer<float>& audio, double& sampleRate,
                    const LoopWavLimits& limits)
{
    try
    {
        return decodeWithin (base64, audio, sampleRate, limits);
    }
    catch (const std::bad_alloc&)
    {
        return false; // a loop too large for this machine's memory is refused like any other
    }
}
} // namespace kolm
