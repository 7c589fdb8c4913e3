#include "HostParameterAccess.h"
#include "KolmRackProcessor.h"

juce::AudioProcessorValueTreeState::ParameterLayout KolmRackProcessor::createParameterLayout()
{
    constexpr int versionHint = 1;
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    // Every row is a plain 0..1 float to the host, stepped rows too: their steps
    // live in the value text and in the engine's quantising.
    for (int row = 0; row < numHostRows; ++row)
    {
        auto attributes = juce::AudioParameterFloatAttributes().withStringFromValueFunction (
            [row] (float value, int) { return juce::String (parameterValueText (row, value)); });
        layout.add (std::make_unique<juce::AudioParameterFloat> (
            juce::ParameterID { parameterId (row), versionHint }, parameterName (row), juce::NormalisableRange<float> (0.0f, 1.0f),
            parameterDefaultNormalised (row), attributes));
    }
    layout.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { "bypass", versionHint }, "Bypass", false));
    return layout;
}
