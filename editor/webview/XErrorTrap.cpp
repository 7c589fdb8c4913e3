// The X headers stay in this file: their macros would clash with the rest of the layer.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include "XErrorTrap.h"

namespace kolm
{
namespace
{
int ignoreError (::Display*, XErrorEvent*) { return 0; }

::Display* display()
{
    auto* windowing = juce::XWindowSystem::getInstanceWithoutCreating();
    return windowing != nullptr ? windowing->getDisplay() : nullptr;
}
} // namespace

ScopedXErrorTrap::ScopedXErrorTrap()
{
    if (auto* d = display())
    {
        juce::X11Symbols::getInstance()->xSync (d, False); // errors from before stay the host's
        previousHandler = reinterpret_cast<void*> (juce::X11Symbols::getInstance()->xSetErrorHandler (ignoreError));
        active = true;
    }
}

ScopedXErrorTrap::~ScopedXErrorTrap()
{
    if (! active)
        return;
    if (auto* d = display())
        juce::X11Symbols::getInstance()->xSync (d, False);
    juce::X11Symbols::getInstance()->xSetErrorHandler (reinterpret_cast<XErrorHandler> (previousHandler));
}

} // namespace kolm
