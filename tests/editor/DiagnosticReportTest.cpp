// The fallback panel's report: its lines exactly, with and without the optional ones, and
// the editor's own observations in it.

#include "EditorFixture.h"

#include "editor/DiagnosticReport.h"

namespace
{
using kolm::testing::EditorFixture;

// Fills in everything that brings up an optional line or part. It returns by value, so a test can
// alter its own copy.
kolm::DiagnosticFacts everyFact()
{
    kolm::DiagnosticFacts f;
    f.productName = "Kolm Rack";
    f.version = "1.0.0";
    f.reason = "the web view never requested the page";
    f.lastLoadError = "no such resource (kolmrack://app/)";
    f.resourcesServed = 3;
    f.onScreen = true;
    f.attached = true;
    f.rebuiltOnce = true;
    f.engineVersion = "2.50.6";
    f.helperState = "started";
    f.probeRan = true;
    f.probeHelper = "ok (2.50.6)";
    f.probeDisplay = "ok";
    f.probeView = "ok";
    f.format = "VST3";
    f.host = "Bitwig Studio";
    f.distribution = "Debian GNU/Linux 12 (bookworm)";
    f.kernel = "6.1.0-25-amd64";
    f.cores = 16;
    f.sampleRate = 48000.0;
    return f;
}

TEST (DiagnosticReport, EveryLineInOrder)
{
    // The bytes above 127 are UTF-8, so the text goes through CharPointer_UTF8; juce::String's
    // plain char constructor expects ASCII. The space after each escape matters: a hex escape
    // takes in all hex digits that follow, such as the first letter of "attached".
    EXPECT_EQ (kolm::formatDiagnosticReport (everyFact()),
               juce::String (juce::CharPointer_UTF8 (
                   "Kolm Rack 1.0.0 \xe2\x80\x94 interface did not start\n"
                   "What we saw: the web view never requested the page\n"
                   "Load error: no such resource (kolmrack://app/)\n"
                   "Resources served: 3\n"
                   "Window: on screen \xc2\xb7 attached \xc2\xb7 web view rebuilt once\n"
                   "WebKitGTK: 2.50.6 \xc2\xb7 helper started\n"
                   "Probe: helper ok (2.50.6) \xc2\xb7 display ok \xc2\xb7 view ok\n"
                   "Format: VST3\n"
                   "Host: Bitwig Studio\n"
                   "System: Debian GNU/Linux 12 (bookworm) \xc2\xb7 Linux 6.1.0-25-amd64 \xc2\xb7 16 cores\n"
                   "Sample rate: 48000")));
}

TEST (DiagnosticReport, WithoutTheOptionalLines)
{
    // An empty load error and probeRan = false each remove a whole line, so eleven become nine.
    // The probe's texts are still set, which shows that the flag alone decides.
    auto f = everyFact();
    f.lastLoadError = {};
    f.probeRan = false;
    f.onScreen = false;
    f.attached = false;
    f.rebuiltOnce = false;
    f.resourcesServed = 0;
    f.engineVersion = "not found";
    f.helperState = "not found";
    f.format = "Standalone";
    f.host = "Unknown";
    // A fraction is kept, while the whole rate of 48000.0 above prints without a decimal point.
    f.sampleRate = 44100.5;
    EXPECT_EQ (kolm::formatDiagnosticReport (f),
               juce::String (juce::CharPointer_UTF8 (
                   "Kolm Rack 1.0.0 \xe2\x80\x94 interface did not start\n"
                   "What we saw: the web view never requested the page\n"
                   "Resources served: 0\n"
                   "Window: hidden \xc2\xb7 no native window\n"
                   "WebKitGTK: not found \xc2\xb7 helper not found\n"
                   "Format: Standalone\n"
                   "Host: Unknown\n"
                   "System: Debian GNU/Linux 12 (bookworm) \xc2\xb7 Linux 6.1.0-25-amd64 \xc2\xb7 16 cores\n"
                   "Sample rate: 44100.5")));
}

// Adds nothing to the fixture; it gives these tests their own suite name, which TEST_F takes from
// the class.
class EditorReport : public EditorFixture
{
};

TEST_F (EditorReport, TellsWhatTheEditorSaw)
{
    makeEditor();
    // The status and the two requests come before the failed load, because the report read below
    // is the one held by the fallback panel.
    views.latest().status = { "2.50.6", "ended (signal 11)" };
    views.latest().requestPath ("plugin.html");
    views.latest().requestPath ("assets/plugin-kolmrack-D_22FlRX.js");
    views.latest().failLoad ("no such resource (kolmrack://app/)");

    const auto lines = juce::StringArray::fromLines (editor->getFallback()->getInfo().report);
    // Eleven lines less the probe's. A missing or extra line would shift every index below, so the
    // test stops here and prints what it got.
    ASSERT_EQ (lines.size(), 10) << lines.joinIntoString ("\n");
    EXPECT_EQ (lines[1], "What we saw: the page failed to load");
    EXPECT_EQ (lines[2], "Load error: no such resource (kolmrack://app/)");
    EXPECT_EQ (lines[3], "Resources served: 2");
    // The fixture's showing flag is true at this point, so the report does not take its window
    // state from the watchdog's source.
    EXPECT_EQ (lines[4], juce::String (juce::CharPointer_UTF8 ("Window: hidden \xc2\xb7 no native window")));
    EXPECT_EQ (lines[5], juce::String (juce::CharPointer_UTF8 ("WebKitGTK: 2.50.6 \xc2\xb7 helper ended (signal 11)")));
    EXPECT_EQ (lines[6], "Format: Undefined");
    EXPECT_TRUE (lines[8].startsWith ("System: " + kolm::linuxDistributionName())) << lines[8];
    EXPECT_EQ (lines[9], "Sample rate: " + juce::String (processor.getSampleRate()));

    // Once the probe has run, its line follows the web view's.
    editor->startWebViewProbe();
    // SetUp points the helper at a path that does not exist, so the probe ends at its first stage
    // and the other two read "not run". Its line takes index 6 and moves the format to 7. No
    // messages are pumped in between, so the result must be there when startWebViewProbe returns.
    const auto withProbe = juce::StringArray::fromLines (editor->buildDiagnosticReport ("again"));
    ASSERT_EQ (withProbe.size(), 11);
    EXPECT_EQ (withProbe[6], juce::String (juce::CharPointer_UTF8 ("Probe: helper not found \xc2\xb7 display not run \xc2\xb7 view not run")));
}

TEST (DiagnosticReport, NamesTheDistribution)
{
    // The name depends on the machine running the test, so only its form is checked: not empty,
    // and without the quotes that os-release files may put around values.
    EXPECT_NE (kolm::linuxDistributionName(), "");
    EXPECT_FALSE (kolm::linuxDistributionName().containsChar ('"'));
}
} // namespace
