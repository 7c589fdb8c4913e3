#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

// Drum hits kept in place through a time stretch: the stretcher's output is good between
// hits but smears an attack over its window (it arrives early, softened). Round each hit,
// the material's own samples are pasted back where the hit belongs on the new grid.
namespace LoopSplice
{
// Where hits start, loudest first: where the level (RMS of all channels over a centred
// 1 ms window) climbs to four times its highest over the 2 to 12 ms before, taken at the
// first sample of that climb at a quarter of its peak; climbs peaking more than 40 dB
// under the material's loudest level are left out.
std::vector<int> findOnsets (const juce::AudioBuffer<float>& audio, double sampleRate);

struct Key
{
    int from = 0;    // position in the unstretched material
    double to = 0.0; // where it belongs in the stretched one
};

// Pastes the unstretched material round each key (up to 10 ms before it and 20 ms after)
// into the stretched one, crossfaded over 1.5 ms. Keys are taken in the order
// given: one that comes too close, in either material, to a key taken before it is
// passed over. Windows that would reach past either buffer are left out.
void pasteAround (const juce::AudioBuffer<float>& unstretched, juce::AudioBuffer<float>& stretched,
                  const std::vector<Key>& keys, double sampleRate);
} // namespace LoopSplice
