#pragma once

#include "engine/MeterSnapshot.h"

#include <juce_core/juce_core.h>

#include <vector>

class KolmRackProcessor;

// The "rackFrame" event: the rack's meters, the output scope, the transport and the
// processor's flags, and the host values that moved outside the page.
namespace kolm
{
constexpr int scopeSamples = 1024;                 // per channel
constexpr int scopeBytesLength = 2 * 2 * scopeSamples; // two channels of int16
constexpr double hostAudioWindowMs = 300.0;        // input seen this recently counts as audio

// What the frame says about the processor, each value read once.
struct RackFrameStatus
{
    double sampleRate = 0.0;
    double hostBpm = 0.0;
    bool hostPlaying = false;
    bool loopPlaying = false;
    bool capturing = false;
    double captureSecs = 0.0;
    bool hostAudio = false;
    bool bypassed = false;
    int latency = 0;
};

RackFrameStatus readFrameStatus (KolmRackProcessor& processor);

// One scope sample as int16: x x 32767 held to +-32767, cut toward zero (0 for no number).
int scopeSampleValue (float x) noexcept;

// Both channels as little-endian int16 in bytes (left, then right, resized to 4096
// bytes), in standard Base64. Each channel holds scopeSamples samples (missing ones read 0).
juce::String encodeScope (const std::vector<float>& left, const std::vector<float>& right, juce::MemoryBlock& bytes);

// One entry of the frame's "host" list.
juce::var hostValueEntry (int row, float value);

// The frame itself, with its properties in the order the page reads them: the meters
// only when fresh, "host" only when hostValues is not empty.
juce::var makeRackFrame (bool fresh, const MeterSnapshot& meter, const juce::String& scope,
                         const RackFrameStatus& status, const juce::Array<juce::var>& hostValues);
} // namespace kolm
