#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The strip along the editor's bottom edge.
class DragBar : public juce::Component
{
public:
    explicit DragBar (juce::Component& ownerEditor) : owner (ownerEditor) {}

    void paint (juce::Graphics& g) override { g.fillAll (juce::Colour (0xff0b0d12)); }

private:
    juce::Component& owner;
};
