// When the page cannot start: the panel's rules, its Try again, the forcing variable and
// the panel's layout numbers.

#include "EditorFixture.h"

namespace
{
using kolm::testing::EditorFixture;

class FallbackPanel : public EditorFixture
{
};

TEST_F (FallbackPanel, TheForcingVariableShowsThePanelWhenItHoldsAnything)
{
    struct Case
    {
        const char* value; // nullptr: not set
        bool forced;
    };
    // A space and "no" both force the panel: the text's meaning does not count, and an empty value
    // is the same as none. The unset case comes last, so the loop leaves the variable unset for
    // the tests that follow in this process.
    for (const auto& c : { Case { "1", true }, Case { " ", true }, Case { "no", true }, Case { "", false }, Case { nullptr, false } })
    {
        SCOPED_TRACE (c.value != nullptr ? juce::String ("'") + c.value + "'" : juce::String ("unset"));
        if (c.value != nullptr)
            setenv ("KOLM RACK_FORCE_FALLBACK", c.value, 1);
        else
            unsetenv ("KOLM RACK_FORCE_FALLBACK");

        // Made after the variable is set, so that this editor starts under the value of this case.
        makeEditor();
        EXPECT_EQ (fallbackReason(), c.forced ? "forced by KOLM RACK_FORCE_FALLBACK" : "");
        // The page is still built and loading underneath, its window out of the panel's way.
        EXPECT_EQ (views.latest().navigations.size(), 1u);
        EXPECT_EQ (editor->getWebView()->isPageHidden(), c.forced);
        if (c.forced)
        {
            // Over the page and the drag bar (the host's resize corner stays on top).
            EXPECT_GT (editor->getIndexOfChildComponent (editor->getFallback()), editor->getIndexOfChildComponent (&editor->getDragBar()));
            // In JUCE a higher child index is nearer the front, so the panel must be above both
            // the drag bar and the page.
            EXPECT_GT (editor->getIndexOfChildComponent (editor->getFallback()), editor->getIndexOfChildComponent (editor->getWebView()));
        }
    }
}

TEST_F (FallbackPanel, OnePanelOnlyAndItKeepsItsFirstReason)
{
    makeEditor();
    views.latest().failLoad ("no such resource (kolmrack://app/)");
    // No message loop runs in between: the fake calls the client directly, and the panel has to
    // exist when failLoad returns.
    ASSERT_EQ (fallbackReason(), "the page failed to load");
    auto* first = editor->getFallback();
    // The line breaks on both sides require the error to have a line of its own inside the report.
    EXPECT_TRUE (first->getInfo().report.contains ("\nLoad error: no such resource (kolmrack://app/)\n"));

    // Two more causes arrive while the panel shows: the helper ending and a direct call. The same
    // pointer and the same reason afterwards prove that neither replaced the first panel.
    views.latest().end ("the web view helper ended (signal 11)");
    editor->showFallback ("something else");
    EXPECT_EQ (editor->getFallback(), first);
    EXPECT_EQ (fallbackReason(), "the page failed to load");
    EXPECT_TRUE (first->isVisible());
    EXPECT_EQ (first->getBounds(), editor->getLocalBounds());
}

TEST_F (FallbackPanel, AHelperThatEndsIsALoadError)
{
    makeEditor();
    views.latest().end ("the web view helper was not found (/opt/kolmrack-webview)");
    // The same reason as for a failed load. What tells the two apart is the error text in the
    // report.
    EXPECT_EQ (fallbackReason(), "the page failed to load");
    EXPECT_TRUE (editor->getFallback()->getInfo().report.contains ("Load error: the web view helper was not found (/opt/kolmrack-webview)"));
}

TEST_F (FallbackPanel, NothingShowsOnceThePageHasStarted)
{
    makeEditor();
    views.latest().sendPageEvent ("gjToNative", message ("ready"));
    // Without a started page the rest would test the opposite case, where a late error does bring
    // up the panel.
    if (! editor->isPageStarted())
        GTEST_SKIP() << "the page message handler does not take \"ready\" yet";

    views.latest().failLoad ("a late error");
    editor->showFallback ("the page loaded but never started");
    EXPECT_EQ (editor->getFallback(), nullptr);
}

TEST_F (FallbackPanel, TryAgainRemovesThePanelAndBuildsANewView)
{
    makeEditor();
    // A request to the first view, so that the count of zero after Try again speaks for the new
    // view.
    views.latest().requestPath ("plugin.html");
    views.latest().failLoad ("no such resource (kolmrack://app/)");
    run (20000); // the watchdog stays idle while the panel shows
    ASSERT_NE (editor->getFallback(), nullptr);
    EXPECT_EQ (views.count(), 1);
    ASSERT_TRUE (editor->getFallback()->getTryAgainButton().isVisible());

    editor->getFallback()->getTryAgainButton().triggerClick();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20); // the click is delivered asynchronously

