#pragma once

#include "processor/KolmRackProcessor.h"

#include <algorithm>
#include <memory>
#include <vector>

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

inline void setHostRow (KolmRackProcessor& p, int row, float normalised)
{
    p.getParameters()[row]->setValueNotifyingHost (normalised);
}

// Slot k (0-based) names the unit with the given id; -1 empties it.
inline void setSlotUnit (KolmRackProcessor& p, int slot, int unitId)
{
    setHostRow (p, HostParameterTable::firstSlot + slot, (float) (unitId + 1) / (float) (HostParameterTable::slotSteps - 1));
}

// What a host hears from the processor through its listener.
struct HostWatcher : juce::AudioProcessorListener
{
    int parameterChanges = 0, gesturesBegun = 0, gesturesEnded = 0, latencyReports = 0;

    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override { ++parameterChanges; }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
    {
        latencyReports += details.latencyChanged ? 1 : 0;
    }
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int) override { ++gesturesBegun; }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int) override { ++gesturesEnded; }
};

// A processor created as the given wrapper creates it (the type is per thread, so it
// is put back for the processors made after).
inline std::unique_ptr<KolmRackProcessor> makeProcessorAs (juce::AudioProcessor::WrapperType type)
{
    juce::AudioProcessor::setTypeOfNextNewPlugin (type);
    auto p = std::make_unique<KolmRackProcessor>();
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
    return p;
}

// Prepared with every slot empty and the default gains: the rack passes the input
// through its 16-sample alignment delay.
inline std::unique_ptr<KolmRackProcessor> makeEmptyRack (double rate, int maximumBlock,
                                                         juce::AudioProcessor::WrapperType type = juce::AudioProcessor::wrapperType_Undefined)
{
    auto p = makeProcessorAs (type);
    emptyChain (*p);
    p->prepareToPlay (rate, maximumBlock);
    return p;
}

struct Rendered
{
    std::vector<float> left, right;
};

// Hands the signal to the processor in host blocks of blockSize samples, with as
// many buffer channels as given (1: only the left input; the right output is then
// not there either).
inline Rendered render (KolmRackProcessor& p, const std::vector<float>& inL, const std::vector<float>& inR, int blockSize,
                        int channels = 2)
{
    Rendered out;
    const int total = (int) inL.size();
    out.left.assign ((size_t) total, 0.0f);
    out.right.assign ((size_t) total, 0.0f);
    juce::AudioBuffer<float> buffer (channels, blockSize);
    for (int start = 0; start < total; start += blockSize)
    {
        const int n = std::min (blockSize, total - start);
        buffer.setSize (channels, n, false, false, true);
        buffer.copyFrom (0, 0, inL.data() + start, n);
        if (channels > 1)
            buffer.copyFrom (1, 0, inR.data() + start, n);
        runBlock (p, buffer);
        std::copy (buffer.getReadPointer (0), buffer.getReadPointer (0) + n, out.left.begin() + start);
        if (channels > 1)
            std::copy (buffer.getReadPointer (1), buffer.getReadPointer (1) + n, out.right.begin() + start);
    }
    return out;
}

// Runs the message loop until done() holds or timeoutMs pass; returns done().
template <typename Done>
bool pumpMessagesUntil (Done done, double timeoutMs = 30000.0)
{
    const double until = juce::Time::getMillisecondCounterHiRes() + timeoutMs;
    while (! done() && juce::Time::getMillisecondCounterHiRes() < until)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    return done();
}

inline void pumpMessagesFor (double ms)
{
    pumpMessagesUntil ([] { return false; }, ms);
}

// Hands the processor a loop and waits until a build of it is installed.
inline std::shared_ptr<const KolmRackProcessor::LoopPlay> installLoop (KolmRackProcessor& p, const juce::AudioBuffer<float>& audio,
                                                                       double rate, double bpm, const juce::String& name = "Loop")
{
    const int installs = p.getLoopInstallCount();
    p.setLoopSource (audio, rate, name, bpm);
    pumpMessagesUntil ([&] { return p.getLoopInstallCount() > installs; });
    return p.getInstalledLoop();
}
