#include "KolmRackProcessor.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>

namespace
{
constexpr int minimumExportLength = 64;
constexpr int warmUpLength = 64;
constexpr int renderChunk = 256; // one engine slice per chunk
constexpr int exportBits = 24;
constexpr size_t wavHeaderBytes = 44;
constexpr int maxExtensionLength = 4;
const char* const exportSuffix = " - Kolm Rack.wav";
const char* const unnamedLoop = "Loop";
} // namespace

int KolmRackProcessor::loadRackInto (RackEngine& target)
{
    for (int row = 0; row < numHostRows; ++row)
        if (rawParameterValues[row] != nullptr)
            target.engineParams[row] = quantiseParameter (row, rawParameterValues[row]->load());
    if (pageBypass.load() != 0)
        target.engineParams[HostParameterTable::rackMix] = 0.0;
    target.dirty = true;

    // The page's own "params" values are not used: the export is the host's rack.
    int replayed = 0;
    const juce::ScopedLock lock (unitMapLock);
    for (const auto& [key, value] : unitMap)
    {
        target.handleUnitMessage (key.first, key.second, value);
        ++replayed;
    }
    return replayed;
}

bool KolmRackProcessor::renderLoopToWav (juce::MemoryBlock& out)
{
    // The units run here as on the audio thread, so in its floating-point mode; the
    // message thread's own mode comes back on return.
    const juce::ScopedNoDenormals noDenormals;

    std::shared_ptr<const LoopPlay> loop;
    {
        const juce::SpinLock::ScopedLockType lock (loopLock);
        loop = loopPlay;
    }
    if (loop == nullptr || loop->audio.getNumSamples() < minimumExportLength || loop->audio.getNumChannels() < 2
        || sampleRateRefused || ! (sampleRate > 0.0))
        return false; // a refused device rate is no rate to render at either

    const int length = loop->audio.getNumSamples();
    auto rack = std::make_unique<RackEngine>(); // large: not on the stack
    rack->prepare (sampleRate);
    loadRackInto (*rack);

    // One silent slice lets the engine apply its settings and find its chain and latency.
    float inL[renderChunk] = {}, inR[renderChunk] = {}, outL[renderChunk], outR[renderChunk];
    rack->process (inL, inR, outL, outR, warmUpLength, 0.0, defaultBpm);
    rack->reset();
    const int latency = rack->latencySamples;

    const double bpm = rackTempo();

    // A full loop of run-in, so that the kept pass starts with the previous pass's
    // tails, as when the loop repeats; the latency is cut off the front.
    juce::AudioBuffer<float> result (2, length);
    const float* loopL = loop->audio.getReadPointer (0);
    const float* loopR = loop->audio.getReadPointer (1);
    const int64_t total = (int64_t) latency + 2 * (int64_t) length;
    const int64_t keepFrom = (int64_t) latency + length;
    float* keptL = result.getWritePointer (0);
    float* keptR = result.getWritePointer (1);
    const float gain = loop->gain;
    int readAt = 0; // where in the loop the next input sample comes from
    double beat = 0.0;
    for (int64_t start = 0; start < total; start += renderChunk)
    {
        const int n = (int) juce::jmin ((int64_t) renderChunk, total - start);
        for (int filled = 0; filled < n;)
        {
            const int run = juce::jmin (n - filled, length - readAt); // up to the loop point
            for (int i = 0; i < run; ++i)
            {
                inL[filled + i] = loopL[readAt + i] * gain;
                inR[filled + i] = loopR[readAt + i] * gain;
            }
            filled += run;
            readAt += run;
            if (readAt == length)
                readAt = 0;
        }
        rack->process (inL, inR, outL, outR, n, beat, bpm);
        const int64_t first = start - keepFrom; // where outL[0] lands in the kept pass
        const int skipped = (int) juce::jlimit ((int64_t) 0, (int64_t) n, -first);
        if (skipped < n)
        {
            const auto to = (size_t) (first + skipped);
            std::copy (outL + skipped, outL + n, keptL + to);
            std::copy (outR + skipped, outR + n, keptR + to);
        }
        beat += n / sampleRate * bpm / 60.0;
    }

    out.reset();
    auto stream = std::make_unique<juce::MemoryOutputStream> (out, false);
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (stream.get(), sampleRate, juce::AudioChannelSet::stereo(), exportBits, {}, 0));
    if (writer == nullptr)
        return false;
    stream.release(); // the writer owns it now
    writer->writeFromAudioSampleBuffer (result, 0, length);
    writer.reset(); // completes the header and trims out to the file's size
    return out.getSize() > wavHeaderBytes;
}

juce::String KolmRackProcessor::loopExportFileName() const
{
    const juce::String name = loopSource != nullptr ? loopSource->name : juce::String();
    juce::String base = name;
    const int dot = name.lastIndexOfChar ('.');
    if (dot > 0 && name.length() - dot - 1 <= maxExtensionLength)
        base = name.substring (0, dot);
    if (base.isEmpty())
        base = unnamedLoop;
    return juce::File::createLegalFileName (base) + exportSuffix;
}
