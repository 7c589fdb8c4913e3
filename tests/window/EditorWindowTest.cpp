// The editor on a real display with the real helper: the page view where the page goes,
// and the fallback panel (with the page's native window out of its way) when the helper
// is missing or the panel is forced, until the page is ready; the panel's buttons as a
// user presses them.

#include "WindowFixture.h"

#include "editor/KolmRackEditor.h"
#include "editor/WebViewFallback.h"

namespace
{
using namespace kolm::testing;

class EditorWindow : public WindowFixture
{
protected:
    void TearDown() override
    {
        editor.reset();
        WindowFixture::TearDown();
    }

    KolmRackEditor& openEditor()
    {
        editor = std::make_unique<KolmRackEditor> (processor);
        showOnScreen (*editor, editor->getWidth(), editor->getHeight());
        return *editor;
    }

    bool pageViewStarted() const
    {
        return editor->getWebView() != nullptr && editor->getWebView()->getBackendStatus().helperState == "started";
    }

    KolmRackProcessor processor;
    std::unique_ptr<KolmRackEditor> editor;
};

TEST_F (EditorWindow, ShowsThePageViewAndNothingCoversAPanel)
{
    openEditor();
    ASSERT_TRUE (waitUntil ([this] { return editor->getResourcesServed() > 0; }, 20000)) << "the view never asked for the page";
    // Now the page starts, or (while nothing serves it) the panel says why it did not.
    waitUntil ([this] { return editor->isPageStarted() || editor->getFallback() != nullptr; }, 5000);

    const auto shot = saveShot (*editor, "editor-window.png");
    EXPECT_EQ (showsFallbackPanel (shot), editor->getFallback() != nullptr);
    EXPECT_EQ (shot.getPixelAt (10, shot.getHeight() - 10), juce::Colour (0xff0b0d12)) << "the drag bar along the bottom";
}

TEST_F (EditorWindow, AMissingHelperShowsThePanelWithItsReason)
{
    kolm::HelperProcess::setLocationOverrideForTesting (juce::File ("/nonexistent/kolmrack-webview"));
    openEditor();
    ASSERT_TRUE (waitUntil ([this] { return editor->getFallback() != nullptr; }, 2000));

    const auto& info = editor->getFallback()->getInfo();
    EXPECT_EQ (info.reason, "the page failed to load");
    EXPECT_TRUE (info.report.contains ("\nLoad error: the web view helper was not found (/nonexistent/kolmrack-webview)\n")) << info.report;
    EXPECT_TRUE (info.report.contains (juce::String (juce::CharPointer_UTF8 (" \xc2\xb7 helper not found\n")))) << info.report;
    EXPECT_TRUE (info.report.contains (juce::String (juce::CharPointer_UTF8 ("Window: on screen \xc2\xb7 attached\n")))) << info.report;

    EXPECT_TRUE (showsFallbackPanel (saveShot (*editor, "editor-helper-missing.png")));
}

TEST_F (EditorWindow, AForcedPanelCoversTheLoadingPageUntilThePageIsReady)
{
    setenv ("KOLM RACK_FORCE_FALLBACK", "1", 1);
    openEditor();
    ASSERT_NE (editor->getFallback(), nullptr);
    EXPECT_EQ (editor->getFallback()->getInfo().reason, "forced by KOLM RACK_FORCE_FALLBACK");
    EXPECT_TRUE (editor->getWebView()->isPageHidden()); // the page's own window stays out of the panel's way

    // The page loads underneath; its "ready" takes the panel away and shows the page.
    ASSERT_TRUE (waitUntil ([this] { return editor->isPageStarted(); }, 20000));
    EXPECT_EQ (editor->getFallback(), nullptr);
    EXPECT_FALSE (editor->getWebView()->isPageHidden());
    EXPECT_FALSE (showsFallbackPanel (saveShot (*editor, "editor-forced-then-ready.png")));
}

// Without a helper the page never gets ready, so the forced panel stays for its buttons.
TEST_F (EditorWindow, AForcedPanelsButtonsWork)
{
    kolm::HelperProcess::setLocationOverrideForTesting (juce::File ("/nonexistent/kolmrack-webview"));
    setenv ("KOLM RACK_FORCE_FALLBACK", "1", 1);
    openEditor();
    ASSERT_NE (editor->getFallback(), nullptr);
    EXPECT_TRUE (showsFallbackPanel (saveShot (*editor, "editor-forced-fallback.png")));

    auto* panel = editor->getFallback();
    const auto clickedAt = juce::Time::getMillisecondCounter();
    panel->getCopyButton().triggerClick();
    ASSERT_TRUE (waitUntil ([panel] { return panel->getCopyButton().getButtonText() == "Copied"; }, 1000));
    EXPECT_EQ (juce::SystemClipboard::getTextFromClipboard(), panel->getInfo().report);
    ASSERT_TRUE (waitUntil ([panel] { return panel->getCopyButton().getButtonText() == "Copy details"; }, 3000));
    EXPECT_GE (juce::Time::getMillisecondCounter() - clickedAt, (juce::uint32) WebViewFallback::copiedRevertMs);

    kolm::HelperProcess::setLocationOverrideForTesting (juce::File (KOLM_PRODUCT_HELPER)); // found again
    const auto* oldView = editor->getWebView();
    panel->getTryAgainButton().triggerClick();
    ASSERT_TRUE (waitUntil ([this] { return editor->getFallback() == nullptr; }, 1000));
    EXPECT_NE (editor->getWebView(), oldView);
    EXPECT_FALSE (editor->getWebView()->isPageHidden());
    EXPECT_TRUE (waitUntil ([this] { return pageViewStarted(); }, 20000));
}

TEST_F (EditorWindow, TheProductsHelperOpensNoPortWhateverItsEnvironmentSays)
{
    const int port = openInspectorPortForHelpers(); // honoured by the test build only
    openEditor();
    ASSERT_TRUE (waitUntil ([this] { return pageViewStarted(); }, 20000));
    pump (500);
    juce::StreamingSocket probe;
    EXPECT_FALSE (probe.connect ("127.0.0.1", port, 500)) << "the product's helper listens on " << port;
}

TEST_F (EditorWindow, CopyDetailsRevertingAfterThePanelWentDoesNothing)
{
    kolm::HelperProcess::setLocationOverrideForTesting (juce::File ("/nonexistent/kolmrack-webview"));
    setenv ("KOLM RACK_FORCE_FALLBACK", "1", 1);
    openEditor();
    editor->getFallback()->getCopyButton().triggerClick();
    pump (50);
    kolm::HelperProcess::setLocationOverrideForTesting (juce::File (KOLM_PRODUCT_HELPER));
    editor->getFallback()->getTryAgainButton().triggerClick();
    ASSERT_TRUE (waitUntil ([this] { return editor->getFallback() == nullptr; }, 1000));
    pump (WebViewFallback::copiedRevertMs + 200); // the delayed reset finds no panel
    SUCCEED();
}
} // namespace
