/*
 * Lays out gathered facts as a plain-text report and looks up two of them, the distribution and
 * the kernel release, on the running system. The formatter reads nothing but its argument, so the
 * caller fills in the facts first. Both lookups return a fixed word when they find nothing.
 */
#include "DiagnosticReport.h"

#include <sys/utsname.h>

namespace kolm
{
namespace
{
const juce::String dot = juce::String (" ") + juce::String::charToString (0x00b7) + " ";
const juce::String dash = juce::String::charToString (0x2014);

juce::String unquoted (juce::String value)
{
    value = value.trim();
    // The length check keeps a lone quote from counting as its own closing partner. "Debian" in
    // quotes loses both, while a value whose ends differ stays whole.
    if (value.length() >= 2 && (value.startsWithChar ('"') || value.startsWithChar ('\''))
        && value.getLastCharacter() == value[0])
        value = value.substring (1, value.length() - 1);
    return value;
}
} // namespace

juce::String formatDiagnosticReport (const DiagnosticFacts& f)
{
    juce::StringArray lines;
    lines.add (f.productName + " " + f.version + " " + dash + " interface did not start");
    lines.add ("What we saw: " + f.reason);
    if (f.lastLoadError.isNotEmpty())
        lines.add ("Load error: " + f.lastLoadError);
    lines.add ("Resources served: " + juce::String (f.resourcesServed));
    // Two bare literals cannot be joined with +, so the chosen text becomes a String first.
    lines.add ("Window: " + juce::String (f.onScreen ? "on screen" : "hidden") + dot
               + (f.attached ? "attached" : "no native window") + (f.rebuiltOnce ? dot + "web view rebuilt once" : ""));
    lines.add ("WebKitGTK: " + f.engineVersion + dot + "helper " + f.helperState);
    if (f.probeRan)
        lines.add ("Probe: helper " + f.probeHelper + dot + "display " + f.probeDisplay + dot + "view " + f.probeView);
    lines.add ("Format: " + f.format);
    lines.add ("Host: " + f.host);
    lines.add ("System: " + f.distribution + dot + "Linux " + f.kernel + dot + juce::String (f.cores) + " cores");
    lines.add ("Sample rate: " + juce::String (f.sampleRate));
    return lines.joinIntoString ("\n");
}

juce::String linuxDistributionName()
{
    // The second path is read when the first is missing or yields no non-empty PRETTY_NAME.
    for (const auto* path : { "/etc/os-release", "/usr/lib/os-release" })
    {
        juce::StringArray lines;
        juce::File (path).readLines (lines);
        for (const auto& line : lines)
            if (line.startsWith ("PRETTY_NAME="))
                if (const auto name = unquoted (line.fromFirstOccurrenceOf ("=", false, false)); name.isNotEmpty())
                    return name;
    }
    return "Linux";
}

juce::String kernelRelease()
{
    struct utsname names {};
    return uname (&names) == 0 ? juce::String (names.release) : juce::String ("unknown");
}

} // namespace kolm
