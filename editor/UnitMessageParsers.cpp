#include "UnitMessageParsers.h"

namespace kolm
{
// No unit's message kinds are read yet: every message gives the empty list, which the
// processor takes as no change.
std::vector<UnitMessage> parseUnitMessage (const juce::String&, const juce::var&)
{
    return {};
}
} // namespace kolm
