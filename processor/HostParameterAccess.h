#pragma once

#include "engine/HostParameterTable.h"

#include <juce_core/juce_core.h>

// The parameter table row by row in the framework's strings, for the processor, the
// page's message handler and its frames (the engine keeps the plain C++ forms of
// HostParameterTable, which these give the same data as).

// The row whose ID equals id exactly (case-sensitive); -1 when none, also for "bypass".
int parameterIndexForId (const juce::String& id);

// The default a host sees (0..1); 0 for a number that is not a row.
float parameterDefaultNormalised (int row);

// The row's ID and display name; empty for a number that is not a row.
juce::String parameterId (int row);
juce::String parameterName (int row);
