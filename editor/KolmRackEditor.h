#pragma once

#include "DragBar.h"
#include "LibraryProxy.h"
#include "UnitMessageParsers.h"
#include "webview/WebBrowserComponent.h"

#include "processor/KolmRackProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

class WebViewFallback;

namespace kolm
{
class WebViewProbe;
}

// The plug-in window: the embedded web page in a pinned web view, the drag bar
// along the bottom edge and, when the page cannot start, the fallback panel over
// everything. Message thread only.
class KolmRackEditor : public juce::AudioProcessorEditor,
                       private juce::Timer
{
public:
    static constexpr int minWidth = 900, minHeight = 632;
    static constexpr int maxWidth = 2400, maxHeight = 1610;
    static constexpr int initialWidth = 1200, initialHeight = 822;
    static constexpr int dragBarHeight = 34;
    static constexpr int timerPeriodMs = 33;
    static constexpr juce::uint32 watchdogLimitMs = 10000;
    static constexpr juce::uint32 watchdogMaxTickMs = 500;

    // backendFactory: what shows the page (empty: the helper process). Tests pass a fake.
    explicit KolmRackEditor (KolmRackProcessor& processor,
                             kolm::WebBrowserComponent::BackendFactory backendFactory = {});
    ~KolmRackEditor() override;

    void resized() override;

    // Start-up and rebuild of the page view.
    void createWebView();

    // Resource provider: every request under the provider's root.
    void serveResource (const juce::String& path, kolm::WebBrowserComponent::ResourceReply reply);

    // Every "gjToNative" event of the page.
    void handlePageMessage (const juce::var& message);

    // Native-to-page events.
    void sendRackFrame();
    void emitToPage (const juce::Identifier& eventId, const juce::var& object);

    // Fallback panel and diagnostics.
    void showFallback (const juce::String& reason);
    juce::String buildDiagnosticReport (const juce::String& reason) const;
    void startWebViewProbe();

    // The common reader of a unit message's settings object (see UnitMessageParsers.h).
    static void collectUnitParams (const juce::var& msg, const juce::Identifier& field, int unit,
                                   kolm::ParamNameTable table, std::vector<UnitMessage>& out);

    static bool decodeLoopWav (const juce::String& base64, juce::AudioBuffer<float>& audio, double& sampleRate);

    // Read by tests and the fallback panel.
    bool isPageStarted() const noexcept { return pageStarted; }
    WebViewFallback* getFallback() const noexcept { return fallback.get(); }
    kolm::WebBrowserComponent* getWebView() const noexcept { return webView.get(); }
    int getResourcesServed() const noexcept { return resourcesServed.load(); }
    bool wasRebuiltOnce() const noexcept { return rebuiltOnce; }
    bool hasProbeRun() const noexcept { return probeRan; }
    DragBar& getDragBar() noexcept { return dragBar; }

    // Tests drive the 33 ms tick themselves, with their own clock and on-screen state.
    void setWatchdogSourcesForTesting (std::function<juce::uint32()> clock, std::function<bool()> showing);
    void runTimerTickForTesting() { timerCallback(); }

private:
    void timerCallback() override;
    void runStartupWatchdog();
    void resendRestoredState();
    void runStandaloneSteps();
    juce::uint32 now() const { return clock ? clock() : juce::Time::getMillisecondCounter(); }
    bool showingForWatchdog() const { return showing ? showing() : isShowing(); }

    DragBar dragBar { *this };
    juce::MemoryBlock exportWav;
    juce::String exportKey;
    bool hadLoop = false;
    std::unique_ptr<juce::FileChooser> saveChooser;
    KolmRackProcessor& rackProcessor;
    juce::String uiStateCopy;
    bool pageStarted = false;
    std::unique_ptr<kolm::WebBrowserComponent> webView;
    juce::uint32 visibleMs = 0;
    juce::uint32 lastTickMs = 0;
    bool rebuiltOnce = false;
    // The start-up probe's findings: a helper in a profile of its own, the display, a view.
    juce::String probeHelper { "not run" };
    juce::String probeDisplay { "not run" };
    juce::String probeView { "not run" };
    bool probeRan = false;
    std::unique_ptr<kolm::WebViewProbe> probe; // kept until the editor dies
    std::unique_ptr<WebViewFallback> fallback;
    std::atomic<int> resourcesServed { 0 };
    int restoreCounterSeen = 0;
    juce::String lastLoadError;
    std::vector<float> scopeLeft, scopeRight;
    juce::MemoryBlock scopeBytes;

    kolm::WebBrowserComponent::BackendFactory backendFactory;
    std::function<juce::uint32()> clock;
    std::function<bool()> showing;

    //==========================================================================
    // The page protocol: message handlers, the preset list, the library proxy.
public:
    // Emits "rackPresets" with the preset list as it stands.
    void sendPresetList();
    // Forwards the page's library reads; tests point it at a local server.
    kolm::LibraryProxy& getLibraryProxy() noexcept { return libraryProxy; }

private:
    friend struct PageMessageHandlers;
    // Last: destroyed first, so no library read outlives the rest of the editor.
    kolm::LibraryProxy libraryProxy;

    JUCE_DECLARE_WEAK_REFERENCEABLE (KolmRackEditor)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KolmRackEditor)
};
