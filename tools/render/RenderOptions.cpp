/*
 * Turns the renderer's argument list into one RenderOptions record or a single line of error text,
 * without opening a file or touching the processor. parseRenderOptions walks the arguments once
 * and passes values to small parsers, which return an empty string for success and the error text
 * otherwise. Rules that span several options wait for checkCombination, after the walk. Unit and
 * parameter names become table indices on the way, so the stored chain, settings and messages hold
 * numbers. The only data kept between calls is constant, and the options may be used only when the
 * error is empty.
 */
#include "RenderOptions.h"

#include "tools/demoloops/DemoLoops.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace
{
// A new option needs its constant here, an entry in valueOptions or flagOptions, a branch in
// parseRenderOptions and a line in the usage text. Without the list entry it is refused as
// unknown; without the branch its value is read and dropped.
constexpr const char* demoOption = "--demo";
constexpr const char* outOption = "--out";
constexpr const char* chainOption = "--chain";
constexpr const char* setOption = "--set";
constexpr const char* msgOption = "--msg";
constexpr const char* bpmOption = "--bpm";
constexpr const char* blockOption = "--block";
constexpr const char* keepLatencyOption = "--keep-latency";
constexpr const char* exportOption = "--export";
constexpr const char* loopOption = "--loop";
constexpr const char* loopBpmOption = "--loop-bpm";
constexpr const char* helpOption = "--help";
constexpr const char* shortHelpOption = "-h";
// Accepted by --set alongside the table's parameter IDs, but matched separately in parseSetting.
constexpr const char* bypassId = "bypass";
// Nine digits reach 999999999, which fits a 32-bit int, while ten could overflow it. Leading zeros
// count towards the limit.
constexpr int maxIntegerDigits = 9;

// Membership here decides that an option consumes a value, either after '=' or from the next
// argument.
const char* const valueOptions[] = { demoOption, outOption, chainOption, setOption, msgOption, bpmOption,
                                     blockOption, exportOption, loopOption, loopBpmOption };
// Options that may occur more than once; each occurrence appends to a list, so command-line order
// is kept.
const char* const repeatableOptions[] = { setOption, msgOption };

constexpr int firstMessageUnit = 12; // units 12 to 17 take unit messages; 0 to 11 host parameters only

// The native message indices each message-driven unit takes: its own settings and the
// indices the engine handles for it (section mask, onset, order; drawn path and map
// switch; transport).
struct MessageIndexRange
{
    // Both ends are inclusive, so a single index has first equal to last.
    int unit, first, last;
};
// A unit may have several rows, and an index in a gap between them is refused: unit 12 takes 37
// and 1000 but not 38. The usage text repeats these ranges by hand and has to change with them.
const MessageIndexRange messageIndexRanges[] = {
    { 12, 0, 37 },      { 12, 1000, 1001 }, { 12, 1010, 1015 }, // HALVERN
    { 13, 0, 99 },                                              // ZEPHRIN
    { 14, 0, 32 },                                              // BRANNOW
    { 15, 0, 21 },      { 15, 1000, 1127 }, { 15, 1500, 1500 }, // SKERRIN
    { 16, 0, 43 },      { 16, 1000, 1000 },                     // OMBRY
    { 17, 0, 56 },                                              // RAVELO
};
const char* const flagOptions[] = { keepLatencyOption, helpOption };

// The array is taken by reference so that its length is deduced and the lists need no separate
// count. The match is exact, including case.
template <size_t n>
bool isOneOf (const juce::String& name, const char* const (&names)[n])
{
    for (const auto* candidate : names)
        if (name == candidate)
            return true;
    return false;
}

juce::String quoted (const juce::String& text) { return "'" + text + "'"; }

// The whole text as a finite number; strtod alone would accept a number with junk after it.
bool parseNumber (const juce::String& text, double& value)
{
    // Outer spaces are trimmed first, because the end check below would count trailing ones as
    // junk.
    const std::string s = text.trim().toStdString();
    if (s.empty())
        return false;
    char* end = nullptr;
    // strtod reports a range error only through errno and never clears it, so an older error would
    // otherwise make a good number fail.
    errno = 0;
    value = std::strtod (s.c_str(), &end);
    // The end check refuses "0.5x", errno refuses "1e999", and isfinite refuses "inf" and "nan",
    // which strtod reads without error.
    return errno == 0 && end == s.c_str() + s.size() && std::isfinite (value);
}

// Digits only, so a sign, a decimal point or an exponent is refused; value is left untouched on
// failure.
bool parseWholeNumber (const juce::String& text, int& value)
{
    const auto s = text.trim();
    if (s.isEmpty() || s.length() > maxIntegerDigits || ! s.containsOnly ("0123456789"))
        return false;
    value = s.getIntValue();
    return true;
}

// Returns an empty string when the number lies within lo and hi, both included. An out-of-range
// number has already been written to value by then, so value counts only if no error came back.
juce::String parseWholeNumberIn (const juce::String& option, const juce::String& text, int lo, int hi, int& value)
{
    if (parseWholeNumber (text, value) && value >= lo && value <= hi)
        return {};
    return option + " must be a whole number from " + juce::String (lo) + " to " + juce::String (hi) + ", not "
           + quoted (text);
}

// Both tempo limits are inclusive. With allowNone, 0 is also accepted although it lies below the
// minimum; --loop-bpm uses this for a loop without a tempo.
juce::String parseTempo (const juce::String& option, const juce::String& text, bool allowNone, double& value)
{
    if (parseNumber (text, value)
        && ((value >= RenderOptions::minBpm && value <= RenderOptions::maxBpm) || (allowNone && value == 0.0)))
        return {};
    return option + " must be a tempo from " + juce::String ((int) RenderOptions::minBpm) + " to "
           + juce::String ((int) RenderOptions::maxBpm) + (allowNone ? " (or 0 for none)" : "") + ", not "
           + quoted (text);
}

// Reduces a name to lower-case letters and digits for comparison, so "TOSSEL EFX", "tossel-efx"
// and "TosselEfx" all become "tosselefx".
juce::String normalisedName (const juce::String& name)
{
    juce::String key;
    for (auto c : name)
        if (juce::CharacterFunctions::isLetterOrDigit (c))
            key += juce::CharacterFunctions::toLowerCase (c);
    return key;
}

// Splits at every comma, keeping empty pieces so that "A,,B" can be refused.
juce::StringArray splitAtCommas (const juce::String& list)
{
    // There is always at least one piece. For "A,,B" the commas at 1 and 2 give "A" and an empty
    // piece, and the rest gives "B"; a trailing comma likewise leaves an empty last piece.
    juce::StringArray pieces;
    int start = 0;
    for (;;)
    {
        const int comma = list.indexOfChar (start, ',');
        if (comma < 0)
        {
            pieces.add (list.substring (start).trim());
            return pieces;
        }
        pieces.add (list.substring (start, comma).trim());
        start = comma + 1;
    }
}

// Fills chain with unit ids in slot order. After an error it may hold the units read before the
// bad name.
juce::String parseChain (const juce::String& list, std::vector<int>& chain)
{
    chain.clear();
    // Has to come before the split, which would return one empty piece for blank text and so be
    // refused as an empty unit name.
    if (list.trim().isEmpty())
        return {}; // an empty rack
    for (const auto& name : splitAtCommas (list))
    {
        if (name.isEmpty())
            return "empty unit name in --chain " + quoted (list);
        const int unit = unitIdFromName (name);
        if (unit < 0)
            return "unknown unit " + quoted (name) + " in --chain (see --help for the names)";
        // Ids are compared rather than text, so two spellings of one unit still count as a
        // duplicate.
        if (std::find (chain.begin(), chain.end(), unit) != chain.end())
            return juce::String ("unit ") + HostParameterTable::unitNames[unit] + " appears twice in --chain";
        chain.push_back (unit);
    }
    return {};
}

// Turns ID=VALUE into a table row and a float. Neither the order of settings nor a repeated ID is
// checked here.
juce::String parseSetting (const juce::String& text, RenderOptions::Setting& setting)
{
    const int equals = text.indexOfChar ('=');
    // Covers both a missing '=' and an empty ID before it.
    if (equals <= 0)
        return "--set needs ID=VALUE, not " + quoted (text);
    const auto id = text.substring (0, equals).trim();
    const auto valueText = text.substring (equals + 1);
    // The bypass has its own row constant instead of a table lookup; that constant must not be
    // negative, or the check below would refuse it as unknown.
    if (id == bypassId)
        setting.row = RenderOptions::bypassRow;
    else
        setting.row = HostParameterTable::indexOf (id.toRawUTF8());
    if (setting.row < 0)
        return "unknown parameter ID " + quoted (id) + " in --set (IDs are case-sensitive, such as braskenHeat)";
    double value = 0.0;
    if (! parseNumber (valueText, value) || value < 0.0 || value > 1.0)
        return "--set " + id + " needs a normalised value from 0 to 1, not " + quoted (valueText);
    // The range was checked as a double, and narrowing cannot leave it because 0 and 1 are exact
    // floats.
    setting.value = (float) value;
    return {};
}

// Builds the error text from the same table that does the checking; unit 15 gives "0-21,
// 1000-1127, 1500".
juce::String messageIndicesOf (int unit)
{
    juce::StringArray ranges;
    for (const auto& r : messageIndexRanges)
        if (r.unit == unit)
            ranges.add (r.first == r.last ? juce::String (r.first) : juce::String (r.first) + "-" + juce::String (r.last));
    return ranges.joinIntoString (", ");
}

// UNIT:INDEX=VALUE, such as RAVELO:2=0.6; the unit named as --chain names it.
juce::String parseMessage (const juce::String& text, UnitMessage& message)
{
    // For "RAVELO:2=0.6" the '=' is at 8 and the last ':' before it at 6, giving unit "RAVELO",
    // index "2" and value "0.6". Looking for the colon only before the '=' keeps the value text
    // out of the search.
    const int equals = text.indexOfChar ('=');
    const int colon = equals > 0 ? text.substring (0, equals).lastIndexOfChar (':') : -1;
    if (colon <= 0)
        return "--msg needs UNIT:INDEX=VALUE, not " + quoted (text);
    const auto unitName = text.substring (0, colon).trim();
    const auto indexText = text.substring (colon + 1, equals).trim();
    const auto valueText = text.substring (equals + 1);

    const int unit = unitIdFromName (unitName);
    if (unit < 0)
        return "unknown unit " + quoted (unitName) + " in --msg (see --help for the names)";
    const juce::String shownName = HostParameterTable::unitNames[unit];
    // Tested before the index, since these units have no rows in the range table and the index
    // error would list nothing.
    if (unit < firstMessageUnit)
        return shownName + " takes no unit messages; set it with --set (--msg is for HALVERN to RAVELO)";

    int index = -1;
    if (! parseWholeNumber (indexText, index) || ! takesMessageIndex (unit, index))
        return "--msg " + shownName + " takes message indices " + messageIndicesOf (unit) + ", not " + quoted (indexText);

    // The value only has to be finite; no range is applied to it here.
    double value = 0.0;
    if (! parseNumber (valueText, value))
        return "--msg " + shownName + ":" + juce::String (index) + " needs a number, not " + quoted (valueText);

    message = { unit, index, value };
    return {};
}

// Which combinations make sense, once every option has been read.
juce::String checkCombination (RenderOptions& o)
{
    // A non-empty export folder alone selects export mode. The tests run in order and the first
    // failure is the one reported; --chain, --set, --msg, --bpm and --block are accepted in both
    // modes.
    if (o.exportFolder.isNotEmpty())
    {
        o.mode = RenderOptions::Mode::exportLoop;
        if (o.inputPath.isNotEmpty())
            return "--export takes its loop from --loop FILE or --demo N, not from " + quoted (o.inputPath);
        if (o.loopPath.isEmpty() && o.demo == RenderOptions::unsetDemo)
            return "--export needs a loop: --loop FILE or --demo N";
        if (o.loopPath.isNotEmpty() && o.demo != RenderOptions::unsetDemo)
            return "--loop and --demo exclude each other: give one loop";
        if (o.outPath.isNotEmpty())
            return "--out does not apply with --export (the file is named after the loop)";
        if (o.keepLatency)
            return "--keep-latency does not apply with --export (the export is always aligned)";
        return {};
    }

    // From here on no export was asked for, so the export-only options are refused rather than
    // ignored, --loop-bpm even beside --demo.
    if (o.loopPath.isNotEmpty())
        return "--loop needs --export DIR";
    if (o.loopBpm != RenderOptions::unsetLoopBpm)
        return "--loop-bpm only applies with --export";
    if (o.inputPath.isNotEmpty() && o.demo != RenderOptions::unsetDemo)
        return "--demo and an input file exclude each other: give one input";
    if (o.inputPath.isEmpty() && o.demo == RenderOptions::unsetDemo)
        return "no input: give an audio file or --demo N (see --help)";
    return {};
}
} // namespace

