/*
 * Builds the plug-in window around a web page and keeps watch until that page reports in. The
 * constructor creates the page view and starts a timer; until pageStarted is set, each tick runs a
 * watchdog that first rebuilds a view that requested nothing and then falls back to a panel. After
 * that, ticks send state and frames to the page instead. The view, the panel and the watchdog
 * counters are shared by these steps, so createWebView also resets the counters and keeps an
 * existing panel in front.
 */
#include "KolmRackEditor.h"

#include "ProductSettings.h"
#include "UserDataFolder.h"
#include "WebViewFallback.h"
#include "webview/WebViewProbe.h"

#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

#include <cstdlib>

namespace
{
constexpr const char* pageEvent = "gjToNative";

// The page view with the window's rules: it never leaves the embedded page, and a load
// error goes to the editor.
class PinnedWebView : public kolm::WebBrowserComponent
{
public:
    explicit PinnedWebView (const Options& options) : kolm::WebBrowserComponent (options) {}
    ~PinnedWebView() override = default;

    // Only addresses of the page's own origin: the same scheme and host as the root, so a
    // look-alike host (the root's host with more labels) is refused.
    bool pageAboutToLoad (const juce::String& newURL) override
    {
        // The empty test matters: two addresses without an origin would otherwise compare as equal
        // and be let through.
        const auto origin = kolm::originOf (newURL);
        return origin.isNotEmpty() && origin == kolm::originOf (getResourceProviderRoot());
    }

    bool pageLoadHadNetworkError (const juce::String& errorInfo) override
    {
        if (onLoadError != nullptr)
            onLoadError (errorInfo);
        return true;
    }

    std::function<void (const juce::String&)> onLoadError;
};
} // namespace

KolmRackEditor::KolmRackEditor (KolmRackProcessor& p, kolm::WebBrowserComponent::BackendFactory factory)
    : juce::AudioProcessorEditor (p),
      rackProcessor (p),
      uiStateCopy (p.getUiState()),
      backendFactory (std::move (factory))
{
    // Paired with watchMeters (false) in the destructor.
    rackProcessor.watchMeters (true);
    // The editor still has no size here, so the view starts at zero height; setSize below calls
    // resized(), which gives it its real bounds.
    createWebView();

    // Its name holds a blank, which no shell assignment can set: read as it is.
    if (const auto* forced = std::getenv (ProductSettings::forceFallbackVariable); forced != nullptr && *forced != '\0')
        showFallback ("forced by KOLM RACK_FORCE_FALLBACK");

    if (rackProcessor.wrapperType == juce::AudioProcessor::wrapperType_Standalone)
        runStandaloneSteps();

    setResizable (true, true);
    addAndMakeVisible (dragBar);
    if (fallback != nullptr)
        fallback->toFront (false); // over everything, the drag bar included
    setResizeLimits (minWidth, minHeight, maxWidth, maxHeight);
    setSize (initialWidth, initialHeight);
    startTimer (timerPeriodMs);
}

KolmRackEditor::~KolmRackEditor()
{
    stopTimer();
    rackProcessor.watchMeters (false);
    // Cleared before the members are destroyed, so the panel cannot call back into a
    // half-destroyed editor.
    if (fallback != nullptr)
        fallback->onClosed = nullptr;
}

void KolmRackEditor::runStandaloneSteps()
{
    auto* holder = juce::StandalonePluginHolder::getInstance();
    if (holder == nullptr)
        return;

    holder->getMuteInputValue().setValue (false);
    // A device that is already open is kept; otherwise the defaults are opened with no inputs and
    // two outputs.
    if (holder->deviceManager.getCurrentAudioDevice() == nullptr)
        holder->deviceManager.initialiseWithDefaultDevices (0, 2); // a failure shows in the page later

    if (auto* settings = holder->settings.get())
    {
        // The processor takes these switches as 0 or 1; a setting that was never stored reads as
        // 0.
        rackProcessor.liveInput = settings->getBoolValue ("krLiveInput", false) ? 1 : 0;
        rackProcessor.swapInput = settings->getBoolValue ("krSwapInput", false) ? 1 : 0;
        rackProcessor.swapOutput = settings->getBoolValue ("krSwapOutput", false) ? 1 : 0;
    }
}

