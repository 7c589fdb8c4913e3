#include "KolmRackEditor.h"

// The processor's window, defined up here so that the processor never depends on the editor.
juce::AudioProcessorEditor* KolmRackProcessor::createEditor() { return new KolmRackEditor (*this); }
