/*
 * Builds the object that carries one display update to the page. The processor's flags and
 * positions are first gathered into a plain status struct, and the two scope channels are packed
 * into Base64 text. The final step combines both with a meter snapshot and a list of host value
 * entries. The functions keep nothing between calls; the scope's byte buffer belongs to the
 * caller, who can pass the same one again.
 */
#include "RackFrame.h"

#include "processor/KolmRackProcessor.h"

#include <cmath>

namespace kolm
{
namespace
{
constexpr float scopeFullScale = 32767.0f;

// Taking the array by reference with its size makes a meter array of another length fail to
// compile.
juce::var listOf (const double (&values)[HostParameterTable::numUnits])
{
    juce::Array<juce::var> list;
    list.ensureStorageAllocated (HostParameterTable::numUnits);
    for (const double v : values)
        list.add (v);
    return list;
}

juce::var hitsOf (const MeterSnapshot& meter)
{
    juce::Array<juce::var> hits;
    // The count is held to 0..maxHits before it is used as an index, so an out-of-range count
    // cannot read past the hits.
    const int count = juce::jlimit (0, MeterSnapshot::maxHits, (int) meter.hitCount);
    hits.ensureStorageAllocated (count);
    for (int i = 0; i < count; ++i)
    {
        const auto& hit = meter.hits[i];
        // Each hit is a bare list without keys, so the order type, strength, beat is what its
        // reader depends on.
        hits.add (juce::Array<juce::var> { (int) hit.type, (double) hit.strength, hit.beat });
    }
    return hits;
}
} // namespace

// The values are loaded one after another, not as a locked set, so they may stem from slightly
// different moments.
RackFrameStatus readFrameStatus (KolmRackProcessor& processor)
{
    RackFrameStatus status;
    status.sampleRate = processor.getRackSampleRate();
    status.hostBpm = processor.hostBpm.load();
    status.hostPlaying = processor.hostPlaying.load() != 0;
    status.loopPlaying = processor.loopPlaying.load() != 0;
    status.capturing = processor.capturing.load() != 0;
    const auto captured = (double) processor.captureWritePos.load();
    // 96000 captured frames at 48000 Hz give 2.0 seconds. A rate of 0 gives 0 instead of a
    // division by zero.
    status.captureSecs = status.sampleRate > 0.0 ? captured / status.sampleRate : 0.0;
    // The last activity must be stamped with this same millisecond clock. The comparison is
    // strict: 299 ms ago counts as audio, 300 ms does not.
    status.hostAudio = juce::Time::getMillisecondCounterHiRes() - processor.lastInputActivity.load() < hostAudioWindowMs;
    const auto* bypass = processor.getBypassParameter();
    // Parameter values are normalised to 0..1, so the upper half means on. Without a bypass
    // parameter the flag stays false.
    status.bypassed = bypass != nullptr && bypass->getValue() >= 0.5f;
    status.latency = processor.getLatencySamples();
    return status;
}

int scopeSampleValue (float x) noexcept
{
    // NaN has to leave here, since casting it to int is undefined; infinities are handled by the
    // clamp.
    if (std::isnan (x))
        return 0;
    return (int) juce::jlimit (-scopeFullScale, scopeFullScale, x * scopeFullScale);
}

juce::String encodeScope (const std::vector<float>& left, const std::vector<float>& right, juce::MemoryBlock& bytes)
{
    bytes.setSize (scopeBytesLength);
    auto* out = static_cast<uint8_t*> (bytes.getData());
    auto put = [out] (int offset, const std::vector<float>& channel, int i)
    {
        const float x = (size_t) i < channel.size() ? channel[(size_t) i] : 0.0f;
        // Going through int16_t keeps the two's complement bits: -1.0 becomes -32767, the word
        // 0x8001, stored as the bytes 01 80.
        const auto word = (uint16_t) (int16_t) scopeSampleValue (x);
        out[offset + 2 * i] = (uint8_t) (word & 0xff);
        out[offset + 2 * i + 1] = (uint8_t) (word >> 8);
    };
    for (int i = 0; i < scopeSamples; ++i)
    {
        put (0, left, i);
        // The right channel starts after all of the left, at byte 2048, so its sample 3 lies at
        // byte 2054.
        put (2 * scopeSamples, right, i);
    }
    return juce::Base64::toBase64 (bytes.getData(), bytes.getSize());
}

juce::var hostValueEntry (int row, float value)
{
    auto* entry = new juce::DynamicObject();
    entry->setProperty ("t", juce::String (HostParameterTable::parameterId (row)));
    entry->setProperty ("v", (double) value);
    return entry;
}

juce::var makeRackFrame (bool fresh, const MeterSnapshot& meter, const juce::String& scope,
                         const RackFrameStatus& status, const juce::Array<juce::var>& hostValues)
{
    auto* frame = new juce::DynamicObject();
    // DynamicObject is reference counted. Wrapping it at once gives it an owner, and frame stays
    // valid as long as result lives.
    juce::var result (frame);

    frame->setProperty ("fresh", fresh);
    // When not fresh the meter keys are absent altogether, not zero, so a reader must look at
    // "fresh" first.
    if (fresh)
    {
        frame->setProperty ("gr", meter.gainReduction);
        frame->setProperty ("inL", meter.inRmsL);
        frame->setProperty ("inR", meter.inRmsR);
        frame->setProperty ("outL", meter.outRmsL);
        frame->setProperty ("outR", meter.outRmsR);
        frame->setProperty ("inPeak", meter.inPeak);
        frame->setProperty ("outPeak", meter.outPeak);
        frame->setProperty ("outClip", meter.outClip);
        frame->setProperty ("space", meter.spaceLevel);
        frame->setProperty ("nettickGr", meter.nettickGainReduction);
        frame->setProperty ("nettickLv", meter.nettickLevel);
        frame->setProperty ("band", listOf (meter.unitPeak));
        frame->setProperty ("echo", listOf (meter.echoLevels));
        frame->setProperty ("drive", listOf (meter.driveLevels));
        frame->setProperty ("hits", hitsOf (meter));
        frame->setProperty ("beat", meter.beatPosition);
    }

    frame->setProperty ("scope", scope);
    frame->setProperty ("scopeN", scopeSamples);
    frame->setProperty ("sr", status.sampleRate);
    frame->setProperty ("hostBpm", status.hostBpm);
    frame->setProperty ("hostPlaying", status.hostPlaying);
    // "playing" is the loop's own flag; the host's transport is "hostPlaying" above.
    frame->setProperty ("playing", status.loopPlaying);
    frame->setProperty ("capturing", status.capturing);
    frame->setProperty ("captureSecs", status.captureSecs);
    frame->setProperty ("hostAudio", status.hostAudio);
    frame->setProperty ("bypassed", status.bypassed);
    frame->setProperty ("latency", status.latency);
    frame->setProperty ("version", JucePlugin_VersionString);

    if (! hostValues.isEmpty())
        frame->setProperty ("host", hostValues);
    return result;
}
} // namespace kolm
