#pragma once

#include "engine/HostParameterTable.h"
#include "processor/EngineParamSet.h"

#include <juce_core/juce_core.h>

#include <vector>

// What one run of kolmrack-render is asked to do, as read from its command line.
struct RenderOptions
{
    static constexpr int minBlockSize = 1;
    static constexpr int maxBlockSize = 8192;
    static constexpr int defaultBlockSize = 512;
    static constexpr double minBpm = 20.0;
    static constexpr double maxBpm = 400.0;
    static constexpr double defaultBpm = 120.0;
    static constexpr int bypassRow = HostParameterTable::numRows; // "bypass" in a --set
    static constexpr int unsetDemo = 0;
    static constexpr double unsetLoopBpm = -1.0;

    enum class Mode
    {
        render,     // an input file or a demo loop through the rack, written as one WAV file
        exportLoop, // a loop played through the rack and exported as the product does
        help
    };

    struct Setting
    {
        int row = 0; // a host parameter row, or bypassRow
        float value = 0.0f;
    };

    Mode mode = Mode::render;
    juce::String inputPath;    // render: the input file (empty with --demo)
    juce::String loopPath;     // export: the loop file (empty with --demo)
    int demo = unsetDemo;      // 1..10; unsetDemo when no demo loop is asked for
    juce::String outPath;      // render: the output file; empty for the default name
    juce::String exportFolder; // export: where the file goes
    bool chainGiven = false;
    std::vector<int> chain;    // unit ids for slots 1, 2, ...
    std::vector<Setting> settings; // in command-line order, applied after the chain
    std::vector<UnitMessage> messages; // --msg, in command-line order, queued as the page's are
    double bpm = defaultBpm;       // the rack's tempo when bpmGiven; see rackTempo
    bool bpmGiven = false;
    double loopBpm = unsetLoopBpm; // export: the loop's own tempo; 0 = none
    int blockSize = defaultBlockSize;
    bool keepLatency = false;
};

struct RenderOptionsResult
{
    RenderOptions options;
    juce::String error; // empty when the command line was understood

    bool ok() const noexcept { return error.isEmpty(); }
};

// The tempo the rack runs at: --bpm, else the loop's own tempo when there is one, else 120.
double rackTempo (const RenderOptions& options, double loopTempo);

// Reads the arguments that follow the program's name.
RenderOptionsResult parseRenderOptions (const juce::StringArray& arguments);

// The unit id a name stands for, matched without regard to case, spaces or
// punctuation, by its shown name ("TOSSEL EFX") or its parameter name ("tosselfx");
// -1 for none.
int unitIdFromName (const juce::String& name);

// Whether a message-driven unit (12 to 17) takes this message index.
bool takesMessageIndex (int unit, int index);

// The text --help prints.
juce::String renderUsage();
