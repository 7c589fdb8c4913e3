#include "KolmRackEditor.h"

// Every message the page sends.
void KolmRackEditor::handlePageMessage (const juce::var&) {}

bool KolmRackEditor::decodeLoopWav (const juce::String&, juce::AudioBuffer<float>&, double&) { return false; }