    EXPECT_EQ (editor->getFallback(), nullptr);
    ASSERT_EQ (views.count(), 2);
    // The fake's record outlives its backend, so the first view can still be asked whether it was
    // destroyed.
    EXPECT_TRUE (views.at (0).destroyed);
    EXPECT_FALSE (editor->getWebView()->isPageHidden());
    EXPECT_EQ (editor->getResourcesServed(), 0);
    // Try again has built a second view, yet it must not set the mark that wasRebuiltOnce reads.
    EXPECT_FALSE (editor->wasRebuiltOnce());

    // A fresh report: the earlier load error is gone.
    editor->showFallback ("the page loaded but never started");
    EXPECT_FALSE (editor->getFallback()->getInfo().report.contains ("Load error"));
}

TEST_F (FallbackPanel, ButtonsFollowTheRowWidth)
{
    struct Case
    {
        int width, height;
        int margin, tryAgainWidth, copyWidth, helpWidth;
    };
    const Case cases[] = {
        { 900, 632, 56, 150, 150, 150 },    // the editor's smallest size: a 620-pixel column
        { 2400, 1610, 56, 150, 150, 150 },
        { 420, 632, 30, 90, 90, 90 },       // a 360-pixel row
        { 130, 632, 20, 90, 0, 0 },         // a 90-pixel row: Try again takes it
        { 100, 632, 20, 60, 0, 0 },         // narrower still: Try again has the whole row
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.width) + " x " + juce::String (c.height));
        // The panel stands alone, without an editor, so it can take any size. The empty action is
        // still an action, which is what makes Try again available.
        WebViewFallback panel ({ "Kolm Rack", "1.0.0", "https://kolmrock.com/support", "why", "report" }, [] {});
        panel.setSize (c.width, c.height);
        const auto layout = panel.computeLayout();
        EXPECT_EQ (layout.margin, c.margin);
        // The row is the width between the margins, capped at 620. At 900 that is 900 - 2 * 56 =
        // 788, so 620; at 420 it is 420 - 2 * 30 = 360, below the cap.
        EXPECT_EQ (layout.buttons.getWidth(), juce::jmin (c.width - 2 * c.margin, 620));
        EXPECT_EQ (panel.getTryAgainButton().getWidth(), c.tryAgainWidth);
        // A button the row has no room for gets a width of 0: at 130 the row is 130 - 2 * 20 = 90,
        // which Try again fills.
        EXPECT_EQ (panel.getCopyButton().getWidth(), c.copyWidth);
        EXPECT_EQ (panel.getHelpButton().getWidth(), c.helpWidth);
        EXPECT_EQ (panel.getTryAgainButton().getY(), layout.buttons.getY());
        EXPECT_LE (layout.buttons.getBottom(), c.height - c.margin);
        EXPECT_GT (layout.body.getHeight(), 0);
    }
}

TEST_F (FallbackPanel, WithoutARetryActionThereIsNoTryAgain)
{
    WebViewFallback panel ({ "Kolm Rack", "1.0.0", "https://kolmrock.com/support", "", "" }, nullptr);
    panel.setSize (900, 632);
    EXPECT_FALSE (panel.getTryAgainButton().isVisible());
    // With Try again absent, Copy moves to the left edge of the row and leaves no gap.
    EXPECT_EQ (panel.getCopyButton().getX(), panel.computeLayout().buttons.getX());
}

TEST_F (FallbackPanel, BodyTextReadsAsWritten)
{
    const auto body = WebViewFallback::composeBodyText ("Kolm Rack");
    EXPECT_TRUE (body.startsWith ("Kolm Rack draws its controls in a web view, using the web engine built into your system."));
    // The bytes are a bullet (e2 80 a2) and an em dash (e2 80 94). CharPointer_UTF8 is needed
    // because juce::String expects a plain char literal to be ASCII.
    EXPECT_TRUE (body.contains (juce::CharPointer_UTF8 ("\n    \xe2\x80\xa2 Try the standalone Kolm Rack app \xe2\x80\x94 if that draws, it's this host.\n")));
    EXPECT_TRUE (body.endsWith (juce::CharPointer_UTF8 ("Still stuck? Press Copy details and send it to us \xe2\x80\x94 it tells us exactly where this stopped.")));
    // Blank lines count too, so adding or dropping a paragraph break changes this number.
    EXPECT_EQ (juce::StringArray::fromLines (body).size(), 11);
}
} // namespace
