#include "OfflineRender.h"

#include <iostream>

// kolmrack-render: Kolm Rack as an offline bounce, for scripts and headless machines.
int main (int argc, char* argv[])
{
    // The processor uses timers and asynchronous calls; the loop export needs the message loop.
    const juce::ScopedJuceInitialiser_GUI juceRunning;

    juce::StringArray arguments;
    for (int i = 1; i < argc; ++i)
        arguments.add (juce::String::fromUTF8 (argv[i]));

    const auto parsed = parseRenderOptions (arguments);
    if (! parsed.ok())
    {
        std::cerr << "kolmrack-render: " << parsed.error << "\n";
        return offlinerender::exitBadCommandLine;
    }
    return offlinerender::runRenderCommand (parsed.options, std::cout, std::cerr);
}
