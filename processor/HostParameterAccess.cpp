/*
 * Converts between the C strings of HostParameterTable and juce::String; row checks and the -1 for
 * an unknown ID come from the table itself.
 */
#include "HostParameterAccess.h"

int parameterIndexForId (const juce::String& id) { return HostParameterTable::indexOf (id.toRawUTF8()); }

float parameterDefaultNormalised (int row) { return HostParameterTable::defaultNormalised (row); }

juce::String parameterId (int row) { return juce::String::fromUTF8 (HostParameterTable::parameterId (row)); }

juce::String parameterName (int row) { return juce::String::fromUTF8 (HostParameterTable::parameterName (row)); }