// An explicit --bpm wins, then a positive loop tempo, then the default. With --bpm 140 a 90 BPM
// loop gives 140; without it, 90; a loop tempo of 0 falls through to the default.
double rackTempo (const RenderOptions& options, double loopTempo)
{
    if (options.bpmGiven)
        return options.bpm;
    return loopTempo > 0.0 ? loopTempo : RenderOptions::defaultBpm;
}

// False for a unit without rows, so units 0 to 11 take no index at all.
bool takesMessageIndex (int unit, int index)
{
    for (const auto& r : messageIndexRanges)
        if (r.unit == unit && index >= r.first && index <= r.last)
            return true;
    return false;
}

// Accepts either the displayed name or the stem of the unit's parameter IDs, both normalised, and
// returns the first matching unit or -1.
int unitIdFromName (const juce::String& name)
{
    const auto key = normalisedName (name);
    // A name made only of spaces or punctuation normalises to nothing and must not be compared as
    // if it were a name.
    if (key.isEmpty())
        return -1;
    for (int unit = 0; unit < HostParameterTable::numUnits; ++unit)
    {
        // The On row's ID is the unit's parameter name followed by "On".
        const auto parameterName = juce::String (HostParameterTable::parameterId (HostParameterTable::onRowOfUnit[unit]))
                                       .dropLastCharacters (2);
        if (key == normalisedName (HostParameterTable::unitNames[unit]) || key == normalisedName (parameterName))
            return unit;
    }
    return -1;
}

