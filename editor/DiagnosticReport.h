#pragma once

#include <juce_core/juce_core.h>

namespace kolm
{

// What the fallback panel's report tells support, gathered at the moment the panel opens.
struct DiagnosticFacts
{
    juce::String productName, version;
    juce::String reason;
    juce::String lastLoadError;   // empty: no "Load error" line
    int resourcesServed = 0;
    bool onScreen = false, attached = false, rebuiltOnce = false;
    juce::String engineVersion;   // WebKitGTK's version, or what was found of it
    juce::String helperState;     // how our web view helper fared
    bool probeRan = false;        // false: no "Probe" line
    juce::String probeHelper, probeDisplay, probeView;
    juce::String format, host;
    juce::String distribution, kernel;
    int cores = 0;
    double sampleRate = 0.0;
};

// The report's lines, joined with line breaks (none after the last).
juce::String formatDiagnosticReport (const DiagnosticFacts& facts);

// The Linux distribution's own name (PRETTY_NAME of os-release), or "Linux".
juce::String linuxDistributionName();

// The running kernel's release, e.g. "6.1.0-25-amd64".
juce::String kernelRelease();

} // namespace kolm
