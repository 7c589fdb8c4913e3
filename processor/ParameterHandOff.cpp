#include "KolmRackProcessor.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr float echoTolerance = 1.0e-4f;
constexpr int ombryUnit = 16;
constexpr int ombryAbductIndex = 19; // a one-shot trigger: sent on, never stored
} // namespace

void KolmRackProcessor::setEngineValues (const EngineParamSet& values)
{
    engineChangeCounter.fetch_add (1);
    const juce::SpinLock::ScopedLockType lock (pendingLock);
    for (int row = 0; row < numHostRows; ++row)
    {
        // A page value that is no finite number never reaches the engine; a finite one
        // reaches it inside the row's range (0..1, or 0 to the last step).
        if (values.set[row] && std::isfinite (values.value[row]))
        {
            pendingEngineValues.value[row] = std::clamp (values.value[row], 0.0, HostParameterTable::largestEngineValue (row));
            pendingEngineValues.set[row] = true;
        }
    }
    pendingEngineValuesReady.store (1);
}

void KolmRackProcessor::applyPendingEngineValues (const EngineParamSet& values) noexcept
{
    const bool bypassed = pageBypass.load() != 0;
    for (int row = 0; row < numHostRows; ++row)
    {
        if (! values.set[row])
            continue;
        const double v = (row == HostParameterTable::rackMix && bypassed) ? 0.0 : values.value[row];
        double& current = engine.engineParams[row];
        if (! (current == v))
        {
            current = v;
            engine.dirty = true;
        }
    }
}

void KolmRackProcessor::queueUnitMessages (const std::vector<UnitMessage>& messages)
{
    if (messages.empty())
        return;
    engineChangeCounter.fetch_add (1);
    {
        const juce::ScopedLock lock (unitMapLock);
        for (const auto& m : messages)
            if (! (m.unit == ombryUnit && m.index == ombryAbductIndex))
                unitMap[{ m.unit, m.index }] = m.value;
    }
    const juce::SpinLock::ScopedLockType lock (pendingLock);
    unitQueue.insert (unitQueue.end(), messages.begin(), messages.end());
    unitQueueReady.store (1);
}

void KolmRackProcessor::pushHostParameters (bool force) noexcept
{
    const int bypassNow = pageBypass.load();
    const bool bypassChanged = bypassNow != lastPageBypass;
    lastPageBypass = bypassNow;
    // A raw value moves only together with a call of parameterChanged, which raises the
    // flag after the value is stored: with the flag down, every row is as last seen. It
    // goes down before the rows are read, so a change during the scan is seen next time.
    if (! force && ! bypassChanged && hostRowsMoved.load() == 0)
        return;
    hostRowsMoved.store (0);

    for (int row = 0; row < numHostRows; ++row)
    {
        if (rawParameterValues[row] == nullptr)
            continue;
        const float raw = rawParameterValues[row]->load (std::memory_order_relaxed);
        // An ordered comparison: a value that is no number is never skipped.
        const bool unchanged = raw == lastRaw[row] && ! (row == HostParameterTable::rackMix && bypassChanged);
        if (! force && unchanged)
            continue;
        lastRaw[row] = raw;
        double v = quantiseParameter (row, raw);
        if (row == HostParameterTable::rackMix && bypassNow != 0)
            v = 0.0;
        double& current = engine.engineParams[row];
        if (! (current == v))
        {
            current = v;
            engine.dirty = true;
        }
    }
}

void KolmRackProcessor::setParameterFromUi (int row, float pageValue)
{
    // The host records what it is given: only a finite value in 0..1 goes there.
    if (row < 0 || row >= numHostRows || hostParameters[row] == nullptr || ! std::isfinite (pageValue))
        return;
    const float value = juce::jlimit (0.0f, 1.0f, pageValue);
    uiValue[row].store (value); // first, so that the host's echo is recognised
    auto* parameter = hostParameters[row];
    if (std::abs (parameter->getValue() - value) <= echoTolerance)
        return;
    parameter->beginChangeGesture();
    parameter->setValueNotifyingHost (value);
    parameter->endChangeGesture();
}

void KolmRackProcessor::parameterChanged (const juce::String& parameterID, float newValue)
{
    hostRowsMoved.store (1);
    for (int row = 0; row < numHostRows; ++row)
    {
        if (parameterIds[row] != parameterID)
            continue;
        hostValue[row].store (newValue);
        const bool echoOfPage = std::abs (newValue - uiValue[row].load()) < echoTolerance && hostValueChanged[row].load() == 0;
        if (! echoOfPage)
            hostValueChanged[row].store (1);
        return;
    }
}

void KolmRackProcessor::refreshParameterCaches()
{
    for (int row = 0; row < numHostRows; ++row)
    {
        if (hostParameters[row] == nullptr)
            continue;
        hostValue[row].store (hostParameters[row]->getValue());
        hostValueChanged[row].store (1);
    }
}

bool KolmRackProcessor::pollParameterChange (int row, float& value)
{
    if (row < 0 || row >= numHostRows)
        return false;
    if (hostValueChanged[row].exchange (0) == 0)
        return false;
    value = hostValue[row].load();
    uiValue[row].store (value);
    return true;
}
