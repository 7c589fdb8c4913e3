#pragma once

#include "processor/KolmRackProcessor.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstddef>

// The page's "loop" message carries a WAV file as Base64 text. These are the bounds
// within which it is decoded; anything beyond them is refused and changes nothing.
namespace kolm
{
struct LoopWavLimits
{
    size_t maxBase64Bytes = 256u * 1024u * 1024u;
    int maxChannels = 2;
    double maxSeconds = KolmRackProcessor::maxLoopSeconds;
};

// Decodes the Base64 text and reads the WAV file in it: at most maxChannels channels,
// as many frames as the file's bytes really hold (never more than its header claims),
// at most maxSeconds long. On success audio and sampleRate are replaced; on any
// failure, running out of memory included, they are left as they were.
bool decodeLoopWav (const juce::String& base64, juce::AudioBuffer<float>& audio, double& sampleRate,
                    const LoopWavLimits& limits = {});
} // namespace kolm
