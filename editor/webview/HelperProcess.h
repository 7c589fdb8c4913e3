#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <sys/types.h>

namespace kolm
{

// Where the web view helper lives and how it is started and ended.
namespace HelperProcess
{
    // The helper's file name, beside the plug-in's .so inside the VST3 bundle and beside
    // the standalone program.
    constexpr const char* fileName = "kolmrack-webview";

    // Beside the running binary (the .so inside a plug-in), unless a test said otherwise.
    juce::File location();

    // In-process only, for tests: use this file instead (a missing one makes the helper
    // unfindable); nullopt goes back to the binary's neighbour.
    void setLocationOverrideForTesting (std::optional<juce::File> file);

    struct Started
    {
        pid_t pid = -1;
        int socketFd = -1;    // the plug-in's end of the pair
        juce::String error;   // why it did not start, when pid < 0
    };

    // Starts the helper with its socket pair on descriptor 3, the integer part of the
    // display scale as GDK_SCALE and X11 as GTK's backend. Never blocks on the helper.
    Started start (const juce::File& executable, const juce::File& dataFolder, int integerScale, bool probe);

    // Lets a helper go: it is asked to quit by its socket closing; one that has not
    // ended after a grace period is killed. Reaped from the message loop, never waited on.
    void release (pid_t pid);

    // How a released or failed helper ended, when it has (reaped here): "exit 3", "signal 9".
    std::optional<juce::String> pollExit (pid_t pid);
} // namespace HelperProcess

} // namespace kolm
