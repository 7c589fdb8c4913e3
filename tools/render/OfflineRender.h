#pragma once

#include "RenderOptions.h"
#include "processor/KolmRackProcessor.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <ostream>

// The offline render: the product's processor hosted the way a host bounces a track.
namespace offlinerender
{
constexpr int exitSuccess = 0;
constexpr int exitRenderFailed = 1;
constexpr int exitBadCommandLine = 2;
constexpr int numHitTypes = 3; // kick, snare, hat

// Audio read from a file.
struct SourceAudio
{
    juce::AudioBuffer<float> audio;
    double sampleRate = 0.0;
    juce::File file;
};

// What a render through the rack produced.
struct RackRender
{
    juce::AudioBuffer<float> output; // stereo
    int latency = 0;                 // samples, as the processor reported it after prepareToPlay
    bool latencyChanged = false;     // the engine's latency moved during the render
    int hits[numHitTypes] = {};      // drum hits the rack detected, by type
    double processingSeconds = 0.0;
};

// The folder the build writes the demo loops into, and demo loop n (1..10) in it.
juce::File demoLoopFolder();
juce::File demoLoopFile (int demoNumber);

// Reads a whole audio file of any format JUCE reads.
juce::Result readAudioFile (const juce::File& file, SourceAudio& source);

// Puts --chain into the slots and then applies every --set, through the host parameters,
// and queues every --msg as the page's unit messages are queued, so that prepareToPlay
// replays them and the first block hands them to the engine.
void applyRackSettings (KolmRackProcessor& processor, const RenderOptions& options);

// The chain the slot parameters name, such as "BRASKEN > DOVREL (off)".
juce::String describeChain (KolmRackProcessor& processor);

// prepareToPlay, then processBlock block by block with a playing transport, feeding
// zeros after the input until the latency has come out. The output has the input's
// length with the latency removed, or is latency samples longer with keepLatency.
RackRender renderThroughRack (KolmRackProcessor& processor, const SourceAudio& input, double bpm, int blockSize,
                              bool keepLatency);

// Writes a stereo 24-bit WAV file, replacing the target only once it is complete.
juce::Result writeWav24 (const juce::File& file, const juce::AudioBuffer<float>& audio, double sampleRate);

// Runs the whole command: the report goes to out, one line of error to err.
int runRenderCommand (const RenderOptions& options, std::ostream& out, std::ostream& err);
} // namespace offlinerender
