#include "KolmRackProcessor.h"
#include "ValueTreeStreamCheck.h"

#include <cmath>

namespace
{
const juce::Identifier stateType { "KolmRack" };
const juce::Identifier versionProperty { "version" };
const juce::Identifier uiStateProperty { "uiState" };
const juce::Identifier pageBypassProperty { "pageBypass" };
const juce::Identifier parameterValueProperty { "value" };
constexpr int stateVersion = 1;

const juce::Identifier parameterType { "PARAM" };
const juce::Identifier parameterIdProperty { "id" };

// A value as a parameter may take it: a finite number, held in 0..1.
bool usableValue (const juce::var& value, float& out)
{
    if (! (value.isDouble() || value.isInt() || value.isInt64() || value.isBool()))
        return false;
    const double v = value;
    if (! std::isfinite (v))
        return false;
    out = (float) juce::jlimit (0.0, 1.0, v);
    return true;
}

// The parameters of a restored state, rebuilt from what this processor knows: in the
// order the state gives them, one child per known parameter that carries a usable
// value, holding its id and that value only. Unknown children and properties (names
// that are not even UTF-8 included), repeats and values that are no numbers stay
// behind, so the next save writes nothing it did not understand; a parameter left
// out keeps its current value.
juce::ValueTree rebuiltParameters (const juce::ValueTree& restored, const juce::Identifier& type,
                                   const juce::Array<juce::AudioProcessorParameter*>& parameters)
{
    juce::StringArray known;
    for (auto* parameter : parameters)
        if (const auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (parameter))
            known.add (withId->paramID);

    juce::ValueTree clean (type);
    juce::StringArray taken;
    for (const auto& child : restored)
    {
        const auto id = child.getProperty (parameterIdProperty).toString();
        float value = 0.0f;
        if (! child.hasType (parameterType) || ! known.contains (id) || taken.contains (id)
            || ! usableValue (child.getProperty (parameterValueProperty), value))
            continue;
        taken.add (id);
        juce::ValueTree entry (parameterType);
        entry.setProperty (parameterIdProperty, id, nullptr);
        entry.setProperty (parameterValueProperty, value, nullptr);
        clean.appendChild (entry, nullptr);
    }
    return clean;
}
} // namespace

void KolmRackProcessor::setUiState (const juce::String& text)
{
    const juce::ScopedLock lock (uiStateLock);
    uiState = text;
}

juce::String KolmRackProcessor::getUiState() const
{
    const juce::ScopedLock lock (uiStateLock);
    return uiState;
}

void KolmRackProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    juce::ValueTree root (stateType);
    root.setProperty (versionProperty, stateVersion, nullptr);
    root.setProperty (uiStateProperty, getUiState(), nullptr);
    root.setProperty (pageBypassProperty, pageBypass.load() != 0, nullptr);
    // The same rule as a restore: a value that is no number (a host can set one) is
    // never written, so a saved state is always one that restores cleanly.
    root.appendChild (rebuiltParameters (parameterTree.copyState(), parameterTree.state.getType(), getParameters()), nullptr);

    juce::MemoryOutputStream stream (destData, false);
    root.writeToStream (stream);
}

void KolmRackProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    // Garbage, truncated or crafted bytes change nothing.
    if (sizeInBytes <= 0 || ! isSafeValueTreeStream (data, (size_t) sizeInBytes))
        return;
    const auto root = juce::ValueTree::readFromData (data, (size_t) sizeInBytes);
    if (! root.isValid() || ! root.hasType (stateType))
        return;

    setUiState (root.getProperty (uiStateProperty).toString());
    const auto parameters = root.getChildWithName (parameterTree.state.getType());
    if (parameters.isValid())
        parameterTree.replaceState (rebuiltParameters (parameters, parameterTree.state.getType(), getParameters()));
    pageBypass.store (static_cast<bool> (root.getProperty (pageBypassProperty, false)) ? 1 : 0);
    refreshParameterCaches();
    restoreCounter.fetch_add (1);
}
