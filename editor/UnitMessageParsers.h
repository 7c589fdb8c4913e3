#pragma once

#include "processor/EngineParamSet.h"

#include <juce_core/juce_core.h>

#include <vector>

// The page's "unitMsg" messages as the unit messages of units 12 to 17. Only numbers
// leave here: a value that is no finite number, or an index outside its unit's table,
// never reaches the processor's queue.
namespace kolm
{
// A unit's setting name to its index; -1 when the unit has no such setting.
using ParamNameTable = int (*) (const juce::String& name);

int halvernParamIndex (const juce::String& name);
int zephrinParamIndex (const juce::String& name);
int brannowParamIndex (const juce::String& name);
int skerrinParamIndex (const juce::String& name);

// Appends {unit, index, value} for every property of msg's object field whose name
// the table knows and whose value is a finite number (or a flag, or a text holding
// one), in the object's order.
void collectUnitParams (const juce::var& msg, const juce::Identifier& field, int unit, ParamNameTable table,
                        std::vector<UnitMessage>& out);

// The unit messages that one "unitMsg" stands for: its unit name and its msg object.
// An unknown unit or message kind gives an empty list.
std::vector<UnitMessage> parseUnitMessage (const juce::String& unit, const juce::var& msg);
} // namespace kolm
