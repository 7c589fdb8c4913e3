// The start-up watchdog: one rebuild (with the probe) when the view never asked for the
// page, the panel otherwise; only time on screen counts, at most 500 ms a tick.

#include "EditorFixture.h"

namespace
{
using kolm::testing::EditorFixture;

class StartupWatchdog : public EditorFixture
{
};

TEST_F (StartupWatchdog, AnEditorNeverOnScreenNeverTrips)
{
    makeEditor();
    showing = false;
    run (60000);
    EXPECT_EQ (editor->getFallback(), nullptr);
    EXPECT_EQ (views.count(), 1);
}

TEST_F (StartupWatchdog, SilentViewIsRebuiltOnceWithTheProbeThenThePanelShows)
{
    makeEditor();
    run (10000);
    EXPECT_EQ (views.count(), 1) << "10 s is the limit, not yet past it";

    tick();
    ASSERT_EQ (views.count(), 2);
    EXPECT_TRUE (views.at (0).destroyed);
    EXPECT_EQ (views.latest().navigations, std::vector<juce::String> { kolm::WebBrowserComponent::getResourceProviderRoot() });
    EXPECT_TRUE (editor->wasRebuiltOnce());
    EXPECT_TRUE (editor->hasProbeRun());
    EXPECT_EQ (editor->getFallback(), nullptr);

    // The rebuilt view gets its own ten seconds.
    run (10000);
    EXPECT_EQ (editor->getFallback(), nullptr);
    tick();
    EXPECT_EQ (fallbackReason(), "the web view never requested the page");
    EXPECT_EQ (views.count(), 2);
    EXPECT_TRUE (editor->getFallback()->getInfo().report.contains ("Probe: helper not found"))
        << editor->getFallback()->getInfo().report;
}

TEST_F (StartupWatchdog, ServedButSilentPageShowsThePanelWithoutARebuild)
{
    makeEditor();
    views.latest().requestPath ("plugin.html");
    run (10000 + KolmRackEditor::timerPeriodMs);
    EXPECT_EQ (fallbackReason(), "the page loaded but never started");
    EXPECT_EQ (views.count(), 1);
    EXPECT_FALSE (editor->hasProbeRun());
}

TEST_F (StartupWatchdog, ALongStallCountsAtMost500Milliseconds)
{
    struct Case
    {
        const char* name;
        juce::uint32 step;
        int ticks;
        bool trips;
    };
    const Case cases[] = {
        { "21 ticks of 500 ms", 500, 21, true },
        { "20 ticks of 500 ms is 10 s, not past it", 500, 20, false },
        { "a one-minute stall, twice", 60000, 2, false },
        { "21 one-minute stalls", 60000, 21, true },
        { "a clock that went backwards counts 500", 0xffffffffu - 99, 21, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        makeEditor();
        views.at (views.count() - 1).requestPath ("plugin.html"); // no rebuild: the panel shows at once
        for (int i = 0; i < c.ticks; ++i)
            tick (c.step);
        EXPECT_EQ (editor->getFallback() != nullptr, c.trips);
    }
}

TEST_F (StartupWatchdog, TimeOffScreenIsNotCountedButTheClockMovesOn)
{
    makeEditor();
    run (9000);
    showing = false;
    run (30000);
    showing = true;
    tick (5000); // the first tick back counts its 500 ms only
    run (400);
    EXPECT_EQ (editor->getFallback(), nullptr);
    run (700);
    EXPECT_EQ (views.count(), 2);
}
} // namespace
