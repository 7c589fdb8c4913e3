#pragma once

#include <juce_core/juce_core.h>

namespace kolm
{

// $XDG_DATA_HOME/KolmRock/<name>, or ~/.local/share/KolmRock/<name> when XDG_DATA_HOME is
// unset or not absolute: created for this user alone (mode 0700), never in a folder that
// other users can write. An empty File when it cannot be made or is not this user's own.
juce::File perUserDataFolder (const juce::String& name);

} // namespace kolm
