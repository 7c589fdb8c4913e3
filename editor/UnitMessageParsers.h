#pragma once

#include "processor/EngineParamSet.h"

#include <juce_core/juce_core.h>

#include <vector>

namespace kolm
{
// The unit messages that one "unitMsg" of the page stands for: its unit name and its
// msg object. An unknown unit or message kind gives an empty list.
std::vector<UnitMessage> parseUnitMessage (const juce::String& unit, const juce::var& msg);
} // namespace kolm