// Stops at the first error, leaving the options partly filled, so callers have to test the result
// before reading them.
RenderOptionsResult parseRenderOptions (const juce::StringArray& arguments)
{
    RenderOptionsResult result;
    auto& o = result.options;
    // Option names met so far, without their values, so that "--bpm 90" and "--bpm=100" count as
    // the same option given twice.
    juce::StringArray seen;

    // Help wins over everything else on the line.
    if (arguments.contains (shortHelpOption) || arguments.contains (helpOption))
    {
        o.mode = RenderOptions::Mode::help;
        return result;
    }

    for (int i = 0; i < arguments.size(); ++i)
    {
        const auto& argument = arguments[i];

        // A lone "-" is treated as an input path, not as an option.
        if (! argument.startsWith ("-") || argument == "-")
        {
            if (o.inputPath.isNotEmpty())
            {
                result.error = "more than one input: " + quoted (o.inputPath) + " and " + quoted (argument);
                return result;
            }
            o.inputPath = argument;
            continue;
        }

        // --name VALUE or --name=VALUE
        const int equals = argument.indexOfChar ('=');
        // Splits at the first '=' only, so "--set=braskenHeat=0.5" gives the name "--set" and the
        // value "braskenHeat=0.5".
        const auto name = equals > 0 ? argument.substring (0, equals) : argument;
        const bool takesValue = isOneOf (name, valueOptions);
        // Plain --help has already returned above, so it gets this far only with a value attached,
        // as in "--help=1", and is refused below.
        if (! takesValue && ! isOneOf (name, flagOptions))
        {
            result.error = "unknown option " + quoted (name) + " (see --help)";
            return result;
        }
        if (! takesValue && equals > 0)
        {
            result.error = name + " takes no value";
            return result;
        }
        if (! isOneOf (name, repeatableOptions) && seen.contains (name))
        {
            result.error = name + " given twice";
            return result;
        }
        seen.add (name);

        juce::String value;
        if (takesValue)
        {
            // An attached value may be empty at this point. Otherwise the next argument is
            // consumed as it stands, even if it begins with a dash, and the loop does not see it
            // again.
            if (equals > 0)
                value = argument.substring (equals + 1);
            else if (i + 1 < arguments.size())
                value = arguments[++i];
            else
            {
                result.error = name + " needs a value";
                return result;
            }
        }

        // An alias for the result's error, still empty here because any earlier error has
        // returned. Branches that merely store a path or a flag leave it empty.
        juce::String& error = result.error;
        if (name == demoOption)
            error = parseWholeNumberIn (name, value, 1, demoloops::numDemoLoops, o.demo);
        else if (name == outOption)
            o.outPath = value;
        else if (name == exportOption)
            o.exportFolder = value;
        else if (name == loopOption)
            o.loopPath = value;
        else if (name == chainOption)
        {
            // Tells --chain "" apart from no --chain at all, since both leave the list empty but
            // only the first empties the rack.
            o.chainGiven = true;
            error = parseChain (value, o.chain);
        }
        else if (name == setOption)
        {
            RenderOptions::Setting setting;
            error = parseSetting (value, setting);
            // Appended even when parsing failed; the error return below ends the walk, so the
            // entry is never part of a successful result.
            o.settings.push_back (setting);
        }
        else if (name == msgOption)
        {
            UnitMessage message;
            error = parseMessage (value, message);
            o.messages.push_back (message);
        }
        else if (name == bpmOption)
        {
            // Records that the tempo was given, which rackTempo needs because the bpm value alone
            // does not show it.
            o.bpmGiven = true;
            error = parseTempo (name, value, false, o.bpm);
        }
        else if (name == loopBpmOption)
            error = parseTempo (name, value, true, o.loopBpm);
        else if (name == blockOption)
            error = parseWholeNumberIn (name, value, RenderOptions::minBlockSize, RenderOptions::maxBlockSize, o.blockSize);
        else if (name == keepLatencyOption)
            o.keepLatency = true;

        // Mainly for --out, --export and --loop, whose values are stored unchecked: "--out=" ends
        // here. The number parsers have already refused blank text, and --chain is exempt because
        // blank is meaningful there.
        if (error.isEmpty() && takesValue && value.trim().isEmpty() && name != chainOption)
            error = name + " needs a value";
        if (error.isNotEmpty())
            return result;
    }

    // Waits until the whole line has been read, because options may come in any order.
    result.error = checkCombination (o);
    return result;
}

