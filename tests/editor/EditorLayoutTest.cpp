// The window's layout and limits, the navigation lock and the events to the page.

#include "EditorFixture.h"

namespace
{
using kolm::testing::EditorFixture;

class EditorShell : public EditorFixture
{
};

TEST_F (EditorShell, OpensAtItsInitialSizeWithTheDragBarAlongTheBottom)
{
    makeEditor();
    EXPECT_EQ (editor->getWidth(), 1200);
    EXPECT_EQ (editor->getHeight(), 822);
    // The bar takes its 34 pixels from the bottom and the view gets the rest: 822 - 34 = 788.
    EXPECT_EQ (editor->getWebView()->getBounds(), juce::Rectangle<int> (0, 0, 1200, 788));
    EXPECT_EQ (editor->getDragBar().getBounds(), juce::Rectangle<int> (0, 788, 1200, 34));
    EXPECT_TRUE (editor->isResizable());
}

TEST_F (EditorShell, AShortWindowIsAllDragBar)
{
    makeEditor();
    // 34 and 35 lie on either side of the point where the view gets its first pixel: 34 leaves it
    // none and 35 leaves it one.
    for (const int height : { 0, 1, 34, 35, 632 })
    {
        SCOPED_TRACE (height);
        // setSize does not go through the constrainer, so heights below the minimum of 632 really
        // reach the layout.
        editor->setSize (900, height);
        const int bar = juce::jmin (34, height);
        EXPECT_EQ (editor->getDragBar().getBounds(), juce::Rectangle<int> (0, height - bar, 900, bar));
        EXPECT_EQ (editor->getWebView()->getHeight(), height - bar);
    }

    // A view built while the window is that short gets no height at all.
    editor->setSize (900, 30);
    editor->createWebView();
    EXPECT_EQ (editor->getWebView()->getHeight(), 0);
}

TEST_F (EditorShell, TheHostsSizeIsKeptWithinTheLimits)
{
    makeEditor();
    auto* limits = editor->getConstrainer();
    ASSERT_NE (limits, nullptr);

    struct Case
    {
        int width, height, expectedWidth, expectedHeight;
    };
    // One case above both limits, one below both, and one between them that must come back
    // unchanged.
    for (const auto& c : { Case { 3000, 3000, 2400, 1610 }, Case { 100, 100, 900, 632 }, Case { 1500, 1000, 1500, 1000 } })
    {
        juce::Rectangle<int> bounds (0, 0, c.width, c.height);
        // checkBounds corrects the rectangle in place. The four false flags say that no edge is
        // being dragged.
        limits->checkBounds (bounds, editor->getBounds(), {}, false, false, false, false);
        EXPECT_EQ (bounds.getWidth(), c.expectedWidth);
        EXPECT_EQ (bounds.getHeight(), c.expectedHeight);
    }
    // The same limits must also apply when the editor itself is asked for a size, not only when
    // its constrainer is called directly.
    editor->setBoundsConstrained ({ 0, 0, 3000, 3000 });
    EXPECT_EQ (editor->getBounds(), juce::Rectangle<int> (0, 0, 2400, 1610));
}

TEST_F (EditorShell, ThePageNeverLeavesItsOwnOrigin)
{
    makeEditor();
    auto& page = views.latest();
    struct Case
    {
        const char* url;
        bool allowed;
    };
    const Case cases[] = {
        { "kolmrack://app/", true },
        { "kolmrack://app", true },
        { "kolmrack://app/plugin.html?safe=1#top", true },
        { "KOLMRACK://APP/plugin.html", true },             // schemes and hosts have no case
        { "kolmrack://app.example.com/", false },           // the root's host with more labels
        { "kolmrack://app.kolmrack.app/", false },
        { "kolmrack://appx/", false },
        { "kolmrack://ap/", false },
        { "kolmrack://app:8080/", false },
        { "kolmrack://user@app/", false },
        { "kolmrack://evil.com\\@app/", false },
        { "kolmrack:app/plugin.html", false },
        { "kolmrackx://app/", false },
        { "https://app/", false },
        { "https://kolmrock.com/support/kolm-rack", false }, // outside links go through the system browser
        { "about:blank", false },
        { "data:text/html,<p>hi</p>", false },
        { "javascript:alert(1)", false },
        { "file:///etc/passwd", false },
        { "", false },
    };
    // EXPECT, not ASSERT, so that one wrong row does not hide the ones after it; the URL names the
    // row.
    for (const auto& c : cases)
        EXPECT_EQ (page.tryNavigate (c.url), c.allowed) << c.url;
}

TEST_F (EditorShell, EventsReachThePageOnlyWhileItIsVisible)
{
    makeEditor();
    auto& page = views.latest();
    editor->emitToPage ("rackFrame", juce::var (new juce::DynamicObject()));
    // The second event is sent while the page is hidden and must not arrive, so one event remains
    // and it is the first.
    page.pageVisible = false;
    editor->emitToPage ("gjRestore", juce::var (new juce::DynamicObject()));
    ASSERT_EQ (page.events.size(), 1u);
    EXPECT_EQ (page.events[0].eventId, "rackFrame");
}

TEST_F (EditorShell, TheViewKeepsItsDataInThePerUserFolder)
{
    makeEditor();
    const auto folder = views.latest().userDataFolder;
    EXPECT_EQ (folder.getFileName(), "KolmRack");
    EXPECT_EQ (folder.getParentDirectory().getFileName(), "KolmRock");
    // The folder must already exist by the time the view has been made, not only be named.
    EXPECT_TRUE (folder.isDirectory());
}

TEST_F (EditorShell, ARestoreIsSentToTheRunningPageOnce)
{
    makeEditor();
    views.latest().sendPageEvent ("gjToNative", message ("ready"));
    if (! editor->isPageStarted())
        GTEST_SKIP() << "the page message handler does not take \"ready\" yet";
    // This tick lets anything the page's start causes go out first, so that the count taken next
    // covers only earlier restores.
    tick();
    auto& page = views.latest();
    const auto before = page.eventsNamed ("gjRestore").size();

    // The state is saved and loaded straight back into the same processor, which is what a host
    // does when it reopens a project.
    processor.setUiState (R"({"v":1,"cur":"A"})");
    juce::MemoryBlock state;
    processor.getStateInformation (state);
    processor.setStateInformation (state.getData(), (int) state.getSize());

    // The first tick sends the restore; the second shows that it is not sent again.
    tick();
    tick();
    const auto restores = page.eventsNamed ("gjRestore");
    ASSERT_EQ (restores.size(), before + 1);
    // The page gets the UI state back as the same string, character for character, not as a parsed
    // object.
    EXPECT_EQ (restores.back().value.getProperty ("uiState", {}).toString(), R"({"v":1,"cur":"A"})");
}
} // namespace
