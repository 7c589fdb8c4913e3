#include "KolmRackProcessor.h"

void KolmRackProcessor::setLoopSource (const juce::AudioBuffer<float>& audio, double rate, const juce::String& name, double bpm)
{
    auto source = std::make_shared<LoopSrc>();
    source->audio = audio;
    source->sampleRate = rate;
    source->name = name;
    source->bpm = bpm;
    loopSource = std::move (source);
    loopBpm.store (bpm);
    engineChangeCounter.fetch_add (1);
    rebuildLoop();
}

void KolmRackProcessor::rebuildLoop() {}

void KolmRackProcessor::followLoopTempo() {}

bool KolmRackProcessor::renderLoopToWav (juce::MemoryBlock&) { return false; }

juce::String KolmRackProcessor::loopExportFileName() const { return "Loop - Kolm Rack.wav"; }