void KolmRackEditor::createWebView()
{
    // Runs on a rebuild: the old view leaves the component tree before it is deleted, and its
    // successor is made from scratch.
    if (webView != nullptr)
    {
        removeChildComponent (webView.get());
        webView.reset();
    }

    const auto options = kolm::WebBrowserComponent::Options {}
                             .withNativeIntegrationEnabled()
                             .withKeepPageLoadedWhenBrowserIsHidden()
                             .withAsyncResourceProvider ([this] (const juce::String& path, kolm::WebBrowserComponent::ResourceReply reply)
                                                         { serveResource (path, std::move (reply)); })
                             .withEventListener (pageEvent, [this] (const juce::var& value) { handlePageMessage (value); })
                             .withBackend (kolm::WebBrowserComponent::Options::Backend::webview2)
                             .withUserDataFolder (kolm::perUserDataFolder (ProductSettings::webViewDataFolder))
                             .withBackendFactory (backendFactory);

    auto view = std::make_unique<PinnedWebView> (options);
    // A safe pointer, because the error may be reported when the editor is already gone. The text
    // is stored before showFallback runs, so it is in place by then.
    view->onLoadError = [editor = juce::Component::SafePointer<KolmRackEditor> (this)] (const juce::String& errorText)
    {
        if (editor == nullptr)
            return;
        editor->lastLoadError = errorText;
        editor->showFallback ("the page failed to load");
    };
    webView = std::move (view);
    addAndMakeVisible (*webView);
    if (fallback != nullptr)
    {
        fallback->toFront (false);
        webView->setPageHidden (true);
    }

    // Same split as in resized(): a height of 822 leaves 788 for the page, and anything up to 34
    // goes to the drag bar alone.
    webView->setBounds (0, 0, getWidth(), getHeight() >= dragBarHeight + 1 ? getHeight() - dragBarHeight : 0);
    // A new view gets the full time limit again; without this reset the next tick would condemn a
    // rebuilt view at once.
    lastTickMs = now();
    visibleMs = 0;
    webView->goToURL (kolm::WebBrowserComponent::getResourceProviderRoot());
}

void KolmRackEditor::resized()
{
    const int h = juce::jmin (dragBarHeight, getHeight());
    dragBar.setBounds (0, getHeight() - h, getWidth(), h);
    if (webView != nullptr)
        webView->setBounds (0, 0, getWidth(), getHeight() - h);
    if (fallback != nullptr)
        fallback->setBounds (getLocalBounds());
}

void KolmRackEditor::emitToPage (const juce::Identifier& eventId, const juce::var& object)
{
    if (webView != nullptr)
        webView->emitEventIfBrowserIsVisible (eventId, object);
}

void KolmRackEditor::timerCallback()
{
    rackProcessor.followLoopTempo();

    const auto loop = rackProcessor.getLoopSource();
    // A source with channels but no samples, or the reverse, gives a product of 0 and counts as no
    // loop.
    const bool hasLoop = loop != nullptr && loop->audio.getNumChannels() * loop->audio.getNumSamples() > 0;
    if (hasLoop != hadLoop)
    {
        hadLoop = hasLoop;
        dragBar.repaint();
    }

    if (pageStarted)
    {
        resendRestoredState();
        sendRackFrame();
    }
    else
    {
        runStartupWatchdog();
    }
}

void KolmRackEditor::resendRestoredState()
{
    // Read before the state: a restore that lands between the two reads changes the counter again
    // and is sent on the next tick. Only inequality counts, so a jump from 3 to 5 between ticks
    // sends one event with the latest state.
    const int counter = rackProcessor.restoreCounter.load();
    if (counter == restoreCounterSeen)
        return;
    restoreCounterSeen = counter; // taken even when the view is hidden and the event dropped
    uiStateCopy = rackProcessor.getUiState();
    auto* restore = new juce::DynamicObject();
    restore->setProperty ("uiState", uiStateCopy);
    emitToPage ("gjRestore", juce::var (restore));
}

void KolmRackEditor::runStartupWatchdog()
{
    const auto t = now();
    // Only time on screen counts, and one tick adds at most 500 ms, so a host that stalls for 3 s
    // uses up 500 ms of the limit.
    if (showingForWatchdog())
        visibleMs += juce::jmin (t - lastTickMs, watchdogMaxTickMs); // a wrapped difference counts in full
    // Moved on even while hidden, so hidden time is not charged once the window shows again.
    lastTickMs = t;

    // Exactly 10000 ms still waits. With even ticks of 33 ms, tick 304 (10032 ms) is the first to
    // pass.
    if (fallback != nullptr || visibleMs <= watchdogLimitMs)
        return;

    const int served = resourcesServed.load();
    // A rebuild is tried once, and only if nothing was requested. The flag is set before
    // createWebView, so a second silent view ends in the panel, after about 20 s on screen in all.
    if (served == 0 && ! rebuiltOnce)
    {
        rebuiltOnce = true;
        startWebViewProbe();
        createWebView();
    }
    else
    {
        showFallback (served != 0 ? "the page loaded but never started" : "the web view never requested the page");
    }
}

void KolmRackEditor::setWatchdogSourcesForTesting (std::function<juce::uint32()> clockToUse, std::function<bool()> showingToUse)
{
    clock = std::move (clockToUse);
    showing = std::move (showingToUse);
    // Rebased on the new clock; otherwise the next tick would subtract readings of two different
    // clocks.
    lastTickMs = now();
}
