#pragma once

#include <juce_core/juce_core.h>

namespace kolm
{

// Links the page or the fallback panel asks to open: only plain https addresses to a
// host of lower-case letters, digits, dots and hyphens, with nothing a shell or a
// browser command line could read as more than one address.
bool isOpenableExternalLink (const juce::String& url);

// Opens an openable link in the desktop's browser (xdg-open, started directly, no
// shell). Returns whether the opener was started; anything else is refused.
bool openExternalLink (const juce::String& url);

} // namespace kolm
