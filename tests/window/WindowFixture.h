/*
 * Gives window tests a common life cycle around process-wide settings: the helper's location and
 * two environment variables, which TearDown puts back for the next test. Waiting is done by
 * running the message loop, so components and helper messages make progress on the test's own
 * thread. A derived fixture calls the base SetUp first, and destroys its view or editor before the
 * base TearDown, which waits for helper processes to be gone.
 */
#pragma once

// A test on the display: components put on screen, the message loop run while waiting,
// screenshots into build/test-artefacts, and no helper process left behind.

#include "editor/webview/HelperProcess.h"
#include "editor/webview/WebBrowserComponent.h"
#include "support/MessageLoop.h"
#include "support/WebDriver.h"
#include "support/WindowChecks.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

namespace kolm::testing
{

class WindowFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_NE (std::getenv ("DISPLAY"), nullptr) << "window tests run on a display (see run-under-xvfb.sh)";
        kolm::HelperProcess::setLocationOverrideForTesting (juce::File (KOLM_PRODUCT_HELPER));
    }

    void TearDown() override
    {
        window.reset();
        kolm::HelperProcess::setLocationOverrideForTesting (std::nullopt);
        unsetenv ("WEBKIT_INSPECTOR_SERVER");
        unsetenv ("KOLM RACK_FORCE_FALLBACK");
        EXPECT_TRUE (waitUntil ([] { return helperChildren().empty(); }, 5000)) << "a web view helper was left running";
    }

    // Call this after SetUp, which would overwrite it, and before creating the component that
    // starts a helper.
    void useAutomationHelper() { kolm::HelperProcess::setLocationOverrideForTesting (juce::File (KOLM_AUTOMATION_HELPER)); }

    static juce::File stateFolder()
    {
        const auto* data = std::getenv ("XDG_DATA_HOME");
        return data != nullptr ? juce::File (data) : testArtefactsFolder();
    }

    // A window of its own holding the component.
    void showOnScreen (juce::Component& content, int width, int height)
    {
        window = std::make_unique<juce::Component>();
        window->setOpaque (true);
        window->setBounds (20, 20, width, height);
        window->addAndMakeVisible (content);
        content.setBounds (0, 0, width, height);
        // No style flags means no title bar or border from JUCE. The window does not own the
        // content, which the derived fixture keeps and destroys.
        window->addToDesktop (0);
        window->setVisible (true);
        pump (50);
    }

    static void pump (int ms) { kolm::testing::pump (ms); }
    static WebDriverSession::Pump pumpFor() { return [] (int ms) { pump (ms); }; }

    static bool waitUntil (const std::function<bool()>& condition, int timeoutMs)
    {
        return kolm::testing::waitUntil (condition, timeoutMs);
    }

    // A screenshot of the window, saved under build/test-artefacts.
    juce::Image saveShot (juce::Component& inWindow, const juce::String& fileName)
    {
        pump (300); // the embedded window draws in its own time
        const auto file = testArtefactsFolder().getChildFile (fileName);
        auto* peer = inWindow.getPeer();
        EXPECT_NE (peer, nullptr);
        // ASSERT macros need a void function, so the missing peer is recorded above and an empty
        // image returned here.
        if (peer == nullptr)
            return {};
        EXPECT_TRUE (saveWindowShot ((unsigned long) (juce::pointer_sized_uint) peer->getNativeHandle(), file)) << file.getFullPathName();
        return loadShot (file);
    }

    std::unique_ptr<juce::Component> window;
};

} // namespace kolm::testing
