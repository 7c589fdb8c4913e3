#pragma once

#include "processor/KolmRackProcessor.h"

#include <memory>

// A host's view of the processor: a play head the test controls, and blocks of
// audio handed in the way a host does.
struct FakePlayHead : juce::AudioPlayHead
{
    bool hasPosition = true;
    bool playing = false;
    juce::Optional<double> bpm;
    juce::Optional<double> ppq;

    juce::Optional<PositionInfo> getPosition() const override
    {
        if (! hasPosition)
            return {};
        PositionInfo info;
        info.setIsPlaying (playing);
        info.setBpm (bpm);
        info.setPpqPosition (ppq);
        return info;
    }
};

inline void setHostValue (KolmRackProcessor& p, const char* id, float normalised)
{
    p.getParameters()[HostParameterTable::indexOf (id)]->setValueNotifyingHost (normalised);
}

// Every slot empty, through the host parameters.
inline void emptyChain (KolmRackProcessor& p)
{
    for (int k = 0; k < HostParameterTable::numSlots; ++k)
        p.getParameters()[HostParameterTable::firstSlot + k]->setValueNotifyingHost (0.0f);
}

inline void runBlock (KolmRackProcessor& p, juce::AudioBuffer<float>& buffer)
{
    juce::MidiBuffer midi;
    p.processBlock (buffer, midi);
}