// The limits, defaults, unit names and index ranges in this text are typed by hand, while the
// error messages take theirs from the constants and tables. Changing one of those means editing
// the text too.
juce::String renderUsage()
{
    return R"(usage: kolmrack-render (INPUT | --demo N) [--out FILE] [options]
       kolmrack-render --export DIR (--loop FILE | --demo N) [--loop-bpm N] [options]

Plays audio through Kolm Rack offline, block by block as a host's bounce does, and
writes the result as a stereo 24-bit WAV file at the input's sample rate.

Input and output
  INPUT             an audio file (WAV, AIFF, FLAC, Ogg Vorbis, ...)
  --demo N          demo loop N (1-10) instead of a file
  --out FILE        the output file; default: "<input name> - Kolm Rack.wav" in the
                    current folder
  --keep-latency    keep the rack's latency at the start of the output, which is then
                    that many samples longer than the input. By default the latency
                    is removed: the output lines up with the input and has its length.

The rack
  --chain A,B,...   put these units into slots 1, 2, ... in that order and switch them
                    on; the other slots stay empty, and --chain "" empties the rack.
                    Names as the rack shows them, in any case, spaces and punctuation
                    ignored: BRASKEN DOVREL TAMSEL QUISK VARDLE SELWICK NETTICK FOSKER
                    LUMBREL HARRICK CABBON "TOSSEL EFX" HALVERN ZEPHRIN BRANNOW SKERRIN
                    OMBRY RAVELO. Without --chain the rack keeps its default chain.
  --set ID=VALUE    set a host parameter to a normalised value from 0 to 1; ID as a
                    host sees it (case-sensitive: braskenHeat, slot3, rackMix, bypass).
                    Repeatable; applied in order, after --chain.
  --msg UNIT:INDEX=VALUE
                    send a unit message, as the rack's page does, to one of the
                    message-driven units HALVERN ZEPHRIN BRANNOW SKERRIN OMBRY RAVELO:
                    INDEX is the unit's own message index, VALUE a number in the
                    unit's own terms (such as RAVELO:2=0.6 for RAVELO's drive).
                    Repeatable; the messages reach the rack in order, before the
                    first block. The indices each unit takes:
                    HALVERN 0-37, 1000-1001, 1010-1015   ZEPHRIN 0-99   BRANNOW 0-32
                    SKERRIN 0-21, 1000-1127, 1500   OMBRY 0-43, 1000   RAVELO 0-56
  --bpm N           the host's tempo, 20-400; default: the demo loop's tempo with
                    --demo, the loop's with --loop-bpm, else 120
  --block N         the host's block size, 1-8192 (default 512)

Loop export (what the product's SAVE LOOP writes)
  --export DIR      play the loop through the rack at the --bpm tempo (the loop is
                    stretched to it) and write
                    "<loop name> - Kolm Rack.wav" into DIR: stereo 24-bit at the loop's
                    sample rate, one tempo-matched loop long, seamless
  --loop FILE       the loop: an audio file as above (or use --demo N)
  --loop-bpm N      the loop's own tempo, 20-400, or 0 for none (then it is not
                    stretched); default: the demo loop's tempo, or 0 for a file

  -h, --help        show this text

The command prints the chain, the latency, the input's and the output's peak and RMS
levels, the drum hits the rack detected and the render speed. It exits with 0 when the
file was written, 1 when the render failed (such as a missing or unreadable input) and
2 for a bad command line; on failure it writes nothing.
)";
}
