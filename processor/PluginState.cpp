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

// A damaged block can still be well formed and carry a value that is no number: such
// a parameter keeps its current value rather than handing NaN to the host.
juce::ValueTree withoutNonFiniteValues (juce::ValueTree parameters)
{
    for (int i = parameters.getNumChildren(); --i >= 0;)
    {
        const auto& value = parameters.getChild (i).getProperty (parameterValueProperty);
        if (! value.isVoid() && ! std::isfinite ((double) value))
            parameters.removeChild (i, nullptr);
    }
    return parameters;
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
    root.appendChild (parameterTree.copyState(), nullptr);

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
        parameterTree.replaceState (withoutNonFiniteValues (parameters.createCopy()));
    pageBypass.store (static_cast<bool> (root.getProperty (pageBypassProperty, false)) ? 1 : 0);
    refreshParameterCaches();
    restoreCounter.fetch_add (1);
}
