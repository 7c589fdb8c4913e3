#pragma once

// Running the message loop from a test: for a while, or until something holds. Header
// only: the window tests link different JUCE builds.

#include <juce_events/juce_events.h>

#include <functional>

namespace kolm::testing
{

inline void pump (int ms) { juce::MessageManager::getInstance()->runDispatchLoopUntil (ms); }

// True once the condition holds, false when the time ran out first.
inline bool waitUntil (const std::function<bool()>& condition, int timeoutMs)
{
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    while (! condition())
    {
        if (juce::Time::getMillisecondCounter() > deadline)
            return false;
        pump (10);
    }
    return true;
}

} // namespace kolm::testing
